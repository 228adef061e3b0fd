#pragma once
// Who is typing to whom, in memory only: "{sender}->{target}" -> time of the
// sender's latest typing signal. An entry is active for 6 seconds. Guarded by
// the typing lock, which is never held together with another lock.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace tarnwell::chat {

inline constexpr double TYPING_WINDOW_SEC = 6;
// Signals kept at once; when the table is full after its stale entries are
// swept, a new signal takes the place of the oldest one.
inline constexpr std::size_t MAX_TYPING_ENTRIES = 1024;

class ChatTyping {
 public:
  explicit ChatTyping(core::Clock clock = core::now_seconds) : clock_(std::move(clock)) {}

  // A fingerprint longer than MAX_FINGERPRINT_BYTES is no participant: nothing is stored for it.
  void update_chat_typing(std::string_view sender, std::string_view target, bool is_typing);
  // Senders whose signal to `target` is active, in table order; stale entries are dropped.
  std::vector<std::string> get_typing_senders_for(std::string_view target, double window = TYPING_WINDOW_SEC);

 private:
  core::Clock clock_;
  std::mutex lock_;  // the typing lock
  std::vector<std::pair<std::string, double>> table_;  // in the order keys first appeared; at most MAX_TYPING_ENTRIES
};

}  // namespace tarnwell::chat
