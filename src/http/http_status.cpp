#include "http/http_status.h"

namespace tarnwell::http {
namespace {
struct Status {
  int code;
  std::string_view reason;
  std::string_view explanation;
};

constexpr Status STATUSES[] = {
    {200, "OK", "Request fulfilled, document follows"},
    {206, "Partial Content", "Partial content follows"},
    {304, "Not Modified", "Document has not changed since given time"},
    {400, "Bad Request", "Bad request syntax or unsupported method"},
    {403, "Forbidden", "Request forbidden -- authorization will not help"},
    {404, "Not Found", "Nothing matches the given URI"},
    {405, "Method Not Allowed", "Specified method is invalid for this resource"},
    {413, "Request Entity Too Large", "Entity is too large"},
    {414, "Request-URI Too Long", "URI is too long"},
    {416, "Requested Range Not Satisfiable", "Cannot satisfy request range"},
    {421, "Misdirected Request", "The request was directed at a server that does not answer to that name"},
    {431, "Request Header Fields Too Large",
     "The server is unwilling to process the request because its header fields are too large"},
    {500, "Internal Server Error", "Server got itself in trouble"},
    {501, "Not Implemented", "Server does not support this operation"},
    {503, "Service Unavailable", "The server cannot process the request due to a high load"},
    {505, "HTTP Version Not Supported", "Cannot fulfill request"},
};

const Status* find(int code) {
  for (const auto& s : STATUSES)
    if (s.code == code) return &s;
  return nullptr;
}
}  // namespace

std::string_view reason_phrase(int status) {
  const Status* s = find(status);
  return s ? s->reason : "Unknown";
}

std::string_view status_explanation(int status) {
  const Status* s = find(status);
  return s ? s->explanation : "";
}

}  // namespace tarnwell::http
