// The administrators list and the access requests panel of the control window.
#include "desktop/mirrowen_gui.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <exception>

#include "access/auth_manager.h"
#include "app/services.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "core/outgoing_address.h"
#include "core/qr_code.h"
#include "desktop/admin_input.h"
#include "desktop/painted_icons.h"
#include "desktop/palette.h"
#include "desktop/stats_format.h"
#include "desktop/widget_kit.h"

namespace tarnwell::desktop {


// Shows two lists, the administrators from the configuration and the access requests from the auth
// manager, and carries out the buttons on their rows. Control runs one way: a handler changes the
// stored data first, then the list is rebuilt from that data, so widgets are never edited in
// place. Changes made elsewhere are picked up by a timer that compares list sizes with those of
// the last pass. The selected tab is shared state: it picks the list to draw, the buttons on a row
// and whether new requests light the notification dot. The list layouts and tab buttons must exist
// before any of this runs.
void MirrowenGUI::clear_layout(QVBoxLayout* layout) {
  // Rows may hold the button whose click is being handled: delete them later.
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Both lists put one widget per row into the layout, so deleting that widget takes its labels,
    // buttons and inner layout along.
    if (QWidget* w = item->widget()) {
      // Taking the item out of the layout does not detach the widget from its parent. Without
      // hiding it, the old row would stay on screen under the new ones until the deferred deletion
      // runs.
      w->hide();
      w->deleteLater();
    }
    // takeAt hands the item to the caller. It is just the layout's wrapper, so deleting it now
    // leaves the widget alive for deleteLater.
    delete item;
  }
}

// Rebuilds the whole list from the configuration, so callers must store their change before
// calling it.
void MirrowenGUI::refresh_admin_list_display() {
  clear_layout(admin_list_layout_);
  const auto ips = services_.config->admin_ips();
  // A null result and an empty set end in the same placeholder. It sits in the list layout like a
  // row, so the next clear_layout removes it.
  if (!ips || ips->empty()) {
    admin_list_layout_->addWidget(make_label("No admin IPs configured", inter(10), FAINT));
    return;
  }
  for (const std::string& ip : *ips) {  // the set keeps ascending text order
    auto* row = new QWidget;
    row->setObjectName(qs("admin_row:" + ip));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    layout->addWidget(new RingIcon(RingIcon::Mark::check, QColor(CYAN)));
    QLabel* address = make_label(qs(ip), inter(10, true), CYAN);
    // With the Ignored policy the text asks for no width of its own: it takes what the stretch
    // leaves and cannot widen the window.
    address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(address, 1);
    // Local addresses get no remove button. remove_admin_ip repeats the test for calls that do not
    // come from a row.
    if (!access::is_local_address(ip)) {
      QPushButton* remove = make_button("✕", inter(8, true), plain_button_style(RED));
      remove->setObjectName(qs("remove_admin:" + ip));
      // The lambda keeps its own copy of the address, because the loop's reference points into a
      // set that need not outlive this method.
      connect(remove, &QPushButton::clicked, this, [this, ip] { remove_admin_ip(ip); });
      layout->addWidget(remove);
    }
    admin_list_layout_->addWidget(row);
  }
}

// Reached from the Add button and from Return in the entry. Each failed check leaves the typed
// text in place, so the user can correct it instead of starting again.
void MirrowenGUI::add_admin_ip() {
  const std::string ip = admin_entry_->text().trimmed().toStdString();
  if (ip.empty()) {
    QMessageBox::critical(this, "Error", "Please enter an IP address");
    return;
  }
  if (!is_dotted_quad(ip)) {
    QMessageBox::critical(this, "Error", "Invalid IP address format");
    return;
  }
  // The change is made on a copy, which is then handed over as the complete new set.
  core::AddressSet ips = *services_.config->admin_ips();
  if (ips.count(ip)) {
    QMessageBox::warning(this, "Warning", "This IP is already an admin");
    return;
  }
  ips.insert(ip);
  services_.config->set_admin_ips(ips);  // a failed save keeps the set in memory
  admin_entry_->setText("192.168.1.");
  refresh_admin_list_display();
  log(core::LogLevel::success, "Added admin IP: " + ip);
  // The box blocks until it is dismissed, so it comes last, with the list behind it already up to
  // date.
  QMessageBox::information(this, "Success", qs("IP " + ip + " is now an admin!"));
}

void MirrowenGUI::remove_admin_ip(const std::string& ip) {
  if (access::is_local_address(ip)) {
    QMessageBox::warning(this, "Warning", "Cannot remove localhost from admins");
    return;
  }
  // No is the default button, so pressing Enter by habit keeps the administrator.
  const auto answer = QMessageBox::question(this, "Confirm", qs("Remove " + ip + " from admins?"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // The set is read after the answer, not before: events keep running while the question is open,
  // and an earlier copy could undo a change made meanwhile. Erasing an address that is already
  // gone does nothing.
  core::AddressSet ips = *services_.config->admin_ips();
  ips.erase(ip);
  services_.config->set_admin_ips(ips);
  refresh_admin_list_display();
  log(core::LogLevel::info, "Removed admin IP: " + ip);
}

// ---- access requests ---------------------------------------------------------------

void MirrowenGUI::auto_refresh_admin() {
  try {
    const std::size_t pending = services_.auth_manager->get_pending_requests().size();
    const std::size_t approved = services_.auth_manager->whitelist().size();
    const std::size_t blocked = services_.auth_manager->blacklist().size();
    const bool changes = pending != last_pending_count_ || approved != last_whitelist_count_ ||
                         blocked != last_blacklist_count_;
    // The dot lights when requests were added while another tab is shown, such as 1 before and 2
    // now on the approved tab. It goes out at zero pending, and in other cases keeps its state.
    if (pending > last_pending_count_ && current_admin_tab_ != AdminTab::pending)
      show_notification(true);
    else if (pending == 0)
      show_notification(false);
    // The pending tab is redrawn even when the counts match, since one request may have replaced
    // another. The counts are stored just here because skipping this block means they are equal
    // already.
    if (changes || current_admin_tab_ == AdminTab::pending) {
      last_pending_count_ = pending;
      last_whitelist_count_ = approved;
      last_blacklist_count_ = blocked;
      refresh_admin_list();
    }
  } catch (const std::exception& e) {
    // A failed pass is printed and dropped, so that the timer below is still started.
    core::print_line(std::string("Auto-refresh error: ") + e.what());
  }
  // Started after the work, so the interval counts from the end of a pass. Starting a running
  // timer restarts it, so an extra call delays the next pass rather than adding a second series.
  admin_timer_.start(ADMIN_REFRESH_MS);
}

void MirrowenGUI::show_admin_tab(AdminTab tab) {
  // Set first, because both the button styling and the rebuild read it.
  current_admin_tab_ = tab;
  if (tab == AdminTab::pending) show_notification(false);
  style_tab_buttons();
  refresh_admin_list();
}

void MirrowenGUI::style_tab_buttons() {
  for (int i = 0; i < 3; ++i) {
    // The button index is the enum value: 0 pending, 1 approved, 2 blocked.
    const bool shown = static_cast<int>(current_admin_tab_) == i;
    tab_buttons_[i]->setStyleSheet(shown ? filled_button_style("black", PINK, PINK, "3px 8px")
                                         : filled_button_style(MUTED, SURFACE, "#1A1A1A", "3px 8px"));
  }
}

void MirrowenGUI::refresh_admin_list(bool /*silent*/) {
  // Keep the middle area where it is: the pending tab is rebuilt on every tick.
  QScrollBar* bar = scroll_area_ ? scroll_area_->verticalScrollBar() : nullptr;
  double fraction = 0;
  // Maximum plus page step is the content's full height. Scrolled to 300 with a maximum of 600 and
  // a page of 400, the fraction is 300 / 1000 = 0.3. The test avoids dividing by zero before the
  // area has a size.
  if (bar && bar->maximum() + bar->pageStep() > 0)
    fraction = static_cast<double>(bar->value()) / (bar->maximum() + bar->pageStep());

  clear_layout(rows_layout_);

  // The request is filled in on the pending tab alone; the other two lists have just addresses.
  struct Entry {
    std::string ip;
    std::optional<access::PendingRequest> pending;
  };
  std::vector<Entry> entries;
  const char* noun = "";
  const char* empty_text = "";
  switch (current_admin_tab_) {
    case AdminTab::pending:
      for (auto& [ip, request] : services_.auth_manager->get_pending_requests())
        entries.push_back({ip, request});
      noun = "pending requests";
      empty_text = "No pending requests";
      break;
    case AdminTab::approved:
      for (const std::string& ip : services_.auth_manager->whitelist()) entries.push_back({ip, {}});
      noun = "approved devices";
      empty_text = "No approved devices";
      break;
    case AdminTab::blocked:
      for (const std::string& ip : services_.auth_manager->blacklist()) entries.push_back({ip, {}});
      noun = "blocked devices";
      empty_text = "No blocked devices";
      break;
  }

  // The count label doubles as the placeholder, with extra padding. No scroll position is restored
  // here, as Qt itself keeps the value within the shorter range.
  if (entries.empty()) {
    count_label_->setText(empty_text);
    count_label_->setStyleSheet(
        QString("color:%1; background:transparent; border:none; padding:20px 0;").arg(FAINT));
    return;
  }
  count_label_->setText(QString("%1 %2").arg(entries.size()).arg(noun));
  count_label_->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(MUTED));
  for (const Entry& e : entries) {
    // The row builder reads the request during the call and keeps no pointer to it, so it may
    // point into this local vector.
    QWidget* row = create_request_row(e.ip, e.pending ? &*e.pending : nullptr, current_admin_tab_);
    rows_layout_->addWidget(row);
    row->show();  // at once, so that the layout below counts it
  }

  // The bar's maximum is stale until the posted layout requests are delivered, and handling one
  // can post another for the enclosing widget, hence several passes.
  if (bar) {
    // Let the new rows take their place, then scroll back.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Uses the new height: 0.3 of 1200 scrolls to 360. Rounding matters because the pending tab
    // repeats this on each tick, and truncation could creep upwards a pixel at a time.
    bar->setValue(static_cast<int>(std::lround(fraction * (bar->maximum() + bar->pageStep()))));
  }
}

QWidget* MirrowenGUI::create_request_row(const std::string& ip, const access::PendingRequest* pending,
                                         AdminTab tab) {
  // Created without a parent; the caller's addWidget gives it one. Object names include the
  // address, so the widgets of one device can be looked up.
  auto* row = new QWidget;
  row->setObjectName(qs(std::string("row:") + ip));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(10);

  switch (tab) {
    case AdminTab::pending: layout->addWidget(new RingIcon(RingIcon::Mark::stroke, QColor(PINK))); break;
    case AdminTab::approved: layout->addWidget(new RingIcon(RingIcon::Mark::check, QColor(GREEN))); break;
    case AdminTab::blocked: layout->addWidget(new RingIcon(RingIcon::Mark::cross, QColor(RED))); break;
  }

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  const std::string alias = services_.auth_manager->get_user_alias(ip);
  const std::string name = alias.empty() ? ip : utf8_prefix(alias, ALIAS_MAX_CHARS) + " (" + ip + ")";
  QLabel* name_label = make_label(qs(name), inter(11, true), TEXT);
  name_label->setObjectName("row_name");
  name_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text->addWidget(name_label);
  // Length is counted in characters, not bytes, so the cut cannot split a multi-byte character.
  // The dots come on top of the limit.
  if (pending && !pending->user_agent.empty()) {
    std::string agent = pending->user_agent;
    if (utf8_length(agent) > USER_AGENT_SHOWN_CHARS)
      agent = utf8_prefix(agent, USER_AGENT_SHOWN_CHARS) + "...";
    QLabel* agent_label = make_label(qs(agent), inter(8), AGENT_GREY);
    agent_label->setObjectName("row_agent");
    agent_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(agent_label);
  }
  text->addStretch();
  layout->addLayout(text, 1);

  QPushButton* rename = make_button("Rename", inter(8), plain_button_style(CYAN));
  rename->setObjectName(qs("rename:" + ip));
  connect(rename, &QPushButton::clicked, this, [this, ip] { rename_user(ip); });

  if (tab == AdminTab::pending) {
    const QFont symbol = inter(10, true);
    // One width for both buttons, so the two symbols line up even if their glyphs differ in width.
    const int width = char_width(symbol, 3) + 8;
    QPushButton* approve = make_button("✔", symbol, filled_button_style("black", GREEN, GREEN, "2px 0"));
    QPushButton* reject = make_button("✖", symbol, filled_button_style("white", RED, RED_PRESSED, "2px 0"));
    approve->setObjectName(qs("approve:" + ip));
    reject->setObjectName(qs("reject:" + ip));
    approve->setFixedWidth(width);
    reject->setFixedWidth(width);
    connect(approve, &QPushButton::clicked, this, [this, ip] { approve_ip(ip); });
    connect(reject, &QPushButton::clicked, this, [this, ip] { reject_ip(ip); });
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(4);
    pair->addWidget(approve);
    pair->addWidget(reject);
    buttons->addLayout(pair);
    buttons->addWidget(rename, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
  } else {
    QFont emoji("Noto Color Emoji", 10);
    QPushButton* forget = make_button(tab == AdminTab::approved ? "🗑" : "🔓", emoji,
                                      plain_button_style(MUTED, "2px 0"));
    forget->setObjectName(qs("forget:" + ip));
    forget->setFixedWidth(char_width(emoji, 3) + 8);
    // Approved and blocked rows share this handler; just the symbol differs between the tabs.
    connect(forget, &QPushButton::clicked, this, [this, ip] { remove_ip(ip); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(rename);
    buttons->addWidget(forget);
    layout->addLayout(buttons);
  }
  return row;
}

void MirrowenGUI::approve_ip(const std::string& ip) {
  services_.auth_manager->approve_ip(ip);
  log(core::LogLevel::success, "Approved IP: " + ip);
  refresh_admin_list();
  // Turns the dot off even if other requests wait: the approve button exists on the pending tab
  // alone, where they are already in view.
  show_notification(false);
}

void MirrowenGUI::reject_ip(const std::string& ip) {
  services_.auth_manager->reject_ip(ip);
  log(core::LogLevel::error, "Rejected IP: " + ip);
  refresh_admin_list();
}

void MirrowenGUI::remove_ip(const std::string& ip) {
  services_.auth_manager->remove_ip(ip);
  log(core::LogLevel::info, "Removed IP: " + ip + " from lists");
  refresh_admin_list();
}

void MirrowenGUI::rename_user(const std::string& ip) {
  const std::string current = services_.auth_manager->get_user_alias(ip);
  bool ok = false;
  const QString typed = QInputDialog::getText(
      this, "Rename User",
      qs("Enter a display name for " + ip + " (max 13 chars):\n(leave empty to reset)"),
      QLineEdit::Normal, qs(current), &ok);
  // Cancel and an empty name both give empty text; this flag alone tells them apart. Cancel
  // changes nothing, while an empty name resets the alias.
  if (!ok) return;
  std::string name = typed.trimmed().toStdString();
  // Measured after trimming, so outer spaces do not count. The 13 in both messages is written out
  // and has to follow ALIAS_MAX_CHARS.
  if (utf8_length(name) > ALIAS_MAX_CHARS) {
    name = utf8_prefix(name, ALIAS_MAX_CHARS);
    QMessageBox::information(this, "Rename User", "Name was trimmed to 13 characters.");
  }
  services_.auth_manager->set_user_alias(ip, name);
  // Read back so the log shows the alias as the manager holds it, or the address after a reset.
  const std::string stored = services_.auth_manager->get_user_alias(ip);
  log(core::LogLevel::info, "User renamed: " + ip + " -> " + (stored.empty() ? ip : stored));
  refresh_admin_list();
}

// ---- construction of the widgets -------------------------------------------------------


}  // namespace tarnwell::desktop
