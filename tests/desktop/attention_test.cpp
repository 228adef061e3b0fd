// A waiting device is seen at once: the banner at the window's top on a real
// X server (Xvfb, the xcb platform), the window's request for attention, the
// device's name in the rows, and desktop notifications through a notification
// service on a private session bus.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "desktop/attention_banner.h"
#include "desktop/desktop_notifier.h"
#include "desktop/elided_label.h"
#include "desktop/mirrowen_gui.h"
#include "window_fixture.h"

using namespace tarnwell;
using namespace tarnwell::desktop;

namespace {

// These agents are expected to read as "Android - Chrome", "iPhone - Safari" and "Desktop
// (Windows) - Firefox". The first also contains "Linux" and "Safari" and the second "Mac OS X", so
// finding one known word is not enough to name a device.
const std::string PIXEL = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/120.0.0.0 Mobile Safari/537.36";
const std::string IPHONE = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 "
                           "(KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1";
const std::string WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";

QPushButton* button(QWidget* w, const std::string& name) {
  return w->findChild<QPushButton*>(QString::fromStdString(name));
}

// A button that is on show (rows taken down wait hidden for their deletion).
QPushButton* shown_button(QWidget* w, const std::string& name) {
  // isVisibleTo() asks whether the button would be seen if the window were shown, so the helper
  // also works for a window that has not been shown.
  QPushButton* b = button(w, name);
  return b && b->isVisibleTo(w) ? b : nullptr;
}

// Collects the lines that are not hidden, each with its full text even where the label shortens it
// on screen.
QStringList banner_texts(MirrowenGUI& gui) {
  QStringList texts;
  for (ElidedLabel* l : gui.banner()->findChildren<ElidedLabel*>("banner_text"))
    if (!l->isHidden()) texts << l->full_text();
  return texts;
}

QString row_name(MirrowenGUI& gui, const std::string& ip) {
  QWidget* row = gui.findChild<QWidget*>(QString::fromStdString("row:" + ip));
  // A missing row and a hidden one give the same answer, since a row that was taken down can wait
  // hidden until it is deleted.
  if (!row || row->isHidden()) return "(no row)";
  const QString name = row->findChild<ElidedLabel*>("row_name")->full_text();
  auto* address = row->findChild<QLabel*>("row_address");
  return address ? name + " " + address->text() : name;
}

// What a tooltip shows, as text.
QString shown_tooltip(const QString& tooltip) {
  // A Qt tooltip decides by this same test whether its text is rich. Escaped markup therefore
  // comes back as the characters the user reads, while raw markup would lose its tags here and
  // differ from the expected text.
  QTextDocument doc;
  if (Qt::mightBeRichText(tooltip)) doc.setHtml(tooltip);
  else doc.setPlainText(tooltip);
  return doc.toPlainText();
}

// Hooks that record, count the window's requests for attention (and pass them
// on to the platform), and announce through the session bus when asked.
GuiHooks attention_hooks(std::shared_ptr<testing::WindowRecord> record, int* alerts, bool notifications,
                         int timeout_ms = 2000) {
  // The counter is written through a plain pointer, so the variable behind it must live as long as
  // the window. The tests declare it before the window for that reason.
  GuiHooks hooks = testing::recording_hooks(record);
  hooks.alert = [alerts](QWidget* window) {
    ++*alerts;
    // Without this call the hook would only count, and the test that watches the X server would
    // see no request.
    QApplication::alert(window);
  };
  hooks.desktop_notifications = notifications;
  hooks.notification_timeout_ms = timeout_ms;
  return hooks;
}

// Another window takes the focus, so the control window is one that may ask
// for attention.
struct OtherWindow {
  // Qt ignores an alert for the window that is active. The tests show this one after the control
  // window, so that it takes the activation away.
  QWidget widget;
  OtherWindow() {
    widget.resize(100, 100);
    widget.move(600, 600);
    widget.show();
    widget.activateWindow();
  }
};

#ifdef HAVE_XCB
// Watches the X server for a window's request to demand attention: the
// _NET_WM_STATE message a window sends to the root window for the window manager.
class AttentionWatch {
 public:
  // Opens a connection of its own, apart from the one Qt uses. Messages sent before the event mask
  // is set are not delivered to it, so the watch has to exist before the request it is meant to
  // see.
  AttentionWatch() : conn_(xcb_connect(nullptr, nullptr)) {
    // xcb_connect() returns an object even when it fails, so the error is asked for separately.
    // The destructor disconnects in both cases, which also frees that object.
    if (xcb_connection_has_error(conn_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    // Looking up an atom waits for the server's reply. The server handles the requests of a
    // connection in order, so the mask above is in place by the time the constructor returns.
    state_ = atom("_NET_WM_STATE");
    attention_ = atom("_NET_WM_STATE_DEMANDS_ATTENTION");
    xcb_flush(conn_);
  }
  ~AttentionWatch() { xcb_disconnect(conn_); }
  bool usable() const { return !xcb_connection_has_error(conn_); }
  // Takes the events that have arrived without waiting for more, so it can be called again and
  // again while a test waits. The result is remembered: once a request was seen, later calls
  // return true although the event is gone from the queue.
  bool demanded(WId window) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      // The top bit marks an event that another client sent, as this one is. A sent client message
      // has type 161, and 161 & 0x7f gives 33, the plain type.
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        // In this message a first value of 1 means "add the state". One message can name two
        // states, so the attention atom may be in either of the next two places.
        if (m->window == window && m->type == state_ && m->data.data32[0] == 1 &&
            (m->data.data32[1] == attention_ || m->data.data32[2] == attention_))
          seen_ = true;
      }
      // xcb hands over events in allocated memory that the caller must free, whether they matched
      // or not.
      std::free(e);
    }
    return seen_;
  }

 private:
  // The 0 in the request lets the server create the atom if it does not exist yet. Without a reply
  // the result is 0, which stands for no atom.
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  xcb_connection_t* conn_;
  xcb_window_t root_ = 0;
  xcb_atom_t state_ = 0;
  xcb_atom_t attention_ = 0;
  bool seen_ = false;
};
#endif

// Checks that depend on window activation or on the X server are made only on this platform; the
// others run on any.
bool on_xcb() { return QGuiApplication::platformName() == "xcb"; }

}  // namespace

// A notification service on the session bus, as a desktop has one: it records
// what it is asked to show, and answers at once or never.
class FakeNotifications : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    uint id;
    QString summary;
    QString body;
    QStringList actions;
  };
  // A test that needs a different kind of service changes this list before it makes the window.
  QStringList capabilities{"actions", "body"};
  // While this is set, calls are counted but get no answer, which leaves the caller to its own
  // time-out.
  bool hang = false;
  // Counts GetCapabilities and Notify together, answered or not.
  int calls = 0;
  std::vector<Shown> shown;
  std::vector<uint> closed;

  // The service has its own named connection, so it and the window's notifier meet on the bus as
  // two separate clients. The name has to differ from that of other connections open in the
  // process.
  explicit FakeNotifications(const QString& connection_name)
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name)) {
    bus_.registerObject("/org/freedesktop/Notifications", this,
                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    // This is false when there is no bus or when another program already owns the name, so the
    // tests check registered() before they rely on the service.
    registered_ = bus_.registerService("org.freedesktop.Notifications");
  }
  // Gives the bus name back at the end of each test. The test for a bus without a service needs
  // the name to be free.
  ~FakeNotifications() override {
    bus_.unregisterService("org.freedesktop.Notifications");
    bus_.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus(bus_.name());
  }
  bool registered() const { return registered_; }
  void invoke(uint id, const QString& action) { emit ActionInvoked(id, action); }

 public slots:
  QStringList GetCapabilities() {
    ++calls;
    // With a delayed reply QtDBus does not send the returned value, so the list below does not
    // reach the caller.
    if (hang) setDelayedReply(true);  // and never answer
    return capabilities;
  }
  // QtDBus finds the slot by its name and argument types, so the unused parameters have to stay,
  // in this order.
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    ++calls;
    if (hang) {
      setDelayedReply(true);
      return 0;
    }
    // Ids start at 1, because 0 is not a valid notification id. The notification with id n is
    // therefore at shown[n - 1].
    const uint id = static_cast<uint>(shown.size()) + 1;
    shown.push_back({id, summary, body, actions});
    return id;
  }
  void CloseNotification(uint id) {
    closed.push_back(id);
    // Reason 3 is the protocol's value for a notification closed by a call to CloseNotification.
    emit NotificationClosed(id, 3);
  }

 signals:
  void ActionInvoked(uint id, const QString& action_key);
  void NotificationClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  bool registered_ = false;
};

class AttentionTest : public QObject {
  Q_OBJECT

 private slots:
  void banner_on_the_first_screen_and_attention_asked() {
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    // The hooks and the returned window share this record, so what the hooks note can be read
    // through either.
    auto record = std::make_shared<testing::WindowRecord>();
    int alerts = 0;
    testing::Window w = testing::make_window(home.services(), attention_hooks(record, &alerts, false), record);
    MirrowenGUI& gui = *w.gui;
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    QVERIFY(!gui.banner()->isVisible());
    OtherWindow other;
    // Activation is settled between the X server and the application and takes a moment, so the
    // test waits until the window has lost it. Otherwise the alert could be ignored.
    if (on_xcb()) QTRY_VERIFY(!gui.isActiveWindow());
#ifdef HAVE_XCB
    std::unique_ptr<AttentionWatch> watch;
    if (on_xcb()) watch = std::make_unique<AttentionWatch>();
#endif

    // A phone asks, as the gate records it from a request thread.
    std::thread([&auth] { auth.add_request("192.168.1.40", PIXEL); }).join();
    // The request was added from a thread that has already ended. The banner is brought up by the
    // window's own thread while QTRY_VERIFY runs its events.
    QTRY_VERIFY(gui.banner()->isVisible());
    QCOMPARE(banner_texts(gui), QStringList({"Android - Chrome at 192.168.1.40 wants to connect"}));
    QCOMPARE(alerts, 1);
#ifdef HAVE_XCB
    if (watch) {
      QVERIFY(watch->usable());
      QTRY_VERIFY(watch->demanded(gui.winId()));
    }
#endif
    // At the top, inside the window and on the screen, without scrolling.
    const QRect banner(gui.banner()->mapTo(&gui, QPoint(0, 0)), gui.banner()->size());
    QVERIFY(gui.rect().contains(banner));
    QVERIFY2(banner.top() < 100, qPrintable(QString("banner at y=%1").arg(banner.top())));
    QVERIFY(gui.screen()->geometry().contains(QRect(gui.banner()->mapToGlobal(QPoint(0, 0)), banner.size())));
    // A widget can count as visible while something clips or covers it. A region that is not empty
    // shows that part of the banner can really be painted.
    QVERIFY(!gui.banner()->visibleRegion().isEmpty());
    QVERIFY(button(gui.banner(), "banner_approve:192.168.1.40")->isVisible());
    QVERIFY(button(gui.banner(), "banner_block:192.168.1.40")->isVisible());
    // The row names the device too, with the user agent at hand.
    QCOMPARE(row_name(gui, "192.168.1.40"), "Android - Chrome (192.168.1.40)");
    // The row shows the short label, and the tooltip keeps the complete user agent.
    QCOMPARE(shown_tooltip(gui.findChild<QWidget*>("row:192.168.1.40")
                               ->findChild<ElidedLabel*>("row_name")->toolTip()),
             QString::fromStdString(PIXEL));

    // A second device: one more line, one more request for attention.
    auth.add_request("192.168.1.41", IPHONE);
    QTRY_COMPARE(banner_texts(gui).size(), 2);
    QCOMPARE(banner_texts(gui).at(1), "iPhone - Safari at 192.168.1.41 wants to connect");
    QCOMPARE(alerts, 2);
    // Asking again while waiting is no new device.
    auth.add_request("192.168.1.41", IPHONE);
    // Gives a second alert time to arrive. Without the wait the comparison would pass before the
    // window had handled the repeated request.
    QTest::qWait(50);
    QCOMPARE(alerts, 2);
  }

  void deciding_from_the_banner_data() {
    QTest::addColumn<bool>("approve");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("approve") << true << "Approved";
    QTest::newRow("block") << false << "Blocked";
  }
  void deciding_from_the_banner() {
    QFETCH(bool, approve);
    QFETCH(QString, verdict);
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    auth.add_request("192.168.1.50", PIXEL);
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    // The request was made before the window existed, so the list is refreshed here instead of
    // waiting for a tick.
    gui.refresh_admin_list();
    QVERIFY(gui.banner()->isVisible());

    button(gui.banner(), std::string(approve ? "banner_approve:" : "banner_block:") + "192.168.1.50")->click();
    QCOMPARE(auth.is_authorized("192.168.1.50"), approve);
    QCOMPARE(auth.is_blacklisted("192.168.1.50"), !approve);
    QVERIFY(w.record->logged(approve ? "[SUCCESS] Approved IP: 192.168.1.50" : "[ERROR] Rejected IP: 192.168.1.50"));
    // The row and the banner say so for a moment, then the row moves.
    auto verdict_of = [&](QWidget* in, const char* prefix) {
      auto* label = in->findChild<QLabel*>(QString(prefix) + "192.168.1.50");
      return label && !label->isHidden() ? label->text() : QString();
    };
    QCOMPARE(verdict_of(&gui, "verdict:"), verdict);
    QCOMPARE(verdict_of(gui.banner(), "banner_verdict:"), verdict);
    // The old button may still exist while it waits for deletion, so the test asks for a button on
    // show and not just for one with this name.
    QVERIFY(!shown_button(&gui, "approve:192.168.1.50"));
    // The count drops at once, although the decided row stays in the pending tab for a moment.
    QCOMPARE(gui.findChild<QLabel*>("count_label")->text(), "No pending requests");
    // A refresh meanwhile keeps it.
    gui.auto_refresh_admin();
    QCOMPARE(verdict_of(&gui, "verdict:"), verdict);
    QTest::qWait(500);  // well within its 2 s, even on a slow machine
    QCOMPARE(verdict_of(&gui, "verdict:"), verdict);
    // The wait of 500 ms is already over, so up to 3000 ms more is well beyond the 2 s for which
    // the verdict stays.
    QTRY_COMPARE_WITH_TIMEOUT(row_name(gui, "192.168.1.50"), "(no row)", 3000);
    QVERIFY(!gui.banner()->isVisible());

    // In its new tab it keeps its name.
    button(&gui, approve ? "tab_approved" : "tab_blocked")->click();
    QCOMPARE(row_name(gui, "192.168.1.50"), "Android - Chrome (192.168.1.50)");
  }

  void approved_and_blocked_devices_by_their_last_user_agent() {
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    auto& sessions = *home.services().session_tracker;
    auth.approve_ip("192.168.1.60");
    auth.approve_ip("192.168.1.61");
    auth.approve_ip("192.168.1.62");
    auth.reject_ip("192.168.1.63");
    // None of these devices has a pending request to take a name from. The session tracker
    // supplies the user agent for the approved ones, and its latest value for an address is used.
    sessions.touch("192.168.1.60", PIXEL, "/");
    sessions.touch("192.168.1.61", PIXEL, "/");
    sessions.touch("192.168.1.61", WINDOWS, "/files");  // the later one names it
    auth.set_user_alias("192.168.1.62", "Kitchen");
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    button(&gui, "tab_approved")->click();
    QCOMPARE(row_name(gui, "192.168.1.60"), "Android - Chrome (192.168.1.60)");
    QCOMPARE(row_name(gui, "192.168.1.61"), "Desktop (Windows) - Firefox (192.168.1.61)");
    // An alias is enough for the name line. With no user agent recorded there is nothing for the
    // separate label line, so it is left out.
    QCOMPARE(row_name(gui, "192.168.1.62"), "Kitchen (192.168.1.62)");  // nothing seen: no label line
    QVERIFY(!gui.findChild<QWidget*>("row:192.168.1.62")->findChild<QLabel*>("row_label"));
    button(&gui, "tab_blocked")->click();
    QCOMPARE(row_name(gui, "192.168.1.63"), "192.168.1.63");  // nothing known: the address alone
  }

  void many_waiting_devices_keep_the_banner_small() {
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    auto record = std::make_shared<testing::WindowRecord>();
    int alerts = 0;
    testing::Window w = testing::make_window(home.services(), attention_hooks(record, &alerts, false), record);
    MirrowenGUI& gui = *w.gui;
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    std::thread([&auth] {
      for (int i = 0; i < 256; ++i)
        auth.add_request("10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200), PIXEL);
    }).join();
    // Three lines are shown, so 256 - 3 = 253 devices are counted as hidden. Reaching that number
    // also shows that the window has taken in all the requests.
    QTRY_COMPARE(gui.banner()->hidden_count(), 253);
    QCOMPARE(banner_texts(gui).size(), AttentionBanner::MAX_LINES);
    QCOMPARE(button(gui.banner(), "banner_more")->text(), "and 253 more");
    QApplication::processEvents();
    QCOMPARE(gui.height(), 580);
    const QRect banner(gui.banner()->mapTo(&gui, QPoint(0, 0)), gui.banner()->size());
    QVERIFY2(banner.height() < 160, qPrintable(QString("banner %1 high").arg(banner.height())));
    QVERIFY(gui.rect().contains(banner));
    // The middle area keeps most of the window.
    QVERIFY(gui.scroll_area()->height() > 250);
    // The number of alerts is left open, since several requests may be handled in one update. At
    // least one has to be made.
    QVERIFY(alerts >= 1);

    // "and 253 more" leads to the list.
    button(gui.banner(), "banner_more")->click();
    QCOMPARE(gui.current_admin_tab(), AdminTab::pending);
    QCOMPARE(gui.findChild<QLabel*>("count_label")->text(), "256 pending requests");
  }

  void hostile_names_are_shown_literally() {
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    // The text already contains "&amp;", so one round of escaping too few or too many changes what
    // is shown. The word "Android" in it still decides the system part of the label.
    const std::string hostile = "<b>Bold</b><img src=\"file:///etc/passwd\"> &amp; <a href=x>Android</a>";
    auth.add_request("192.168.1.70", hostile);
    auth.add_request("192.168.1.71", PIXEL);
    auth.set_user_alias("192.168.1.71", "<i>Tom</i>");
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    gui.refresh_admin_list();
    QCOMPARE(banner_texts(gui), QStringList({"Android - Unknown at 192.168.1.70 wants to connect",
                                             "<i>Tom</i> at 192.168.1.71 wants to connect"}));
    QCOMPARE(row_name(gui, "192.168.1.71"), "<i>Tom</i> (192.168.1.71)");
    auto* name = gui.findChild<QWidget*>("row:192.168.1.70")->findChild<ElidedLabel*>("row_name");
    // The comparison is with the text as a user would read it, so the tags must appear as
    // characters and not as formatting.
    QCOMPARE(shown_tooltip(name->toolTip()), QString::fromStdString(hostile));
    // Labels guess their format by default and would render a name that looks like markup. Setting
    // plain text on each label in these two areas rules that out, whatever the name contains.
    for (QWidget* area : {static_cast<QWidget*>(gui.banner()), gui.findChild<QWidget*>("request_rows")})
      for (QLabel* label : area->findChildren<QLabel*>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
  }

  void screenshots_with_one_and_five_waiting() {
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    const QString dir = QString(DESKTOP_ARTIFACT_DIR) + "/desktop";
    QDir().mkpath(dir);
    const std::vector<std::string> agents = {PIXEL, IPHONE, WINDOWS,
                                             "Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) Safari/604.1",
                                             "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36"};
    auto shoot = [&](const QString& name) {
      QTest::qWait(200);  // the banner's lines are laid out and painted
      // On X the picture is taken from the screen and shows what the server displays. Elsewhere
      // the widget is painted into a pixmap.
      QPixmap shot = on_xcb() ? gui.screen()->grabWindow(gui.winId()) : gui.grab();
      QVERIFY(!shot.isNull());
      QVERIFY(shot.save(dir + "/" + name, "PNG"));
    };
    auth.add_request("192.168.1.20", agents[0]);
    QTRY_COMPARE(banner_texts(gui).size(), 1);
    shoot("window_one_waiting.png");
    // Adds .21 to .24 to the first device. Five are then waiting, three have a line in the banner
    // and two are counted as hidden.
    for (int i = 1; i < 5; ++i) auth.add_request("192.168.1.2" + std::to_string(i), agents[i]);
    QTRY_COMPARE(gui.banner()->hidden_count(), 2);
    shoot("window_five_waiting.png");
    // One approved, one blocked, seen in the banner and in the rows.
    gui.refresh_admin_list();
    // Both decisions are made within the short time for which a verdict stays, so the next picture
    // shows them before the lines go away.
    button(gui.banner(), "banner_approve:192.168.1.20")->click();
    button(gui.banner(), "banner_block:192.168.1.21")->click();
    QScrollBar* bar = gui.scroll_area()->verticalScrollBar();
    bar->setValue(bar->maximum());
    shoot("window_decided.png");
  }

  // ---- desktop notifications on a private session bus ----

  void notification_approves_the_device() {
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("no session bus (run under dbus-run-session)");
    // The service is registered before the window is made and, being declared first, is still
    // there when the window is destroyed.
    FakeNotifications service("fake_notifications_approve");
    QVERIFY(service.registered());
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    auto record = std::make_shared<testing::WindowRecord>();
    int alerts = 0;
    testing::Window w = testing::make_window(home.services(), attention_hooks(record, &alerts, true), record);
    MirrowenGUI& gui = *w.gui;
    QVERIFY(gui.notifier()->connected());

    auth.add_request("192.168.1.80", PIXEL);
    QTRY_COMPARE(service.shown.size(), std::size_t(1));
    const FakeNotifications::Shown shown = service.shown[0];
    QCOMPARE(shown.body, "Android - Chrome at 192.168.1.80 wants to connect");
    // The list alternates between the key that comes back in ActionInvoked and the label the user
    // sees.
    QCOMPARE(shown.actions, QStringList({"approve", "Approve", "block", "Block"}));

    // An action of an id the window never showed decides nothing.
    service.invoke(shown.id + 100, "approve");
    QTest::qWait(100);
    // The device must still be waiting after the pause; being neither approved nor blocked is what
    // shows that the foreign action was ignored.
    QVERIFY(auth.is_pending("192.168.1.80"));

    service.invoke(shown.id, "approve");
    QTRY_VERIFY(auth.is_authorized("192.168.1.80"));
    QVERIFY(record->logged("[SUCCESS] Approved IP: 192.168.1.80"));

    // A device decided in the window takes its notification back.
    auth.add_request("192.168.1.81", IPHONE);
    QTRY_COMPARE(service.shown.size(), std::size_t(2));
    // The notification and the banner line are made separately, so the button is waited for before
    // it is clicked.
    QTRY_VERIFY(button(gui.banner(), "banner_block:192.168.1.81"));
    button(gui.banner(), "banner_block:192.168.1.81")->click();
    QVERIFY(auth.is_blacklisted("192.168.1.81"));
    // The close request goes over the bus to the service, so it arrives some time after the click.
    QTRY_VERIFY(std::find(service.closed.begin(), service.closed.end(), service.shown[1].id) !=
                service.closed.end());
    // Its stale action then changes nothing.
    service.invoke(service.shown[1].id, "approve");
    QTest::qWait(100);
    QVERIFY(auth.is_blacklisted("192.168.1.81"));
  }

  void a_service_without_actions_still_shows_the_device() {
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("no session bus (run under dbus-run-session)");
    FakeNotifications service("fake_notifications_plain");
    // Without "actions" the service cannot show buttons, so none may be sent. With "body-markup"
    // it reads the body as markup, which makes escaping necessary.
    service.capabilities = {"body", "body-markup"};
    testing::TestHome home;
    // This device is waiting before the window exists and gets no notification of its own: the
    // single one expected below is for 192.168.1.83.
    home.services().auth_manager->add_request("192.168.1.82", PIXEL);
    home.services().auth_manager->set_user_alias("192.168.1.83", "A&B <x>");
    auto record = std::make_shared<testing::WindowRecord>();
    int alerts = 0;
    testing::Window w = testing::make_window(home.services(), attention_hooks(record, &alerts, true), record);
    home.services().auth_manager->add_request("192.168.1.83", PIXEL);
    QTRY_COMPARE(service.shown.size(), std::size_t(1));
    QVERIFY(service.shown[0].actions.isEmpty());
    // A service that reads markup gets the text escaped.
    QCOMPARE(service.shown[0].body, "A&amp;B &lt;x&gt; at 192.168.1.83 wants to connect");
  }

  void without_a_service_or_a_bus_nothing_breaks_data() {
    QTest::addColumn<bool>("bus");
    QTest::newRow("bus without a service") << true;
    QTest::newRow("no bus") << false;
  }
  void without_a_service_or_a_bus_nothing_breaks() {
    QFETCH(bool, bus);
    if (bus && !QDBusConnection::sessionBus().isConnected()) QSKIP("no session bus (run under dbus-run-session)");
    if (bus)
      QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"));
    // Both variables are saved because the D-Bus client looks first at the address and then for a
    // socket in the runtime folder. To be without a bus, the test has to close both ways.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!bus) {
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
      qputenv("XDG_RUNTIME_DIR", QDir::tempPath().toUtf8() + "/tarnwell-no-bus");
    }
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    auto record = std::make_shared<testing::WindowRecord>();
    int alerts = 0;
    testing::Window w = testing::make_window(home.services(), attention_hooks(record, &alerts, true), record);
    if (!bus) {
      // The notifier has made its attempt to connect while the window was built. The environment
      // is put back at once, so the tests that follow find their bus again.
      qputenv("DBUS_SESSION_BUS_ADDRESS", address);
      qputenv("XDG_RUNTIME_DIR", runtime);
    }
    MirrowenGUI& gui = *w.gui;
    // connected() tells only whether there is a bus. It is true in the first row although no
    // notification service is registered there.
    QCOMPARE(gui.notifier()->connected(), bus);
    auth.add_request("192.168.1.84", PIXEL);
    QTRY_VERIFY(!gui.banner()->isHidden());
    QCOMPARE(alerts, 1);
    QTest::qWait(200);  // the failed call comes back
    button(gui.banner(), "banner_approve:192.168.1.84")->click();
    QVERIFY(auth.is_authorized("192.168.1.84"));
    // After the failed announcement a further device still gets its line in the banner.
    auth.add_request("192.168.1.85", PIXEL);
    QTRY_VERIFY(button(gui.banner(), "banner_approve:192.168.1.85"));
  }

  void a_service_that_never_answers_does_not_hold_the_window() {
    if (!QDBusConnection::sessionBus().isConnected()) QSKIP("no session bus (run under dbus-run-session)");
    FakeNotifications service("fake_notifications_hang");
    service.hang = true;
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    auto record = std::make_shared<testing::WindowRecord>();
    int alerts = 0;
    testing::Window w =
        testing::make_window(home.services(), attention_hooks(record, &alerts, true, 500), record);
    MirrowenGUI& gui = *w.gui;
    auth.add_request("192.168.1.86", PIXEL);
    QTRY_VERIFY(service.calls >= 1);  // asked, and no answer will come
    // The window goes on: its events are handled and its buttons work.
    bool handled = false;
    // A timer of zero runs only when the event loop comes round, so this fails if the window is
    // stuck waiting for the service.
    QTimer::singleShot(0, [&handled] { handled = true; });
    QTRY_VERIFY_WITH_TIMEOUT(handled, 1000);
    QVERIFY(!gui.banner()->isHidden());
    button(gui.banner(), "banner_approve:192.168.1.86")->click();
    QVERIFY(auth.is_authorized("192.168.1.86"));
    // Past the time-out the notifier tries again for the next device.
    QTest::qWait(700);
    auth.add_request("192.168.1.87", PIXEL);
    QTRY_VERIFY(service.calls >= 2);
    QTRY_VERIFY(button(gui.banner(), "banner_approve:192.168.1.87"));
  }
};

// Replaces the usual test macro because the check below must come before QApplication, which ends
// the program if the xcb platform cannot reach a display.
int main(int argc, char** argv) {
  // This test needs a real X server (under xvfb-run); without one it is skipped.
  if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qgetenv("DISPLAY").isEmpty()) {
    std::puts("skipped: no X server (install xvfb to run the window on a real one)");
    // 77 is a common exit code for "skipped", which tells the test runner that this was neither a
    // pass nor a failure.
    return 77;
  }
  QApplication app(argc, argv);
  AttentionTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "attention_test.moc"
