/*
 * Shows waiting devices as desktop notifications over D-Bus, one per address. An address first
 * enters wanted_, its text sits in queued_ until the service has told its capabilities, and then
 * send() asks for the notification; the reply brings the id under which shown_ keeps the address.
 * The service's signals carry that id and become either action_chosen or the forgetting of the
 * address. Since replies arrive later, wanted_ decides whether a notification is still desired
 * when its id comes in.
 */
#include "desktop/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>

namespace tarnwell::desktop {

namespace {

const char* SERVICE = "org.freedesktop.Notifications";
const char* PATH = "/org/freedesktop/Notifications";
const char* INTERFACE = "org.freedesktop.Notifications";

// The session bus when one is known; never a bus started on demand for us.
QDBusConnection session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool known = (address && *address) ||
                     (runtime && *runtime && QFileInfo::exists(QString(runtime) + "/bus"));
  // A connection object made from a name under which no bus was opened is not connected, so
  // notify_waiting returns at once and nothing is ever sent.
  if (!known) return QDBusConnection(QStringLiteral("tarnwell-no-bus"));
  return QDBusConnection::sessionBus();
}

QDBusMessage call(const char* method) {
  return QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
}

}  // namespace

DesktopNotifier::DesktopNotifier(int timeout_ms, QObject* parent)
    : QObject(parent), bus_(session_bus()), timeout_ms_(timeout_ms) {
  if (!bus_.isConnected()) return;
  // Signals are taken only from the owner of the service's name.
  bus_.connect(SERVICE, PATH, INTERFACE, "ActionInvoked", this, SLOT(on_action_invoked(uint, QString)));
  bus_.connect(SERVICE, PATH, INTERFACE, "NotificationClosed", this, SLOT(on_closed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() {
  if (!bus_.isConnected()) return;
  bus_.disconnect(SERVICE, PATH, INTERFACE, "ActionInvoked", this, SLOT(on_action_invoked(uint, QString)));
  bus_.disconnect(SERVICE, PATH, INTERFACE, "NotificationClosed", this, SLOT(on_closed(uint, uint)));
}

void DesktopNotifier::ask_capabilities() {
  // Set before the call goes out, so that requests made in the meantime only join the queue and do
  // not ask again.
  capabilities_ = Capabilities::asking;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call("GetCapabilities"), timeout_ms_), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    w->deleteLater();
    if (!reply.isError()) {
      actions_ = reply.value().contains("actions");
      markup_ = reply.value().contains("body-markup");
    }
    // Reached after an error or a time-out too: both flags then stay false, and the queue still
    // goes out, without buttons and with the text as it is.
    capabilities_ = Capabilities::known;
    auto queued = std::move(queued_);
    queued_.clear();
    // An address withdrawn while the question was open has left wanted_ and is skipped.
    for (auto& [ip, text] : queued)
      if (wanted_.contains(ip)) send(ip, text);
  });
}

void DesktopNotifier::notify_waiting(const std::string& ip, const QString& text) {
  // wanted_ counts queued and unanswered requests as well as shown ones. With three addresses in
  // it a fourth is dropped, not queued, and a repeated address changes nothing.
  if (!bus_.isConnected() || wanted_.contains(ip) || wanted_.size() >= MAX_OPEN) return;
  wanted_.insert(ip);
  if (capabilities_ != Capabilities::known) {
    queued_.emplace_back(ip, text);
    if (capabilities_ == Capabilities::unknown) ask_capabilities();
    return;
  }
  send(ip, text);
}

void DesktopNotifier::send(const std::string& ip, const QString& text) {
  QDBusMessage message = call("Notify");
  QStringList actions;
  // The list alternates key and label; the key is what on_action_invoked gets back.
  if (actions_) actions << "approve" << "Approve" << "block" << "Block";
  // A service that reads markup in the body gets the text escaped.
  const QString body = markup_ ? text.toHtmlEscaped() : text;
  // The argument types form the signature of Notify, hence the explicit uint, uchar and int. The
  // first 0 asks for a new notification instead of replacing one, the last 0 for one that does not
  // expire by itself.
  message << QString("TarnWell") << uint(0) << QString("network-wireless") << QString("A device wants to connect")
          << body << actions << QVariantMap{{"urgency", QVariant::fromValue(uchar(1))}} << int(0);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, timeout_ms_), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ip](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    w->deleteLater();
    if (reply.isError()) {
      // This also frees the place under MAX_OPEN, so a later notify_waiting can try this address
      // again.
      wanted_.erase(ip);  // nothing is shown; the window still shows the device
      return;
    }
    const uint id = reply.value();
    if (wanted_.contains(ip)) shown_[id] = ip;
    else close_id(id);  // decided while the service was answering
  });
}

void DesktopNotifier::close_id(uint id) {
  QDBusMessage message = call("CloseNotification");
  message << id;
  // The answer is not looked at; the watcher is there only to delete itself when the call ends.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, timeout_ms_), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

void DesktopNotifier::withdraw(const std::string& ip) {
  if (!wanted_.erase(ip)) return;
  // The map is keyed by id, so the address has to be searched for. If the id has not arrived yet
  // nothing is found, and the reply handler in send() closes the notification instead.
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (it->second == ip) {
      close_id(it->first);
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
}

void DesktopNotifier::keep_only(const std::set<std::string>& waiting) {
  // Collected first, because withdraw() erases from wanted_ and would invalidate the iterator of a
  // loop running over it.
  std::vector<std::string> gone;
  for (const std::string& ip : wanted_)
    if (!waiting.contains(ip)) gone.push_back(ip);
  for (const std::string& ip : gone) withdraw(ip);
}

void DesktopNotifier::on_action_invoked(uint id, const QString& action) {
  auto it = shown_.find(id);
  // The service's signals also tell of notifications of other programs; their ids are not in
  // shown_.
  if (it == shown_.end() || (action != "approve" && action != "block")) return;
  // A copy, since a receiver of the signal may withdraw the address and so erase the entry behind
  // the iterator.
  const std::string ip = it->second;
  emit action_chosen(ip, action);
}

void DesktopNotifier::on_closed(uint id, uint) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  // Forgetting the address lets notify_waiting show it again. After withdraw() the entry is
  // already gone, and this signal finds nothing.
  wanted_.erase(it->second);
  shown_.erase(it);
}

}  // namespace tarnwell::desktop
