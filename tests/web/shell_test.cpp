// The shell's building blocks: sizes, storage figures, icons and the sidebar.
#include <gtest/gtest.h>

#include <regex>

#include "web/file_type_look.h"
#include "web/icons.h"
#include "web/page_shell.h"
#include "web/storage_figures.h"

namespace tarnwell::web {
namespace {

constexpr std::uint64_t KB = 1024, MB = KB * KB, GB = MB * KB, TB = GB * KB;

TEST(HumanSize, OneDecimalUpToTerabytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0 B"},          {1, "1.0 B"},           {1023, "1023.0 B"},       {1024, "1.0 KB"},
      {1536, "1.5 KB"},      {10 * MB, "10.0 MB"},   {GB - 1, "1024.0 MB"},    {5 * GB / 2, "2.5 GB"},
      {TB, "1.0 TB"},        {1024 * TB, "1024.0 TB"}, {1024 * 1024 * TB, "1048576.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
}

TEST(StorageFigures, PercentRoundsHalvesToEvenAndStopsAtOneHundred) {
  struct Case {
    std::uint64_t used;
    std::optional<std::uint64_t> capacity;
    const char* used_text;
    const char* total;
    int percent;
  };
  const Case cases[] = {
      {0, 100 * GB, "0.0 B", "100.0 GB", 0},
      {1, 8, "1.0 B", "8.0 B", 12},     // 12.5 -> 12
      {3, 8, "3.0 B", "8.0 B", 38},     // 37.5 -> 38
      {5, 8, "5.0 B", "8.0 B", 62},     // 62.5 -> 62
      {1, 16, "1.0 B", "16.0 B", 6},    // 6.25
      {1, 200, "1.0 B", "200.0 B", 0},  // 0.5 -> 0
      {3, 200, "3.0 B", "200.0 B", 2},  // 1.5 -> 2
      {16, 8, "16.0 B", "8.0 B", 100},  // more than the disk: capped
      {5, 0, "5.0 B", "0.0 B", 0},      // a volume of no size
      {1536, std::nullopt, "1.5 KB", "Unknown", 0},
  };
  for (const auto& c : cases) {
    StorageFigures f = storage_figures(c.used, c.capacity);
    EXPECT_EQ(f.used, c.used_text) << c.used;
    EXPECT_EQ(f.total, c.total) << c.used;
    EXPECT_EQ(f.percent, c.percent) << c.used << " of " << c.capacity.value_or(0);
  }
}

TEST(Icons, EveryNamedIconDrawsAndUnknownNamesDrawNothing) {
  for (const char* name :
       {"dashboard_rounded", "send_rounded", "download_for_offline_rounded", "folder_rounded", "history_rounded",
        "chat_rounded", "settings_rounded", "upload_file_rounded", "file_download_rounded", "qr_code_2_rounded",
        "refresh_rounded", "add_rounded", "north_east_rounded", "south_west_rounded", "devices_rounded",
        "speed_rounded", "more_vert_rounded", "close_rounded", "check_rounded", "image_rounded", "movie_rounded",
        "audiotrack_rounded", "description_rounded", "folder_zip_rounded", "code_rounded",
        "insert_drive_file_rounded", "delete_rounded", "download_rounded", "archive_rounded", "crop_rounded",
        "menu_rounded", "info_rounded", "public_rounded"})
    EXPECT_FALSE(get_icon_path(name).empty()) << name;
  EXPECT_EQ(get_icon_path("file_download_rounded"), get_icon_path("download_for_offline_rounded"));
  EXPECT_EQ(get_icon_path("qr_code_2_rounded"), get_icon_path("dashboard_rounded"));
  EXPECT_TRUE(get_icon_path("no_such_icon").empty());
  EXPECT_TRUE(get_icon_path("").empty());
  EXPECT_EQ(icon_svg("no_such_icon", 20).find("><"), icon_svg("no_such_icon", 20).find("></svg>"))
      << "an unknown icon is an empty drawing";
}

TEST(FileTypeLook, CategoriesTakeTheirIconAndColour) {
  struct Case {
    const char* category;
    const char* icon;
    const char* color;
  };
  const Case cases[] = {
      {"image", "image_rounded", "#22D3EE"},          {"video", "movie_rounded", "#F472B6"},
      {"audio", "audiotrack_rounded", "#A855F7"},     {"document", "description_rounded", "#4ADE80"},
      {"archive", "folder_zip_rounded", "#EAB308"},   {"application", "insert_drive_file_rounded", "#94A3B8"},
      {"disk", "insert_drive_file_rounded", "#94A3B8"}, {"other", "insert_drive_file_rounded", "#94A3B8"},
      {"", "insert_drive_file_rounded", "#94A3B8"},   {"Image", "insert_drive_file_rounded", "#94A3B8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_file_icon(c.category), c.icon) << c.category;
    EXPECT_EQ(get_file_color(c.category), c.color) << c.category;
  }
}

std::vector<std::string> nav_links(const std::string& sidebar) {
  std::vector<std::string> links;
  std::regex item(R"re(<a href="([^"]*)" class="nav-item)re");
  for (auto it = std::sregex_iterator(sidebar.begin(), sidebar.end(), item); it != std::sregex_iterator(); ++it)
    links.push_back((*it)[1]);
  return links;
}

std::vector<std::string> active_links(const std::string& sidebar) {
  std::vector<std::string> links;
  std::regex item(R"re(<a href="([^"]*)" class="nav-item active")re");
  for (auto it = std::sregex_iterator(sidebar.begin(), sidebar.end(), item); it != std::sregex_iterator(); ++it)
    links.push_back((*it)[1]);
  return links;
}

TEST(Sidebar, EntriesInOrderWithTheAdministratorsPagesOnlyForTheAdministrator) {
  const StorageFigures storage = storage_figures(3 * MB, 100 * GB);
  const std::vector<std::string> device = {"/", "/send", "/files", "/chat", "/history", "/tools", "/about"};
  const std::vector<std::string> admin = {"/",      "/send",   "/files",         "/chat",  "/history",
                                          "/settings", "/tools", "/remote", "/admin-monitor", "/about"};
  EXPECT_EQ(nav_links(get_sidebar_html("dashboard", storage, false)), device);
  EXPECT_EQ(nav_links(get_sidebar_html("dashboard", storage, true)), admin);
  // A device on a page it is refused sees no entry highlighted.
  EXPECT_TRUE(active_links(get_sidebar_html("settings", storage, false)).empty());

  struct Case {
    const char* key;
    std::vector<std::string> active;
  };
  const Case cases[] = {{"dashboard", {"/"}}, {"send", {"/send"}}, {"admin-monitor", {"/admin-monitor"}},
                        {"about", {"/about"}}, {"nowhere", {}},     {"", {}}};
  for (const auto& c : cases) EXPECT_EQ(active_links(get_sidebar_html(c.key, storage, true)), c.active) << c.key;
}

TEST(Sidebar, StorageWidgetBadgeAndHooks) {
  std::string html = get_sidebar_html("files", storage_figures(3 * MB, 100 * GB), false);
  for (const char* part : {"<aside class=\"sidebar\" id=\"sidebar\">", "id=\"sidebarNav\"", "aria-label=\"Close menu\"",
                           "<span class=\"storage-percent\" id=\"storagePercent\">0%</span>",
                           "id=\"storageFill\" style=\"width: 0%\"", "id=\"storageInfo\">3.0 MB / 100.0 GB</div>",
                           "<span class=\"chat-unread-badge\" id=\"globalChatUnreadBadge\" hidden>0</span>",
                           "<div class=\"mobile-overlay\" id=\"mobileOverlay\" onclick=\"toggleMobileMenu()\"></div>",
                           "<div id=\"globalChatToastHost\" role=\"region\" aria-label=\"Chat notifications\" aria-live=\"polite\"></div>", ">TarnWell<"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  // The badge sits in the Chat entry only.
  auto chat = html.find("<a href=\"/chat\"");
  auto badge = html.find("globalChatUnreadBadge");
  auto next = html.find("<a href=\"/history\"");
  EXPECT_TRUE(chat < badge && badge < next);

  std::string unknown = get_sidebar_html("files", storage_figures(0, std::nullopt), false);
  EXPECT_NE(unknown.find("id=\"storageInfo\">0.0 B / Unknown</div>"), std::string::npos);
  EXPECT_NE(unknown.find("id=\"storagePercent\">0%"), std::string::npos);
}

TEST(MobileHeader, MenuButtonAndLogo) {
  std::string html = get_mobile_header_html();
  for (const char* part : {"class=\"mobile-header\"", "class=\"mobile-menu-btn\" aria-label=\"Open menu\" onclick=\"toggleMobileMenu()\"",
                           "class=\"mobile-logo-icon\"", "<span class=\"mobile-logo-text\">TarnWell</span>",
                           "class=\"mobile-header-spacer\""})
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

TEST(CommonStyles, DeclaresEveryTokenAndBreakpoint) {
  std::string_view css = get_common_styles();
  for (const char* part : {"--primary: #FFFFFF", "--secondary: #22D3EE", "--accent: #F472B6", "--background: #000000",
                           "--surface: #111111", "--divider: #222222", "--error: #EF4444", "--success: #4ADE80",
                           "--radius-full: 9999px", "@media (max-width: 1024px)", "@media (max-width: 768px)",
                           "@media (max-width: 640px)", "@media (max-width: 480px)", ".drag-overlay.active"})
    EXPECT_NE(css.find(part), std::string_view::npos) << part;
}

}  // namespace
}  // namespace tarnwell::web
