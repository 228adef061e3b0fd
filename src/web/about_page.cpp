#include "web/about_page.h"

#include "core/assets.h"
#include "core/config_store.h"
#include "core/page_template.h"
#include "core/version.h"
#include "http/file_server_handler.h"
#include "web/about_info.h"
#include "web/icons.h"
#include "web/page_shell.h"

namespace tarnwell::web {

namespace {

// These constants hold inner shapes without an outer svg element, so they go through svg_icon,
// whereas icons known by name go through icon_svg.
constexpr std::string_view PERSON = R"(<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>)";
constexpr std::string_view ENVELOPE = R"(<rect x="2" y="4" width="20" height="16" rx="2"/><path d="M22 6l-10 7L2 6"/>)";
constexpr std::string_view WHATSAPP = R"(<path d="M3 21l1.6-4.4A9 9 0 1 1 8 20z"/><path d="M9 9.5c.5 2.5 3 5 5.5 5.5l1-1.5-2-1-1 1c-1-.5-1.5-1-2-2l1-1-1-2z"/>)";
constexpr std::string_view TELEGRAM = R"(<path d="M21 4L3 11l6 2 2 6 3-4 5 4z"/><path d="M9 13l12-9"/>)";

// A messenger value: a link that opens in a new tab when the address is a web
// address, plain text otherwise.
std::string messenger_value(const std::string& shown, const std::string& link, std::string_view css_class,
                            std::string_view logo) {
  // The link comes from the configuration, so the scheme test keeps addresses such as
  // "javascript:..." out of the href. An empty link also ends here.
  if (!is_web_link(link)) return core::html_escape(shown);
  std::string out = "<a class=\"";
  out += css_class;
  // The link is escaped for an attribute and the shown text for element content. The rel value
  // keeps the opened page from reaching this one through window.opener and from receiving a
  // referrer.
  out += "\" href=\"" + core::attr_escape(link) + "\" target=\"_blank\" rel=\"noopener noreferrer\">";
  out += svg_icon(logo, 16);
  out += "<span>" + core::html_escape(shown) + "</span></a>";
  return out;
}

// Makes a mailto link unless the value is empty or contains whitespace, angle brackets or quotes.
// For example, "Not set" contains a space and is shown as plain text.
std::string email_value(const std::string& email) {
  if (email.empty() || email.find_first_of(" \t\r\n<>\"'") != std::string::npos) return core::html_escape(email);
  return "<a class=\"email-link\" href=\"mailto:" + core::attr_escape(email) + "\">" + core::html_escape(email) +
         "</a>";
}

}  // namespace

std::string generate_about_page(const http::FileServerHandler& request, const PageContext& web) {
  const AboutInfo about = about_info(*web.config.config());
  std::string paragraphs, fields;
  for (const auto& p : about.maker_paragraphs)
    paragraphs += "    <p class=\"about-text\">" + core::html_escape(p) + "</p>\n";
  for (const auto& f : about.maker_fields) fields += "      <li>" + core::html_escape(f) + "</li>\n";

  ShellPage page;
  page.title = "About";
  page.nav_key = "about";
  page.styles = core::asset("web/about/about.css");
  page.content = core::render(
      core::asset("web/about/about.html"),
      {
          core::raw("logo_icon", svg_icon(logo_path(), 28)),
          core::raw("maker_icon", icon_svg("devices_rounded", 28)),
          core::raw("details_icon", icon_svg("info_rounded", 28)),
          core::raw("person_icon", svg_icon(PERSON, 28)),
          core::raw("mail_icon", svg_icon(ENVELOPE, 28)),
          core::text("version", std::string(core::VERSION)),
          core::text("maker_name", about.maker_name),
          core::raw("maker_paragraphs", std::move(paragraphs)),
          core::raw("maker_fields", std::move(fields)),
          core::text("developer_name", about.developer_name),
          core::text("developer_role", about.developer_role),
          core::text("developer_text", about.developer_text),
          core::raw("email_value", email_value(about.email)),
          core::raw("whatsapp_value", messenger_value(about.whatsapp, about.whatsapp_url, "whatsapp-link", WHATSAPP)),
          core::raw("telegram_value", messenger_value(about.telegram, about.telegram_url, "telegram-link", TELEGRAM)),
          core::text("country", about.country),
      });
  page.script = "";
  return build_page(request, web.uploads, page);
}

}  // namespace tarnwell::web
