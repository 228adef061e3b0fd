#pragma once
// JSON stores are written whole with an indent of 2. `ascii` chooses \u escapes
// for non-ASCII text (most stores) or readable UTF-8 (comments, chat).
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell::core {

enum class JsonText { ascii, utf8 };

// Empty text on success, otherwise the reason. The file is its owner's
// alone (0600), from the moment its temporary file is made.
std::string save_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                           JsonText text = JsonText::ascii);

// nullopt when the file is missing. Throws std::runtime_error (with the parser's
// message) when the file exists but cannot be read or parsed.
std::optional<nlohmann::ordered_json> load_json_file(const std::filesystem::path& path);

}  // namespace tarnwell::core
