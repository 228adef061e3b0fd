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
#include "app/clock.h"
#include "app/config_store.h"
#include "app/data_paths.h"
#include "app/outgoing_address.h"
#include "app/qr_code.h"
#include "app/services.h"
#include "desktop/admin_input.h"
#include "desktop/painted_icons.h"
#include "desktop/palette.h"
#include "desktop/stats_format.h"

namespace tarnwell::desktop {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A label that shows its text as it is: texts from the network never become markup.
QLabel* make_label(const QString& text, const QFont& font, const char* color) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(color));
  return label;
}

QPushButton* make_button(const QString& text, const QFont& font, const QString& style) {
  auto* button = new QPushButton(text);
  button->setFont(font);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  button->setStyleSheet(style);
  return button;
}

QString filled_button_style(const char* text, const char* background, const char* pressed,
                            const char* padding = "5px 12px") {
  return QString(
             "QPushButton { color:%1; background:%2; border:none; padding:%4; }"
             "QPushButton:pressed { background:%3; }"
             "QPushButton:disabled { color:#475569; }")
      .arg(text, background, pressed, padding);
}

QString plain_button_style(const char* text, const char* padding = "2px 6px") {
  return QString(
             "QPushButton { color:%1; background:%2; border:none; padding:%3; }"
             "QPushButton:pressed { background:#1A1A1A; }")
      .arg(text, SURFACE, padding);
}

// A #111111 panel with a 1-pixel #222222 frame and the given inner margin.
QFrame* make_panel(int inset) {
  auto* panel = new QFrame;
  panel->setObjectName("panel");
  panel->setStyleSheet(QString("QFrame#panel { background:%1; border:1px solid %2; }").arg(SURFACE, DIVIDER));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(inset, inset, inset, inset);
  layout->setSpacing(8);
  return panel;
}

// Width of `chars` average characters of a font, for buttons sized in characters.
int char_width(const QFont& font, int chars) {
  return QFontMetrics(font).horizontalAdvance(QString(chars, QChar('0')));
}

const char* tab_name(AdminTab tab) {
  switch (tab) {
    case AdminTab::pending: return "pending";
    case AdminTab::approved: return "approved";
    case AdminTab::blocked: return "blocked";
  }
  return "pending";
}

}  // namespace

MirrowenGUI::MirrowenGUI(app::Services& services, GuiHooks hooks, QWidget* parent)
    : QWidget(parent), services_(services), hooks_(std::move(hooks)), meter_(0) {
  if (!hooks_.clock) hooks_.clock = app::now_seconds;
  if (!hooks_.folder_stats) hooks_.folder_stats = [] { return count_listed_files(app::upload_dir()); };
  if (!hooks_.outgoing_address)
    hooks_.outgoing_address = [](std::string& error) { return app::outgoing_ipv4_address(&error); };
  if (!hooks_.open_url) {
    hooks_.open_url = [](const std::string& url, std::string& error) {
      if (QDesktopServices::openUrl(QUrl(qs(url)))) return true;
      error = "no web browser could be started";
      return false;
    };
  }

  // Window frame: fixed size, black.
  setWindowTitle("TarnWell - LAN File Server");
  setMinimumSize(420, 520);
  setFixedSize(420, 580);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(BACKGROUND));
  pal.setColor(QPalette::WindowText, QColor(TEXT));
  setPalette(pal);
  setAutoFillBackground(true);

  remote_timer_.setSingleShot(true);
  connect(&remote_timer_, &QTimer::timeout, this, &MirrowenGUI::update_remote_display);
  remote_timer_.start(REMOTE_FIRST_MS);

  const QString icon_file = qs(app::resource_path("app.ico").string());
  QImage icon_image(icon_file);
  if (!icon_image.isNull()) {
    setWindowIcon(QIcon(icon_file));
    icon_pixmap_ = QPixmap::fromImage(
        icon_image.scaled(45, 45, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }

  lifecycle_ = std::make_unique<app::ServerLifecycle>(
      services_, *this, [this](std::function<void()> task) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
      });
  services_.config->reload();

  meter_ = SpeedMeter(now());

  if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0)
    QApplication::setStyle(QStyleFactory::create("Fusion"));
  create_ui();
  refresh_admin_list_display();

  QTimer::singleShot(START_DELAY_MS, this, &MirrowenGUI::start_server);
  admin_timer_.setSingleShot(true);
  connect(&admin_timer_, &QTimer::timeout, this, &MirrowenGUI::auto_refresh_admin);
  admin_timer_.start(ADMIN_REFRESH_MS);
  // Precise: a coarse timer may fire a little early, and a sample taken less
  // than half a second after the previous one is skipped.
  stats_timer_.setSingleShot(true);
  stats_timer_.setTimerType(Qt::PreciseTimer);
  connect(&stats_timer_, &QTimer::timeout, this, &MirrowenGUI::stats_loop);
  stats_timer_.start(STATS_INTERVAL_MS);

  blink_timer_.setSingleShot(true);
  connect(&blink_timer_, &QTimer::timeout, this, &MirrowenGUI::animate_notification);

  // The wheel scrolls the middle area wherever the pointer is.
  qApp->installEventFilter(this);
}

MirrowenGUI::~MirrowenGUI() {
  qApp->removeEventFilter(this);
  lifecycle_.reset();  // stops a running server while the widgets still exist
}

// ---- lifecycle -------------------------------------------------------------

void MirrowenGUI::start_server() { lifecycle_->start_server(); }
void MirrowenGUI::stop_server(bool intentional) { lifecycle_->stop_server(intentional); }
void MirrowenGUI::toggle_server() { lifecycle_->toggle_server(); }
bool MirrowenGUI::server_running() const { return lifecycle_->server_running(); }

int MirrowenGUI::current_port() const {
  const int bound = lifecycle_ ? lifecycle_->bound_port() : 0;
  return bound > 0 ? bound : services_.config->port();
}

double MirrowenGUI::now() const { return hooks_.clock(); }

void MirrowenGUI::open_browser() {
  const std::string url = "http://localhost:" + std::to_string(current_port());
  std::string error;
  if (hooks_.open_url(url, error)) log(app::LogLevel::info, "Opened browser: " + url);
  else log(app::LogLevel::error, "Failed to open browser: " + error);
}

bool MirrowenGUI::on_closing() {
  if (!server_running()) return true;
  const auto answer = QMessageBox::question(this, "Confirm", "Server is running. Stop and exit?",
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return false;
  stop_server(true);
  return true;
}

void MirrowenGUI::closeEvent(QCloseEvent* event) {
  if (on_closing()) event->accept();
  else event->ignore();
}

void MirrowenGUI::log(app::LogLevel level, const std::string& message) {
  app::log_line(level, message);
  emit logged(qs(std::string(app::level_name(level))), qs(message));
}

void MirrowenGUI::update_status(bool running) {
  if (running) {
    status_label_->setText("RUNNING");
    status_label_->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(GREEN));
    toggle_button_->setText("■ Stop");
    toggle_button_->setStyleSheet(filled_button_style("white", RED, RED_PRESSED));
  } else {
    status_label_->setText("STOPPED");
    status_label_->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(RED));
    toggle_button_->setText("▶ Start");
    toggle_button_->setStyleSheet(filled_button_style("black", CYAN, CYAN_PRESSED));
  }
}

void MirrowenGUI::on_server_started() {
  update_connection_info();
  QTimer::singleShot(BROWSER_DELAY_MS, this, &MirrowenGUI::open_browser);
}

// ---- connection card ---------------------------------------------------------

void MirrowenGUI::show_qr_text(const QString& text) {
  qr_pixmap_ = QPixmap();
  qr_label_->clear();
  const QFont font = inter(10);
  qr_label_->setFixedSize(char_width(font, 8), QFontMetrics(font).lineSpacing() * 4);
  qr_label_->setText(text);
}

void MirrowenGUI::update_connection_info() {
  const std::string port = std::to_string(current_port());
  std::string error;
  const std::optional<std::string> address = hooks_.outgoing_address(error);
  if (!address) {
    address_label_->setText(qs("http://localhost:" + port));
    show_qr_text("QR\nCode");
    return;
  }
  const std::string url = "http://" + *address + ":" + port;
  address_label_->setText(qs(url));
  try {
    const app::GrayRaster raster = app::render_qr_raster(app::make_qr_matrix(url));
    const QImage image(raster.pixels.data(), raster.width, raster.height, raster.width,
                       QImage::Format_Grayscale8);
    qr_pixmap_ = QPixmap::fromImage(
        image.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    qr_label_->setText(QString());
    qr_label_->setFixedSize(100, 100);
    qr_label_->setPixmap(qr_pixmap_);
  } catch (const std::exception& e) {
    app::print_line(std::string("QR generation error: ") + e.what());
    show_qr_text("QR\nError");
  }
}

// ---- statistics ----------------------------------------------------------------

FolderStats MirrowenGUI::get_folder_stats() {
  try {
    return hooks_.folder_stats();
  } catch (const std::exception& e) {
    app::print_line(std::string("Get folder stats error: ") + e.what());
    return {};
  }
}

void MirrowenGUI::stats_loop() {
  try {
    const double t = now();
    if (t - meter_.prev_time >= STATS_MIN_INTERVAL_SEC) {
      const FolderStats stats = get_folder_stats();
      SpeedMeter next = meter_;
      next.sample(stats.file_count, stats.total_size, t);
      const QString speed = qs(format_speed(next.current_speed));
      files_value_->setText(QString::number(stats.file_count));
      total_value_->setText(qs(format_size(static_cast<double>(stats.total_size))));
      speed_value_->setText(speed);
      footer_speed_->setText(speed);
      meter_ = std::move(next);
    }
  } catch (const std::exception& e) {
    app::print_line(std::string("Stats loop error: ") + e.what());
  }
  stats_timer_.start(STATS_INTERVAL_MS);
}

// ---- remote-access card ----------------------------------------------------------

void MirrowenGUI::open_remote_config() {
  const std::string url = "http://localhost:" + std::to_string(current_port()) + "/remote";
  std::string error;
  if (hooks_.open_url(url, error)) log(app::LogLevel::info, "Opened remote access configuration");
  else log(app::LogLevel::error, "Failed to open remote config: " + error);
}

void MirrowenGUI::copy_remote_url() {
  if (public_url_.empty()) return;
  QGuiApplication::clipboard()->setText(qs(public_url_));
  log(app::LogLevel::success, "Copied remote URL: " + public_url_);
  QMessageBox::information(this, "Copied", qs("Public URL copied to clipboard:\n" + public_url_));
}

void MirrowenGUI::update_remote_display() {
  try {
    // Without a source of remote-access settings the card keeps its first state.
    if (hooks_.remote_state) {
      const RemoteState state = hooks_.remote_state();
      public_url_ = state.enabled ? state.public_url : std::string();
      if (state.enabled && !state.public_url.empty()) {
        remote_state_label_->setText("ON");
        remote_state_label_->setStyleSheet(QString("color:%1; background:transparent;").arg(GREEN));
        remote_text_label_->setText(qs(state.public_url));
        remote_text_label_->setStyleSheet(QString("color:%1; background:transparent;").arg(CYAN));
        copy_url_button_->setEnabled(true);
      } else {
        remote_state_label_->setText("OFF");
        remote_state_label_->setStyleSheet(QString("color:%1; background:transparent;").arg(RED));
        remote_text_label_->setText(
            qs(std::string("Enabled: ") + (state.enabled ? "Yes" : "No") + "\nURL: " +
               (state.public_url.empty() ? "Not set" : state.public_url)));
        remote_text_label_->setStyleSheet(QString("color:%1; background:transparent;").arg(MUTED));
        copy_url_button_->setEnabled(false);
      }
    }
  } catch (const std::exception& e) {
    app::print_line(std::string("Update remote display error: ") + e.what());
  }
  remote_timer_.start(REMOTE_INTERVAL_MS);
}

// ---- notification dot ------------------------------------------------------------

void MirrowenGUI::show_notification(bool show) {
  if (show) {
    if (has_notification_) return;
    has_notification_ = true;
    dot_lit_ = false;
    animate_notification();
  } else {
    has_notification_ = false;
    blink_timer_.stop();
    dot_lit_ = false;
    notification_dot_->set_color(QColor(SURFACE));
  }
}

void MirrowenGUI::animate_notification() {
  if (!has_notification_) return;
  dot_lit_ = !dot_lit_;
  notification_dot_->set_color(QColor(dot_lit_ ? PINK : SURFACE));
  blink_timer_.start(BLINK_MS);
}

// ---- scrolling -------------------------------------------------------------------

bool MirrowenGUI::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) {
      on_mousewheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MirrowenGUI::on_mousewheel(int delta) {
  if (!scroll_area_ || delta == 0) return;
  // One notch (120) scrolls one unit; finer wheels add up until they make one.
  if ((wheel_remainder_ > 0) != (delta > 0)) wheel_remainder_ = 0;
  wheel_remainder_ += delta;
  const int units = wheel_remainder_ / 120;
  wheel_remainder_ -= units * 120;
  if (units == 0) return;
  QScrollBar* bar = scroll_area_->verticalScrollBar();
  const int unit_pixels = std::max(1, scroll_area_->viewport()->height() / 10);
  bar->setValue(bar->value() - units * unit_pixels);
}

// ---- administrators ----------------------------------------------------------------

void MirrowenGUI::clear_layout(QVBoxLayout* layout) {
  // Rows may hold the button whose click is being handled: delete them later.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

void MirrowenGUI::refresh_admin_list_display() {
  clear_layout(admin_list_layout_);
  const auto ips = services_.config->admin_ips();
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
    address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(address, 1);
    if (!access::is_local_address(ip)) {
      QPushButton* remove = make_button("✕", inter(8, true), plain_button_style(RED));
      remove->setObjectName(qs("remove_admin:" + ip));
      connect(remove, &QPushButton::clicked, this, [this, ip] { remove_admin_ip(ip); });
      layout->addWidget(remove);
    }
    admin_list_layout_->addWidget(row);
  }
}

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
  app::AddressSet ips = *services_.config->admin_ips();
  if (ips.count(ip)) {
    QMessageBox::warning(this, "Warning", "This IP is already an admin");
    return;
  }
  ips.insert(ip);
  services_.config->set_admin_ips(ips);  // a failed save keeps the set in memory
  admin_entry_->setText("192.168.1.");
  refresh_admin_list_display();
  log(app::LogLevel::success, "Added admin IP: " + ip);
  QMessageBox::information(this, "Success", qs("IP " + ip + " is now an admin!"));
}

void MirrowenGUI::remove_admin_ip(const std::string& ip) {
  if (access::is_local_address(ip)) {
    QMessageBox::warning(this, "Warning", "Cannot remove localhost from admins");
    return;
  }
  const auto answer = QMessageBox::question(this, "Confirm", qs("Remove " + ip + " from admins?"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  app::AddressSet ips = *services_.config->admin_ips();
  ips.erase(ip);
  services_.config->set_admin_ips(ips);
  refresh_admin_list_display();
  log(app::LogLevel::info, "Removed admin IP: " + ip);
}

// ---- access requests ---------------------------------------------------------------

void MirrowenGUI::auto_refresh_admin() {
  try {
    const std::size_t pending = services_.auth_manager->get_pending_requests().size();
    const std::size_t approved = services_.auth_manager->whitelist().size();
    const std::size_t blocked = services_.auth_manager->blacklist().size();
    const bool changes = pending != last_pending_count_ || approved != last_whitelist_count_ ||
                         blocked != last_blacklist_count_;
    if (pending > last_pending_count_ && current_admin_tab_ != AdminTab::pending)
      show_notification(true);
    else if (pending == 0)
      show_notification(false);
    if (changes || current_admin_tab_ == AdminTab::pending) {
      last_pending_count_ = pending;
      last_whitelist_count_ = approved;
      last_blacklist_count_ = blocked;
      refresh_admin_list();
    }
  } catch (const std::exception& e) {
    app::print_line(std::string("Auto-refresh error: ") + e.what());
  }
  admin_timer_.start(ADMIN_REFRESH_MS);
}

void MirrowenGUI::show_admin_tab(AdminTab tab) {
  current_admin_tab_ = tab;
  if (tab == AdminTab::pending) show_notification(false);
  style_tab_buttons();
  refresh_admin_list();
}

void MirrowenGUI::style_tab_buttons() {
  for (int i = 0; i < 3; ++i) {
    const bool shown = static_cast<int>(current_admin_tab_) == i;
    tab_buttons_[i]->setStyleSheet(shown ? filled_button_style("black", PINK, PINK, "3px 8px")
                                         : filled_button_style(MUTED, SURFACE, "#1A1A1A", "3px 8px"));
  }
}

void MirrowenGUI::refresh_admin_list(bool /*silent*/) {
  // Keep the middle area where it is: the pending tab is rebuilt on every tick.
  QScrollBar* bar = scroll_area_ ? scroll_area_->verticalScrollBar() : nullptr;
  double fraction = 0;
  if (bar && bar->maximum() + bar->pageStep() > 0)
    fraction = static_cast<double>(bar->value()) / (bar->maximum() + bar->pageStep());

  clear_layout(rows_layout_);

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

  if (entries.empty()) {
    count_label_->setText(empty_text);
    count_label_->setStyleSheet(
        QString("color:%1; background:transparent; border:none; padding:20px 0;").arg(FAINT));
    return;
  }
  count_label_->setText(QString("%1 %2").arg(entries.size()).arg(noun));
  count_label_->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(MUTED));
  for (const Entry& e : entries) {
    QWidget* row = create_request_row(e.ip, e.pending ? &*e.pending : nullptr, current_admin_tab_);
    rows_layout_->addWidget(row);
    row->show();  // at once, so that the layout below counts it
  }

  if (bar) {
    // Let the new rows take their place, then scroll back.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    bar->setValue(static_cast<int>(std::lround(fraction * (bar->maximum() + bar->pageStep()))));
  }
}

QWidget* MirrowenGUI::create_request_row(const std::string& ip, const access::PendingRequest* pending,
                                         AdminTab tab) {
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
  log(app::LogLevel::success, "Approved IP: " + ip);
  refresh_admin_list();
  show_notification(false);
}

void MirrowenGUI::reject_ip(const std::string& ip) {
  services_.auth_manager->reject_ip(ip);
  log(app::LogLevel::error, "Rejected IP: " + ip);
  refresh_admin_list();
}

void MirrowenGUI::remove_ip(const std::string& ip) {
  services_.auth_manager->remove_ip(ip);
  log(app::LogLevel::info, "Removed IP: " + ip + " from lists");
  refresh_admin_list();
}

void MirrowenGUI::rename_user(const std::string& ip) {
  const std::string current = services_.auth_manager->get_user_alias(ip);
  bool ok = false;
  const QString typed = QInputDialog::getText(
      this, "Rename User",
      qs("Enter a display name for " + ip + " (max 13 chars):\n(leave empty to reset)"),
      QLineEdit::Normal, qs(current), &ok);
  if (!ok) return;
  std::string name = typed.trimmed().toStdString();
  if (utf8_length(name) > ALIAS_MAX_CHARS) {
    name = utf8_prefix(name, ALIAS_MAX_CHARS);
    QMessageBox::information(this, "Rename User", "Name was trimmed to 13 characters.");
  }
  services_.auth_manager->set_user_alias(ip, name);
  const std::string stored = services_.auth_manager->get_user_alias(ip);
  log(app::LogLevel::info, "User renamed: " + ip + " -> " + (stored.empty() ? ip : stored));
  refresh_admin_list();
}

// ---- construction of the widgets -------------------------------------------------------

namespace {

// The middle area's scrollbar is the only themed widget.
const char* SCROLLBAR_STYLE =
    "QScrollBar:vertical { width:12px; background:#111111; border:1px solid #111111; margin:12px 0 12px 0; }"
    "QScrollBar::handle:vertical { background:#333333; min-height:24px; }"
    "QScrollBar::handle:vertical:hover { background:#444444; }"
    "QScrollBar::handle:vertical:pressed { background:#22D3EE; }"
    "QScrollBar::sub-line:vertical { height:12px; subcontrol-position:top; subcontrol-origin:margin;"
    "  background:#111111; border:none; }"
    "QScrollBar::add-line:vertical { height:12px; subcontrol-position:bottom; subcontrol-origin:margin;"
    "  background:#111111; border:none; }"
    "QScrollBar::up-arrow:vertical { width:0; height:0; border-left:4px solid #111111;"
    "  border-right:4px solid #111111; border-bottom:5px solid #94A3B8; }"
    "QScrollBar::down-arrow:vertical { width:0; height:0; border-left:4px solid #111111;"
    "  border-right:4px solid #111111; border-top:5px solid #94A3B8; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background:none; }";

}  // namespace

void MirrowenGUI::create_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(create_header());

  scroll_area_ = new QScrollArea;
  scroll_area_->setObjectName("middle_area");
  scroll_area_->setFrameShape(QFrame::NoFrame);
  scroll_area_->setWidgetResizable(true);  // the content is always as wide as the area
  scroll_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_area_->verticalScrollBar()->setStyleSheet(SCROLLBAR_STYLE);
  QPalette black = palette();
  black.setColor(QPalette::Window, QColor(BACKGROUND));
  black.setColor(QPalette::Base, QColor(BACKGROUND));
  scroll_area_->setPalette(black);
  scroll_area_->viewport()->setAutoFillBackground(true);

  auto* content = new QWidget;
  content->setObjectName("middle_content");
  content->setPalette(black);
  content->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  column->addWidget(create_connection_card());
  column->addWidget(create_remote_card());
  column->addWidget(create_stats_block());
  column->addWidget(create_admin_card());
  column->addStretch();
  scroll_area_->setWidget(content);
  root->addWidget(scroll_area_, 1);

  root->addWidget(create_footer());
}

QWidget* MirrowenGUI::create_header() {
  auto* header = new QFrame;
  header->setObjectName("header");
  header->setStyleSheet(QString("QFrame#header { background:%1; border:1px solid %2; }").arg(SURFACE, DIVIDER));
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(10);

  auto* logo = new QLabel;
  logo->setObjectName("logo");
  logo->setFixedSize(45, 45);
  logo->setStyleSheet("background:transparent; border:none;");
  logo->setPixmap(icon_pixmap_.isNull() ? draw_diamond_logo(45) : icon_pixmap_);
  layout->addWidget(logo);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addStretch();
  titles->addWidget(make_label("TarnWell", inter(14, true), TEXT));
  titles->addWidget(make_label("LAN File Server", inter(9), MUTED));
  titles->addStretch();
  layout->addLayout(titles);
  layout->addStretch();

  auto* pill = new QFrame;
  pill->setObjectName("pill");
  pill->setStyleSheet(QString("QFrame#pill { background:transparent; border:1px solid %1; }").arg(GREEN));
  auto* pill_layout = new QHBoxLayout(pill);
  pill_layout->setContentsMargins(8, 3, 8, 3);
  pill_layout->setSpacing(5);
  pill_layout->addWidget(new DotWidget(6, QColor(GREEN)));
  status_label_ = make_label("RUNNING", inter(8, true), GREEN);
  status_label_->setObjectName("status_label");
  pill_layout->addWidget(status_label_);
  layout->addWidget(pill, 0, Qt::AlignVCenter);
  layout->addSpacing(8 - layout->spacing());

  toggle_button_ = make_button("■ Stop", inter(8, true), filled_button_style("white", RED, RED_PRESSED));
  toggle_button_->setObjectName("toggle_button");
  connect(toggle_button_, &QPushButton::clicked, this, &MirrowenGUI::toggle_server);
  layout->addWidget(toggle_button_, 0, Qt::AlignVCenter);
  return header;
}

QWidget* MirrowenGUI::create_connection_card() {
  QFrame* card = make_panel(16);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  layout->addWidget(make_label("Quick Connect", inter(12, true), TEXT));

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* qr_box = new QFrame;
  qr_box->setObjectName("qr_box");
  qr_box->setStyleSheet(QString("QFrame#qr_box { background:white; border:1px solid %1; }").arg(DIVIDER));
  auto* qr_layout = new QVBoxLayout(qr_box);
  qr_layout->setContentsMargins(8, 8, 8, 8);
  qr_label_ = make_label("QR", inter(10), "black");
  qr_label_->setObjectName("qr_label");
  qr_label_->setAlignment(Qt::AlignCenter);
  qr_layout->addWidget(qr_label_);
  show_qr_text("QR");
  row->addWidget(qr_box, 0, Qt::AlignTop);

  auto* info = new QVBoxLayout;
  info->setSpacing(6);
  info->addWidget(make_label("Scan to connect from\nmobile devices", inter(10), MUTED));
  address_label_ = make_label(qs("http://localhost:" + std::to_string(services_.config->port())),
                              inter(10, true), CYAN);
  address_label_->setObjectName("address_label");
  address_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  info->addWidget(address_label_);
  QPushButton* open = make_button(
      "↗ Open", inter(9),
      QString("QPushButton { color:%1; background:%2; border:1px solid %1; padding:4px 12px; }"
              "QPushButton:pressed { color:%3; background:#1A1A1A; border-color:%3; }")
          .arg(CYAN, SURFACE, CYAN_PRESSED));
  open->setObjectName("open_button");
  connect(open, &QPushButton::clicked, this, &MirrowenGUI::open_browser);
  info->addWidget(open, 0, Qt::AlignLeft);
  info->addStretch();
  row->addLayout(info, 1);
  layout->addLayout(row);
  return card;
}

QWidget* MirrowenGUI::create_remote_card() {
  QFrame* card = make_panel(16);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  auto* heading = new QHBoxLayout;
  heading->addWidget(make_label("🌐 Remote Access", inter(12, true), TEXT));
  heading->addStretch();
  remote_state_label_ = make_label("OFF", inter(9, true), RED);
  remote_state_label_->setObjectName("remote_state_label");
  heading->addWidget(remote_state_label_);
  layout->addLayout(heading);

  remote_text_label_ = make_label("Not configured", inter(10), MUTED);
  remote_text_label_->setObjectName("remote_text_label");
  remote_text_label_->setWordWrap(true);
  remote_text_label_->setMaximumWidth(350);
  layout->addWidget(remote_text_label_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  QPushButton* configure =
      make_button("⚙️ Configure", inter(9), filled_button_style("black", CYAN, CYAN_PRESSED));
  configure->setObjectName("configure_button");
  connect(configure, &QPushButton::clicked, this, &MirrowenGUI::open_remote_config);
  copy_url_button_ = make_button(
      "📋 Copy URL", inter(9),
      QString("QPushButton { color:%1; background:%2; border:1px solid %3; padding:5px 12px; }"
              "QPushButton:pressed { background:#1A1A1A; }"
              "QPushButton:disabled { color:#475569; }")
          .arg(MUTED, SURFACE, DIVIDER));
  copy_url_button_->setObjectName("copy_url_button");
  copy_url_button_->setEnabled(false);
  connect(copy_url_button_, &QPushButton::clicked, this, &MirrowenGUI::copy_remote_url);
  buttons->addWidget(configure);
  buttons->addWidget(copy_url_button_);
  buttons->addStretch();
  layout->addLayout(buttons);
  return card;
}

QWidget* MirrowenGUI::create_stats_block() {
  auto* block = new QWidget;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(make_label("Statistics", inter(12, true), TEXT));
  auto* panels = new QHBoxLayout;
  panels->setSpacing(6);
  auto add_panel = [&](const char* name, const char* initial, const char* color, const char* caption) {
    QFrame* panel = make_panel(12);
    auto* inner = static_cast<QVBoxLayout*>(panel->layout());
    inner->setSpacing(2);
    QLabel* value = make_label(initial, inter(16, true), color);
    value->setObjectName(name);
    inner->addWidget(value);
    inner->addWidget(make_label(caption, inter(9), MUTED));
    panels->addWidget(panel, 1);
    return value;
  };
  files_value_ = add_panel("files_value", "0", CYAN, "Files");
  speed_value_ = add_panel("speed_value", "0 B/s", PINK, "Speed");
  total_value_ = add_panel("total_value", "0 B", GREEN, "Total");
  layout->addLayout(panels);
  return block;
}

QWidget* MirrowenGUI::create_admin_card() {
  QFrame* card = make_panel(16);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  layout->addWidget(make_label("Admin Management", inter(12, true), CYAN));
  layout->addWidget(make_label("Current Admin IPs:", inter(9), MUTED));

  auto* admin_list = new QWidget;
  admin_list->setObjectName("admin_list");
  admin_list_layout_ = new QVBoxLayout(admin_list);
  admin_list_layout_->setContentsMargins(0, 0, 0, 0);
  admin_list_layout_->setSpacing(2);
  layout->addWidget(admin_list);

  auto* input = new QHBoxLayout;
  input->setSpacing(8);
  admin_entry_ = new QLineEdit("192.168.1.");
  admin_entry_->setObjectName("admin_entry");
  admin_entry_->setFont(inter(10));
  admin_entry_->setStyleSheet(
      QString("QLineEdit { color:%1; background:%2; border:1px solid %3; padding:3px 4px;"
              " selection-background-color:%4; selection-color:black; }")
          .arg(TEXT, BACKGROUND, DIVIDER, CYAN));
  connect(admin_entry_, &QLineEdit::returnPressed, this, &MirrowenGUI::add_admin_ip);
  input->addWidget(admin_entry_, 1);
  QPushButton* add = make_button("Add Admin", inter(9, true), filled_button_style("black", CYAN, CYAN_PRESSED));
  add->setObjectName("add_admin_button");
  connect(add, &QPushButton::clicked, this, &MirrowenGUI::add_admin_ip);
  input->addWidget(add);
  layout->addLayout(input);

  layout->addWidget(make_label("Only Admin IPs can delete files from server", inter(9), PINK));

  auto* separator = new QFrame;
  separator->setFixedHeight(1);
  separator->setStyleSheet(QString("background:%1; border:none;").arg(DIVIDER));
  layout->addWidget(separator);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  header->addWidget(make_label("User Management", inter(11, true), PINK));
  header->addSpacing(8);
  notification_dot_ = new DotWidget(8, QColor(SURFACE));
  notification_dot_->setObjectName("notification_dot");
  header->addWidget(notification_dot_, 0, Qt::AlignVCenter);
  header->addStretch();
  const char* titles[3] = {"Pending", "Approved", "Blocked"};
  for (int i = 0; i < 3; ++i) {
    if (i) header->addSpacing(4);
    tab_buttons_[i] = make_button(titles[i], inter(8), QString());
    tab_buttons_[i]->setObjectName(QString("tab_") + tab_name(static_cast<AdminTab>(i)));
    connect(tab_buttons_[i], &QPushButton::clicked, this,
            [this, i] { show_admin_tab(static_cast<AdminTab>(i)); });
    header->addWidget(tab_buttons_[i]);
  }
  style_tab_buttons();
  layout->addLayout(header);

  count_label_ = make_label("Loading...", inter(10), MUTED);
  count_label_->setObjectName("count_label");
  layout->addWidget(count_label_);

  auto* rows = new QWidget;
  rows->setObjectName("request_rows");
  rows_layout_ = new QVBoxLayout(rows);
  rows_layout_->setContentsMargins(0, 0, 0, 0);
  rows_layout_->setSpacing(0);
  layout->addWidget(rows);
  return card;
}

QWidget* MirrowenGUI::create_footer() {
  auto* footer = new QFrame;
  footer->setObjectName("footer");
  footer->setStyleSheet(QString("QFrame#footer { background:%1; border:1px solid %2; }").arg(SURFACE, DIVIDER));
  auto* layout = new QHBoxLayout(footer);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);
  layout->addWidget(new ClockIcon, 0, Qt::AlignVCenter);
  footer_speed_ = make_label("0 B/s", inter(8), MUTED);
  footer_speed_->setObjectName("footer_speed");
  layout->addWidget(footer_speed_);
  layout->addStretch();
  layout->addWidget(make_label("v1.0.0", inter(8), MUTED));
  return footer;
}

}  // namespace tarnwell::desktop
