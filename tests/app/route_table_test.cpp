// The route table as the dispatch walks it.
#include "app/route_table.h"

#include <gtest/gtest.h>

#include "app/request_dispatch.h"
#include "app/services.h"
#include "http/url_codec.h"
#include "support/test_env.h"

namespace tarnwell::app {
namespace {

TEST(RouteComparison, EachRouteUsesItsOwnComparison) {
  testing::TestHome home;
  app::Services services = app::load_services();
  RequestDispatch dispatch(services);
  auto find = [&](int row) {
    for (const auto& r : dispatch.routes())
      if (r.row == row) return r;
    throw std::logic_error("no row");
  };
  struct Case {
    int row;
    const char* raw;
    bool matches;
  };
  const Case cases[] = {
      {7, "/files?tab=2", true},
      {7, "/files/", false},
      {27, "/api/can-upload", true},
      {27, "/api/can-upload?x=1", false},
      {28, "/api/files?t=5", true},
      {28, "/api/files/anything", true},
      {5, "/", true},
      {5, "/index.html?x", true},
      {5, "/dashboard;v=1", true},
      {38, "/download/a.txt", true},
      {38, "/download", false},
      {33, "/api/check-auth?x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::route_matches(find(c.row), c.raw, http::parsed_path(c.raw)), c.matches) << c.row << " " << c.raw;
}

}  // namespace
}  // namespace tarnwell::app
