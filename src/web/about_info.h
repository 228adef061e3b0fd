#pragma once
// Who made this copy of TarnWell and how to reach them: the "about" section
// of config.json, with neutral defaults for every missing or malformed value.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwell::web {

struct AboutInfo {
  std::string maker_name;
  std::vector<std::string> maker_paragraphs;
  std::vector<std::string> maker_fields;
  std::string developer_name;
  std::string developer_role;
  std::string developer_text;
  std::string email;
  std::string whatsapp;      // shown text
  std::string whatsapp_url;  // link target; only http(s) addresses become links
  std::string telegram;
  std::string telegram_url;
  std::string country;
};

AboutInfo default_about_info();

// The "about" object of the configuration over the defaults: a key that is
// missing or of the wrong type keeps its default.
AboutInfo about_info(const nlohmann::ordered_json& config);

// True for an absolute http:// or https:// address.
bool is_web_link(const std::string& url);

}  // namespace tarnwell::web
