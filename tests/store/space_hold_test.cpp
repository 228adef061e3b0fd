// Holding an upload's space on the disk, on a file system with fallocate and
// on one without it (ramfs), and giving part of it back.
#include "store/space_hold.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "store/staged_file.h"
#include "store/store_fixture.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1 << 20;

struct SpaceHold : testing::TempFolder {
  bool mounted = false;
  // The folder on a file system of its own; false when none can be mounted here.
  bool mount(const char* type, const char* options) {
    if (::mount("tarnwell_test", shared.c_str(), type, 0, options) != 0) return false;
    mounted = true;
    return true;
  }
  void TearDown() override {
    if (mounted) ::umount2(shared.c_str(), MNT_DETACH);
    testing::TempFolder::TearDown();
  }
  static struct stat status(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st;
  }
};

TEST_F(SpaceHold, TheWholeFileIsAllocatedWithOrWithoutFallocate) {
  struct Case {
    const char* what;
    const char* type;
    const char* options;
  };
  for (const Case& c : {Case{"tmpfs, which has fallocate", "tmpfs", "size=8m"},
                        Case{"ramfs, which has none", "ramfs", nullptr}}) {
    SCOPED_TRACE(c.what);
    if (!mount(c.type, c.options)) GTEST_SKIP() << "cannot mount " << c.type << " here";
    fs::path file = shared / "held.data";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    allocate_file(fd, 3 * MiB);
    ::close(fd);
    auto st = status(file);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 3 * MiB);
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, 3 * MiB);
    // A place given back leaves the size as it was.
    release_range(file, MiB, MiB);
    if (std::string(c.type) == "tmpfs") {
      st = status(file);
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 3 * MiB);
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_blocks) * 512, 2 * MiB);
    }
    ::umount2(shared.c_str(), MNT_DETACH);
    mounted = false;
  }
}

TEST_F(SpaceHold, WhatDoesNotFitIsRefused) {
  if (!mount("tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount a small file system here";
  fs::path file = shared / "held.data";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  try {
    allocate_file(fd, 2 * MiB);
    ADD_FAILURE() << "2 MiB were held on a volume of 1 MiB";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.code, ENOSPC) << e.what();
  }
  // Nothing at all is no call.
  allocate_file(fd, 0);
  ::close(fd);
}

TEST(SpacePromises, APromiseIsGivenBackAsItsBytesArriveAndWholeAtItsEnd) {
  SpacePromises promises;
  {
    SpacePromises::Promise first(promises, 1000);
    SpacePromises::Promise second(promises, 500);
    EXPECT_EQ(promises.outstanding(), 1500u);
    first.arrived(400);
    EXPECT_EQ(promises.outstanding(), 1100u);
    // More than promised counts only up to the promise.
    second.arrived(800);
    EXPECT_EQ(promises.outstanding(), 600u);
  }
  EXPECT_EQ(promises.outstanding(), 0u);
}

}  // namespace
}  // namespace tarnwell::store
