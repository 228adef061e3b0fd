#include "core/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/data_paths.h"

namespace tarnwell::core {

namespace {
constexpr mode_t OTHERS = S_IRWXG | S_IRWXO;
constexpr mode_t PRIVATE_FOLDER = 0700;
constexpr mode_t PRIVATE_FILE = 0600;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The mode an entry of this kind gets, or 0 when it is left alone.
mode_t private_mode(const struct stat& st) {
  if ((st.st_mode & OTHERS) == 0) return 0;
  if (S_ISDIR(st.st_mode)) return PRIVATE_FOLDER;
  if (S_ISREG(st.st_mode)) return PRIVATE_FILE;
  return 0;
}

// Changes the entry `name` of the open folder without following a link. The
// entry was seen not to be a link; the library refuses the flag on a link
// itself, and kernels without the call for it make it unsupported, where the
// plain call is the same for what is not a link.
bool change_entry(int dir_fd, const char* name, mode_t mode) {
  if (::fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) return false;
  struct stat again {};
  if (::fstatat(dir_fd, name, &again, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(again.st_mode)) return false;
  return ::fchmodat(dir_fd, name, mode, 0) == 0;
}
}  // namespace

std::vector<std::string> make_folder_private(const std::filesystem::path& dir,
                                             const std::vector<std::string>& own_entries) {
  std::vector<std::string> changed;
  Fd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return changed;
  // The folder first: once it is closed to others, nobody else can swap its
  // entries while they are looked at.
  struct stat st {};
  if (::fstat(folder.fd, &st) == 0 && (st.st_mode & OTHERS) != 0 && ::fchmod(folder.fd, PRIVATE_FOLDER) == 0)
    changed.emplace_back();

  std::vector<std::string> names;
  for (const auto& name : own_entries) {
    struct stat entry {};
    if (::fstatat(folder.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    mode_t mode = private_mode(entry);
    if (mode == 0 || !change_entry(folder.fd, name.c_str(), mode)) continue;
    names.push_back(S_ISDIR(entry.st_mode) ? name + "/" : name);
  }
  std::sort(names.begin(), names.end());
  changed.insert(changed.end(), names.begin(), names.end());
  return changed;
}

std::vector<std::string> data_folder_entries() {
  std::vector<std::string> entries;
  for (std::string_view file : {CONFIG_FILE, AUTH_FILE, PERMISSIONS_FILE, FILE_COMMENTS_FILE, CHAT_MESSAGES_FILE,
                                CHAT_ALIASES_FILE, REMOTE_ACCESS_FILE})
    entries.emplace_back(file);
  entries.emplace_back("tls");
  return entries;
}

std::string private_folder_line(const std::vector<std::string>& changed) {
  if (changed.empty()) return {};
  std::string list;
  for (const auto& name : changed) {
    if (!list.empty()) list += ", ";
    list += name.empty() ? "the folder itself" : name;
  }
  return "Made the data folder private: " + list + " (were open to other users)";
}

}  // namespace tarnwell::core
