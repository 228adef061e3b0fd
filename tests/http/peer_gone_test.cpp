// Which failures of a connection mean that the peer went away: those are not
// logged, everything else still is.
#include "http/peer_gone.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tarnwell::http {
namespace {

// The verdict rests on the exception's type and error code. The last cases keep the two apart: a
// runtime_error whose text says "Broken pipe" does not count, and neither does a filesystem_error
// carrying EIO, although it is a system_error by inheritance.
TEST(PeerLeft, OnlyAPeerClosingOrResettingCounts) {
  struct Case {
    const char* name;
    // Held as an exception_ptr so that one table can carry exceptions of different classes without
    // slicing them down to a common base.
    std::exception_ptr failure;
    bool left;
  };
  auto errno_failure = [](int code, const std::error_category& category) {
    return std::make_exception_ptr(std::system_error(code, category, "TLS write"));
  };
  const Case cases[] = {
      {"broken pipe", errno_failure(EPIPE, std::generic_category()), true},
      {"reset", errno_failure(ECONNRESET, std::generic_category()), true},
      {"aborted", errno_failure(ECONNABORTED, std::generic_category()), true},
      {"reset, as the system reports it", errno_failure(ECONNRESET, std::system_category()), true},
      {"disk error", errno_failure(EIO, std::generic_category()), false},
      {"time-out", errno_failure(ETIMEDOUT, std::generic_category()), false},
      {"protocol error", errno_failure(EPROTO, std::generic_category()), false},
      {"a file that ended early", std::make_exception_ptr(std::runtime_error("the file ended early")), false},
      {"only the words", std::make_exception_ptr(std::runtime_error("sendfile: Broken pipe")), false},
      {"a file's own failure",
       std::make_exception_ptr(std::filesystem::filesystem_error(
           "read", std::error_code(EIO, std::generic_category()))),
       false},
  };
  // Each failure is thrown again and caught by reference to std::exception, so peer_left gets the
  // base type and has to find the real class itself.
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(peer_left(e), c.left) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwell::http
