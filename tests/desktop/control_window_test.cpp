// The window's life: its start timers, the status display, restarts, a port
// that is taken, the secure address of the running server, the close
// confirmation, wheel scrolling and a screenshot.
#include <QClipboard>
#include <QCryptographicHash>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QWheelEvent>

#include <fstream>
#include <vector>

#include "access/auth_manager.h"
#include "core/data_paths.h"
#include "desktop/mirrowen_gui.h"
#include "desktop/painted_icons.h"
#include "http/tls_status.h"
#include "remote/remote_access.h"
#include "window_fixture.h"

using namespace tarnwell;
using namespace tarnwell::desktop;
using testing::DialogDriver;

namespace {
// Labels are searched before buttons. A name that matches neither gives "(missing name)", so a
// renamed widget makes the comparison fail with its name in the message instead of crashing on a
// null pointer.
QString text_of(QWidget* w, const char* name) {
  if (auto* label = w->findChild<QLabel*>(name)) return label->text();
  if (auto* button = w->findChild<QPushButton*>(name)) return button->text();
  return "(missing " + QString(name) + ")";
}
// The named child must exist, since there is no fallback text here as in text_of. Any widget type
// will do.
QString style_of(QWidget* w, const char* name) { return w->findChild<QWidget*>(name)->styleSheet(); }

// The log lines from "Starting server..." on.
std::vector<QString> log_from_start(const testing::WindowRecord& rec) {
  // Element 0 is the start line itself, so callers look at what followed from index 1 on. If the
  // server never began to start, the result is empty.
  std::vector<QString> lines;
  // The vector doubles as the flag: once the start line is in it, it is no longer empty and every
  // later line passes.
  for (const auto& [time, line] : rec.log)
    if (!lines.empty() || line == "[INFO] Starting server...") lines.push_back(line);
  return lines;
}
}  // namespace

// QtTest runs each private slot as a test, in the order declared. Each one builds its own TestHome
// and window, but the program directory and the clipboard belong to the whole process and carry
// over from one test to the next.
class ControlWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void construction_and_start_timers() {
    // The window works on the services of home, so home is declared first and, as locals are
    // destroyed in reverse order, outlives it. The other tests keep this order too.
    testing::TestHome home;
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    const auto& rec = *w.record;

    // Built showing RUNNING, before anything has started.
    QCOMPARE(gui.windowTitle(), "TarnWell - LAN File Server");
    QCOMPARE(gui.size(), QSize(420, 580));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(gui.minimumSize(), gui.maximumSize());
    QCOMPARE(text_of(&gui, "status_label"), "RUNNING");
    QCOMPARE(text_of(&gui, "toggle_button"), "■ Stop");
    QCOMPARE(text_of(&gui, "count_label"), "Loading...");
    QCOMPARE(text_of(&gui, "remote_state_label"), "OFF");
    QCOMPARE(text_of(&gui, "remote_text_label"), "Not configured");
    QVERIFY(!gui.findChild<QPushButton*>("copy_url_button")->isEnabled());
    // The label says RUNNING while the server is still down; the two agree only after the start
    // timer has fired.
    QVERIFY(!gui.server_running());
    QVERIFY(rec.log.empty());

    // The QTRY macros run the event loop while they wait, which is what lets the window's timers
    // fire at all.
    QTRY_VERIFY_WITH_TIMEOUT(rec.logged("[SUCCESS] Server started successfully"), 10000);
    const qint64 starting = *rec.log_time("[INFO] Starting server...");
    // The lower bounds in this test are about 95% of the nominal delay: 950 for 1000 ms, 475 for
    // 500, 425 for 450, 4275 for 4500, 2850 for 3000. Qt's coarse timers may fire up to 5% early.
    // Lateness is not checked, because a busy machine can delay any timer.
    QVERIFY2(starting >= 950, qPrintable(QString::number(starting)));
    QCOMPARE(rec.log.front().second, "[INFO] Starting server...");
    QVERIFY(gui.server_running());
    const int port = [&] {
      const QString a = text_of(&gui, "address_label");
      return a.section(':', -1).toInt();
    }();
    QVERIFY(port > 0);
    QCOMPARE(text_of(&gui, "address_label"), QString("http://192.168.1.23:%1").arg(port));

    // The statistics began at 500 ms, the remote-access card at 1000 ms.
    QVERIFY(!rec.stats_calls.empty());
    QVERIFY2(rec.stats_calls.front() >= 475, qPrintable(QString::number(rec.stats_calls.front())));
    QVERIFY(!rec.remote_calls.empty());
    QVERIFY(rec.remote_calls.front() >= 950);

    // The browser opens 450 ms after the start.
    QTRY_COMPARE_WITH_TIMEOUT(rec.opened_urls.size(), std::size_t(1), 5000);
    // The browser delay is counted from the success line, not from the building of the window, so
    // a slow start does not eat into it.
    const qint64 started = *rec.log_time("[SUCCESS] Server started successfully");
    QVERIFY(rec.opened_urls[0].first - started >= 425);
    // The browser on this machine gets localhost, while the card shows the LAN address for other
    // devices; only the port is shared.
    QCOMPARE(rec.opened_urls[0].second, "http://localhost:" + std::to_string(port));
    QVERIFY(rec.logged(QString("[INFO] Opened browser: http://localhost:%1").arg(port)));

    // The requests panel is first filled at 4500 ms; the remote card comes again 3 s after its first run.
    QTRY_COMPARE_WITH_TIMEOUT(text_of(&gui, "count_label"), QString("No pending requests"), 10000);
    // The clock is read as soon as the text has changed, so a panel filled too early would show up
    // here as a value that is too small.
    QVERIFY2(rec.clock.elapsed() >= 4275, qPrintable(QString::number(rec.clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(rec.remote_calls.size() >= 2, 5000);
    QVERIFY(rec.remote_calls[1] - rec.remote_calls[0] >= 2850);
    // Statistics keep coming about every half second. A loaded machine may
    // run a tick late or fold two into one, so they are waited for.
    QTRY_VERIFY_WITH_TIMEOUT(rec.stats_calls.size() >= 5, 5000);
  }

  void without_browser_on_start_only_the_open_button_opens_it() {
    testing::TestHome home;
    // The record is made by hand because the hooks must be changed before the window gets them.
    // The same record goes to the hooks and to make_window, so that what the hooks note can be
    // read here.
    auto record = std::make_shared<testing::WindowRecord>();
    GuiHooks hooks = testing::recording_hooks(record);
    hooks.browser_on_start = false;  // --no-browser
    testing::Window w = testing::make_window(home.services(), std::move(hooks), record);
    MirrowenGUI& gui = *w.gui;
    QTRY_VERIFY_WITH_TIMEOUT(record->logged("[SUCCESS] Server started successfully"), 10000);
    // The requests panel is filled at 4500 ms, well after the 450 ms a browser would have waited.
    QTRY_COMPARE_WITH_TIMEOUT(text_of(&gui, "count_label"), QString("No pending requests"), 10000);
    // An empty list proves something only because of the long wait before it; checked straight
    // after the start, it would hold even with the browser still pending.
    QVERIFY(record->opened_urls.empty());
    gui.findChild<QPushButton*>("open_button")->click();
    QCOMPARE(record->opened_urls.size(), std::size_t(1));
    const int port = text_of(&gui, "address_label").section(':', -1).toInt();
    QCOMPARE(record->opened_urls[0].second, "http://localhost:" + std::to_string(port));
    // While HTTPS is on, the secure address opens too, as the card shows it.
    home.services().tls->set_on("AB:CD");
    // The TLS state was changed behind the window's back, so the card has to be redrawn before its
    // label can be compared with the opened address.
    gui.update_connection_info();
    gui.findChild<QPushButton*>("open_secure_button")->click();
    QCOMPARE(record->opened_urls.size(), std::size_t(2));
    // The label has no final slash but the opened address does, hence the one added here.
    QCOMPARE(record->opened_urls[1].second, text_of(&gui, "secure_address_label").toStdString() + "/");
    QVERIFY(record->opened_urls[1].second.starts_with("https://"));
  }

  void update_status_both_ways() {
    testing::TestHome home;
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    // Stopped is tried first because the window is built showing RUNNING; this way both calls have
    // to change something. Nothing here waits, so the start timer gets no turn between the checks.
    gui.update_status(false);
    QCOMPARE(text_of(&gui, "status_label"), "STOPPED");
    QVERIFY(style_of(&gui, "status_label").contains("#EF4444"));
    QCOMPARE(text_of(&gui, "toggle_button"), "▶ Start");
    QVERIFY(style_of(&gui, "toggle_button").contains("color:black"));
    QVERIFY(style_of(&gui, "toggle_button").contains("#22D3EE"));
    gui.update_status(true);
    QCOMPARE(text_of(&gui, "status_label"), "RUNNING");
    QVERIFY(style_of(&gui, "status_label").contains("#4ADE80"));
    QCOMPARE(text_of(&gui, "toggle_button"), "■ Stop");
    QVERIFY(style_of(&gui, "toggle_button").contains("color:white"));
    QVERIFY(style_of(&gui, "toggle_button").contains("#EF4444"));
  }

  // A line carrying outside text shows its control characters escaped, so it
  // cannot forge a line of its own in the log view.
  void log_lines_show_control_characters_escaped() {
    testing::TestHome home;
    testing::Window w = testing::make_window(home.services());
    w.gui->log(core::LogLevel::info, "Device waiting for approval: evil\r\n[SUCCESS] forged\x1b[2J");
    // The doubled backslashes are expected as visible text: the raw carriage return becomes the
    // two characters \r, and the raw escape byte becomes the four characters \x1b. Printable text
    // such as the forged tag is left as it is.
    QVERIFY(w.record->logged("[INFO] Device waiting for approval: evil\\r\\n[SUCCESS] forged\\x1b[2J"));
  }

  // Stop and start with the button: the address and QR code are drawn anew
  // and the browser opens again.
  void stop_and_start_again() {
    testing::TestHome home;
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    const auto& rec = *w.record;
    // Starting by hand leaves the start timer of construction pending, which the end of this test
    // depends on.
    gui.start_server();
    // Waiting for the browser, not just for the success line, makes sure the delayed opening of
    // the first start is over before the stop. The second address can then come only from the
    // second start.
    QTRY_COMPARE_WITH_TIMEOUT(rec.opened_urls.size(), std::size_t(1), 5000);
    auto* button = gui.findChild<QPushButton*>("toggle_button");

    button->click();
    // There is no wait here: the server must already count as stopped when the click returns.
    QVERIFY(!gui.server_running());
    QCOMPARE(text_of(&gui, "status_label"), "STOPPED");
    QCOMPARE(text_of(&gui, "toggle_button"), "▶ Start");
    QVERIFY(rec.logged("[INFO] Server stopped by user"));

    // The QR code is wiped so that finding a picture later proves it was drawn again and is not
    // left from the first start.
    gui.findChild<QLabel*>("qr_label")->clear();
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(rec.opened_urls.size(), std::size_t(2), 5000);
    QCOMPARE(text_of(&gui, "status_label"), "RUNNING");
    QCOMPARE(text_of(&gui, "toggle_button"), "■ Stop");
    QVERIFY(style_of(&gui, "toggle_button").contains("#EF4444"));
    QVERIFY(!gui.findChild<QLabel*>("qr_label")->pixmap().isNull());
    // The one-shot start timer of construction does nothing more.
    QTest::qWait(1100);
    // A start by the timer at about 1 s would open a browser by about 1.5 s. The two browser
    // delays of at least 425 ms and the wait of 1100 ms reach past 1.9 s, so a third address would
    // have been seen by now.
    QCOMPARE(rec.opened_urls.size(), std::size_t(2));
  }

  void port_taken_shows_stopped() {
    QTcpServer other;
    // Port 0 lets the system choose a free port. This socket then holds it, and the server is
    // configured with that same number, so the clash is certain on any machine.
    QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
    testing::TestHome home(other.serverPort());
    testing::Window w = testing::make_window(home.services());
    const auto& rec = *w.record;
    w.gui->start_server();
    // The failure to take the port may arrive only after start_server has returned, so it is
    // waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!w.gui->server_running(), 5000);
    QCOMPARE(text_of(w.gui.get(), "status_label"), "STOPPED");
    // Four lines must be there before indexes 1 to 3 are read; index 0 is the start line.
    QTRY_VERIFY_WITH_TIMEOUT(log_from_start(rec).size() >= 4, 5000);
    QVERIFY(log_from_start(rec)[1].startsWith("[INFO] New TLS certificate for "));  // a fresh data folder
    QCOMPARE(log_from_start(rec)[2], "[ERROR] Server stopped unexpectedly");
    QVERIFY(log_from_start(rec)[3].startsWith("[ERROR] Server crashed: "));
    QVERIFY(rec.opened_urls.empty());

    // Freed, the start button brings it up.
    other.close();
    w.gui->findChild<QPushButton*>("toggle_button")->click();
    QTRY_VERIFY_WITH_TIMEOUT(rec.logged("[SUCCESS] Server started successfully"), 5000);
    QCOMPARE(text_of(w.gui.get(), "status_label"), "RUNNING");
  }

  // The card names the secure address of the running server and the
  // fingerprint of the certificate it really presents, for the user to
  // compare with what the phone shows.
  void secure_address_shows_the_served_certificate() {
    testing::TestHome home;
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    // isHidden is asked rather than isVisible because this window is never shown. Children of an
    // unshown window are never visible, whereas isHidden tells whether the box itself was hidden.
    QVERIFY(gui.findChild<QFrame*>("secure_box")->isHidden());
    gui.start_server();
    QTRY_COMPARE_WITH_TIMEOUT(w.record->opened_urls.size(), std::size_t(1), 5000);
    const int port = text_of(&gui, "address_label").section(':', -1).toInt();
    QVERIFY(port > 0);
    QVERIFY(!gui.findChild<QFrame*>("secure_box")->isHidden());
    QCOMPARE(text_of(&gui, "secure_address_label"), QString("https://192.168.1.23:%1").arg(port));

    QSslSocket socket;
    // The server makes its own certificate, which no authority known to Qt has signed, so normal
    // verification would end the handshake. The test judges the certificate by its fingerprint
    // instead.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    // HTTPS is reached on the port that the plain address names as well; one port serves both.
    socket.connectToHostEncrypted("127.0.0.1", quint16(port));
    QVERIFY2(socket.waitForEncrypted(5000), qPrintable(socket.errorString()));
    const QString served =
        QString::fromLatin1(socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    socket.disconnectFromHost();
    // Disconnecting may already be complete at this point, and Qt does not allow waiting for it on
    // an unconnected socket.
    if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(5000);
    // SHA-256 gives 32 bytes: two hex digits and a colon for each, less the colon after the last,
    // makes 95 characters.
    QCOMPARE(served.size(), 32 * 3 - 1);
    // Two lines of 16 pairs; joined they are the served fingerprint.
    const QStringList lines = text_of(&gui, "fingerprint_label").split('\n');
    QCOMPARE(lines.size(), 2);
    // The first line is 16 pairs of three characters, 48 in all, and so ends with a colon. The
    // second holds the other 47, which is why joining with nothing between them restores all 95.
    QCOMPARE(lines[0], served.left(16 * 3));
    QCOMPARE(lines.join(QString()), served);
  }

  void close_asks_while_running() {
    testing::TestHome home;
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    gui.show();
    gui.start_server();
    QTRY_VERIFY_WITH_TIMEOUT(w.record->logged("[SUCCESS] Server started successfully"), 5000);

    DialogDriver no;
    // The answer is set up before close() is called, because close() does not return until the
    // question has been answered.
    no.then_press(QMessageBox::No);
    // close() returns false when the window refuses the close event, here because the answer was
    // No.
    QVERIFY(!gui.close());
    QCOMPARE(no.seen().size(), std::size_t(1));
    QCOMPARE(no.seen()[0].title, "Confirm");
    QCOMPARE(no.seen()[0].text, "Server is running. Stop and exit?");
    QVERIFY(gui.isVisible());
    QVERIFY(gui.server_running());

    DialogDriver yes;
    yes.then_press(QMessageBox::Yes);
    QVERIFY(gui.close());
    QCOMPARE(yes.seen().size(), std::size_t(1));
    QVERIFY(!gui.isVisible());
    QVERIFY(!gui.server_running());
    // Closing with Yes leaves the same log line as the stop button.
    QVERIFY(w.record->logged("[INFO] Server stopped by user"));
  }

  void close_when_stopped_asks_nothing() {
    testing::TestHome home;
    testing::Window w = testing::make_window(home.services());
    w.gui->show();
    DialogDriver none;
    none.then([](QDialog* d) {
      // The dialog is dismissed before the failure is reported, so that an unexpected question
      // cannot leave close() hanging.
      d->reject();
      // QFAIL returns only from this lambda, not from the test, so the empty list is checked again
      // below.
      QFAIL("no dialog expected");
    });
    QVERIFY(w.gui->close());
    QVERIFY(none.seen().empty());
  }

  void wheel_scrolls_the_middle_area_from_anywhere() {
    testing::TestHome home;
    for (int i = 0; i < 30; ++i)
      home.services().auth_manager->add_request("10.1.0." + std::to_string(i), "Agent");
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    gui.show();
    // The list is filled directly instead of waiting 4500 ms for its first refresh.
    gui.refresh_admin_list();
    QScrollBar* bar = gui.scroll_area()->verticalScrollBar();
    // The steps below go up to three units. The window is 580 high, so a unit is at most 58 and
    // three are at most 174; a range above 200 keeps the bar from stopping short at its end.
    QTRY_VERIFY(bar->maximum() > 200);
    const int unit = gui.scroll_area()->viewport()->height() / 10;

    auto wheel = [&](QWidget* target, int delta) {
      const QPointF pos(target->width() / 2.0, target->height() / 2.0);
      // Only the angle delta is set, as with an ordinary mouse wheel, where one notch is 120. The
      // pixel delta stays empty.
      QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      // sendEvent delivers at once, so the bar can be read on the next line without waiting.
      QApplication::sendEvent(target, &event);
    };
    QWidget* header = gui.findChild<QWidget*>("header");
    QWidget* footer = gui.findChild<QWidget*>("footer");
    wheel(header, -120);  // towards the user: down one unit
    QCOMPARE(bar->value(), unit);
    wheel(footer, -240);
    // Two notches on top of the first: 1 + 2 = 3 units.
    QCOMPARE(bar->value(), 3 * unit);
    wheel(gui.findChild<QWidget*>("admin_entry"), 120);
    QCOMPARE(bar->value(), 2 * unit);
    // Fine wheels add up to one notch.
    wheel(header, -60);
    // Half a notch moves nothing yet, but it must be remembered, or the next half could not
    // complete the 120.
    QCOMPARE(bar->value(), 2 * unit);
    wheel(header, -60);
    QCOMPARE(bar->value(), 3 * unit);
  }

  // The card as a remote-access source reports it, re-read by its timer.
  void remote_access_card_follows_its_source() {
    // The port is fixed because the address opened by the configure button is compared below, and
    // this test does not wait for the server to start.
    testing::TestHome home(8090);
    auto record = std::make_shared<testing::WindowRecord>();
    GuiHooks hooks = testing::recording_hooks(record);
    RemoteState state;
    // The lambda holds state by reference, so each assignment below is what the next update reads.
    // For that reason state is declared before the window and outlives it.
    hooks.remote_state = [&] { return state; };
    testing::Window w = testing::make_window(home.services(), hooks, record);
    MirrowenGUI& gui = *w.gui;
    auto* copy = gui.findChild<QPushButton*>("copy_url_button");

    gui.update_remote_display();
    QCOMPARE(text_of(&gui, "remote_state_label"), "OFF");
    QCOMPARE(text_of(&gui, "remote_text_label"), "Enabled: No\nURL: Not set");
    QVERIFY(!copy->isEnabled());

    state = {true, ""};  // on, but nothing to publish
    gui.update_remote_display();
    // ON takes both the switch and an address. The four combinations are tried in turn, and only
    // the one with both turns the card on and enables copying.
    QCOMPARE(text_of(&gui, "remote_state_label"), "OFF");
    QCOMPARE(text_of(&gui, "remote_text_label"), "Enabled: Yes\nURL: Not set");

    state = {true, "https://tarn.example.net"};
    gui.update_remote_display();
    QCOMPARE(text_of(&gui, "remote_state_label"), "ON");
    QVERIFY(style_of(&gui, "remote_state_label").contains("#4ADE80"));
    QCOMPARE(text_of(&gui, "remote_text_label"), "https://tarn.example.net");
    QVERIFY(copy->isEnabled());

    DialogDriver copied;
    // click() returns only after the message box is closed, so the answer has to be ready
    // beforehand.
    copied.then_press(QMessageBox::Ok);
    copy->click();
    QCOMPARE(copied.seen().at(0).title, "Copied");
    QCOMPARE(copied.seen().at(0).text, "Public URL copied to clipboard:\nhttps://tarn.example.net");
    QCOMPARE(QGuiApplication::clipboard()->text(), "https://tarn.example.net");
    QVERIFY(record->logged("[SUCCESS] Copied remote URL: https://tarn.example.net"));

    gui.findChild<QPushButton*>("configure_button")->click();
    QCOMPARE(record->opened_urls.back().second, "http://localhost:8090/remote");
    QVERIFY(record->logged("[INFO] Opened remote access configuration"));

    state = {false, "https://tarn.example.net"};
    gui.update_remote_display();
    // The address stays on the card while the switch is off, but copying is disabled again.
    QCOMPARE(text_of(&gui, "remote_text_label"), "Enabled: No\nURL: https://tarn.example.net");
    QVERIFY(!copy->isEnabled());
  }

  // Without a source given, the card re-reads remote_access.json: a file
  // edited by hand shows within one period, and the server publishes it too.
  void remote_access_card_reads_the_file_edited_by_hand() {
    testing::TestHome home(8091);
    auto record = std::make_shared<testing::WindowRecord>();
    GuiHooks hooks = testing::recording_hooks(record);
    hooks.remote_state = nullptr;
    testing::Window w = testing::make_window(home.services(), hooks, record);
    MirrowenGUI& gui = *w.gui;
    auto* copy = gui.findChild<QPushButton*>("copy_url_button");
    // Until its first read at about 1 s the card says "Not configured", so 2 s are enough to see
    // the file's defaults appear.
    QTRY_COMPARE_WITH_TIMEOUT(text_of(&gui, "remote_text_label"), "Enabled: No\nURL: Not set", 2000);
    QVERIFY(!copy->isEnabled());

    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // written out and closed before the wait begins.
    std::ofstream(home.remote_access_file()) << R"({"enabled": true, "public_url": "https://hand.example.org"})";
    QTRY_COMPARE_WITH_TIMEOUT(text_of(&gui, "remote_state_label"), "ON", 3500);  // one 3 s period
    QCOMPARE(text_of(&gui, "remote_text_label"), "https://hand.example.org");
    QVERIFY(copy->isEnabled());
    QVERIFY(home.services().remote_access->published()->is_published());
    QCOMPARE(home.services().remote_access->published()->public_url, "https://hand.example.org");

    // The clipboard is shared with the other tests, so it is given a known different text first;
    // only the click can then put the address there.
    QGuiApplication::clipboard()->setText("something else");
    DialogDriver copied;
    copied.then_press(QMessageBox::Ok);
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), "https://hand.example.org");
    QCOMPARE(copied.seen().at(0).text, "Public URL copied to clipboard:\nhttps://hand.example.org");

    // Switched off by hand again: OFF, and nothing is published any more.
    std::ofstream(home.remote_access_file()) << R"({"enabled": false, "public_url": "https://hand.example.org"})";
    QTRY_COMPARE_WITH_TIMEOUT(text_of(&gui, "remote_state_label"), "OFF", 3500);
    QVERIFY(!copy->isEnabled());
    QVERIFY(!home.services().remote_access->published()->is_published());
  }

  void icon_beside_the_program_or_the_drawn_diamond() {
    // The program directory is a setting of the whole process, so it is kept here and put back at
    // the end for the tests that follow.
    const auto saved = core::program_dir();
    // The reference is drawn at 45, the size of the logo, and compared as an image because QPixmap
    // has no comparison of contents.
    const QImage diamond = draw_diamond_logo(45).toImage();
    {
      core::set_program_dir(TARNWELL_BUILD_DIR);  // the build puts app.ico there
      testing::TestHome home;
      testing::Window w = testing::make_window(home.services());
      QVERIFY(!w.gui->windowIcon().isNull());
      const QPixmap logo = w.gui->findChild<QLabel*>("logo")->pixmap();
      QCOMPARE(logo.size(), QSize(45, 45));
      // The size is the same in both cases, so only the pixels tell the icon file from the drawn
      // diamond.
      QVERIFY(logo.toImage() != diamond);
    }
    {
      testing::TestHome home;
      // The directory is changed before the window is made, since the logo is looked at right
      // after construction.
      core::set_program_dir(home.path());  // no icon there
      testing::Window w = testing::make_window(home.services());
      QCOMPARE(w.gui->findChild<QLabel*>("logo")->pixmap().toImage(), diamond);
    }
    core::set_program_dir(saved);
  }

  void screenshot() {
    const auto saved = core::program_dir();
    core::set_program_dir(TARNWELL_BUILD_DIR);
    testing::TestHome home(8080);
    // Of the two requests, one is given an alias and one is not, so the picture shows both kinds
    // of entry.
    home.services().auth_manager->add_request("192.168.1.50",
        "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36");
    home.services().auth_manager->add_request("192.168.1.51", "Mozilla/5.0 (iPhone)");
    home.services().auth_manager->set_user_alias("192.168.1.51", "Sara's phone");
    // The server is not started here; setting the TLS state by hand is what gives the card a
    // secure address and a fingerprint to show.
    home.services().tls->set_on(
        "4C:9A:BE:CE:32:3C:D2:E6:FE:DA:FC:F5:EA:D4:A8:09:17:60:98:68:50:56:67:90:BD:E1:69:E6:C5:DF:EC:F8");
    testing::Window w = testing::make_window(home.services());
    w.gui->show();
    w.gui->update_connection_info();
    w.gui->refresh_admin_list();
    // A short turn of the event loop lets the layout settle. It ends well before the start timer
    // would fire.
    QTest::qWait(50);
    const QPixmap shot = w.gui->grab();
    // grab() counts device pixels, so this size holds at a scale factor of 1.
    QCOMPARE(shot.size(), QSize(420, 580));
    const QString file = QString(DESKTOP_ARTIFACT_DIR) + "/control_window.png";
    // save() returns false if the folder is missing or cannot be written, which fails the test.
    QVERIFY(shot.save(file, "PNG"));
    // And scrolled down to the requests.
    w.gui->scroll_area()->verticalScrollBar()->setValue(w.gui->scroll_area()->verticalScrollBar()->maximum());
    QVERIFY(w.gui->grab().save(QString(DESKTOP_ARTIFACT_DIR) + "/control_window_requests.png", "PNG"));
    core::set_program_dir(saved);
  }
};

// The macro supplies main() with a QApplication, which widgets need. The .moc file is included
// below because a class with Q_OBJECT defined in a .cpp file has its generated code compiled with
// that file.
QTEST_MAIN(ControlWindowTest)
#include "control_window_test.moc"
