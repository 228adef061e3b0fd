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

#include <algorithm>
#include <cmath>
#include <set>
#include <exception>

#include "access/auth_manager.h"
#include "app/services.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "core/outgoing_address.h"
#include "core/qr_code.h"
#include "access/session_tracker.h"
#include "desktop/admin_input.h"
#include "desktop/attention_banner.h"
#include "desktop/desktop_notifier.h"
#include "desktop/elided_label.h"
#include "desktop/painted_icons.h"
#include "desktop/palette.h"
#include "desktop/stats_format.h"
#include "desktop/widget_kit.h"

namespace tarnwell::desktop {


// Empties a layout by taking the item at index 0 until takeAt returns null, so no counter has to
// follow the shrinking list. Both lists that are rebuilt from scratch, the administrators and the
// request rows, start with it.
void MirrowenGUI::clear_layout(QVBoxLayout* layout) {
  // Rows may hold the button whose click is being handled: delete them later.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // The deletion waits for the event loop, so the old row is hidden at once; otherwise it
      // could still be painted among the new ones.
      w->hide();
      w->deleteLater();
    }
    // takeAt hands the item over to the caller. Deleting the item leaves its widget alone, which
    // is why the two are disposed of separately.
    delete item;
  }
}

// Rebuilds the list from the configured set instead of patching single rows, so it has to be
// called after a change to that set, as add_admin_ip and remove_admin_ip do.
void MirrowenGUI::refresh_admin_list_display() {
  clear_layout(admin_list_layout_);
  const auto ips = services_.config->admin_ips();
  // A missing set and an empty one look the same to the user: one placeholder line.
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
    // Ignored keeps a long address from dictating the row's minimum width; the stretch of 1 then
    // gives it whatever the icon and the button leave.
    address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(address, 1);
    // Local addresses get no remove button. remove_admin_ip refuses them as well, so the rule does
    // not hang on this row alone.
    if (!access::is_local_address(ip)) {
      QPushButton* remove = make_button("✕", inter(8, true), plain_button_style(RED));
      remove->setObjectName(qs("remove_admin:" + ip));
      connect(remove, &QPushButton::clicked, this, [this, ip] { remove_admin_ip(ip); });
      layout->addWidget(remove);
    }
    admin_list_layout_->addWidget(row);
  }
}

// Runs for the button and for Return in the entry. Each failed check ends in a message and leaves
// the typed text in place for correction; the set changes only when the text is non-empty, a
// dotted quad and not in the set yet.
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
  // The edit is made on a copy, which set_admin_ips then receives whole.
  core::AddressSet ips = *services_.config->admin_ips();
  if (ips.count(ip)) {
    QMessageBox::warning(this, "Warning", "This IP is already an admin");
    return;
  }
  ips.insert(ip);
  services_.config->set_admin_ips(ips);  // a failed save keeps the set in memory
  // Back to the prefix that create_admin_card starts with, ready for another address.
  admin_entry_->setText("192.168.1.");
  // The list and the log are brought up to date before the message box, which holds this function
  // until it is closed.
  refresh_admin_list_display();
  log(core::LogLevel::success, "Added admin IP: " + ip);
  QMessageBox::information(this, "Success", qs("IP " + ip + " is now an admin!"));
}

void MirrowenGUI::remove_admin_ip(const std::string& ip) {
  if (access::is_local_address(ip)) {
    QMessageBox::warning(this, "Warning", "Cannot remove localhost from admins");
    return;
  }
  // No is the default button, so a stray Return keeps the administrator.
  const auto answer = QMessageBox::question(this, "Confirm", qs("Remove " + ip + " from admins?"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // Read after the answer, not before: the dialog runs its own event loop, so the set may have
  // changed while it was open.
  core::AddressSet ips = *services_.config->admin_ips();
  ips.erase(ip);
  services_.config->set_admin_ips(ips);
  refresh_admin_list_display();
  log(core::LogLevel::info, "Removed admin IP: " + ip);
}

// ---- access requests ---------------------------------------------------------------

void MirrowenGUI::auto_refresh_admin() {
  // One round of polling the access lists. An exception skips the rest of this round, but the
  // timer is started again after the catch, so one failure does not end the polling.
  try {
    const std::size_t pending = services_.auth_manager->get_pending_requests().size();
    const std::size_t approved = services_.auth_manager->whitelist().size();
    const std::size_t blocked = services_.auth_manager->blacklist().size();
    // The sizes are compared with those of the last rebuild: stored 1, 3 and 0 against 2, 3 and 0
    // now counts as a change.
    const bool changes = pending != last_pending_count_ || approved != last_whitelist_count_ ||
                         blocked != last_blacklist_count_;
    // The dot lights when more devices wait than before and another tab is open. Going from 2 to 3
    // lights it, from 3 to 2 leaves it as it is, and 0 puts it out.
    if (pending > last_pending_count_ && current_admin_tab_ != AdminTab::pending)
      show_notification(true);
    else if (pending == 0)
      show_notification(false);
    // The pending tab is rebuilt on each round, the others on a change. The stored sizes are
    // replaced after the dot's test has used the old ones; when this block is skipped they are
    // equal to the new ones anyway.
    if (changes || current_admin_tab_ == AdminTab::pending) {
      last_pending_count_ = pending;
      last_whitelist_count_ = approved;
      last_blacklist_count_ = blocked;
      refresh_admin_list();
    }
    // The banner stands above the tabs, so it is refreshed whichever tab is open.
    refresh_banner();
  } catch (const std::exception& e) {
    core::print_line(std::string("Auto-refresh error: ") + e.what());
  }
  // Started at the end, so the next round comes 4500 ms after this one has finished, however long
  // the work took.
  admin_timer_.start(ADMIN_REFRESH_MS);
}

void MirrowenGUI::show_admin_tab(AdminTab tab) {
  // Set before the calls below, because the button colours and the rows are both chosen from it.
  current_admin_tab_ = tab;
  // Opening the pending tab counts as having seen the waiting requests.
  if (tab == AdminTab::pending) show_notification(false);
  style_tab_buttons();
  refresh_admin_list();
}

void MirrowenGUI::style_tab_buttons() {
  // The index is compared with the enum's value, so tab_buttons_ must keep the order of AdminTab:
  // pending 0, approved 1, blocked 2.
  for (int i = 0; i < 3; ++i) {
    const bool shown = static_cast<int>(current_admin_tab_) == i;
    tab_buttons_[i]->setStyleSheet(shown ? filled_button_style("black", PINK, PINK, "3px 8px")
                                         : filled_button_style(MUTED, SURFACE, "#1A1A1A", "3px 8px"));
  }
}

// ---- waiting devices -----------------------------------------------------------------

void MirrowenGUI::on_device_waiting(const std::string& ip, const std::string& user_agent) {
  // This may run on another thread than the window's, so it touches no widget. It leaves the
  // device in new_waiting_ and has the window thread fetch it; the lock covers the list and the
  // posted flag together so that they agree.
  std::lock_guard guard(waiting_lock_);
  // Bounded by the pending list: a request beyond it drops an older one.
  if (new_waiting_.size() < access::MAX_PENDING_REQUESTS) new_waiting_.emplace_back(ip, user_agent);
  // A call is already queued and will find this entry too: 5 devices arriving before the window
  // thread gets its turn are taken by 1 call.
  if (waiting_posted_) return;
  // Set under the lock and cleared by take_new_waiting under the same lock as it empties the list.
  // An arrival is therefore either part of the batch being taken or posts a new call; none is left
  // lying without one.
  waiting_posted_ = true;
  // Many requests at once are taken in one go.
  QMetaObject::invokeMethod(this, [this] { take_new_waiting(); }, Qt::QueuedConnection);
}

void MirrowenGUI::take_new_waiting() {
  std::vector<std::pair<std::string, std::string>> arrived;
  {
    // The lock is held for the swap alone. The work below calls the access list, the notifier and
    // the widgets, and a request thread should not have to wait for that.
    std::lock_guard guard(waiting_lock_);
    arrived.swap(new_waiting_);
    waiting_posted_ = false;
  }
  if (arrived.empty()) return;
  for (const auto& [ip, agent] : arrived) {
    // Remembered even if the device is no longer waiting: known_agent falls back on it when no
    // session tells the agent.
    agents_.remember(ip, agent);
    // The device may have been decided between the listener's call and this one, so it is asked
    // for again before it is announced.
    if (notifier_ && services_.auth_manager->is_pending(ip))
      notifier_->notify_waiting(ip, qs(waiting_line(ip, services_.auth_manager->get_user_alias(ip), agent)));
  }
  // Once for the whole batch, since the banner and the rows read the complete lists anyway.
  refresh_banner();
  if (current_admin_tab_ == AdminTab::pending) refresh_admin_list();
  hooks_.alert(this);
}

// Merges the requests still waiting with those decided a moment ago. The banner and the pending
// tab both draw from this list, so they show the same requests in the same order.
std::vector<MirrowenGUI::RequestShown> MirrowenGUI::requests_shown() {
  std::vector<RequestShown> shown;
  std::set<std::string> waiting;
  for (auto& [ip, request] : services_.auth_manager->get_pending_requests()) {
    waiting.insert(ip);
    shown.push_back({ip, request, RequestShown::State::waiting});
  }
  for (const auto& [ip, decided] : decided_) {
    if (waiting.contains(ip)) continue;  // asked again since
    shown.push_back({ip, decided.request,
                     decided.approved ? RequestShown::State::approved : RequestShown::State::blocked});
  }
  // Sorting by time of request keeps a row in its place after the decision: one made at 20 stays
  // between those made at 10 and 30. With equal times the waiting ones come first, as they were
  // put in first.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const RequestShown& a, const RequestShown& b) { return a.request.time < b.request.time; });
  return shown;
}

std::optional<std::string> MirrowenGUI::known_agent(const std::map<std::string, std::string>& latest,
                                                    const std::string& ip) const {
  // An entry found here is used even if its text is empty; the memory is asked just when the
  // address is missing.
  auto it = latest.find(ip);
  if (it != latest.end()) return it->second;
  return agents_.find(ip);
}

void MirrowenGUI::refresh_banner() {
  // Nothing to fill until create_ui has made the banner.
  if (!banner_) return;
  std::vector<BannerLine> lines;
  for (const RequestShown& r : requests_shown()) {
    BannerLine line;
    line.ip = r.ip;
    line.text = waiting_line(r.ip, services_.auth_manager->get_user_alias(r.ip), r.request.user_agent);
    line.user_agent = r.request.user_agent;
    // The banner has a state type of its own, so the value is translated here.
    line.state = r.state == RequestShown::State::waiting    ? BannerLine::State::waiting
                 : r.state == RequestShown::State::approved ? BannerLine::State::approved
                                                            : BannerLine::State::blocked;
    lines.push_back(std::move(line));
  }
  banner_->set_lines(lines);
  if (notifier_) {
    // Just-decided lines are left out of this set although the banner still shows them: a
    // notification is for a device that still needs an answer.
    std::set<std::string> waiting;
    for (const BannerLine& l : lines)
      if (l.state == BannerLine::State::waiting) waiting.insert(l.ip);
    notifier_->keep_only(waiting);
  }
}

// Carries out the decision and keeps the request on display for DECIDED_SHOWN_MS. Drawing is left
// to the callers: approve_ip and reject_ip rebuild the rows and the banner afterwards, and the
// timer below does so again when the time is up.
void MirrowenGUI::decide(const std::string& ip, bool approve) {
  // Copied before the decision, because the row shown afterwards needs the request's time and
  // agent, and the pending list may no longer hold it by then.
  std::optional<access::PendingRequest> request;
  for (auto& [waiting, entry] : services_.auth_manager->get_pending_requests())
    if (waiting == ip) request = entry;
  if (approve) services_.auth_manager->approve_ip(ip);
  else services_.auth_manager->reject_ip(ip);
  if (notifier_) notifier_->withdraw(ip);
  // The decision stands even if nothing was pending for the address; there is just no row to keep
  // showing.
  if (!request) return;
  // The row says what was decided for a moment before it moves.
  agents_.remember(ip, request->user_agent);
  // The serial ties the timer to this one decision. If an address is decided as 1, asks again and
  // is decided as 2 within the two seconds, the first timer finds serial 2 and leaves the entry to
  // the second.
  const unsigned long long serial = ++decided_serial_;
  decided_[ip] = Decided{*request, approve, serial};
  // With the window as its context, the timer's call is dropped if the window is destroyed first.
  QTimer::singleShot(DECIDED_SHOWN_MS, this, [this, ip, serial] {
    auto it = decided_.find(ip);
    if (it == decided_.end() || it->second.serial != serial) return;
    decided_.erase(it);
    refresh_admin_list();
    refresh_banner();
  });
}

void MirrowenGUI::on_notification_action(const std::string& ip, const QString& action) {
  // Only a device still waiting: a stale notification decides nothing.
  if (!services_.auth_manager->is_pending(ip)) return;
  // The same methods as the row buttons, so the log, the rows and the banner follow. Another
  // action text has no effect.
  if (action == "approve") approve_ip(ip);
  else if (action == "block") reject_ip(ip);
}

// ---- request rows ---------------------------------------------------------------------

void MirrowenGUI::refresh_admin_list(bool /*silent*/) {
  // Keep the middle area where it is: the pending tab is rebuilt on every tick.
  QScrollBar* bar = scroll_area_ ? scroll_area_->verticalScrollBar() : nullptr;
  // The position is kept as a share of the whole height, which may differ after the rebuild: value
  // 300, maximum 900 and page step 300 give 300 / 1200 = 0.25. It stays 0 when the total is 0,
  // which avoids the division.
  double fraction = 0;
  if (bar && bar->maximum() + bar->pageStep() > 0)
    fraction = static_cast<double>(bar->value()) / (bar->maximum() + bar->pageStep());

  clear_layout(rows_layout_);

  // One shape for the three tabs. On the pending tab the request and its state are filled in; on
  // the other two pending stays empty and state keeps its default, because the tab itself decides
  // the look.
  struct Entry {
    std::string ip;
    std::optional<access::PendingRequest> pending;
    std::optional<std::string> agent;
    RequestShown::State state = RequestShown::State::waiting;
  };
  std::vector<Entry> entries;
  std::size_t count = 0;
  const char* noun = "";
  const char* empty_text = "";
  // Looked up for the approved and blocked tabs only; a pending request brings its own agent.
  std::map<std::string, std::string> latest;
  if (current_admin_tab_ != AdminTab::pending && services_.session_tracker)
    latest = latest_agents(services_.session_tracker->sessions());
  switch (current_admin_tab_) {
    case AdminTab::pending:
      for (RequestShown& r : requests_shown()) {
        // Just-decided rows are listed but not counted: 2 waiting and 1 approved make three rows
        // under "2 pending requests".
        if (r.state == RequestShown::State::waiting) ++count;
        entries.push_back({r.ip, r.request, r.request.user_agent, r.state});
      }
      noun = "pending requests";
      empty_text = "No pending requests";
      break;
    case AdminTab::approved:
      for (const std::string& ip : services_.auth_manager->whitelist())
        entries.push_back({ip, {}, known_agent(latest, ip)});
      count = entries.size();
      noun = "approved devices";
      empty_text = "No approved devices";
      break;
    case AdminTab::blocked:
      for (const std::string& ip : services_.auth_manager->blacklist())
        entries.push_back({ip, {}, known_agent(latest, ip)});
      count = entries.size();
      noun = "blocked devices";
      empty_text = "No blocked devices";
      break;
  }

  // Without rows the label stands alone with extra padding, and there is no scroll position to
  // restore.
  if (entries.empty()) {
    count_label_->setText(empty_text);
    count_label_->setStyleSheet(
        QString("color:%1; background:transparent; border:none; padding:20px 0;").arg(FAINT));
    return;
  }
  if (count == 0) count_label_->setText(empty_text);  // only just-decided rows are left
  else count_label_->setText(QString("%1 %2").arg(count).arg(noun));
  // Also takes back the padding that an empty list may have left on the label.
  count_label_->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(MUTED));
  for (const Entry& e : entries) {
    // The request is passed by pointer for this call only, and entries outlives it; null tells the
    // row that there is no request.
    QWidget* row = create_request_row(e.ip, e.pending ? &*e.pending : nullptr, current_admin_tab_, e.agent,
                                      e.state);
    rows_layout_->addWidget(row);
    row->show();  // at once, so that the layout below counts it
  }

  // Handling a layout request of an inner widget can post one for its parent, hence several
  // rounds. The bar's range is read after them, when it covers the new rows.
  if (bar) {
    // Let the new rows take their place, then scroll back.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The calculation from above turned round with the new range: 0.25 with maximum 500 and page
    // step 300 gives 200. A result beyond the range is clipped by setValue.
    bar->setValue(static_cast<int>(std::lround(fraction * (bar->maximum() + bar->pageStep()))));
  }
}

// Builds one row from left to right: icon, name with address, then a verdict or the buttons. The
// row has no parent yet; refresh_admin_list adds it to rows_layout_, whose widget then owns it.
QWidget* MirrowenGUI::create_request_row(const std::string& ip, const access::PendingRequest* pending,
                                         AdminTab tab, const std::optional<std::string>& agent,
                                         RequestShown::State state) {
  auto* row = new QWidget;
  row->setObjectName(qs(std::string("row:") + ip));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(10);

  // The tab or the verdict settles the look. A request still waiting has neither and gets the
  // stroke.
  const bool approved_look = tab == AdminTab::approved || state == RequestShown::State::approved;
  const bool blocked_look = tab == AdminTab::blocked || state == RequestShown::State::blocked;
  if (approved_look) layout->addWidget(new RingIcon(RingIcon::Mark::check, QColor(GREEN)));
  else if (blocked_look) layout->addWidget(new RingIcon(RingIcon::Mark::cross, QColor(RED)));
  else layout->addWidget(new RingIcon(RingIcon::Mark::stroke, QColor(PINK)));

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  const std::string alias = services_.auth_manager->get_user_alias(ip);
  // The request's own agent goes before the one passed in, which may be empty.
  const std::optional<std::string> user_agent = pending ? std::optional(pending->user_agent) : agent;
  // The name, cut to fit, then the address, always whole.
  const std::string name = device_name(alias, user_agent);
  auto* name_line = new QHBoxLayout;
  name_line->setSpacing(4);
  auto* name_label = new ElidedLabel(qs(name.empty() ? ip : name));
  name_label->setFont(inter(11, true));
  name_label->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(TEXT));
  name_label->setObjectName("row_name");
  // The raw user agent stays at hand, shown literally.
  if (user_agent) name_label->setToolTip(plain_tooltip(qs(*user_agent)));
  name_line->addWidget(name_label);
  // Without a name the address is already the title, so it is not repeated in brackets.
  if (!name.empty()) {
    QLabel* address = make_label(qs("(" + ip + ")"), inter(10), MUTED);
    address->setObjectName("row_address");
    name_line->addWidget(address);
  }
  name_line->addStretch();
  text->addLayout(name_line);
  // An alias says nothing about the device itself, so a second line adds the label made from its
  // user agent.
  if (!alias.empty() && user_agent) {
    QLabel* label = make_label(qs(device_label(*user_agent)), inter(8), AGENT_GREY);
    label->setObjectName("row_label");
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(label);
  }
  text->addStretch();
  layout->addLayout(text, 1);

  // A decided request gets a verdict and no buttons, so it cannot be decided again from this row
  // while it is still on display.
  if (tab == AdminTab::pending && state != RequestShown::State::waiting) {
    const bool approved = state == RequestShown::State::approved;
    QLabel* verdict = make_label(approved ? "Approved" : "Blocked", inter(10, true), approved ? GREEN : RED);
    verdict->setObjectName(qs("verdict:" + ip));
    layout->addWidget(verdict);
    return row;
  }

  QPushButton* rename = make_button("Rename", inter(8), plain_button_style(CYAN));
  rename->setObjectName(qs("rename:" + ip));
  // The handlers hold their own copy of the address, since the parameter is a reference and a
  // click comes long after this call has returned.
  connect(rename, &QPushButton::clicked, this, [this, ip] { rename_user(ip); });

  if (tab == AdminTab::pending) {
    const QFont symbol = inter(10, true);
    // One width for both buttons, so that they match although their signs differ.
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
    // Both tabs lead to remove_ip; just the sign on the button differs.
    QPushButton* forget = make_button(tab == AdminTab::approved ? "🗑" : "🔓", emoji,
                                      plain_button_style(MUTED, "2px 0"));
    forget->setObjectName(qs("forget:" + ip));
    forget->setFixedWidth(char_width(emoji, 3) + 8);
    connect(forget, &QPushButton::clicked, this, [this, ip] { remove_ip(ip); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(rename);
    buttons->addWidget(forget);
    layout->addLayout(buttons);
  }
  return row;
}

// Serves the row button, the banner and the notification. decide comes first, because the rebuilds
// below read the access lists and decided_ as it leaves them.
void MirrowenGUI::approve_ip(const std::string& ip) {
  decide(ip, true);
  log(core::LogLevel::success, "Approved IP: " + ip);
  refresh_admin_list();
  refresh_banner();
  show_notification(false);
}

// Keeps the order of approve_ip. The dot is left to auto_refresh_admin, which puts it out when
// nobody waits any more.
void MirrowenGUI::reject_ip(const std::string& ip) {
  decide(ip, false);
  log(core::LogLevel::error, "Rejected IP: " + ip);
  refresh_admin_list();
  refresh_banner();
}

// Used by the approved and the blocked tab alike: the address is passed on without saying which
// list holds it.
void MirrowenGUI::remove_ip(const std::string& ip) {
  services_.auth_manager->remove_ip(ip);
  log(core::LogLevel::info, "Removed IP: " + ip + " from lists");
  refresh_admin_list();
  refresh_banner();
}

void MirrowenGUI::rename_user(const std::string& ip) {
  const std::string current = services_.auth_manager->get_user_alias(ip);
  bool ok = false;
  const QString typed = QInputDialog::getText(
      this, "Rename User",
      qs("Enter a display name for " + ip + " (max 13 chars):\n(leave empty to reset)"),
      QLineEdit::Normal, qs(current), &ok);
  // ok tells Cancel from an empty text. Cancel changes nothing, while OK on an empty field passes
  // an empty alias on, which is the reset the prompt speaks of.
  if (!ok) return;
  std::string name = typed.trimmed().toStdString();
  // The string holds UTF-8, so size() would count bytes: thirteen letters "é" take 26 bytes yet
  // keep to the limit.
  if (utf8_length(name) > ALIAS_MAX_CHARS) {
    name = utf8_prefix(name, ALIAS_MAX_CHARS);
    QMessageBox::information(this, "Rename User", "Name was trimmed to 13 characters.");
  }
  services_.auth_manager->set_user_alias(ip, name);
  // Read back so that the log names what was really stored; with an empty alias it names the
  // address.
  const std::string stored = services_.auth_manager->get_user_alias(ip);
  log(core::LogLevel::info, "User renamed: " + ip + " -> " + (stored.empty() ? ip : stored));
  refresh_admin_list();
}

// ---- construction of the widgets -------------------------------------------------------


}  // namespace tarnwell::desktop
