#pragma once
// What answers a request once its head is read: the program's route table and
// access rules, handed to the server by the layer that builds them.
namespace tarnwell::http {

class FileServerHandler;

class RequestRouter {
 public:
  virtual ~RequestRouter() = default;
  // Answers the request whose head, target and body length are read.
  virtual void route(FileServerHandler& request) const = 0;
};

}  // namespace tarnwell::http
