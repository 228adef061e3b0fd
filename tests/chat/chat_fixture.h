#pragma once
// A chat store over a fresh folder, with a clock the test moves.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "chat/chat_store.h"
#include "store/store_fixture.h"

namespace tarnwell::chat::testing {

class ChatFolder : public store::testing::TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    messages_file = root / "chat_messages.json";
    aliases_file = root / "chat_aliases.json";
    media_dir = shared / "MMedia";
  }
  // A store reading the folder's files as they are now.
  std::unique_ptr<ChatStore> open_store() {
    return std::make_unique<ChatStore>(messages_file, aliases_file, media_dir, [this] { return now; });
  }
  nlohmann::ordered_json file_json() const {
    return nlohmann::ordered_json::parse(store::testing::read_file(messages_file));
  }

  double now = 1700000000.25;
  std::filesystem::path messages_file, aliases_file, media_dir;
};

}  // namespace tarnwell::chat::testing
