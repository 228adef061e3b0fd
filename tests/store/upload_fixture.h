#pragma once
// The real server with a fresh shared folder, and the requests and checks the
// upload tests share: a chunk posted as the send page posts it, and what the
// shared and staging folders hold afterwards.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/store_fixture.h"
#include "support/test_env.h"

namespace tarnwell::store::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// True for the `.upload.json` of a chunk folder whose file has been joined:
// the record kept so that the upload is answered with its file, not joined again.
inline bool is_join_record(const std::filesystem::path& file) {
  if (file.filename() != ".upload.json") return false;
  auto record = nlohmann::json::parse(read_file(file), nullptr, false);
  return record.is_object() && record.contains("joined");
}

// True when the chunk folder holds anything of an unfinished upload (a
// folder left with only the record of its join holds nothing more).
inline bool holds_unfinished(const std::filesystem::path& folder) {
  if (!std::filesystem::exists(folder)) return false;
  for (auto& e : std::filesystem::directory_iterator(folder))
    if (!is_join_record(e.path())) return true;
  return false;
}

struct UploadFixture : ::testing::Test {
  tarnwell::testing::TestServer server;
  std::filesystem::path shared = server.home().upload_dir();
  std::filesystem::path staging = shared / ".temp";

  // The headers of chunk `index` of `total`; no X-File-Id when `id` is empty.
  static Headers chunk_headers(const std::string& name, const std::string& id, std::uint64_t index,
                               std::uint64_t total) {
    Headers h = {{"X-Chunk-Index", std::to_string(index)},
                 {"X-Total-Chunks", std::to_string(total)},
                 {"X-Filename", name},
                 {"Content-Type", "application/octet-stream"}};
    if (!id.empty()) h.emplace_back("X-File-Id", id);
    return h;
  }

  tarnwell::testing::Response chunk(const std::string& name, const std::string& id, std::uint64_t index,
                                    std::uint64_t total, const std::string& data, Headers extra = {}) {
    Headers h = chunk_headers(name, id, index, total);
    for (auto& e : extra) h.push_back(e);
    return server.post("/upload", data, h);
  }

  // The whole chunks the server says it holds for `id`: index -> size.
  nlohmann::json held(const std::string& id) {
    auto r = server.get("/api/upload-status?file_id=" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return nlohmann::json::parse(r.body).value("chunks", nlohmann::json());
  }

  std::set<std::string> shared_names() {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(shared))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
  }

  // Files left in the staging folder, chunk folders included, but for the
  // records of joins.
  std::size_t staged_entries() {
    std::size_t n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(staging))
      n += e.is_regular_file() && !is_join_record(e.path());
    return n;
  }
};

}  // namespace tarnwell::store::testing
