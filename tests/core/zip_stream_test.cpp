// What the ZIP planner deflates within its budget, what a file named again
// costs, and the planning's early end.
#include "core/zip_stream.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace tarnwell::core {
namespace {

namespace fs = std::filesystem;

// The same seed gives the same bytes on each run, because the standard fixes what std::mt19937
// produces. Each character keeps the low eight bits of one output, which leaves deflate almost
// nothing to shorten.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// The temporary stream is closed at the end of the statement, so the whole content is in the file
// before the planner opens it.
void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Google Test builds a new fixture for each test, so a budget or callback set in one does not
// reach the next.
struct ZipPlanning : ::testing::Test {
  testing::TempDir dir;
  ZipOptions options;
  ZipPlanning() { options.spool_dir = dir.path(); }

  // Sources by file name; the entry's name is the file's.
  std::vector<ZipSource> sources(const std::vector<std::string>& files) const {
    // A name given twice becomes two sources with the same path, which is how the tests ask for
    // repeats.
    std::vector<ZipSource> out;
    for (const auto& f : files) out.push_back({f, dir.path() / f});
    return out;
  }
};

TEST_F(ZipPlanning, SamplesSpendTheBudgetAndRepeatsAreFree) {
  // 64 KiB that do not compress, four files of them; 10 KB of text.
  const std::string block = noise(65536, 1);
  for (const char* f : {"a.bin", "b.bin", "c.bin", "d.bin"}) write(dir.path() / f, block);
  write(dir.path() / "notes.txt", std::string(10000, 'n'));
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<bool> deflated;
  };
  // The budget is 3 * 65536 = 196608 bytes. In the first case the .bin files use it up, so even
  // the text, which would deflate well, is stored. In the second a.bin costs 65536 once, which
  // leaves 131072 for the 10000 bytes of text.
  const Case cases[] = {
      {"four samples spend a budget of three", {"a.bin", "b.bin", "c.bin", "d.bin", "notes.txt"},
       {false, false, false, false, false}},
      {"one file sampled once however often it is named",
       {"a.bin", "a.bin", "a.bin", "a.bin", "a.bin", "a.bin", "notes.txt", "notes.txt"},
       {false, false, false, false, false, false, true, true}},
  };
  options.deflate_budget = 3 * 65536;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter is a running total, so only the difference belongs to this plan. The bound
    // allows one block of 65536 above the budget.
    const std::uint64_t before = zip_planning_bytes_read();
    auto zip = ZipStream::plan(sources(c.files), options);
    EXPECT_EQ(zip.deflated_entries(), c.deflated);
    EXPECT_LE(zip_planning_bytes_read() - before, options.deflate_budget + 65536);
  }
}

TEST_F(ZipPlanning, EntriesOfOneFileShareItsDeflatedData) {
  const std::string text = std::string(300000, 't') + noise(1000, 2);
  write(dir.path() / "notes.txt", text);
  // A hard link is a second path to the same inode, so the sharing cannot depend on equal paths.
  fs::create_hard_link(dir.path() / "notes.txt", dir.path() / "copy.txt");
  auto zip = ZipStream::plan(sources({"notes.txt", "copy.txt", "notes.txt"}), options);
  EXPECT_EQ(zip.deflated_entries(), (std::vector<bool>{true, true, true}));
  std::string bytes;
  zip.write([&bytes](std::string_view piece) { bytes += piece; });
  // size() is known from the plan before a byte is written, and the written archive has to agree
  // with it.
  ASSERT_EQ(bytes.size(), zip.size());
  fs::path archive = dir.path() / "out.zip";
  write(archive, bytes);
  // Python's zipfile checks each entry's CRC and length while it reads it.
  const std::string check = "python3 -c 'import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "sys.exit(0 if [z.read(n) for n in z.namelist()] == [open(sys.argv[2], \"rb\").read()] * 3"
                            " and z.namelist() == [\"notes.txt\", \"copy.txt\", \"notes.txt\"] else 1)' '" +
                            archive.string() + "' '" + (dir.path() / "notes.txt").string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(ZipPlanning, EndsWhenAbandoned) {
  write(dir.path() / "a.txt", std::string(5000, 'a'));
  write(dir.path() / "x.jpg", noise(1000, 3));  // stored without a look
  // A large text: the question comes between its blocks too.
  write(dir.path() / "big.txt", std::string(5 << 20, 'b'));
  struct Case {
    const char* what;
    std::vector<std::string> files;
    int answers_before_true;  // -1: never
    bool planned;
  };
  const Case cases[] = {
      {"never asked to stop", {"a.txt", "big.txt"}, -1, true},
      {"before the first file", {"a.txt", "big.txt"}, 0, false},
      {"between files", {"x.jpg", "x.jpg", "big.txt"}, 2, false},
      {"inside a file being deflated", {"big.txt"}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    // A count of 2 answers false, false, then true. With -1 the first condition fails, so the
    // answer stays false and nothing is counted.
    options.abandoned = [&] { return c.answers_before_true >= 0 && asked++ >= c.answers_before_true; };
    bool planned = true;
    try {
      // The plan itself is dropped; the test looks only at whether planning ended with the
      // exception.
      ZipStream::plan(sources(c.files), options);
    } catch (const ZipPlanAbandoned&) {
      planned = false;
    }
    EXPECT_EQ(planned, c.planned);
  }
}

}  // namespace
}  // namespace tarnwell::core
