#pragma once
// The control log: one line "[{LEVEL}] {message}" on standard output.
#include <string_view>

namespace tarnwell::core {

enum class LogLevel { info, success, warning, error };

std::string_view level_name(LogLevel level);  // "INFO", "SUCCESS", ...

// The journal's priority of a level, as a line's prefix: "<3>" for error,
// "<4>" warning, "<5>" success, "<6>" info.
std::string_view journal_priority(LogLevel level);

// Writes "[LEVEL] message" as one line; safe from any thread. When standard
// output is the systemd journal, the line starts with its priority.
void log_line(LogLevel level, std::string_view message);

// Any diagnostic line on standard output, written whole under one lock.
void print_line(std::string_view line);
void print_error_line(std::string_view line);  // standard error

}  // namespace tarnwell::core
