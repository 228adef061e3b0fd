/*
 * Builds log lines and writes them to the standard streams. log_line joins the priority prefix,
 * the level tag and the escaped message and hands the result to write_line; print_line and
 * print_error_line pass their text on unescaped. Both streams share one mutex, so lines from
 * different threads come out one after another.
 */
#include "core/app_log.h"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "core/journal_stream.h"
#include "core/text.h"

namespace tarnwell::core {
namespace {
std::mutex& output_lock() {
  // Built on first use, so logging during static initialisation finds it ready.
  static std::mutex m;
  return m;
}

void write_line(std::FILE* stream, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // Taken only once the text is complete, so other threads do not wait for the copy.
  std::lock_guard guard(output_lock());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "INFO";
    case LogLevel::success:
      return "SUCCESS";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  // Reached only by a value outside the enumerators.
  return "INFO";
}

std::string_view journal_priority(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return SD_INFO;
    case LogLevel::success:
      return SD_NOTICE;
    case LogLevel::warning:
      return SD_WARNING;
    case LogLevel::error:
      return SD_ERR;
  }
  return SD_INFO;
}

void log_line(LogLevel level, std::string_view message) {
  // A message is one line whatever names or labels it carries; the journal
  // reads the level from the "<N>" in front, a terminal shows none.
  std::string line = stdout_is_journal() ? std::string(journal_priority(level)) : std::string();
  line += "[";
  line.append(level_name(level)).append("] ").append(escape_control(message));
  write_line(stdout, line);
}

void print_line(std::string_view line) { write_line(stdout, line); }
void print_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace tarnwell::core
