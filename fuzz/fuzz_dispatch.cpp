// Whole requests through the dispatcher, from the local administrator and
// from a stranger: every route, the gate, body and Range parsing must answer
// any bytes with a well-formed response or a closed connection.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/request_dispatch.h"
#include "app/services.h"
#include "core/data_paths.h"
#include "http/file_server_handler.h"
#include "http/transport.h"

namespace {

std::filesystem::path fuzz_root;

tarnwell::app::Services& services() {
  static tarnwell::app::Services* s = [] {
    char pattern[] = "/tmp/tarnwell-fuzz-XXXXXX";
    std::filesystem::path root = ::mkdtemp(pattern);
    fuzz_root = root;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_root, ec);
    });
    std::filesystem::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("APPDATA", (root / "appdata").c_str(), 1);
    ::setenv("PATH", root.c_str(), 1);  // no outside program (ngrok) is ever started
    tarnwell::core::set_program_dir(root / "program");
    auto* built = new tarnwell::app::Services(tarnwell::app::load_services());
    // A file for downloads and ranges to find.
    FILE* f = std::fopen((tarnwell::core::upload_dir() / "a.txt").c_str(), "w");
    std::fputs("0123456789abcdef", f);
    std::fclose(f);
    return built;
  }();
  return *s;
}

// Built once over the services, as the program does.
const tarnwell::app::RequestDispatch& dispatch() {
  static const tarnwell::app::RequestDispatch* d = new tarnwell::app::RequestDispatch(services());
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the peer; the rest is the request.
  const char* peer = data[0] & 1 ? "127.0.0.1" : "192.168.1.20";
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  tarnwell::http::StringTransport transport(input);
  tarnwell::http::FileServerHandler handler(*services().config, transport, {peer, 40000});
  try {
    handler.handle(dispatch());
  } catch (const std::exception&) {
    // ends the connection without an answer, as the server does
  }
  const std::string& out = transport.output();
  if (!out.empty() && out.rfind("HTTP/1.0 ", 0) != 0) __builtin_trap();
  if (!out.empty() && out.find("\r\n\r\n") == std::string::npos) __builtin_trap();
  return 0;
}
