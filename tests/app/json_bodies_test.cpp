// Every JSON endpoint outside the chat reads no more than it needs and hands
// no parser a body nested deeper than 64, whatever its reply form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_env.h"

namespace tarnwell::app {
namespace {

using nlohmann::json;
using tarnwell::testing::dispatch;
using tarnwell::testing::request;
using tarnwell::testing::Response;

struct JsonEndpointBodies : ::testing::Test {
  tarnwell::testing::TestHome home;
  Services services = load_services();

  // As the local administrator, who may call every one of them.
  Response post(const std::string& target, const std::string& body) {
    return dispatch(services, "127.0.0.1", request("POST", target, {{"Content-Type", "application/json"}}, body));
  }
};

struct Endpoint {
  const char* target;
  std::size_t limit;
  bool error_page;  // answers failures with the error page, not JSON
};

constexpr Endpoint ENDPOINTS[] = {
    {"/api/approve-ip", 4096, false},
    {"/api/reject-ip", 4096, false},
    {"/api/remove-ip", 4096, false},
    {"/api/settings", 4096, false},
    {"/api/admin/permissions", 16384, false},
    {"/api/file-comments", 32768, false},
    {"/api/file-comments/delete", 65536, false},
    {"/api/delete", 4096, true},
    {"/api/text-file/create", 8u << 20, false},
    {"/api/text-file/read", 8u << 20, false},
    {"/api/text-file/save", 8u << 20, false},
    {"/api/remote-config", 256u << 10, false},
    {"/api/setup-ngrok-token", 256u << 10, false},
};

// The error text of either reply form.
std::string error_of(const Response& r, bool error_page) {
  if (error_page) return r.reason;
  return json::parse(r.body).value("error", "");
}

TEST_F(JsonEndpointBodies, DeepBodiesAre400AndLongOnes413) {
  const std::string deep = "{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}";
  for (const auto& e : ENDPOINTS) {
    SCOPED_TRACE(e.target);
    auto r = post(e.target, deep);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r, e.error_page), "request body is not valid JSON");

    // One byte over the limit, a body that would otherwise be fine.
    std::string longer = "{\"filename\":\"a.txt\",\"pad\":\"" + std::string(e.limit + 1 - 29, ' ') + "\"}";
    ASSERT_EQ(longer.size(), e.limit + 1);
    r = post(e.target, longer);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(error_of(r, e.error_page), "Request body too large (max " + std::to_string(e.limit) + " bytes)");

    // 64 deep is JSON like any other: whatever the endpoint says, it is not refused as such.
    r = post(e.target, "{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}");
    EXPECT_NE(r.status, 413);
    EXPECT_NE(error_of(r, e.error_page), "request body is not valid JSON");
  }
}

}  // namespace
}  // namespace tarnwell::app
