#pragma once
// chat_messages.json: a JSON array of message records, indent 2, readable UTF-8.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/chat_message.h"
#include "core/clock.h"

namespace tarnwell::chat {

// The messages kept from a loaded file value: anything but an array gives
// none; elements that are not objects, lack a fingerprint, or have neither
// text nor usable media are skipped; the rest are rebuilt field by field.
std::vector<ChatMessage> messages_from_file(const nlohmann::ordered_json& loaded, const core::Clock& clock);

// One record as it stands inside the file's array (indented one level, no
// trailing comma or line break).
std::string file_element_text(const ChatMessage& message);

// Puts into `out` the file text for elements made by file_element_text, in
// list order. `out` keeps its capacity, so a buffer used again is not grown anew.
template <class Range, class Text>
void file_text(const Range& records, Text element_text, std::string& out) {
  out.clear();
  if (records.empty()) {
    out = "[]";
    return;
  }
  std::size_t size = 4;
  for (const auto& r : records) size += element_text(r).size() + 2;
  out.reserve(size);
  out += "[\n";
  bool first = true;
  for (const auto& r : records) {
    if (!first) out += ",\n";
    first = false;
    out += element_text(r);
  }
  out += "\n]";
}

template <class Range, class Text>
std::string file_text(const Range& records, Text element_text) {
  std::string out;
  file_text(records, element_text, out);
  return out;
}

}  // namespace tarnwell::chat
