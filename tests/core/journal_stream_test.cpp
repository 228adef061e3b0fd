/*
 * Checks that a descriptor counts as the journal's only when the given text is exactly its own
 * device and inode numbers with a colon between, and that each tested log level maps to the right
 * priority prefix. The numbers come from fstat on a real temporary file, so the matching text is
 * built at run time.
 */
#include "core/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/app_log.h"
#include "support/test_env.h"

namespace tarnwell::core {
namespace {

TEST(JournalStream, MatchesOnlyTheDescriptorsDeviceAndInode) {
  testing::TempDir dir;
  int fd = ::open((dir.path() / "out").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
  struct Case {
    std::string value;
    bool journal;
  };
  for (const Case& c : {
           // Only this first text matches. The rest are off by one in a number or break the form,
           // as a trailing ":0" or a blank does, so a lenient parse fails here.
           Case{dev + ":" + ino, true},
           Case{dev + ":" + std::to_string(st.st_ino + 1), false},
           Case{std::to_string(st.st_dev + 1) + ":" + ino, false},
           Case{dev + ":" + ino + ":0", false},
           Case{dev + ":" + ino + " ", false},
           Case{" " + dev + ":" + ino, false},
           Case{dev + ino, false},
           Case{":" + ino, false},
           Case{dev + ":", false},
           Case{"", false},
       })
    EXPECT_EQ(is_journal_stream(fd, c.value), c.journal) << "'" << c.value << "'";
  ::close(fd);
  // The text is the one that matched above; only the close has changed the answer.
  EXPECT_FALSE(is_journal_stream(fd, dev + ":" + ino)) << "a closed descriptor";
}

TEST(JournalStream, LevelsTakeTheJournalsPriorities) {
  EXPECT_EQ(journal_priority(LogLevel::error), "<3>");
  EXPECT_EQ(journal_priority(LogLevel::warning), "<4>");
  EXPECT_EQ(journal_priority(LogLevel::success), "<5>");
  EXPECT_EQ(journal_priority(LogLevel::info), "<6>");
}

}  // namespace
}  // namespace tarnwell::core
