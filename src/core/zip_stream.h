#pragma once
// A ZIP archive written front to back while its files are read, with its exact
// length known before the first byte. Files that compress (text, documents) are
// deflated into a spool file before the archive starts; the rest (videos,
// pictures, archives) are stored and read only while the archive is written,
// their CRC following each in a data descriptor. zip64 records appear where an
// entry, an offset or the central directory passes 4 GiB, and names that are not
// ASCII carry the UTF-8 flag.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::core {

struct ZipSource {
  std::string name;  // the entry's name, UTF-8
  std::filesystem::path path;
};

struct ZipOptions {
  // Where deflated entries wait, in a file that is unlinked at once.
  std::filesystem::path spool_dir;
  // At most this many bytes of input are deflated before the archive starts;
  // further files are stored, so that the first byte is never far off.
  std::uint64_t deflate_budget = 32ULL << 20;
  // Every entry's date; unset, each file's own modification time.
  std::optional<std::time_t> mtime;
  // Asked between files and between blocks of a file being deflated; true
  // ends the planning with ZipPlanAbandoned (the archive is wanted no more).
  std::function<bool()> abandoned;
};

// The planning stopped because ZipOptions::abandoned said so.
class ZipPlanAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stored file whose size or identity changed after the archive was planned:
// the archive cannot be finished correctly.
class ZipSourceChanged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a file of this name is compressed already (by its extension).
bool zip_stores_by_type(std::string_view name);

// Bytes read from source files by every planning of this process so far
// (samples and deflated files), for tests and figures.
std::uint64_t zip_planning_bytes_read();

class ZipStream {
 public:
  using Sink = std::function<void(std::string_view)>;

  // One entry per source that is a regular file, in order; sources that cannot
  // be opened are left out. A file named more than once (the same device and
  // inode) is sampled and deflated once, and its entries share that data.
  // Samples count against the deflate budget. Throws when the spool cannot be
  // written, and ZipPlanAbandoned when the options' `abandoned` says so.
  static ZipStream plan(const std::vector<ZipSource>& sources, const ZipOptions& options);

  ZipStream(ZipStream&& other) noexcept;
  ZipStream& operator=(ZipStream&&) = delete;
  ~ZipStream();

  std::uint64_t size() const { return size_; }
  std::size_t entry_count() const { return entries_.size(); }
  // True for the entries that are deflated, in order.
  std::vector<bool> deflated_entries() const;

  // Writes the whole archive through `sink`, exactly size() bytes unless it
  // throws: ZipSourceChanged for a stored file that changed, std::runtime_error
  // for a read that fails, or what `sink` throws.
  void write(const Sink& sink);

 private:
  struct Entry {
    std::string name;
    std::filesystem::path path;
    std::uint64_t device = 0, inode = 0;
    std::uint64_t size = 0;             // uncompressed
    std::uint64_t compressed_size = 0;  // as written
    std::uint32_t crc = 0;              // known before writing unless `descriptor`
    bool deflated = false;
    bool descriptor = false;         // CRC follows the data
    std::uint64_t spool_offset = 0;  // of deflated data
    std::uint64_t offset = 0;        // of the local header in the archive
    std::uint16_t dos_time = 0, dos_date = 0;
  };

  ZipStream() = default;
  static bool zip64_entry(const Entry& e);
  static std::uint64_t local_header_size(const Entry& e);
  static std::uint64_t descriptor_size(const Entry& e);
  static std::string local_header(const Entry& e);
  static std::string central_header(const Entry& e);
  void deflate_into_spool(Entry& e, int fd, const std::function<bool()>& abandoned);
  void layout();

  std::vector<Entry> entries_;
  int spool_fd_ = -1;
  std::uint64_t spool_size_ = 0;
  std::uint64_t central_offset_ = 0, central_size_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace tarnwell::core
