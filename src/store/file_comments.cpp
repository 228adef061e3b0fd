/*
 * Keeps the comments of all files in one JSON object in memory and rewrites the whole file after
 * an add or a delete. load_file_comments comes first: until it has set the path, changes stay in
 * memory and saving does nothing. Changes and their save happen under one hold of the lock, so
 * saves reach the disk in the order of the changes. Readers receive copies, which they can use
 * after the lock is released.
 */
#include "store/file_comments.h"

#include <openssl/rand.h>
#include <time.h>

#include <array>
#include <ctime>
#include <stdexcept>

#include "core/app_log.h"
#include "core/json_file.h"
#include "core/text_codec.h"

namespace tarnwell::store {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

ordered_json FILE_COMMENTS = ordered_json::object();
std::mutex FILE_COMMENTS_LOCK;

namespace {

fs::path comments_file;  // guarded by FILE_COMMENTS_LOCK

// Returns 16 random bytes as 32 lower-case hex digits without hyphens. It throws when no random
// bytes can be had, rather than hand out a predictable or repeated id.
std::string new_comment_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("No random bytes for a comment id");
  // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += HEX[b >> 4];
    id += HEX[b & 15];
  }
  return id;
}

std::string local_now_text() {
  time_t now = ::time(nullptr);
  struct tm parts {};
  // localtime_r fills the caller's own struct, so threads adding comments at once do not share a
  // result buffer.
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace

const fs::path& file_comments_path() { return comments_file; }

void load_file_comments(const fs::path& path) {
  // The new store is built apart from the live one, so readers see either the old contents or the
  // new, not a half-loaded mix.
  ordered_json store = ordered_json::object();
  try {
    auto loaded = core::load_json_file(path);
    if (loaded && loaded->is_object()) {
      for (auto& [name, list] : loaded->items()) {
        if (!list.is_array()) continue;
        ordered_json kept = ordered_json::array();
        for (auto& comment : list) {
          if (!comment.is_object()) continue;
          auto text = comment.find("text");
          // Records without a non-empty string "text" are left out, and the next save drops them
          // from the file too.
          if (text == comment.end() || !text->is_string() || text->get_ref<const std::string&>().empty())
            continue;
          auto id = comment.find("id");
          // A record without an id could not be named in a delete request, so it gets one. The new
          // id reaches the file only with the next save.
          if (id == comment.end() || id->is_null() || (id->is_string() && id->get_ref<const std::string&>().empty()))
            comment["id"] = new_comment_id();
          kept.push_back(std::move(comment));
        }
        store[name] = std::move(kept);
      }
    }
  } catch (const std::exception& e) {
    core::print_line(std::string("Error loading file comments: ") + e.what());
    // Whatever was read before the error is discarded, so the store starts empty rather than
    // partly filled.
    store = ordered_json::object();
  }
  // The store and its path change under the same lock, so a save cannot write one store to the
  // other's file.
  std::lock_guard lock(FILE_COMMENTS_LOCK);
  FILE_COMMENTS = std::move(store);
  comments_file = path;
}

void save_file_comments(const ordered_json& store) {
  if (comments_file.empty()) return;
  std::string failure = core::save_json_file(comments_file, store, core::JsonText::utf8);
  if (!failure.empty()) core::print_line("Error saving file comments: " + failure);
}

ordered_json get_comments_for_file(std::string_view filename) {
  std::lock_guard lock(FILE_COMMENTS_LOCK);
  // find, unlike operator[], adds no entry for a name that is only being looked up.
  auto it = FILE_COMMENTS.find(std::string(filename));
  if (it == FILE_COMMENTS.end() || !it->is_array()) return ordered_json::array();
  return *it;
}

std::pair<bool, ordered_json> add_comment_for_file(std::string_view filename, std::string_view text,
                                                   std::string_view author, const FileListed& listed) {
  auto trimmed = core::trim_text(text);
  if (filename.empty() || trimmed.empty())
    return {false, "Filename and comment text are required"};
  if (core::utf8_length(trimmed) > MAX_COMMENT_CHARS) return {false, "Comment is too long (max 1000 chars)"};
  if (filename.size() > MAX_COMMENT_NAME_BYTES) return {false, "Filename is too long (max 255 bytes)"};
  // `listed` is the caller's code, so it runs before the lock is taken and cannot hold up other
  // users of the store.
  if (!listed(filename)) return {false, "File not found"};
  ordered_json record;
  record["id"] = new_comment_id();
  record["text"] = std::string(trimmed);
  record["author"] =
      core::utf8_prefix(core::trim_text(author.empty() ? std::string_view("Unknown") : author), MAX_AUTHOR_CHARS);
  record["created_at"] = local_now_text();
  std::lock_guard lock(FILE_COMMENTS_LOCK);
  // operator[] creates a null entry for a name seen for the first time, and the next line turns it
  // into an array. With 999 comments one more is accepted; with 1000 the call is refused.
  auto& list = FILE_COMMENTS[std::string(filename)];
  if (!list.is_array()) list = ordered_json::array();
  if (list.size() >= MAX_COMMENTS_PER_FILE) return {false, "Too many comments on this file (max 1000)"};
  list.push_back(record);
  save_file_comments(FILE_COMMENTS);
  return {true, record};
}

void delete_comments_for_file(std::string_view filename) {
  std::lock_guard lock(FILE_COMMENTS_LOCK);
  // erase returns how many entries went, so a file without comments costs no write to disk.
  if (FILE_COMMENTS.erase(std::string(filename)) > 0) save_file_comments(FILE_COMMENTS);
}

std::tuple<bool, std::string, std::size_t> delete_comment_items(std::string_view filename,
                                                                const std::vector<std::string>& ids) {
  if (filename.empty()) return {false, "filename is required", 0};
  if (ids.empty()) return {false, "No comment ids provided", 0};
  std::lock_guard lock(FILE_COMMENTS_LOCK);
  auto it = FILE_COMMENTS.find(std::string(filename));
  if (it == FILE_COMMENTS.end() || !it->is_array() || it->empty())
    return {false, "No comments found for this file", 0};
  ordered_json kept = ordered_json::array();
  // Counts comments, not ids: an id sent twice counts its comment once, and unknown ids are passed
  // over as long as another one matches.
  std::size_t removed = 0;
  for (auto& comment : *it) {
    auto id = comment.find("id");
    bool listed = false;
    if (id != comment.end() && id->is_string())
      for (const auto& wanted : ids)
        if (wanted == id->get_ref<const std::string&>()) listed = true;
    if (listed)
      ++removed;
    else
      kept.push_back(comment);
  }
  // Nothing has been changed yet, so this return needs no save.
  if (removed == 0) return {false, "Selected comments were not found", 0};
  // A name whose last comment goes is removed altogether, so no empty list stays behind.
  if (kept.empty())
    FILE_COMMENTS.erase(it);
  else
    *it = std::move(kept);
  save_file_comments(FILE_COMMENTS);
  return {true, "Deleted", removed};
}

std::unordered_map<std::string, std::size_t> comment_counts() {
  std::unordered_map<std::string, std::size_t> counts;
  std::lock_guard lock(FILE_COMMENTS_LOCK);
  for (auto& [name, list] : FILE_COMMENTS.items())
    if (list.is_array() && !list.empty()) counts.emplace(name, list.size());
  return counts;
}

}  // namespace tarnwell::store
