/*
 * Builds a ZIP archive in two passes, so its exact length is known before any of it is sent.
 * Planning opens each source, deflates those worth it into an unlinked spool file and then gives
 * every entry its offset. Writing follows the same entries in order: local header, data from the
 * spool or straight from the source, then the central directory and end records. A stored file
 * gets its CRC only while it is written, so the central directory has to come after all data.
 * Header sizes computed while planning must match the bytes written later.
 */
#include "core/zip_stream.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "core/text_codec.h"

namespace tarnwell::core {

namespace {

constexpr std::size_t BLOCK = 1 << 20;
constexpr std::size_t SAMPLE = 65536;
// A 32-bit field holding this value sends the reader to the zip64 record, so a real size or offset
// equal to it needs zip64 too. That is why the tests use >= and not >.
constexpr std::uint64_t MAX32 = 0xFFFFFFFFULL;
constexpr std::uint16_t MAX16 = 0xFFFF;
// A deflated sample must come to less than 90 % of its size for the file to be deflated.
constexpr double DEFLATE_PAYS = 0.9;
constexpr int DEFLATE_LEVEL = 1;

constexpr std::uint16_t FLAG_DESCRIPTOR = 1 << 3;
constexpr std::uint16_t FLAG_UTF8 = 1 << 11;
constexpr std::uint16_t METHOD_STORE = 0, METHOD_DEFLATE = 8;
// The high byte 3 means Unix, which lets readers take the upper half of the external attributes as
// a file mode.
constexpr std::uint16_t MADE_BY_UNIX = (3 << 8) | 63;
constexpr std::uint32_t REGULAR_FILE_MODE = 0100644;

std::atomic<std::uint64_t> PLANNING_BYTES_READ{0};

// Extensions of formats that compress their own contents.
constexpr std::string_view STORED_TYPES[] = {
    "jpg", "jpeg", "png",  "gif",  "webp", "heic", "heif", "avif", "jxl",  "mp4", "m4v", "m4a",  "mov",
    "mkv", "webm", "avi",  "wmv",  "flv",  "3gp",  "ts",   "mp3",  "aac",  "ogg", "oga", "opus", "flac",
    "wma", "zip",  "rar",  "7z",   "gz",   "tgz",  "bz2",  "xz",   "txz",  "zst", "lz",  "lzma", "cab",
    "jar", "apk",  "docx", "xlsx", "pptx", "odt",  "ods",  "odp",  "epub", "dmg", "iso", "woff2"};

// Closes its descriptor on every way out of a scope, including the `continue` and the throws in
// plan() and write(). Copying is off because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::runtime_error system_error(const std::string& what, int code) {
  return std::runtime_error(what + ": " + std::strerror(code));
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t cap32(std::uint64_t v) {
  return v >= MAX32 ? static_cast<std::uint32_t>(MAX32) : static_cast<std::uint32_t>(v);
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The UTF-8 flag, for names that are UTF-8 and not ASCII alone. A name that is
// not UTF-8 goes without it, as its bytes.
std::uint16_t name_flag(std::string_view name) {
  // Replacing invalid sequences leaves only valid UTF-8 unchanged, so equality with the original
  // is the validity test.
  return !ascii(name) && utf8_replace_invalid(name) == name ? FLAG_UTF8 : 0;
}

// Packs local time into the two 16-bit DOS fields, with seconds halved to fit 5 bits. 2024-03-05
// 14:30:10 gives time 14<<11 | 30<<5 | 5 = 29637 and date 44<<9 | 3<<5 | 5 = 22629. An odd second
// is rounded down.
void dos_time(std::time_t when, std::uint16_t& time, std::uint16_t& date) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  // Years count from 1980 in 7 bits, so earlier dates become 1980-01-01 and, below, later ones
  // than 2107 become its last representable moment. Without this the year would spill out of its
  // field.
  if (tm.tm_year < 80) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  if (tm.tm_year > 207) tm = std::tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Reads at an explicit offset and leaves the descriptor's position alone, so a file can be sampled
// and then deflated from its start. It may return fewer bytes than asked; 0 means the end of the
// file, so callers loop.
std::size_t read_some(int fd, char* buffer, std::size_t length, std::uint64_t offset) {
  while (true) {
    ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw system_error("Cannot read a file of the archive", errno);
  }
}

// Continues after short writes and interrupted calls. Data lands at the descriptor's current
// position, which for the spool is its end.
void write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t put = ::write(fd, data, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw system_error("Cannot write the archive's spool", errno);
    data += put;
    length -= static_cast<std::size_t>(put);
  }
}

struct Deflater {
  z_stream z{};
  explicit Deflater(int level) {
    // Negative window bits give raw deflate, without the zlib header and trailer that a ZIP entry
    // must not contain.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("Cannot start deflate");
  }
  ~Deflater() { deflateEnd(&z); }
};

// Whether the first bytes of the file shrink enough under deflate; `sampled`
// is how many were read and deflated to know.
bool sample_pays(int fd, std::uint64_t size, std::uint64_t& sampled) {
  sampled = 0;
  if (size == 0) return false;
  std::string in(std::min<std::uint64_t>(size, SAMPLE), '\0');
  std::size_t got = read_some(fd, in.data(), in.size(), 0);
  sampled = got;
  PLANNING_BYTES_READ += got;
  if (got == 0) return false;
  Deflater d(1);
  // With room for the worst case, a single Z_FINISH call completes the stream and total_out is the
  // whole compressed size.
  std::string out(deflateBound(&d.z, got), '\0');
  d.z.next_in = reinterpret_cast<Bytef*>(in.data());
  d.z.avail_in = static_cast<uInt>(got);
  d.z.next_out = reinterpret_cast<Bytef*>(out.data());
  d.z.avail_out = static_cast<uInt>(out.size());
  deflate(&d.z, Z_FINISH);
  // For a full sample of 65536 bytes the limit is 58982.4, so 58982 bytes pays and 58983 does not.
  return static_cast<double>(d.z.total_out) < DEFLATE_PAYS * static_cast<double>(got);
}

// A file without a name in `dir`: it goes when its descriptor is closed.
int open_spool(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Where O_TMPFILE is refused, a named file unlinked right after creation behaves the same.
  std::string path = (dir / "zip_XXXXXX").string();
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw system_error("Cannot create the archive's spool", errno);
  ::unlink(path.c_str());
  return fd;
}

}  // namespace

std::uint64_t zip_planning_bytes_read() { return PLANNING_BYTES_READ.load(); }

// Only the part after the last dot counts, in lower case: "a.tar.GZ" is looked up as "gz". A name
// without a dot is never stored for its type.
bool zip_stores_by_type(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(STORED_TYPES), std::end(STORED_TYPES), ext) != std::end(STORED_TYPES);
}

// The source's descriptor becomes -1, so its destructor does not close the spool that now belongs
// to this object.
ZipStream::ZipStream(ZipStream&& other) noexcept
    : entries_(std::move(other.entries_)),
      spool_fd_(std::exchange(other.spool_fd_, -1)),
      spool_size_(other.spool_size_),
      central_offset_(other.central_offset_),
      central_size_(other.central_size_),
      size_(other.size_) {}

ZipStream::~ZipStream() {
  if (spool_fd_ >= 0) ::close(spool_fd_);
}

std::vector<bool> ZipStream::deflated_entries() const {
  std::vector<bool> out;
  for (const auto& e : entries_) out.push_back(e.deflated);
  return out;
}

ZipStream ZipStream::plan(const std::vector<ZipSource>& sources, const ZipOptions& options) {
  ZipStream zip;
  std::uint64_t budget = options.deflate_budget;
  // Each file met so far, by device and inode: the entry whose deflated data
  // its later entries share, or none when it is stored.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<std::size_t>> planned;
  for (const auto& source : sources) {
    if (options.abandoned && options.abandoned()) throw ZipPlanAbandoned("The archive is no longer wanted");
    Fd in(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The checks run on the opened descriptor, so the size and identity recorded belong to the
    // file that is read below.
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Entry e;
    e.name = source.name;
    e.path = source.path;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    e.size = static_cast<std::uint64_t>(st.st_size);
    dos_time(options.mtime.value_or(st.st_mtime), e.dos_time, e.dos_date);
    if (!zip_stores_by_type(e.name)) {
      // A new key starts with no index and keeps none if the file turns out to be stored. A later
      // entry of that file then matches neither branch below and is stored without a second
      // sample.
      auto [known, first] = planned.try_emplace({e.device, e.inode});
      if (!first && known->second) {
        // The file as it was read for its first entry.
        const Entry& shared = zip.entries_[*known->second];
        // Sizes come from the first entry, not from this fstat, because they must describe the
        // bytes already in the spool even if the file has changed since.
        e.size = shared.size;
        e.compressed_size = shared.compressed_size;
        e.crc = shared.crc;
        e.spool_offset = shared.spool_offset;
        e.dos_time = shared.dos_time;
        e.dos_date = shared.dos_date;
        e.deflated = true;
      } else if (first) {
        std::uint64_t sampled = 0;
        // A file larger than the remaining budget is not even sampled. From the default 32 MiB, a
        // 10 MiB text that pays costs 65536 bytes for the sample and 10485760 for deflating,
        // leaving 23003136.
        bool pays = e.size <= budget && sample_pays(in.fd, e.size, sampled);
        budget -= std::min(budget, sampled);
        if (pays) {
          // The spool is opened for the first file that needs it, so an archive of stored files
          // creates none.
          if (zip.spool_fd_ < 0) zip.spool_fd_ = open_spool(options.spool_dir);
          zip.deflate_into_spool(e, in.fd, options.abandoned);
          // e.size is now what was really read, which can exceed the budget if the file grew; the
          // min keeps the unsigned budget from wrapping.
          budget -= std::min(budget, e.size);
          // The index this entry gets from the push_back below. An index stays valid when the
          // vector reallocates, a pointer would not.
          known->second = zip.entries_.size();
        }
      }
    }
    if (!e.deflated) {
      // Stored data goes out as it is, so both sizes are equal, and its CRC is computed by write()
      // and sent in a descriptor.
      e.compressed_size = e.size;
      e.descriptor = e.size > 0;  // the CRC of an empty file is 0
    }
    zip.entries_.push_back(std::move(e));
  }
  zip.layout();
  return zip;
}

// Appends the file's raw deflate stream to the spool in blocks, computing the CRC of the input on
// the way. If it throws, plan() drops the half-built archive and the spool goes with it.
void ZipStream::deflate_into_spool(Entry& e, int fd, const std::function<bool()>& abandoned) {
  Deflater d(DEFLATE_LEVEL);
  std::unique_ptr<char[]> in(new char[BLOCK]), out(new char[BLOCK]);
  e.deflated = true;
  e.spool_offset = spool_size_;
  std::uint64_t offset = 0;
  std::uint32_t crc = 0;
  bool end = false;
  while (!end) {
    if (abandoned && abandoned()) throw ZipPlanAbandoned("The archive is no longer wanted");
    std::size_t got = read_some(fd, in.get(), BLOCK, offset);
    PLANNING_BYTES_READ += got;
    // The end shows only as an empty read, so a last round without input runs with Z_FINISH to
    // drain what deflate still holds.
    end = got == 0;
    offset += got;
    crc = libdeflate_crc32(crc, in.get(), got);
    d.z.next_in = reinterpret_cast<Bytef*>(in.get());
    d.z.avail_in = static_cast<uInt>(got);
    // A completely filled output buffer may mean more is waiting, so deflate is called again until
    // it leaves some room.
    do {
      d.z.next_out = reinterpret_cast<Bytef*>(out.get());
      d.z.avail_out = BLOCK;
      deflate(&d.z, end ? Z_FINISH : Z_NO_FLUSH);
      write_all(spool_fd_, out.get(), BLOCK - d.z.avail_out);
    } while (d.z.avail_out == 0);
  }
  // Whatever the file held when it was read is what the entry holds.
  e.size = offset;
  e.crc = crc;
  e.compressed_size = d.z.total_out;
  // Kept equal to the spool's length, where the next deflated entry starts.
  spool_size_ += e.compressed_size;
}

bool ZipStream::zip64_entry(const Entry& e) { return e.size >= MAX32 || e.compressed_size >= MAX32; }

// 30 fixed bytes, the name, and for zip64 an extra field of 4 + 16 bytes: "a.txt" takes 35, or 55
// with zip64. Must agree with local_header().
std::uint64_t ZipStream::local_header_size(const Entry& e) { return 30 + e.name.size() + (zip64_entry(e) ? 20 : 0); }

// Signature, CRC and two sizes of 4 bytes each make 16; in a zip64 entry the sizes take 8 bytes
// each, making 24. Must agree with the descriptor built in write().
std::uint64_t ZipStream::descriptor_size(const Entry& e) {
  if (!e.descriptor) return 0;
  return zip64_entry(e) ? 24 : 16;
}

namespace {
std::uint16_t version_needed(bool zip64) { return zip64 ? 45 : 20; }
}  // namespace

std::string ZipStream::local_header(const Entry& e) {
  bool zip64 = zip64_entry(e);
  std::string out;
  put32(out, 0x04034b50);
  put16(out, version_needed(zip64 || e.offset >= MAX32));
  put16(out, static_cast<std::uint16_t>((e.descriptor ? FLAG_DESCRIPTOR : 0) | name_flag(e.name)));
  put16(out, e.deflated ? METHOD_DEFLATE : METHOD_STORE);
  put16(out, e.dos_time);
  put16(out, e.dos_date);
  // An entry whose CRC follows its data leaves these fields zero.
  put32(out, e.descriptor ? 0 : e.crc);
  // A zip64 entry marks both sizes even when a descriptor follows, since the marker sends the
  // reader to the extra field below.
  put32(out, zip64          ? static_cast<std::uint32_t>(MAX32)
             : e.descriptor ? 0
                            : static_cast<std::uint32_t>(e.compressed_size));
  put32(out, zip64 ? static_cast<std::uint32_t>(MAX32) : e.descriptor ? 0 : static_cast<std::uint32_t>(e.size));
  put16(out, static_cast<std::uint16_t>(e.name.size()));
  put16(out, zip64 ? 20 : 0);
  out += e.name;
  if (zip64) {
    put16(out, 0x0001);
    put16(out, 16);
    put64(out, e.descriptor ? 0 : e.size);
    put64(out, e.descriptor ? 0 : e.compressed_size);
  }
  return out;
}

// Its length depends on sizes, offset and name but not on the CRC, so layout() can measure it
// before stored files have one.
std::string ZipStream::central_header(const Entry& e) {
  std::string extra;
  // Only values whose 32-bit field is capped go here, in this fixed order. A stored 5 GiB entry at
  // offset 0 gives 16 bytes; a small one at offset 5 GiB gives 8.
  if (e.size >= MAX32) put64(extra, e.size);
  if (e.compressed_size >= MAX32) put64(extra, e.compressed_size);
  if (e.offset >= MAX32) put64(extra, e.offset);
  std::string out;
  put32(out, 0x02014b50);
  put16(out, MADE_BY_UNIX);
  put16(out, version_needed(zip64_entry(e) || e.offset >= MAX32));
  put16(out, static_cast<std::uint16_t>((e.descriptor ? FLAG_DESCRIPTOR : 0) | name_flag(e.name)));
  put16(out, e.deflated ? METHOD_DEFLATE : METHOD_STORE);
  put16(out, e.dos_time);
  put16(out, e.dos_date);
  put32(out, e.crc);
  put32(out, cap32(e.compressed_size));
  put32(out, cap32(e.size));
  put16(out, static_cast<std::uint16_t>(e.name.size()));
  put16(out, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, REGULAR_FILE_MODE << 16);
  put32(out, cap32(e.offset));
  out += e.name;
  if (!extra.empty()) {
    put16(out, 0x0001);
    put16(out, static_cast<std::uint16_t>(extra.size()));
    out += extra;
  }
  return out;
}

// Offsets have to be set before the central headers are measured, because a large offset lengthens
// them. One stored "a.txt" of 10 bytes gives 35 + 10 + 16 = 61 as central offset, 46 + 5 = 51 for
// the directory and 22 for the end: 134 in all.
void ZipStream::layout() {
  std::uint64_t offset = 0;
  for (auto& e : entries_) {
    e.offset = offset;
    offset += local_header_size(e) + e.compressed_size + descriptor_size(e);
  }
  central_offset_ = offset;
  central_size_ = 0;
  for (const auto& e : entries_) central_size_ += central_header(e).size();
  // write() repeats this condition and must keep it identical. The zip64 end record takes 56 bytes
  // and its locator 20.
  bool zip64_end = entries_.size() >= MAX16 || central_offset_ >= MAX32 || central_size_ >= MAX32;
  size_ = central_offset_ + central_size_ + (zip64_end ? 56 + 20 : 0) + 22;
}

void ZipStream::write(const Sink& sink) {
  std::string pending;
  std::uint64_t written = 0;
  auto flush = [&] {
    if (pending.empty()) return;
    written += pending.size();
    sink(pending);
    pending.clear();
  };
  // Gathers headers and descriptors, so that many small entries do not cost a sink call each.
  auto put = [&](const std::string& bytes) {
    pending += bytes;
    if (pending.size() >= BLOCK) flush();
  };
  std::unique_ptr<char[]> buffer(new char[BLOCK]);
  // Pending headers go first to keep the archive's order. The sink's view points into a buffer
  // that the next read overwrites, so it is valid only during the call.
  auto send_block = [&](std::size_t length) {
    flush();
    written += length;
    sink(std::string_view(buffer.get(), length));
  };

  for (auto& e : entries_) {
    put(local_header(e));
    if (e.deflated) {
      for (std::uint64_t done = 0; done < e.compressed_size;) {
        std::size_t got = read_some(spool_fd_, buffer.get(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, e.compressed_size - done)),
                                    e.spool_offset + done);
        if (got == 0) throw std::runtime_error("The archive's spool ended early");
        send_block(got);
        done += got;
      }
      continue;
    }
    if (e.size == 0) continue;
    Fd in(::open(e.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The header just queued already promises the planned size, so a replaced or resized file has
    // to stop the archive.
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || st.st_dev != e.device || st.st_ino != e.inode ||
        static_cast<std::uint64_t>(st.st_size) != e.size)
      throw ZipSourceChanged(e.name + " changed before it was sent");
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < e.size;) {
      std::size_t got =
          read_some(in.fd, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, e.size - done)), done);
      if (got == 0) throw ZipSourceChanged(e.name + " shrank while it was sent");
      crc = libdeflate_crc32(crc, buffer.get(), got);
      send_block(got);
      done += got;
    }
    // The loop stops at the planned size and would miss appended data, so one more byte is tried
    // just past it.
    char extra = 0;
    if (::fstat(in.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != e.size ||
        read_some(in.fd, &extra, 1, e.size) != 0)
      throw ZipSourceChanged(e.name + " grew while it was sent");
    // Kept in the entry for its central header, written after the loop.
    e.crc = crc;
    std::string descriptor;
    put32(descriptor, 0x08074b50);
    put32(descriptor, crc);
    if (zip64_entry(e)) {
      put64(descriptor, e.compressed_size);
      put64(descriptor, e.size);
    } else {
      put32(descriptor, static_cast<std::uint32_t>(e.compressed_size));
      put32(descriptor, static_cast<std::uint32_t>(e.size));
    }
    put(descriptor);
  }

  for (const auto& e : entries_) put(central_header(e));
  std::uint64_t count = entries_.size();
  std::uint64_t end_offset = central_offset_ + central_size_;
  bool zip64_end = count >= MAX16 || central_offset_ >= MAX32 || central_size_ >= MAX32;
  std::string end;
  if (zip64_end) {
    put32(end, 0x06064b50);
    // The record's length without its first 12 bytes, the signature and this field: 56 - 12 = 44.
    put64(end, 44);
    put16(end, MADE_BY_UNIX);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, central_size_);
    put64(end, central_offset_);
    put32(end, 0x07064b50);
    put32(end, 0);
    // The locator points at the zip64 end record, which starts right after the central directory.
    put64(end, end_offset);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, count >= MAX16 ? MAX16 : static_cast<std::uint16_t>(count));
  put16(end, count >= MAX16 ? MAX16 : static_cast<std::uint16_t>(count));
  put32(end, cap32(central_size_));
  put32(end, cap32(central_offset_));
  put16(end, 0);
  put(end);
  flush();
  // Catches any disagreement between layout() and the bytes produced, though by now the sink has
  // received them all.
  if (written != size_) throw std::logic_error("The archive's length differs from its plan");
}

}  // namespace tarnwell::core
