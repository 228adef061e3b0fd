#pragma once
// The control window: status and start/stop, the address with its QR code, the
// remote-access card, the shared folder's statistics, the administrator list
// and the access requests. It owns the server lifecycle; everything here runs
// on Qt's event loop.
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/auth_manager.h"
#include "app/server_lifecycle.h"
#include "desktop/device_names.h"
#include "desktop/folder_stats.h"
#include "desktop/speed_meter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarnwell::app {
struct Services;
}

namespace tarnwell::desktop {

class AttentionBanner;
class DesktopNotifier;
class DotWidget;

// What the remote-access card shows.
struct RemoteState {
  bool enabled = false;
  std::string public_url;
};

// The window's ties to the outside world. Every empty member takes its
// ordinary behaviour; tests replace the ones that would leave the machine.
struct GuiHooks {
  // The shared folder's listing counts (default: the shared folder on disk).
  std::function<FolderStats()> folder_stats;
  // This machine's outgoing address (default: the UDP socket lookup).
  std::function<std::optional<std::string>(std::string& error)> outgoing_address;
  // Opens a URL in the default browser; false with `error` set on failure.
  std::function<bool(const std::string& url, std::string& error)> open_url;
  // The published remote-access state, re-read every 3 s (default: remote_access.json
  // read again, which also replaces the server's published pair).
  std::function<RemoteState()> remote_state;
  // Seconds since the epoch (default: the wall clock).
  std::function<double()> clock;
  // Whether each start of the server opens the browser (false: --no-browser).
  bool browser_on_start = true;
  // Asks the desktop to draw attention to the window (default: QApplication::alert).
  std::function<void(QWidget* window)> alert;
  // Whether waiting devices are announced through the desktop's notification
  // service, and how long a call to it may take.
  bool desktop_notifications = true;
  int notification_timeout_ms = 5000;
};

enum class AdminTab { pending, approved, blocked };

// A certificate fingerprint ("AA:BB:...") broken after every 16th pair.
std::string fingerprint_lines(const std::string& fingerprint);

class MirrowenGUI : public QWidget, public app::LifecycleObserver {
  Q_OBJECT

 public:
  static constexpr int STATS_INTERVAL_MS = 500;
  static constexpr int REMOTE_FIRST_MS = 1000;
  static constexpr int REMOTE_INTERVAL_MS = 3000;
  static constexpr int START_DELAY_MS = 1000;
  static constexpr int ADMIN_REFRESH_MS = 4500;
  static constexpr int BLINK_MS = 500;
  static constexpr int BROWSER_DELAY_MS = 450;
  // How long a decided request still shows "Approved" or "Blocked" in its row.
  static constexpr int DECIDED_SHOWN_MS = 2000;

  explicit MirrowenGUI(app::Services& services, GuiHooks hooks = {}, QWidget* parent = nullptr);
  ~MirrowenGUI() override;

  // Lifecycle.
  void start_server();
  void stop_server(bool intentional = true);
  void toggle_server();
  bool server_running() const;
  void open_browser();
  // Opens the secure address shown in the card in the default browser.
  void open_secure_address();
  // The close request: asks first while the server runs. True when the window
  // may close.
  bool on_closing();

  // LifecycleObserver.
  void log(core::LogLevel level, const std::string& message) override;
  void update_status(bool running) override;
  void on_server_started() override;

  // The address with its QR code, and while HTTPS is on the secure address
  // and the certificate's fingerprint.
  void update_connection_info();

  // Statistics.
  void stats_loop();
  FolderStats get_folder_stats();
  const SpeedMeter& speed_meter() const { return meter_; }

  // Remote-access card.
  void open_remote_config();
  void copy_remote_url();
  void update_remote_display();

  // Notification dot.
  void show_notification(bool show);
  void animate_notification();
  bool has_notification() const { return has_notification_; }

  // Administrators and access requests.
  void refresh_admin_list_display();
  void add_admin_ip();
  void remove_admin_ip(const std::string& ip);
  void auto_refresh_admin();
  void show_admin_tab(AdminTab tab);
  void refresh_admin_list(bool silent = false);
  void rename_user(const std::string& ip);
  void approve_ip(const std::string& ip);
  void reject_ip(const std::string& ip);
  void remove_ip(const std::string& ip);
  AdminTab current_admin_tab() const { return current_admin_tab_; }

  // The strip at the top while devices wait, rebuilt from the access list.
  void refresh_banner();
  AttentionBanner* banner() const { return banner_; }
  DesktopNotifier* notifier() const { return notifier_.get(); }

  QScrollArea* scroll_area() const { return scroll_area_; }

 signals:
  // Every log line, as written to standard output.
  void logged(const QString& level, const QString& message);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Waiting and just-decided requests, in order of arrival.
  struct RequestShown {
    std::string ip;
    access::PendingRequest request;
    enum class State { waiting, approved, blocked } state = State::waiting;
  };
  void create_ui();
  QWidget* create_header();
  QWidget* create_connection_card();
  QWidget* create_remote_card();
  QWidget* create_stats_block();
  QWidget* create_admin_card();
  QWidget* create_footer();
  QWidget* create_request_row(const std::string& ip, const access::PendingRequest* pending,
                              AdminTab tab, const std::optional<std::string>& agent = std::nullopt,
                              RequestShown::State state = RequestShown::State::waiting);
  void style_tab_buttons();
  void clear_layout(QVBoxLayout* layout);
  void show_qr_text(const QString& text);
  // The QR code of `url` drawn 100 px square into `pixmap`; throws when the
  // text cannot be encoded.
  static void draw_qr(const std::string& url, QPixmap& pixmap);
  void on_mousewheel(int delta);
  int current_port() const;
  double now() const;
  // A device started to wait (on any thread: the request listener).
  void on_device_waiting(const std::string& ip, const std::string& user_agent);
  void take_new_waiting();
  // Decides a request from the rows, the banner or a notification.
  void decide(const std::string& ip, bool approve);
  void on_notification_action(const std::string& ip, const QString& action);
  std::vector<RequestShown> requests_shown();  // in order of arrival
  // The user agent known for an address: the latest session's, else one seen waiting.
  std::optional<std::string> known_agent(const std::map<std::string, std::string>& latest,
                                         const std::string& ip) const;

  app::Services& services_;
  GuiHooks hooks_;
  std::unique_ptr<app::ServerLifecycle> lifecycle_;

  SpeedMeter meter_;
  bool has_notification_ = false;
  bool dot_lit_ = false;
  AdminTab current_admin_tab_ = AdminTab::pending;
  std::size_t last_pending_count_ = 0;
  std::size_t last_whitelist_count_ = 0;
  std::size_t last_blacklist_count_ = 0;
  std::string public_url_;
  int wheel_remainder_ = 0;
  bool close_confirmed_ = false;

  // Requests just decided, shown so until their time is up.
  struct Decided {
    access::PendingRequest request;
    bool approved = false;
    unsigned long long serial = 0;
  };
  std::map<std::string, Decided> decided_;
  unsigned long long decided_serial_ = 0;
  AgentMemory agents_;
  // Devices that started to wait since the window last looked (filled by the
  // request listener under its lock, taken on the window thread).
  std::mutex waiting_lock_;
  std::vector<std::pair<std::string, std::string>> new_waiting_;
  bool waiting_posted_ = false;
  std::unique_ptr<DesktopNotifier> notifier_;

  QPixmap icon_pixmap_;
  QPixmap qr_pixmap_;  // kept so the shown image stays valid

  QTimer stats_timer_;
  QTimer remote_timer_;
  QTimer admin_timer_;
  QTimer blink_timer_;

  // Widgets.
  QLabel* status_label_ = nullptr;
  QPushButton* toggle_button_ = nullptr;
  QLabel* qr_label_ = nullptr;
  QLabel* address_label_ = nullptr;
  QFrame* secure_box_ = nullptr;
  QLabel* secure_address_label_ = nullptr;
  QLabel* secure_qr_label_ = nullptr;
  QPixmap secure_qr_pixmap_;
  QLabel* fingerprint_label_ = nullptr;
  QLabel* remote_state_label_ = nullptr;
  QLabel* remote_text_label_ = nullptr;
  QPushButton* copy_url_button_ = nullptr;
  QLabel* files_value_ = nullptr;
  QLabel* speed_value_ = nullptr;
  QLabel* total_value_ = nullptr;
  QLabel* footer_speed_ = nullptr;
  QScrollArea* scroll_area_ = nullptr;
  AttentionBanner* banner_ = nullptr;
  QVBoxLayout* admin_list_layout_ = nullptr;
  QLineEdit* admin_entry_ = nullptr;
  DotWidget* notification_dot_ = nullptr;
  QPushButton* tab_buttons_[3] = {nullptr, nullptr, nullptr};
  QLabel* count_label_ = nullptr;
  QVBoxLayout* rows_layout_ = nullptr;
};

}  // namespace tarnwell::desktop
