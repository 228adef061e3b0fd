#pragma once
// A connected TCP socket as a Transport; file bodies go out with sendfile(2).
#include "http/transport.h"

namespace tarnwell::http {

class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  std::size_t read_some(char* data, std::size_t size) override;
  void write_all(std::string_view data) override;
  std::uint64_t send_file_range(int fd, std::uint64_t offset, std::uint64_t count) override;

 private:
  int fd_;
};

}  // namespace tarnwell::http
