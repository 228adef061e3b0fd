#pragma once
// Whether a descriptor is connected to the systemd journal: the service
// manager names the stream it hands a service in JOURNAL_STREAM, as
// "{device}:{inode}" in decimal. A terminal started from such a service
// inherits the variable with a descriptor of its own, which does not match.
#include <string_view>

namespace tarnwell::core {

// True when `journal_stream` names the device and inode of `fd`.
bool is_journal_stream(int fd, std::string_view journal_stream);

// Whether standard output is the journal, read once from this process's
// JOURNAL_STREAM.
bool stdout_is_journal();

}  // namespace tarnwell::core
