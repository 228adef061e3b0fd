// The data folder is its owner's alone: what the program makes there, and
// what an older start left open, which is closed at start.
#include "core/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/atomic_file.h"
#include "core/data_paths.h"
#include "core/json_file.h"
#include "support/test_env.h"

namespace tarnwell::core {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestHome;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void make(const fs::path& p, unsigned mode) {
  std::ofstream(p) << "{}";
  ::chmod(p.c_str(), mode);
}

TEST(PrivateFolder, ClosesWhatOthersCouldReachAndNamesIt) {
  TempDir root;
  const fs::path dir = root.path() / "Tarnwell";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  const fs::path outside = root.path() / "outside.txt";
  make(outside, 0644);
  fs::create_directory(root.path() / "elsewhere");
  ::chmod((root.path() / "elsewhere").c_str(), 0755);

  struct Entry {
    const char* name;
    enum { file, folder } kind;
    unsigned before, after;
  };
  const Entry entries[] = {
      {"chat_messages.json", Entry::file, 0644, 0600},
      {"auth.json", Entry::file, 0664, 0600},
      {"remote_access.json", Entry::file, 0602, 0600},
      {"config.json", Entry::file, 0600, 0600},        // already private
      {"chat_aliases.json", Entry::file, 0400, 0400},  // already private, kept as it is
      {"tls", Entry::folder, 0755, 0700},
      // Not the program's: the folder may be one of the user's own.
      {"run.sh", Entry::file, 0755, 0755},
      {"public_html", Entry::folder, 0755, 0755},
  };
  for (const auto& e : entries) {
    if (e.kind == Entry::file)
      make(dir / e.name, e.before);
    else
      fs::create_directory(dir / e.name);
    ::chmod((dir / e.name).c_str(), e.before);
  }
  make(dir / "tls" / "cert.pem", 0644);  // inside a private folder: left alone
  // Links lead out of the folder: what they point at is none of its business.
  fs::create_symlink(outside, dir / "client_permissions.json");
  fs::create_directory_symlink(root.path() / "elsewhere", dir / "file_comments.json");

  auto changed = make_folder_private(dir, data_folder_entries());
  EXPECT_EQ(changed, (std::vector<std::string>{"", "auth.json", "chat_messages.json", "remote_access.json", "tls/"}));
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const auto& e : entries) EXPECT_EQ(mode_of(dir / e.name), e.after) << e.name;
  EXPECT_EQ(mode_of(dir / "tls" / "cert.pem"), 0644u);
  EXPECT_EQ(mode_of(outside), 0644u) << "a link is not followed";
  EXPECT_EQ(mode_of(root.path() / "elsewhere"), 0755u) << "a link is not followed";
  EXPECT_EQ(private_folder_line(changed),
            "Made the data folder private: the folder itself, auth.json, chat_messages.json, remote_access.json, "
            "tls/ (were open to other users)");

  // Once private, a second look changes nothing and has nothing to say.
  EXPECT_TRUE(make_folder_private(dir, data_folder_entries()).empty());
  EXPECT_EQ(private_folder_line({}), "");
  // A folder that is missing is no failure.
  EXPECT_TRUE(make_folder_private(root.path() / "missing", data_folder_entries()).empty());
}

TEST(PrivateFolder, WhatTheProgramWritesThereIsTheOwnersAlone) {
  TestHome home;
  struct UsualUmask {  // one that would leave new files readable by everyone
    mode_t old = ::umask(022);
    ~UsualUmask() { ::umask(old); }
  } umask;
  const fs::path dir = get_data_dir();
  EXPECT_EQ(mode_of(dir), 0700u) << "the folder is made private";

  // A store's file, new and replacing a file others could read.
  EXPECT_EQ(save_json_file(dir / "auth.json", {{"whitelist", nlohmann::ordered_json::array()}}), "");
  EXPECT_EQ(mode_of(dir / "auth.json"), 0600u);
  make(dir / "chat_aliases.json", 0644);
  EXPECT_EQ(save_json_file(dir / "chat_aliases.json", nlohmann::ordered_json::object(), JsonText::utf8), "");
  EXPECT_EQ(mode_of(dir / "chat_aliases.json"), 0600u);

  // A legacy file is taken over with its owner's bits only.
  struct Legacy {
    const char* name;
    unsigned mode, copied;
  };
  for (const Legacy& l : {Legacy{"config.json", 0644, 0600}, Legacy{"remote_access.json", 0400, 0400}}) {
    make(home.program_dir() / l.name, l.mode);
    EXPECT_EQ(mode_of(persistent_file_with_legacy(l.name)), l.copied) << l.name;
    EXPECT_EQ(mode_of(home.program_dir() / l.name), l.mode) << "the legacy file stays as it is";
  }
}

}  // namespace
}  // namespace tarnwell::core
