#pragma once
// What answers a request once its head is read: the program's route table and
// access rules, handed to the server by the layer that builds them.
#include <string_view>

namespace tarnwell::http {

class FileServerHandler;

class RequestRouter {
 public:
  virtual ~RequestRouter() = default;
  // Answers the request whose head, target and body length are read.
  virtual void route(FileServerHandler& request) const = 0;
  // True when the answer to `method` on `target` is made from what is in
  // memory alone, without waiting for a disk, a child program or the peer:
  // such a request is answered on the event loop that read it, from the
  // bytes already received, instead of going to a handler thread.
  virtual bool answers_from_memory(std::string_view method, std::string_view target) const {
    (void)method;
    (void)target;
    return false;
  }
};

}  // namespace tarnwell::http
