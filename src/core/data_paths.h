#pragma once
// Where TarnWell keeps its files: the per-user data folder, the program folder
// and the shared folder with its staging and chat media folders.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell::core {

inline constexpr std::string_view APP_NAME = "Tarnwell";

inline constexpr std::string_view CONFIG_FILE = "config.json";
inline constexpr std::string_view AUTH_FILE = "auth.json";
inline constexpr std::string_view PERMISSIONS_FILE = "client_permissions.json";
inline constexpr std::string_view FILE_COMMENTS_FILE = "file_comments.json";
inline constexpr std::string_view CHAT_MESSAGES_FILE = "chat_messages.json";
inline constexpr std::string_view CHAT_ALIASES_FILE = "chat_aliases.json";
inline constexpr std::string_view REMOTE_ACCESS_FILE = "remote_access.json";

inline constexpr std::string_view CHAT_MEDIA_URL_PREFIX = "/chat-media/";
inline constexpr std::string_view SOUND_URL_PREFIX = "/sound/";

// The user's home folder: HOME, else the password database.
std::filesystem::path home_dir();

// The data folder: "Tarnwell" inside APPDATA when set and not empty, else inside
// the home folder, or the folder given to set_data_dir. Created (with parents)
// on every call, itself 0700; throws when that fails.
std::filesystem::path get_data_dir();
// The same folder, without creating it.
std::filesystem::path data_dir_path();
// The data folder for this run (the command line); empty restores the default.
void set_data_dir(std::filesystem::path dir);

// The program folder: the folder that holds the executable, or for an
// installed program in .../bin the folder .../share/tarnwell when it exists.
// Found once from /proc/self/exe; tests may point it elsewhere.
std::filesystem::path program_dir();
void set_program_dir(std::filesystem::path dir);

// A resource shipped beside the program (the window icon app.ico).
std::filesystem::path resource_path(std::string_view relative_path);

// The path of `name` inside the data folder. When no file exists there yet and
// a file `legacy` exists, that file is copied over once (contents, times and
// its owner's mode bits; group and others get none). Copy failures are
// ignored: the path is returned all the same.
std::filesystem::path persistent_file(std::string_view name, const std::filesystem::path& legacy = {});

// persistent_file with the same name in the program folder as its legacy file.
std::filesystem::path persistent_file_with_legacy(std::string_view name);

// ~/Downloads/ServerUploads (or the folder given to set_upload_dir), its
// ".temp" staging folder and its "MMedia" folder.
std::filesystem::path upload_dir();
// The shared folder for this run (the command line); empty restores the default.
void set_upload_dir(std::filesystem::path dir);
std::filesystem::path temp_dir();
std::filesystem::path chat_media_dir();
std::filesystem::path sound_dir();

// Creates the shared folder and its staging folder when missing. Throws on failure.
void ensure_upload_dirs();

}  // namespace tarnwell::core
