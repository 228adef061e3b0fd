// Reading a request's body: held only as it arrives, refused unread over its
// endpoint's limit, and refused before any parser sees it when it nests too deep.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/config_store.h"
#include "http/file_server_handler.h"
#include "http/transport.h"
#include "support/heap_peak.h"
#include "support/test_env.h"

namespace tarnwell::http {
namespace {

// Runs `fn` on the request as the router would.
struct CallRouter final : RequestRouter {
  std::function<void(FileServerHandler&)> fn;
  void route(FileServerHandler& request) const override { fn(request); }
};

// The tests build a raw request as text, let handle() run it through a real FileServerHandler over
// an in-memory transport, and do their reading inside the callback, where the head has been parsed
// but the body has not been read.
struct RequestBody : ::testing::Test {
  testing::TempDir dir;
  // Must stay below dir: members are built in declaration order, and this path comes from dir.
  core::ConfigStore config{dir.path() / "config.json"};

  // A POST declaring `declared` bytes, of which `sent` arrive before the connection ends.
  static std::string post(std::uint64_t declared, const std::string& sent, const std::string& extra = {}) {
    // The declared length is written as given and not checked against sent, which is how a test
    // gets a body that ends early. Anything in extra has to be whole header lines with their CRLF.
    return "POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Content-Length: " + std::to_string(declared) +
           "\r\n\r\n" + sent;
  }

  // `fn` on a handler over that request; what the connection was sent back.
  std::string handle(const std::string& raw, const std::function<void(FileServerHandler&)>& fn) {
    // Transport and handler live just for this call, so a callback has to copy out whatever the
    // test checks afterwards.
    StringTransport transport(raw);
    FileServerHandler handler(config, transport, {"127.0.0.1", 40000});
    CallRouter run;
    run.fn = fn;
    handler.handle(run);
    return transport.output();
  }
};

// Depth counts the brackets added here; those in inside come on top. nested(2) gives [[1]].
std::string nested(std::size_t depth, const std::string& inside = "1") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST_F(RequestBody, GrowsWithTheBytesThatArriveNotWithTheDeclaredLength) {
  if (!testing::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  struct Case {
    std::uint64_t declared;
    std::string sent;
    std::size_t peak_below;
  };
  // The first bound, 64 KiB, is 256 times smaller than the 16 MiB declared, so reserving the
  // declared length up front would fail the row. The last row declares exactly what it sends and
  // is the one that must yield a body.
  const Case cases[] = {
      {16u << 20, "x", 64 << 10},                        // one byte of a claimed 16 MiB
      {16u << 20, std::string(100000, 'y'), 1 << 20},    // 100 kB of it
      {1u << 20, std::string(1u << 20, 'z'), 3u << 20},  // a whole body of 1 MiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.declared) + " declared, " + std::to_string(c.sent.size()) + " sent");
    std::optional<std::string> body;
    std::size_t peak = 0;
    handle(post(c.declared, c.sent), [&](FileServerHandler& request) {
      peak = testing::heap_peak_during([&] {
        try {
          // The limit of 32 MiB lies above all the declared lengths, so no row is refused for its
          // size and a short body shows up as BadBody.
          body = request.read_body(32u << 20);
        } catch (const BadBody& e) {
          EXPECT_STREQ(e.what(), "Request body ended early");
        }
      });
    });
    EXPECT_LT(peak, c.peak_below);
    EXPECT_EQ(body.has_value(), c.sent.size() == c.declared);
    if (body) EXPECT_EQ(*body, c.sent);
  }
}

TEST_F(RequestBody, OverTheLimitIsRefusedWithoutReadingIt) {
  struct Case {
    std::size_t length;
    std::string extra_headers;
  };
  // 4097 is the first length over the limit of 4096. The Expect row matters because answering 100
  // Continue would invite the client to send a body that is refused anyway.
  const Case cases[] = {{4097, ""}, {4097, "Expect: 100-continue\r\n"}, {16u << 20, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " " + c.extra_headers);
    std::optional<BodyRefused> refused;
    std::uint64_t unread = 0;
    // At most 8192 bytes are supplied, so the 16 MiB row declares far more than it sends; the
    // refusal has to come from the declared length. The braces also nest deeper than 64, which
    // alone would give 400, so a 413 shows that length is checked first.
    std::string out = handle(post(c.length, std::string(std::min<std::size_t>(c.length, 8192), '{'), c.extra_headers),
                             [&](FileServerHandler& request) {
                               try {
                                 request.read_json_body(4096);
                               } catch (const BodyRefused& e) {
                                 // Copied because the exception object is gone once the handler
                                 // ends, while the checks run after handle() returns.
                                 refused = e;
                               }
                               unread = request.body_remaining();
                             });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_STREQ(refused->what(), "Request body too large (max 4096 bytes)");
    EXPECT_EQ(unread, c.length) << "not a byte of the body is read";
    EXPECT_EQ(out.find("100 Continue"), std::string::npos) << "the client is not asked to send it";
  }
  // At the limit it is read.
  std::string at_limit = "{\"a\":\"" + std::string(4096 - 8, 'x') + "\"}";
  // The text around the x's takes 8 bytes, 6 before and 2 after, so 4088 of them make a body of
  // exactly 4096 bytes.
  handle(post(at_limit.size(), at_limit), [&](FileServerHandler& request) {
    EXPECT_EQ(request.read_json_body(4096)["a"].get<std::string>().size(), 4096u - 8);
  });
}

// The router callback sets routed, so a false flag shows that the refusal came while the head was
// handled, before any endpoint code.
TEST_F(RequestBody, AnotherFramingIsRefusedBeforeAnyEndpointRuns) {
  struct Case {
    std::string headers;
    std::string status_line;
  };
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", "HTTP/1.0 501 Transfer-Encoding not supported"},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.0 501 Transfer-Encoding not supported"},
      {"Content-Length: 5\r\nContent-Length: 50\r\n", "HTTP/1.0 400 Conflicting Content-Length headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    bool routed = false;
    // The body is well-formed chunked data, so the refusal is about the framing headers and not
    // about a broken body.
    std::string raw = "POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n5\r\nhello\r\n0\r\n\r\n";
    std::string out = handle(raw, [&](FileServerHandler&) { routed = true; });
    EXPECT_FALSE(routed);
    EXPECT_TRUE(out.starts_with(c.status_line)) << out.substr(0, 80);
  }
}

TEST_F(RequestBody, NestingDeeperThan64IsRefusedBeforeParsing) {
  struct Case {
    std::string name, body;
    bool refused;
  };
  // Objects have to count towards the depth just as arrays do.
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 65; ++i) s += "{\"a\":";
    return s + "1" + std::string(65, '}');
  }();
  // The loop adds 999 empty arrays to the first, 1000 in all, yet the depth stays at 2. A count
  // that did not go down at each closing bracket would refuse this.
  std::string siblings = "[[]";
  for (int i = 1; i < 1000; ++i) siblings += ",[]";
  siblings += "]";
  // Brackets inside a string do not count, and an escaped quote does not end the string: otherwise
  // the 200 braces after it would be taken for nesting. In the row beside a string of brackets, 63
  // arrays around one more make exactly 64.
  const Case cases[] = {
      {"64 arrays", nested(64), false},
      {"65 arrays", nested(65), true},
      {"65 objects", deep_object, true},
      {"65 open and never closed", std::string(65, '['), true},
      {"65 deep, then not JSON", nested(65, "nope"), true},
      {"brackets in a string", "[\"" + std::string(200, '[') + "\"]", false},
      {"brackets after an escaped quote", "[\"\\\"" + std::string(200, '{') + "\"]", false},
      {"64 deep beside a string of brackets", nested(63, "[\"" + std::string(100, '[') + "\"]"), false},
      {"a thousand siblings at depth 2", siblings, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handle(post(c.body.size(), c.body), [&](FileServerHandler& request) {
      try {
        request.read_json_body(1 << 20);
        EXPECT_FALSE(c.refused);
      } catch (const BodyRefused& e) {
        EXPECT_TRUE(c.refused);
        EXPECT_EQ(e.status, 400);
        EXPECT_EQ(e.what(), INVALID_JSON_BODY);
      } catch (const nlohmann::json::exception& e) {
        // Two of the refused bodies are not valid JSON, so a parser run before the depth check
        // would throw its own exception and land here.
        ADD_FAILURE() << "the parser saw it: " << e.what();
      }
    });
  }
}

TEST_F(RequestBody, ADeepBodyCostsNoMoreThanItsBytes) {
  if (!testing::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  // One MiB of opening brackets, read with a limit of 2 MiB, so the refusal comes from depth and
  // not from size.
  const std::string body(1u << 20, '[');
  std::size_t peak = 0;
  handle(post(body.size(), body), [&](FileServerHandler& request) {
    peak = testing::heap_peak_during([&] { EXPECT_THROW(request.read_json_body(2u << 20), BodyRefused); });
  });
  EXPECT_LT(peak, 4 * body.size()) << "a parser building a value per bracket takes a hundred times more";
}

}  // namespace
}  // namespace tarnwell::http
