/*
 * Formats connection events and failures as log lines; time-outs share the form of log_connection,
 * while failures become a block of their own on standard error.
 */
#include "http/connection_log.h"

#include <ctime>

#include "core/app_log.h"
#include "core/text.h"
#include "http/peer_gone.h"

namespace tarnwell::http {

void log_connection(const std::string& peer_ip, const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills this call's own tm, so threads logging at once do not share a result.
  localtime_r(&now, &tm);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  core::print_line(std::string("[") + clock + "] " + peer_ip + " - " + core::escape_control(text));
}

void log_timed_out(const std::string& peer_ip, const std::string& what) {
  log_connection(peer_ip, "Request timed out: " + what);
}

std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  // Only whole seconds are shortened: 30000 gives "30 s", 1500 stays "1500 ms" rather than losing
  // its half second.
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

void report_failure(const std::string& peer_ip, int peer_port, const std::exception& error) {
  if (peer_left(error)) return;
  core::print_error_line(std::string(40, '-'));
  core::print_error_line("Exception occurred during processing of request from ('" + peer_ip + "', " +
                         std::to_string(peer_port) + ")");
  core::print_error_line(std::string("Error: ") + core::escape_control(error.what()));
  core::print_error_line(std::string(40, '-'));
}

}  // namespace tarnwell::http
