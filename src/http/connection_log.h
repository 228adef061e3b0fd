#pragma once
// Lines about connections in the access log's form: "[HH:MM:SS] {peer} - {text}",
// the text's control characters escaped.
#include <chrono>
#include <exception>
#include <string>

namespace tarnwell::http {

void log_connection(const std::string& peer_ip, const std::string& text);
// For a connection closed for its slowness: "Request timed out: {what}".
void log_timed_out(const std::string& peer_ip, const std::string& what);
// "30 s", or "400 ms" for a time that is not whole seconds.
std::string seconds_text(std::chrono::milliseconds d);
// A connection's failure: peer resets are dropped, anything else goes to
// standard error with the peer and the error.
void report_failure(const std::string& peer_ip, int peer_port, const std::exception& error);

}  // namespace tarnwell::http
