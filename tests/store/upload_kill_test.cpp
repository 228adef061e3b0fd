// The real program killed (SIGKILL) in the middle of chunked uploads and
// started again: at the moments a join touches the disk, and at random
// moments. A resumed upload ends with one file holding exactly the bytes sent,
// answered under the name it was first given, and the status never tells a
// chunk as held that the disk does not hold.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "store/upload_fixture.h"
#include "support/child_process.h"
#include "support/test_env.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarnwell::testing::ChildProcess;
using tarnwell::testing::Response;

// The program on a data and shared folder of its own, started again at will.
class Program {
 public:
  explicit Program(const fs::path& root) : root_(root) {}

  // Starts it; false when it did not come up.
  bool start() {
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{TARNWELL_BINARY, "--headless", "--port", "0", "--data-dir", (root_ / "data").string(),
                                 "--shared-dir", shared().string()},
        std::map<std::string, std::string>{{"HOME", (root_ / "home").string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    auto address = child_->wait_for("Server address: http://", std::chrono::seconds(60));
    if (!address) return false;
    port_ = std::stoi(address->substr(address->rfind(':') + 1));
    return true;
  }
  void kill() {
    child_->signal(SIGKILL);
    child_->wait(std::chrono::seconds(30));
  }
  void stop() {
    child_->signal(SIGTERM);
    EXPECT_EQ(child_->wait(std::chrono::seconds(30)), 0);
  }
  // Signals it from another thread; safe while the owner waits on a reply.
  void signal_now(int sig) { child_->signal(sig); }

  // One exchange; status 0 when the program was not there to answer.
  Response ask(const std::string& raw) const {
    int fd = tarnwell::testing::connect_loopback(port_, 30);
    if (fd < 0) return {};
    tarnwell::testing::send_all(fd, raw);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out.empty() ? Response{} : tarnwell::testing::parse_response(out);
  }

  fs::path shared() const { return root_ / "shared"; }
  fs::path staging() const { return shared() / ".temp"; }

 private:
  fs::path root_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// Blocks until something happens in a folder, as inotify reports it.
class FolderEvents {
 public:
  FolderEvents(const fs::path& folder, std::uint32_t mask) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, folder.c_str(), mask);
  }
  ~FolderEvents() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ready() const { return fd_ >= 0 && watch_ >= 0; }
  // True as soon as one event came, false after `timeout` without one.
  bool wait(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
};

// A file as the send page cuts it, and the requests it makes.
struct SentFile {
  std::string name;
  std::string id;
  std::vector<std::string> chunks;

  SentFile(std::string name_, std::string id_, std::size_t count, std::size_t length, std::uint32_t seed)
      : name(std::move(name_)), id(std::move(id_)) {
    std::mt19937 bytes(seed);
    for (std::size_t i = 0; i < count; ++i) {
      // The last chunk is shorter, as the end of a file is.
      std::string chunk(i + 1 < count ? length : length / 3 + 1, '\0');
      for (auto& c : chunk) c = static_cast<char>(bytes() & 0xff);
      chunks.push_back(std::move(chunk));
    }
  }
  std::uint64_t last() const { return chunks.size() - 1; }
  std::string whole() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
  std::string chunk_request(std::uint64_t index) const {
    return tarnwell::testing::request("POST", "/upload",
                                      testing::UploadFixture::chunk_headers(name, id, index, chunks.size()),
                                      chunks[index]);
  }
  std::string status_request() const { return tarnwell::testing::request("GET", "/api/upload-status?file_id=" + id); }
};

// What the status tells is on the disk: every chunk listed as held has the
// bytes sent for it, in the data file at its place or in a file of its own.
// Asked while no request is under way.
void expect_listed_chunks_on_disk(const Program& program, const SentFile& file, const json& status) {
  fs::path folder = program.staging() / ("chunk_" + file.id);
  if (status.value("complete", false)) {
    std::string name = status.value("filename", "");
    EXPECT_TRUE(testing::read_file(program.shared() / name) == file.whole()) << "joined file " << name;
    return;
  }
  auto announced = json::parse(testing::read_file(folder / ".upload.json"), nullptr, false);
  std::uint64_t step = announced.is_object() ? announced.value("chunk_size", std::uint64_t{0}) : 0;
  for (auto& [key, size] : status["chunks"].items()) {
    std::uint64_t index = std::stoull(key);
    ASSERT_LT(index, file.chunks.size());
    const std::string& sent = file.chunks[index];
    EXPECT_EQ(size.get<std::uint64_t>(), sent.size()) << "chunk " << index;
    std::string held;
    if (fs::exists(folder / ("chunk_" + key))) {
      held = testing::read_file(folder / ("chunk_" + key));
    } else {
      std::string data = testing::read_file(folder / ".upload.data");
      if (step * index < data.size()) held = data.substr(step * index, sent.size());
    }
    EXPECT_TRUE(held == sent) << "chunk " << index << " is listed as held but its bytes are not on the disk";
  }
}

// Sends what the page would send to finish the upload: when `ask_first`, the
// status, then the chunks it lacks, then the last chunk, in up to 3 rounds
// as the page makes. The reply that completed it, or nullopt: `gone` tells
// whether the program stopped answering meanwhile.
std::optional<json> resume(const Program& program, const SentFile& file, bool ask_first, bool& gone) {
  gone = false;
  for (int round = 0; round < 3; ++round) {
    std::set<std::uint64_t> held;
    if (ask_first || round > 0) {
      auto r = program.ask(file.status_request());
      if (r.status == 0) return gone = true, std::nullopt;
      auto status = json::parse(r.body, nullptr, false);
      if (r.status == 200 && status.is_object() && status["chunks"].is_object())
        for (auto& [key, size] : status["chunks"].items())
          if (size == file.chunks[std::stoull(key)].size()) held.insert(std::stoull(key));
    }
    if (ask_first || round > 0)
      for (std::uint64_t i = 0; i < file.last(); ++i) {
        if (held.contains(i)) continue;
        auto r = program.ask(file.chunk_request(i));
        if (r.status == 0) return gone = true, std::nullopt;
        auto reply = json::parse(r.body, nullptr, false);
        if (reply.is_object() && reply.value("complete", false)) return reply;
      }
    auto r = program.ask(file.chunk_request(file.last()));
    if (r.status == 0) return gone = true, std::nullopt;
    auto reply = json::parse(r.body, nullptr, false);
    if (reply.is_object() && reply.value("complete", false)) return reply;
  }
  return std::nullopt;
}

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  return names;
}

struct KilledJoin {
  std::string what;
  // Where the event that times the kill happens, and which.
  bool in_shared_folder;
  std::uint32_t mask;
};

// Killed at one moment of the join, then resumed as the page resumes (the
// last chunk sent again, or the status asked first): one file, its bytes,
// answered with the first name.
void kill_during_join_and_resume(const KilledJoin& moment) {
  for (bool ask_first : {false, true}) {
    SCOPED_TRACE(moment.what + (ask_first ? ", the status asked first" : ", the last chunk sent again"));
    auto root = testing::make_temp_dir("tarnwell_killed_join_");
    Program program(root);
    ASSERT_TRUE(program.start());
    SentFile file("f.bin", "killed" + std::to_string(ask_first), 48, 4096, 7);
    for (std::uint64_t i = 0; i < file.last(); ++i) ASSERT_EQ(program.ask(file.chunk_request(i)).status, 200);
    // Every chunk but the last on the disk and told as held.
    for (int i = 0; i < 500; ++i) {
      auto status = json::parse(program.ask(file.status_request()).body);
      if (status["chunks"].size() == file.last()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    FolderEvents events(moment.in_shared_folder ? program.shared() : program.staging() / ("chunk_" + file.id),
                        moment.mask);
    ASSERT_TRUE(events.ready());
    std::thread last([&] { program.ask(file.chunk_request(file.last())); });
    bool seen = events.wait(std::chrono::seconds(20));
    program.signal_now(SIGKILL);
    last.join();
    program.kill();
    ASSERT_TRUE(seen) << "the join never reached that moment";

    ASSERT_TRUE(program.start());
    bool gone = false;
    auto reply = resume(program, file, ask_first, gone);
    ASSERT_TRUE(reply) << "the resumed upload did not complete";
    EXPECT_EQ(reply->value("filename", ""), "f.bin") << *reply;
    EXPECT_EQ(reply->value("size", std::uint64_t{0}), file.whole().size());
    EXPECT_EQ(files_in(program.shared()), std::set<std::string>{"f.bin"}) << "stored once";
    EXPECT_TRUE(testing::read_file(program.shared() / "f.bin") == file.whole()) << "the file is not byte-identical";
    program.stop();
    fs::remove_all(root);
  }
}

TEST(UploadKills, DuringTheCleanUpAfterTheJoin) {
  kill_during_join_and_resume({"killed as the chunk folder's first entry is removed", false, IN_DELETE});
}

TEST(UploadKills, BetweenTheLinkAndTheReply) {
  kill_during_join_and_resume({"killed as the file appears in the shared folder", true, IN_CREATE});
}

// Uploads one after another, the program killed at random moments and
// started again each time; every upload is resumed until it completes.
TEST(UploadKills, AtRandomMoments) {
  constexpr int KILLS = 24;
  auto root = testing::make_temp_dir("tarnwell_random_kills_");
  Program program(root);
  ASSERT_TRUE(program.start());
  std::mt19937 random(20270104);

  int next = 0;
  auto new_file = [&] {
    ++next;
    return SentFile("file" + std::to_string(next) + ".bin", "random" + std::to_string(next), 3, 16 << 10,
                    static_cast<std::uint32_t>(next));
  };
  std::map<std::string, std::string> completed;  // name answered -> bytes sent
  // The kills fall within about two uploads' time on this machine, so that
  // some come in the middle of a join.
  SentFile file = new_file();
  auto started = std::chrono::steady_clock::now();
  bool gone = false;
  auto first = resume(program, file, false, gone);
  ASSERT_TRUE(first);
  auto upload_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  completed[first->value("filename", "")] = file.whole();
  file = new_file();
  std::uniform_int_distribution<std::int64_t> delay_us(0, std::max<std::int64_t>(2000, 2 * upload_time.count()));
  int kills = 0;
  while (kills < KILLS) {
    // A kill at a random moment from now.
    std::thread killer([&, wait = delay_us(random)] {
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      program.signal_now(SIGKILL);
    });
    gone = false;
    while (!gone) {
      auto reply = resume(program, file, true, gone);
      if (reply) {
        std::string name = reply->value("filename", "");
        EXPECT_FALSE(completed.contains(name)) << name << " answered twice";
        completed[name] = file.whole();
        EXPECT_TRUE(testing::read_file(program.shared() / name) == file.whole()) << name << " answered complete";
        file = new_file();
      } else if (!gone) {
        ADD_FAILURE() << file.name << " could not be finished with the program running";
        file = new_file();
      }
    }
    killer.join();
    program.kill();
    ++kills;

    ASSERT_TRUE(program.start());
    // What the status tells after the restart is what the disk holds.
    auto r = program.ask(file.status_request());
    ASSERT_EQ(r.status, 200) << r.raw;
    expect_listed_chunks_on_disk(program, file, json::parse(r.body));
  }
  // The last one finishes too.
  auto reply = resume(program, file, true, gone);
  ASSERT_TRUE(reply);
  completed[reply->value("filename", "")] = file.whole();
  program.stop();

  // Every upload is stored once, under the name it was answered with, with its bytes.
  std::set<std::string> answered;
  for (auto& [name, bytes] : completed) {
    answered.insert(name);
    EXPECT_TRUE(testing::read_file(program.shared() / name) == bytes) << name;
  }
  EXPECT_EQ(files_in(program.shared()), answered);
  EXPECT_GT(completed.size(), 1u);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnwell::store
