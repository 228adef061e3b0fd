// The administrator list and the access requests panel.
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <fstream>

#include <nlohmann/json.hpp>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "core/config_store.h"
#include "desktop/attention_banner.h"
#include "desktop/elided_label.h"
#include "desktop/mirrowen_gui.h"
#include "desktop/painted_icons.h"
#include "window_fixture.h"

using namespace tarnwell;
using namespace tarnwell::desktop;
using testing::DialogDriver;

namespace {

QPushButton* button(QWidget* w, const std::string& name) {
  return w->findChild<QPushButton*>(QString::fromStdString(name));
}

// Reads the file on disk instead of the configuration in memory, so a test can tell that a change
// was really saved. A file without the key gives an empty array.
nlohmann::json saved_admins(const testing::TestHome& home) {
  std::ifstream in(home.config_file());
  return nlohmann::json::parse(in).value("admin_ips", nlohmann::json::array());
}

// Texts of the name lines of the shown request rows, in order.
QStringList row_names(QWidget* w) {
  // Goes through the direct children in their order. The list also holds objects that are not
  // widgets, such as a layout, for which the cast gives null. Hidden rows are skipped because
  // replaced rows can wait there for their deletion.
  QStringList names;
  QWidget* rows = w->findChild<QWidget*>("request_rows");
  for (QObject* child : rows->children()) {
    auto* row = qobject_cast<QWidget*>(child);
    if (!row || row->isHidden()) continue;
    auto* name = row->findChild<ElidedLabel*>("row_name");
    if (!name) continue;
    auto* address = row->findChild<QLabel*>("row_address");
    // full_text() gives the whole name even where the label has room for only a part. A row
    // without an address label is represented by its name alone.
    names << (address ? name->full_text() + " " + address->text() : name->full_text());
  }
  return names;
}

QString count_line(QWidget* w) { return w->findChild<QLabel*>("count_label")->text(); }

}  // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in "_data" supplies the
// rows for the slot it is named after. The tests declare the home before the window, so the window
// is destroyed first and its services outlive it.
class AdminPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void add_admin_validation_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("added");
    QTest::newRow("private address") << "10.0.0.5" << "Success" << "IP 10.0.0.5 is now an admin!" << true;
    QTest::newRow("no range test") << "999.1.1.1" << "Success" << "IP 999.1.1.1 is now an admin!" << true;
    QTest::newRow("surrounding blanks") << "  10.0.0.6 " << "Success" << "IP 10.0.0.6 is now an admin!" << true;
    QTest::newRow("IPv6") << "fe80::1" << "Error" << "Invalid IP address format" << false;
    QTest::newRow("host name") << "my-pc" << "Error" << "Invalid IP address format" << false;
    QTest::newRow("three groups") << "10.0.5" << "Error" << "Invalid IP address format" << false;
    QTest::newRow("four digits") << "10.0.0.1234" << "Error" << "Invalid IP address format" << false;
    QTest::newRow("trailing dot") << "10.0.0.5." << "Error" << "Invalid IP address format" << false;
    QTest::newRow("empty") << "" << "Error" << "Please enter an IP address" << false;
    QTest::newRow("blanks only") << "   " << "Error" << "Please enter an IP address" << false;
    QTest::newRow("duplicate") << "127.0.0.1" << "Warning" << "This IP is already an admin" << false;
  }
  void add_admin_validation() {
    QFETCH(QString, typed);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, added);
    testing::TestHome home;
    testing::Window w = testing::make_window(home.services());
    auto* entry = w.gui->findChild<QLineEdit*>("admin_entry");
    // The field starts with a common network prefix, and it returns to that text after an address
    // has been added.
    QCOMPARE(entry->text(), "192.168.1.");
    entry->setText(typed);

    // The answer has to be queued before the click, because the modal box keeps click() from
    // returning until it is closed.
    DialogDriver boxes;
    boxes.then_press(QMessageBox::Ok);
    button(w.gui.get(), "add_admin_button")->click();
    QCOMPARE(boxes.seen().size(), std::size_t(1));
    QCOMPARE(boxes.seen()[0].title, title);
    QCOMPARE(boxes.seen()[0].text, message);

    const std::string ip = typed.trimmed().toStdString();
    QCOMPARE(home.services().config->admin_ips()->count(ip) == 1, added || title == "Warning");
    if (added) {
      QCOMPARE(entry->text(), "192.168.1.");
      QVERIFY(w.gui->findChild<QWidget*>(QString::fromStdString("admin_row:" + ip)));
      QVERIFY(saved_admins(home).dump().find("\"" + ip + "\"") != std::string::npos);
      QVERIFY(w.record->logged(QString::fromStdString("[SUCCESS] Added admin IP: " + ip)));
    } else {
      // After a refusal the text stays just as typed, blanks included, so the user can correct it.
      // A fresh home starts with three administrators, so three means that nothing was added.
      QCOMPARE(entry->text(), typed);
      QCOMPARE(home.services().config->admin_ips()->size(), std::size_t(3));
    }
  }

  void local_addresses_cannot_be_removed() {
    testing::TestHome home;
    home.services().config->set_admin_ips({"127.0.0.1", "localhost", "::1", "10.0.0.5", "192.168.1.9"});
    testing::Window w = testing::make_window(home.services());
    for (const char* ip : {"127.0.0.1", "localhost", "::1"}) {
      QVERIFY(w.gui->findChild<QWidget*>(QString("admin_row:") + ip));
      // The row is there but its remove button is not: a local address is listed without a way to
      // take it out.
      QVERIFY(!button(w.gui.get(), std::string("remove_admin:") + ip));
    }
    QVERIFY(button(w.gui.get(), "remove_admin:10.0.0.5"));

    // Asked directly, the window still refuses.
    DialogDriver warning;
    warning.then_press(QMessageBox::Ok);
    w.gui->remove_admin_ip("localhost");
    QCOMPARE(warning.seen().at(0).text, "Cannot remove localhost from admins");
    QCOMPARE(home.services().config->admin_ips()->count("localhost"), std::size_t(1));

    // "No" keeps the address, "Yes" removes and saves.
    DialogDriver no;
    // The question is answered "No" first, so the same button must still be there for the second
    // round.
    no.then_press(QMessageBox::No);
    button(w.gui.get(), "remove_admin:10.0.0.5")->click();
    QCOMPARE(no.seen().at(0).title, "Confirm");
    QCOMPARE(no.seen().at(0).text, "Remove 10.0.0.5 from admins?");
    QCOMPARE(home.services().config->admin_ips()->count("10.0.0.5"), std::size_t(1));

    DialogDriver yes;
    yes.then_press(QMessageBox::Yes);
    button(w.gui.get(), "remove_admin:10.0.0.5")->click();
    QCOMPARE(home.services().config->admin_ips()->count("10.0.0.5"), std::size_t(0));
    // Memory and file are checked separately, since a removal that was not saved would come back
    // at the next start.
    QVERIFY(saved_admins(home).dump().find("10.0.0.5") == std::string::npos);
    QVERIFY(w.record->logged("[INFO] Removed admin IP: 10.0.0.5"));
    // Widgets given to deleteLater() can still be found until their deferred deletion is handled.
    // No event loop runs at this point in the test, so the event is delivered by hand before the
    // row is looked up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old rows go
    QVERIFY(!w.gui->findChild<QWidget*>("admin_row:10.0.0.5"));
  }

  void empty_admin_list_says_so() {
    testing::TestHome home;
    home.services().config->set_admin_ips({});
    testing::Window w = testing::make_window(home.services());
    bool found = false;
    for (QLabel* l : w.gui->findChild<QWidget*>("admin_list")->findChildren<QLabel*>())
      found |= l->text() == "No admin IPs configured";
    QVERIFY(found);
  }

  void tabs_rows_and_counts() {
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    // Neither sixty letters nor an empty user agent names a system or browser, so both devices get
    // the label "Desktop - Unknown" and only the address tells them apart.
    auth.add_request("192.168.1.50", std::string(60, 'A'));
    auth.add_request("192.168.1.51", "");
    auth.approve_ip("192.168.1.60");
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    gui.refresh_admin_list();
    QCOMPARE(count_line(&gui), "2 pending requests");
    // Waiting devices by their label, the address beside it.
    QCOMPARE(row_names(&gui), QStringList({"Desktop - Unknown (192.168.1.50)", "Desktop - Unknown (192.168.1.51)"}));
    QVERIFY(button(&gui, "approve:192.168.1.50") && button(&gui, "reject:192.168.1.50"));

    button(&gui, "tab_approved")->click();
    QCOMPARE(gui.current_admin_tab(), AdminTab::approved);
    // The pink colour marks the selected tab, and the tab left behind has to lose it.
    QVERIFY(button(&gui, "tab_approved")->styleSheet().contains("#F472B6"));
    QVERIFY(!button(&gui, "tab_pending")->styleSheet().contains("#F472B6"));
    QCOMPARE(count_line(&gui), "1 approved devices");  // plural also for one
    QVERIFY(button(&gui, "forget:192.168.1.60"));
    // Both lists use a "forget:" button for the address. Only the symbol differs: a bin for an
    // approved device, an open lock for a blocked one.
    QCOMPARE(button(&gui, "forget:192.168.1.60")->text(), "🗑");

    button(&gui, "tab_blocked")->click();
    QCOMPARE(count_line(&gui), "No blocked devices");
    QVERIFY(row_names(&gui).isEmpty());

    // Rejecting from the pending tab blocks; unblocking forgets.
    button(&gui, "tab_pending")->click();
    button(&gui, "reject:192.168.1.50")->click();
    QVERIFY(auth.is_blacklisted("192.168.1.50"));
    QVERIFY(w.record->logged("[ERROR] Rejected IP: 192.168.1.50"));
    QCOMPARE(count_line(&gui), "1 pending requests");
    button(&gui, "tab_blocked")->click();
    QCOMPARE(button(&gui, "forget:192.168.1.50")->text(), "🔓");
    button(&gui, "forget:192.168.1.50")->click();
    QVERIFY(!auth.is_blacklisted("192.168.1.50"));
    QVERIFY(w.record->logged("[INFO] Removed IP: 192.168.1.50 from lists"));
    QCOMPARE(count_line(&gui), "No blocked devices");
  }

  void dot_blinks_for_new_requests_elsewhere() {
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    auto* dot = gui.findChild<DotWidget*>("notification_dot");
    QCOMPARE(dot->color(), QColor("#111111"));

    button(&gui, "tab_approved")->click();
    // This tick is taken with nothing pending, so the request that follows is a rise in the count.
    // The pending tab must not be the open one, as opening it ends the notification.
    gui.auto_refresh_admin();
    QVERIFY(!gui.has_notification());
    auth.add_request("192.168.1.70", "Phone");
    gui.auto_refresh_admin();
    QVERIFY(gui.has_notification());
    // It blinks: pink and card colour in turn, every 500 ms.
    QCOMPARE(dot->color(), QColor("#F472B6"));
    // The limit of 2000 ms is four times the blink interval, which leaves room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(dot->color(), QColor("#111111"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(dot->color(), QColor("#F472B6"), 2000);
    // A second start while blinking changes nothing.
    gui.show_notification(true);
    QVERIFY(gui.has_notification());

    // Opening "Pending" stops it.
    button(&gui, "tab_pending")->click();
    QVERIFY(!gui.has_notification());
    QCOMPARE(dot->color(), QColor("#111111"));
    // Waits longer than one interval of 500 ms, so a timer that was still running would have
    // changed the colour by now.
    QTest::qWait(700);
    QCOMPARE(dot->color(), QColor("#111111"));

    // Approving from the panel stops it too.
    button(&gui, "tab_blocked")->click();
    auth.add_request("192.168.1.71", "Tablet");
    gui.auto_refresh_admin();
    QVERIFY(gui.has_notification());
    gui.approve_ip("192.168.1.71");
    QVERIFY(!gui.has_notification());
    QVERIFY(auth.is_authorized("192.168.1.71"));
    QVERIFY(w.record->logged("[SUCCESS] Approved IP: 192.168.1.71"));

    // No pending request left at a tick: stopped.
    button(&gui, "tab_approved")->click();
    auth.add_request("192.168.1.72", "Laptop");
    auth.add_request("192.168.1.73", "Laptop");  // more than the last count taken
    gui.auto_refresh_admin();
    QVERIFY(gui.has_notification());
    // The approvals go straight to the manager, not through the window, so the window learns of
    // them at the next tick.
    for (const char* ip : {"192.168.1.70", "192.168.1.72", "192.168.1.73"}) auth.approve_ip(ip);
    gui.auto_refresh_admin();
    QVERIFY(!gui.has_notification());
  }

  void rename_cuts_to_13_characters() {
    testing::TestHome home;
    auto& auth = *home.services().auth_manager;
    auth.add_request("192.168.1.80", "Phone");
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    gui.refresh_admin_list();

    // One click opens two dialogs in turn, and the answers are used in the order they were queued:
    // first the text, then the button of the notice.
    DialogDriver dialogs;
    // The blanks are removed before the cut. The 24 typed characters become 20 letters, and the
    // first 13 are kept, A to M.
    dialogs.then_type("  ABCDEFGHIJKLMNOPQRST  ");
    dialogs.then_press(QMessageBox::Ok);
    button(&gui, "rename:192.168.1.80")->click();
    QVERIFY(dialogs.done());
    QCOMPARE(dialogs.seen().at(0).title, "Rename User");
    QCOMPARE(dialogs.seen().at(0).text,
             "Enter a display name for 192.168.1.80 (max 13 chars):\n(leave empty to reset)");
    QCOMPARE(dialogs.seen().at(1).title, "Rename User");
    QCOMPARE(dialogs.seen().at(1).text, "Name was trimmed to 13 characters.");
    QCOMPARE(auth.get_user_alias("192.168.1.80"), std::string("ABCDEFGHIJKLM"));
    QVERIFY(w.record->logged("[INFO] User renamed: 192.168.1.80 -> ABCDEFGHIJKLM"));
    QCOMPARE(row_names(&gui), QStringList({"ABCDEFGHIJKLM (192.168.1.80)"}));

    // Characters, not bytes: 13 non-ASCII letters fit without a cut.
    DialogDriver persian;
    // The name has 4 + 1 + 4 + 1 + 3 = 13 characters, counting two zero-width non-joiners, but
    // takes 28 bytes in UTF-8. A cut by bytes would shorten it and open a second dialog, so
    // exactly one dialog must be seen.
    persian.then_type(QString::fromUtf8("گوشی‌سارا‌جان"));
    button(&gui, "rename:192.168.1.80")->click();
    QCOMPARE(persian.seen().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(auth.get_user_alias("192.168.1.80")), QString::fromUtf8("گوشی‌سارا‌جان"));

    // The dialog offers the current name; cancel changes nothing; empty resets.
    DialogDriver cancel;
    // This runs while the click below is still waiting for the dialog, so the offered text can be
    // read before the dialog is rejected.
    cancel.then([](QDialog* d) {
      QCOMPARE(qobject_cast<QInputDialog*>(d)->textValue(), QString::fromUtf8("گوشی‌سارا‌جان"));
      d->reject();
    });
    button(&gui, "rename:192.168.1.80")->click();
    QCOMPARE(QString::fromStdString(auth.get_user_alias("192.168.1.80")), QString::fromUtf8("گوشی‌سارا‌جان"));

    DialogDriver reset;
    // Blanks alone are trimmed to nothing, which removes the alias. The log line then shows the
    // address in place of the new name.
    reset.then_type("   ");
    button(&gui, "rename:192.168.1.80")->click();
    QCOMPARE(auth.get_user_alias("192.168.1.80"), std::string());
    QVERIFY(w.record->logged("[INFO] User renamed: 192.168.1.80 -> 192.168.1.80"));
    QCOMPARE(row_names(&gui), QStringList({"Desktop - Unknown (192.168.1.80)"}));

    // A long alias from the access list is shown cut to 13.
    auth.set_user_alias("192.168.1.80", "Twenty characters!!!");
    gui.refresh_admin_list();
    QCOMPARE(row_names(&gui), QStringList({"Twenty charac (192.168.1.80)"}));
  }

  void periodic_rebuild_keeps_the_scroll_position() {
    testing::TestHome home;
    for (int i = 0; i < 40; ++i)
      home.services().auth_manager->add_request("10.2.0." + std::to_string(i), "Agent " + std::to_string(i));
    testing::Window w = testing::make_window(home.services());
    MirrowenGUI& gui = *w.gui;
    gui.show();
    gui.auto_refresh_admin();
    QScrollBar* bar = gui.scroll_area()->verticalScrollBar();
    // A scroll bar limits its value to its maximum. The list must be laid out before 900 is set,
    // or a smaller value would be kept.
    QTRY_VERIFY(bar->maximum() > 1000);
    // The server's start and the remote card's first update (both about 1 s
    // after the window) change the content above the list; on a busy machine
    // they land inside the loop below unless they have happened first.
    QTRY_VERIFY(!w.record->remote_calls.empty());
    QTRY_VERIFY_WITH_TIMEOUT(gui.server_running(), 10000);
    QTest::qWait(600);  // one tick of the figures
    bar->setValue(900);
    for (int i = 0; i < 3; ++i) {
      gui.auto_refresh_admin();
      // The position is compared twice: straight after the rebuild, and again once the queued
      // events, which may include layout work, have been handled.
      QCOMPARE(bar->value(), 900);
      QApplication::processEvents();
      QCOMPARE(bar->value(), 900);
    }
    // There are still 40 names after several rebuilds, so no row was added twice or left showing
    // from an earlier build.
    QCOMPARE(row_names(&gui).size(), 40);
  }

  void stale_requests_leave_the_pending_tab() {
    testing::TestHome home;
    // The manager's clock reads this variable by reference, so the test can move time forward
    // without waiting. It is declared before the services and therefore outlives the manager that
    // reads it.
    double now = 5000;
    app::Services services;
    services.auth_manager =
        std::make_unique<access::AuthManager>(home.path() / "data" / "auth_clocked.json", [&] { return now; });
    // Only the manager is replaced. The other two services are moved out of the home, so from here
    // on they have to be reached through the local object.
    services.session_tracker = std::move(home.services().session_tracker);
    services.config = std::move(home.services().config);
    testing::Window w = testing::make_window(services);
    services.auth_manager->add_request("192.168.1.90", "Old phone");
    w.gui->auto_refresh_admin();
    QCOMPARE(row_names(w.gui.get()), QStringList({"Desktop - Unknown (192.168.1.90)"}));
    QTRY_VERIFY(!w.gui->banner()->isHidden());
    // The clock goes from 5000 to 5601 seconds, which is enough for the request to count as stale.
    // No one approved or rejected it.
    now += 601;
    w.gui->auto_refresh_admin();
    QCOMPARE(count_line(w.gui.get()), "No pending requests");
    QVERIFY(w.gui->banner()->isHidden());  // the banner follows
  }
};

QTEST_MAIN(AdminPanelTest)
#include "admin_panel_test.moc"
