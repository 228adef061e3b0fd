#pragma once
// Desktop notifications of waiting devices through the freedesktop
// notification service on the session bus, with "approve" and "block" actions
// where the service offers actions. Every call is asynchronous with a time-out,
// so a service that hangs or vanishes never holds up the window; without a
// session bus or a service nothing is shown and nothing fails.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>
#include <set>
#include <string>
#include <vector>

class QDBusPendingCallWatcher;

namespace tarnwell::desktop {

class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  // Notifications open at once; further devices are seen in the window only.
  static constexpr std::size_t MAX_OPEN = 3;
  static constexpr int DEFAULT_TIMEOUT_MS = 5000;

  explicit DesktopNotifier(int timeout_ms = DEFAULT_TIMEOUT_MS, QObject* parent = nullptr);
  ~DesktopNotifier() override;

  bool connected() const { return bus_.isConnected(); }
  // Shows that `ip` waits; `text` is plain text.
  void notify_waiting(const std::string& ip, const QString& text);
  // Takes back the notification of `ip`, if any.
  void withdraw(const std::string& ip);
  // Takes back the notifications of every address not in `waiting`.
  void keep_only(const std::set<std::string>& waiting);

 signals:
  // The user chose an action of the notification of `ip`: "approve" or "block".
  void action_chosen(const std::string& ip, const QString& action);

 private slots:
  void on_action_invoked(uint id, const QString& action);
  void on_closed(uint id, uint reason);

 private:
  enum class Capabilities { unknown, asking, known };
  void ask_capabilities();
  void send(const std::string& ip, const QString& text);
  void close_id(uint id);

  QDBusConnection bus_;
  int timeout_ms_;
  Capabilities capabilities_ = Capabilities::unknown;
  bool actions_ = false;
  bool markup_ = false;
  std::vector<std::pair<std::string, QString>> queued_;  // until the capabilities are known
  std::set<std::string> wanted_;      // addresses that should have a notification
  std::map<uint, std::string> shown_;  // notification id -> address
};

}  // namespace tarnwell::desktop
