// Any body to any chat POST endpoint, through the dispatcher, from two
// devices: the answer is always a JSON reply, 200 with success true or a
// refusal with success false, and the store keeps its rules.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/request_dispatch.h"
#include "app/services.h"
#include "chat/chat_store.h"
#include "core/data_paths.h"
#include "core/text_codec.h"
#include "http/file_server_handler.h"
#include "http/transport.h"

namespace {

// Held at namespace scope because std::atexit takes a plain function pointer: the exit handler can
// capture nothing and reaches the folder through this variable.
std::filesystem::path fuzz_root;

// Builds the services on the first call and keeps them for the whole process, so chat messages
// stored by one input are still there for the next. HOME, APPDATA and the program folder are set
// before load_services() runs; whatever it derives from them then lies under the temporary root
// and not in the real home.
tarnwell::app::Services& services() {
  static tarnwell::app::Services* s = [] {
    // A writable array, since mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/tarnwell-fuzz-chat-XXXXXX";
    std::filesystem::path root = ::mkdtemp(pattern);
    fuzz_root = root;
    std::atexit([] {
      // The error_code overload reports a failed removal without throwing; an exception leaving an
      // exit handler would end the process through std::terminate.
      std::error_code ec;
      std::filesystem::remove_all(fuzz_root, ec);
    });
    std::filesystem::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("APPDATA", (root / "appdata").c_str(), 1);
    tarnwell::core::set_program_dir(root / "program");
    return new tarnwell::app::Services(tarnwell::app::load_services());
  }();
  return *s;
}

// Built once over the services, as the program does.
const tarnwell::app::RequestDispatch& dispatch() {
  static const tarnwell::app::RequestDispatch* d = new tarnwell::app::RequestDispatch(services());
  return *d;
}

// The order matters: the entry point treats index 8, the upload route, as multipart and the others
// as JSON, so a route inserted before it must move that number too.
constexpr const char* ROUTES[] = {
    "/api/chat/send",      "/api/chat/forward",     "/api/chat/typing", "/api/chat/mark-read",
    "/api/chat/delete",    "/api/chat/edit",        "/api/chat/delete-mine", "/api/chat/alias",
    "/api/chat/upload",    "/api/chat/delete-all-admin",
};
// Both devices connect from the same address and port, so this header is the one thing that tells
// their requests apart.
constexpr const char* AGENTS[] = {"Mozilla/5.0 (Linux; Android 13) Chrome/120", "Mozilla/5.0 (X11; Linux) Firefox/121"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& s = services();
  // Bit 0 picks the device and the upper seven bits the route: 0x11 is 17, which gives route 17 >>
  // 1 = 8 and the second agent.
  std::size_t route = (data[0] >> 1) % (sizeof ROUTES / sizeof ROUTES[0]);
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string type = route == 8 ? "multipart/form-data; boundary=b" : "application/json";
  // Content-Length is computed from the body, so the framing is right for any input and the bytes
  // reach the body handling of the endpoint.
  std::string raw = std::string("POST ") + ROUTES[route] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " +
                    AGENTS[data[0] & 1] + "\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  tarnwell::http::StringTransport transport(raw);
  tarnwell::http::FileServerHandler handler(*s.config, transport, {"127.0.0.1", 40000});
  // No try block here: an exception that escapes the handler stops the fuzzer as a finding.
  handler.handle(dispatch());
  const std::string& out = transport.output();
  auto head_end = out.find("\r\n\r\n");
  if (out.rfind("HTTP/1.0 ", 0) != 0 || head_end == std::string::npos) __builtin_trap();
  // With exceptions off, unparsable text comes back as a discarded value, which is not an object
  // and so traps on the next line.
  auto reply = nlohmann::json::parse(out.substr(head_end + 4), nullptr, false);
  if (!reply.is_object() || !reply.contains("success")) __builtin_trap();
  bool ok = reply["success"] == true;
  // Holds both ways: success true needs status 200, and any other value of success needs another
  // status.
  if (ok != (out.rfind("HTTP/1.0 200 ", 0) == 0)) __builtin_trap();

  auto& chat = *s.chat_store;
  std::size_t count = chat.with_messages([](const std::vector<tarnwell::chat::ChatMessage>& list) {
    for (const auto& m : list) {
      if (m.from_fingerprint.empty() || m.to_fingerprint.empty() || m.from_fingerprint == m.to_fingerprint)
        __builtin_trap();
      // Empty text is allowed only for a message that carries media.
      if (m.text.empty() && !m.media) __builtin_trap();
      if (tarnwell::core::utf8_length(m.text) > tarnwell::chat::MAX_MESSAGE_CHARS) __builtin_trap();
    }
    return list.size();
  });
  if (count > 64) chat.delete_all_chat_messages();  // keeps every save small
  return 0;
}
