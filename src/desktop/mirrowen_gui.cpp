/*
 * Runs the control window: it starts and stops the server through lifecycle_ and keeps the
 * connection, statistics and remote-access cards up to date. Clock, browser, folder count and
 * address lookup are reached through hooks_, so the constructor has to fill in defaults before
 * anything uses them. Single-shot timers drive the refreshing; the statistics and remote-access
 * handlers start theirs again at their end, after a caught exception too, so a slow run delays the
 * next one instead of piling up. Tasks from the lifecycle are queued to the window's event loop.
 */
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
#include "core/text.h"
#include "desktop/admin_input.h"
#include "desktop/desktop_notifier.h"
#include "desktop/painted_icons.h"
#include "desktop/palette.h"
#include "desktop/stats_format.h"
#include "desktop/widget_kit.h"
#include "http/tls_status.h"
#include "remote/remote_access.h"
#include "store/upload_manager.h"
#include "web/secure_address.h"

namespace tarnwell::desktop {

MirrowenGUI::MirrowenGUI(app::Services& services, GuiHooks hooks, QWidget* parent)
    : QWidget(parent), services_(services), hooks_(std::move(hooks)), meter_(0) {
  // Calling an empty std::function throws, so hooks the caller left out get their defaults here,
  // before now() or a timer handler needs them.
  if (!hooks_.clock) hooks_.clock = core::now_seconds;
  if (!hooks_.folder_stats)
    hooks_.folder_stats = [this] { return count_listed_files(*services_.upload_manager); };
  if (!hooks_.outgoing_address)
    hooks_.outgoing_address = [](std::string& error) { return core::outgoing_ipv4_address(&error); };
  // This hook stays empty when there is no remote-access service; update_remote_display tests it
  // before calling.
  if (!hooks_.remote_state && services_.remote_access) {
    hooks_.remote_state = [this] {
      const remote::Published published = services_.remote_access->reread();
      return RemoteState{published.enabled, published.public_url};
    };
  }
  if (!hooks_.alert) hooks_.alert = [](QWidget* window) { QApplication::alert(window); };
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
  // Started before the widgets exist, which works because the timer fires from the event loop and
  // not from within start().
  remote_timer_.start(REMOTE_FIRST_MS);

  const QString icon_file = qs(core::resource_path("app.ico").string());
  QImage icon_image(icon_file);
  if (!icon_image.isNull()) {
    setWindowIcon(QIcon(icon_file));
    // Without a readable icon file this pixmap stays null.
    icon_pixmap_ = QPixmap::fromImage(
        icon_image.scaled(45, 45, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }

  // Widgets may be touched only on the window's own thread, so tasks are queued to it rather than
  // run where they arise. With the window as context object, tasks still pending when it is
  // destroyed are dropped.
  lifecycle_ = std::make_unique<app::ServerLifecycle>(
      services_, *this, [this](std::function<void()> task) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
      });
  services_.config->reload();

  // The initializer list could only give the meter time 0, as the clock hook might still have been
  // empty there. The real start time goes in now, so the first sample measures from here and not
  // from zero.
  meter_ = SpeedMeter(now());

  if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0)
    QApplication::setStyle(QStyleFactory::create("Fusion"));
  create_ui();
  refresh_admin_list_display();
  refresh_banner();

  // notifier_ stays null when notifications are switched off.
  if (hooks_.desktop_notifications) {
    notifier_ = std::make_unique<DesktopNotifier>(hooks_.notification_timeout_ms);
    connect(notifier_.get(), &DesktopNotifier::action_chosen, this, &MirrowenGUI::on_notification_action);
  }
  // A device that starts to wait is shown at once, not at the next refresh.
  services_.auth_manager->set_request_listener(
      [this](const std::string& ip, const std::string& user_agent) { on_device_waiting(ip, user_agent); });

  // Started from the event loop after a delay, when the widgets that show the server's state have
  // been built.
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
  // No request thread is left to call the listener now.
  services_.auth_manager->set_request_listener(nullptr);
}

// ---- lifecycle -------------------------------------------------------------

void MirrowenGUI::start_server() { lifecycle_->start_server(); }
void MirrowenGUI::stop_server(bool intentional) { lifecycle_->stop_server(intentional); }
void MirrowenGUI::toggle_server() { lifecycle_->toggle_server(); }
bool MirrowenGUI::server_running() const { return lifecycle_->server_running(); }

int MirrowenGUI::current_port() const {
  // The port really bound goes before the configured one: bound 8081 with 8080 configured gives
  // 8081, while a bound port of 0, or no lifecycle yet, gives 8080.
  const int bound = lifecycle_ ? lifecycle_->bound_port() : 0;
  return bound > 0 ? bound : services_.config->port();
}

double MirrowenGUI::now() const { return hooks_.clock(); }

void MirrowenGUI::open_browser() {
  const std::string url = "http://localhost:" + std::to_string(current_port());
  std::string error;
  if (hooks_.open_url(url, error))
    log(core::LogLevel::info, "Opened browser: " + url);
  else
    log(core::LogLevel::error, "Failed to open browser: " + error);
}

void MirrowenGUI::open_secure_address() {
  // The label is the source of the address: update_connection_info empties it when there is no
  // certificate fingerprint, and then there is nothing to open.
  const std::string url = secure_address_label_->text().toStdString();
  if (url.empty()) return;
  std::string error;
  if (hooks_.open_url(url + "/", error))
    log(core::LogLevel::info, "Opened browser: " + url + "/");
  else
    log(core::LogLevel::error, "Failed to open browser: " + error);
}

bool MirrowenGUI::on_closing() {
  if (!server_running()) return true;
  // No is the default button, and dismissing the box counts as No as well, so the server is
  // stopped only on an explicit Yes.
  const auto answer = QMessageBox::question(this, "Confirm", "Server is running. Stop and exit?",
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return false;
  stop_server(true);
  return true;
}

void MirrowenGUI::closeEvent(QCloseEvent* event) {
  // The window closes only if the server was not running or its stop was confirmed; an ignored
  // event leaves the window open.
  if (on_closing()) event->accept();
  else event->ignore();
}

void MirrowenGUI::log(core::LogLevel level, const std::string& message) {
  // This call gets the message as it came; the escaped copy is made for the signal alone.
  core::log_line(level, message);
  // Names and user agents from the network reach the log view as text only.
  emit logged(qs(std::string(core::level_name(level))), qs(core::escape_control(message)));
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
  // The port may differ from the one shown before the start, so addresses and codes are worked out
  // again before the browser is opened.
  update_connection_info();
  if (hooks_.browser_on_start) QTimer::singleShot(BROWSER_DELAY_MS, this, &MirrowenGUI::open_browser);
}

// ---- connection card ---------------------------------------------------------

// A fingerprint on lines of 16 pairs, each line but the last ending in its colon,
// so that it fits the card and reads in two halves.
std::string fingerprint_lines(const std::string& fingerprint) {
  constexpr int PAIRS_PER_LINE = 16;
  std::string out;
  int colons = 0;
  for (char c : fingerprint) {
    out += c;
    // The count rises only at a colon, as && stops at other characters. A fingerprint of 32 pairs
    // has 31 colons: the 16th adds the one break, giving two lines of 16 pairs, and no empty line
    // follows because the last pair has no colon.
    if (c == ':' && ++colons % PAIRS_PER_LINE == 0) out += '\n';
  }
  return out;
}

void MirrowenGUI::show_qr_text(const QString& text) {
  // Drops the old code as well, so a picture of a former address is not left behind the text.
  qr_pixmap_ = QPixmap();
  qr_label_->clear();
  const QFont font = inter(10);
  // Replaces the fixed 100 by 100 of a drawn code with a size taken from the font, four lines
  // high.
  qr_label_->setFixedSize(char_width(font, 8), QFontMetrics(font).lineSpacing() * 4);
  qr_label_->setText(text);
}

void MirrowenGUI::draw_qr(const std::string& url, QPixmap& pixmap) {
  const core::GrayRaster raster = core::render_qr_raster(core::make_qr_matrix(url));
  // The image borrows the raster's pixels, so raster has to live until the pixmap is made. The
  // second raster.width is the bytes per line: rows are packed at one byte per pixel, whereas
  // QImage would otherwise expect rows padded to four bytes and, at a width of 29, read 32 and
  // skew the code.
  const QImage image(raster.pixels.data(), raster.width, raster.height, raster.width, QImage::Format_Grayscale8);
  pixmap = QPixmap::fromImage(image.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void MirrowenGUI::update_connection_info() {
  const int port = current_port();
  std::string error;
  const std::optional<std::string> address = hooks_.outgoing_address(error);
  // No TLS status and a status without a fingerprint are treated alike: the secure box is hidden
  // and its texts are emptied.
  const std::optional<std::string> fingerprint =
      services_.tls ? services_.tls->fingerprint() : std::optional<std::string>();
  const std::string host = address ? *address : "localhost";
  secure_box_->setVisible(fingerprint.has_value());
  secure_address_label_->setText(fingerprint ? qs(web::secure_url(host, port)) : QString());
  fingerprint_label_->setText(fingerprint ? qs(fingerprint_lines(*fingerprint)) : QString());
  secure_qr_pixmap_ = QPixmap();
  secure_qr_label_->clear();
  if (fingerprint) {
    // Has its own try, so a failure here still lets the plain address and its code be shown below.
    try {
      draw_qr(web::secure_url(host, port), secure_qr_pixmap_);
      secure_qr_label_->setPixmap(secure_qr_pixmap_);
    } catch (const std::exception& e) {
      core::print_line(std::string("QR generation error: ") + e.what());
      secure_qr_label_->setText("QR\nError");
    }
  }
  // The host is localhost in this case. On a phone that name means the phone itself, so the plain
  // code is replaced by a placeholder text.
  if (!address) {
    address_label_->setText(qs(web::plain_url(host, port)));
    show_qr_text("QR\nCode");
    return;
  }
  address_label_->setText(qs(web::plain_url(host, port)));
  // The secure address has its own code beside this one, so this one always
  // leads to the plain address.
  try {
    draw_qr(web::plain_url(host, port), qr_pixmap_);
    qr_label_->setText(QString());
    // Undoes the text size that show_qr_text may have given the label.
    qr_label_->setFixedSize(100, 100);
    qr_label_->setPixmap(qr_pixmap_);
  } catch (const std::exception& e) {
    core::print_line(std::string("QR generation error: ") + e.what());
    show_qr_text("QR\nError");
  }
}

// ---- statistics ----------------------------------------------------------------

FolderStats MirrowenGUI::get_folder_stats() {
  try {
    return hooks_.folder_stats();
  } catch (const std::exception& e) {
    core::print_line(std::string("Get folder stats error: ") + e.what());
    // A folder that cannot be listed shows as 0 files and 0 bytes, and the statistics go on.
    return {};
  }
}

void MirrowenGUI::stats_loop() {
  try {
    const double t = now();
    if (t - meter_.prev_time >= STATS_MIN_INTERVAL_SEC) {
      const FolderStats stats = get_folder_stats();
      // The sample is taken on a copy that replaces meter_ only after formatting and display went
      // through. If something throws, meter_ keeps its last good sample and the next round
      // measures from there.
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
    core::print_line(std::string("Stats loop error: ") + e.what());
  }
  // Outside the try block: the timer is single-shot, so skipping this after an error would end the
  // statistics for good.
  stats_timer_.start(STATS_INTERVAL_MS);
}

// ---- remote-access card ----------------------------------------------------------

void MirrowenGUI::open_remote_config() {
  const std::string url = "http://localhost:" + std::to_string(current_port()) + "/remote";
  std::string error;
  if (hooks_.open_url(url, error))
    log(core::LogLevel::info, "Opened remote access configuration");
  else
    log(core::LogLevel::error, "Failed to open remote config: " + error);
}

void MirrowenGUI::copy_remote_url() {
  // public_url_ is empty while remote access is off, even if an address is configured, so only an
  // address in use gets copied.
  if (public_url_.empty()) return;
  QGuiApplication::clipboard()->setText(qs(public_url_));
  log(core::LogLevel::success, "Copied remote URL: " + public_url_);
  QMessageBox::information(this, "Copied", qs("Public URL copied to clipboard:\n" + public_url_));
}

void MirrowenGUI::update_remote_display() {
  try {
    // Without a source of remote-access settings the card keeps its first state.
    if (hooks_.remote_state) {
      const RemoteState state = hooks_.remote_state();
      // Kept apart from the label, whose text in the OFF state is a description and not an
      // address.
      public_url_ = state.enabled ? state.public_url : std::string();
      // ON needs both the switch and an address. Enabled without an address shows OFF with
      // "Enabled: Yes" and "URL: Not set"; disabled with an address shows "Enabled: No" and that
      // address.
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
    core::print_line(std::string("Update remote display error: ") + e.what());
  }
  // Started again after an error too, so one failed reading does not freeze the card.
  remote_timer_.start(REMOTE_INTERVAL_MS);
}

// ---- notification dot ------------------------------------------------------------

void MirrowenGUI::show_notification(bool show) {
  if (show) {
    // A repeated call while the dot blinks must not disturb the rhythm by flipping it early.
    if (has_notification_) return;
    has_notification_ = true;
    // animate_notification flips this first, so starting from false lights the dot at once.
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
  // Ends the chain of timer starts once the notification has been taken back.
  if (!has_notification_) return;
  dot_lit_ = !dot_lit_;
  notification_dot_->set_color(QColor(dot_lit_ ? PINK : SURFACE));
  blink_timer_.start(BLINK_MS);
}

// ---- scrolling -------------------------------------------------------------------

bool MirrowenGUI::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sits on the application and sees events of all its objects. Objects that are not
    // widgets are passed on, and so are dialogs, which are windows of their own and keep their
    // normal scrolling.
    if (widget && widget->window() == this) {
      on_mousewheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
      // Consumed here, so the scroll area does not scroll a second time for the same turn.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MirrowenGUI::on_mousewheel(int delta) {
  if (!scroll_area_ || delta == 0) return;
  // One notch (120) scrolls one unit; finer wheels add up until they make one.
  if ((wheel_remainder_ > 0) != (delta > 0)) wheel_remainder_ = 0;
  // Three steps of -50 add up to -150: that makes -1 unit and leaves -30 for the next event.
  // Division rounds toward zero, so both directions behave alike; a change of direction has
  // dropped the old remainder above.
  wheel_remainder_ += delta;
  const int units = wheel_remainder_ / 120;
  wheel_remainder_ -= units * 120;
  if (units == 0) return;
  QScrollBar* bar = scroll_area_->verticalScrollBar();
  // A unit is a tenth of the visible height, 30 pixels at 300, and at least one pixel so that a
  // tiny view still moves.
  const int unit_pixels = std::max(1, scroll_area_->viewport()->height() / 10);
  // A positive delta scrolls up, hence the minus; the scroll bar itself keeps the value within its
  // range.
  bar->setValue(bar->value() - units * unit_pixels);
}

// ---- administrators ----------------------------------------------------------------

}  // namespace tarnwell::desktop
