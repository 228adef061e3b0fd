/*
 * Produces the texts of the about page by laying the "about" section of the configuration over
 * built-in defaults. about_info starts from default_about_info and passes each field to read_text
 * or read_list, which overwrite it when the key holds a value of the right type. Nothing is kept
 * between calls.
 */
#include "web/about_info.h"

#include "core/text.h"

namespace tarnwell::web {

AboutInfo default_about_info() {
  AboutInfo a;
  a.maker_name = "TarnWell Team";
  a.maker_paragraphs = {
      "TarnWell is made by a small team that builds tools for offices and workshops where files have to move "
      "between phones, tablets and computers without leaving the building.",
      "The team cares about software that works without an internet connection, asks for no accounts, and "
      "keeps every file on hardware its owner controls.",
  };
  a.maker_fields = {"Local network software", "File transfer and sharing", "Document and media tools",
                    "Desktop and web applications"};
  a.developer_name = "TarnWell Developer";
  a.developer_role = "Software Engineer";
  a.developer_text =
      "Designs and maintains TarnWell: the server, the web pages and the desktop control window. The contact "
      "details below can be set by the administrator in config.json.";
  // The fields whatsapp_url and telegram_url get no default and stay empty, which is_web_link
  // rejects, so "Not set" is shown as plain text.
  a.email = "support@example.com";
  a.whatsapp = "Not set";
  a.telegram = "Not set";
  a.country = "Not set";
  return a;
}

namespace {

// Leaves the target untouched unless the key holds a string. An empty string counts as a value and
// replaces the default.
void read_text(const nlohmann::ordered_json& about, const char* key, std::string& into) {
  auto it = about.find(key);
  if (it != about.end() && it->is_string()) into = it->get<std::string>();
}

// Replaces the whole list and never merges it with the default. Items that are not strings are
// dropped: ["a", 5, "b"] gives "a" and "b", and an empty array gives an empty list.
void read_list(const nlohmann::ordered_json& about, const char* key, std::vector<std::string>& into) {
  auto it = about.find(key);
  if (it == about.end() || !it->is_array()) return;
  std::vector<std::string> values;
  for (const auto& item : *it)
    if (item.is_string()) values.push_back(item.get<std::string>());
  into = std::move(values);
}

}  // namespace

AboutInfo about_info(const nlohmann::ordered_json& config) {
  AboutInfo a = default_about_info();
  auto section = config.find("about");
  // The helpers look keys up in an object, so a section of another type, such as a string or a
  // list, yields the plain defaults.
  if (section == config.end() || !section->is_object()) return a;
  const auto& about = *section;
  read_text(about, "maker_name", a.maker_name);
  read_list(about, "maker_paragraphs", a.maker_paragraphs);
  read_list(about, "maker_fields", a.maker_fields);
  read_text(about, "developer_name", a.developer_name);
  read_text(about, "developer_role", a.developer_role);
  read_text(about, "developer_text", a.developer_text);
  read_text(about, "email", a.email);
  read_text(about, "whatsapp", a.whatsapp);
  read_text(about, "whatsapp_url", a.whatsapp_url);
  read_text(about, "telegram", a.telegram);
  read_text(about, "telegram_url", a.telegram_url);
  read_text(about, "country", a.country);
  return a;
}

bool is_web_link(const std::string& url) {
  return core::starts_with_icase(url, "http://") || core::starts_with_icase(url, "https://");
}

}  // namespace tarnwell::web
