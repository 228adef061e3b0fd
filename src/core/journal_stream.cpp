/*
 * Compares the device and inode named in a text with those of an open descriptor, and remembers
 * the answer for standard output.
 */
#include "core/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace tarnwell::core {

bool is_journal_stream(int fd, std::string_view journal_stream) {
  std::uintmax_t device = 0, inode = 0;
  const char* end = journal_stream.data() + journal_stream.size();
  auto [colon, e1] = std::from_chars(journal_stream.data(), end, device);
  // "8:4242" passes with device 8; "8" and "x:1" stop here.
  if (e1 != std::errc() || colon == end || *colon != ':') return false;
  auto [rest, e2] = std::from_chars(colon + 1, end, inode);
  // The number must use up the text, so "8:42x" is refused.
  if (e2 != std::errc() || rest != end) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<std::uintmax_t>(st.st_dev) == device && static_cast<std::uintmax_t>(st.st_ino) == inode;
}

bool stdout_is_journal() {
  // Initialised once even when several threads log first.
  static const bool journal = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    return stream && is_journal_stream(STDOUT_FILENO, stream);
  }();
  return journal;
}

}  // namespace tarnwell::core
