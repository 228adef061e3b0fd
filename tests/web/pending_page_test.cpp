/*
 * Builds the waiting page once, for an address that carries markup, and searches the returned
 * string for its fixed texts, its polling script and the escaped address.
 */
#include "web/pending_page.h"

#include <gtest/gtest.h>

namespace tarnwell::web {
namespace {

TEST(PendingPage, HoldsItsTextsAndTheEscapedAddress) {
  std::string page = generate_pending_page("10.0.0.7\"><b>");
  for (const char* text :
       {"<title>Waiting for Approval - TarnWell</title>", "width=device-width, initial-scale=1.0",
        "Waiting for Approval", "Your IP: 10.0.0.7&quot;&gt;&lt;b&gt;",
        "The admin needs to approve your device before you can access the server.",
        "Please wait or contact the administrator.", "This page will automatically refresh every 5 seconds...",
        "class=\"pending-container\"", "class=\"ip-badge\"", "class=\"refresh-hint\"", "setInterval(check, 5000)",
        "/api/check-auth", "Your request was rejected by the administrator.<br>You cannot access this server."})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  // This search works only as long as the page has no bold element of its own; then the tag could
  // come from nowhere but the address.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos) << "every slot is filled";
}

}  // namespace
}  // namespace tarnwell::web
