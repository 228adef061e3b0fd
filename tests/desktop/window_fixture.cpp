/*
 * Gives the window tests a home of their own, windows whose outside effects are recorded, and
 * scripted answers to modal dialogs. TestHome prepares the directory and the services, which
 * make_window passes to a MirrowenGUI together with hooks. Hooks and log lines write into a shared
 * WindowRecord, timed by a clock that make_window starts. DialogDriver must be given its actions
 * before the code that opens a dialog blocks, since it answers from a timer.
 */
#include "window_fixture.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <fstream>

#include "access/auth_manager.h"
#include "access/session_tracker.h"
#include "chat/chat_store.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "remote/remote_access.h"
#include "store/upload_manager.h"

namespace tarnwell::desktop::testing {

TestHome::TestHome(int port) {
  // The environment is set before any service is built, because core::upload_dir(), temp_dir() and
  // chat_media_dir() take no path from here. It applies to the whole process, not just to this
  // object.
  const std::filesystem::path home = path();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("APPDATA", (home / "appdata").c_str(), 1);
  std::filesystem::create_directories(home / "data");
  // The temporary stream closes at the end of the statement, so the port is on disk before
  // ConfigStore is given the file.
  std::ofstream(config_file()) << "{\n  \"port\": " << port << "\n}\n";
  services_.auth_manager = std::make_unique<access::AuthManager>(home / "data" / "auth.json");
  services_.session_tracker =
      std::make_unique<access::SessionTracker>(home / "data" / "client_permissions.json");
  services_.config = std::make_unique<core::ConfigStore>(config_file());
  services_.remote_access = std::make_unique<remote::RemoteAccess>(remote_access_file());
  // The stores the server's endpoints act on, so the window's server is whole.
  services_.upload_manager = std::make_unique<store::UploadManager>(core::upload_dir(), core::temp_dir());
  services_.chat_store = std::make_unique<chat::ChatStore>(home / "data" / "chat_messages.json",
                                                           home / "data" / "chat_aliases.json", core::chat_media_dir());
}

bool WindowRecord::logged(const QString& line) const { return log_time(line).has_value(); }

// Returns the time of the first match. The line must be complete, in the "[level] message" form
// that make_window stores.
std::optional<qint64> WindowRecord::log_time(const QString& line) const {
  for (const auto& [t, l] : log)
    if (l == line) return t;
  return std::nullopt;
}

GuiHooks recording_hooks(std::shared_ptr<WindowRecord> record, std::optional<std::string> address) {
  GuiHooks hooks;
  // Reports success without opening anything. The lambdas hold the record by shared pointer, so it
  // lives as long as the hooks do.
  hooks.open_url = [record](const std::string& url, std::string&) {
    record->opened_urls.emplace_back(record->clock.elapsed(), url);
    return true;
  };
  hooks.outgoing_address = [address](std::string& error) {
    if (!address) error = "network is unreachable";
    return address;
  };
  hooks.folder_stats = [record] {
    record->stats_calls.push_back(record->clock.elapsed());
    return FolderStats{};
  };
  // No notification reaches the desktop of whoever runs the tests.
  hooks.desktop_notifications = false;
  hooks.remote_state = [record] {
    record->remote_calls.push_back(record->clock.elapsed());
    return RemoteState{};
  };
  return hooks;
}

// The new record receives the window's log only; hooks passed in keep writing wherever they were
// set up to write.
Window make_window(app::Services& services, GuiHooks hooks) {
  return make_window(services, std::move(hooks), std::make_shared<WindowRecord>());
}

Window make_window(app::Services& services, std::optional<std::string> address) {
  // One record goes to both the hooks and the window, so calls and log lines share a time scale.
  auto record = std::make_shared<WindowRecord>();
  return make_window(services, recording_hooks(record, std::move(address)), record);
}

Window make_window(app::Services& services, GuiHooks hooks, std::shared_ptr<WindowRecord> record) {
  Window w;
  w.record = record;
  // Started before the window is constructed, so hook calls made during construction already get
  // valid times. The log is connected afterwards and misses messages emitted by the constructor.
  record->clock.start();
  w.gui = std::make_unique<MirrowenGUI>(services, std::move(hooks));
  QObject::connect(w.gui.get(), &MirrowenGUI::logged, [record](const QString& level, const QString& msg) {
    record->log.emplace_back(record->clock.elapsed(), "[" + level + "] " + msg);
  });
  return w;
}

// The timer stays idle until then() queues an action.
DialogDriver::DialogDriver() {
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &DialogDriver::poll);
}

void DialogDriver::then(Action action) {
  actions_.push_back(std::move(action));
  timer_.start();
}

void DialogDriver::then_press(int standard_button) {
  then([standard_button](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    QVERIFY2(box, "expected a message box");
    QAbstractButton* button = box->button(static_cast<QMessageBox::StandardButton>(standard_button));
    QVERIFY2(button, "the message box lacks the button");
    button->click();
  });
}

void DialogDriver::then_type(const QString& text) {
  // The text is copied into the action, which runs later from poll().
  then([text](QDialog* dialog) {
    auto* input = qobject_cast<QInputDialog*>(dialog);
    QVERIFY2(input, "expected an input dialog");
    input->setTextValue(text);
    input->accept();
  });
}

void DialogDriver::then_cancel() {
  then([](QDialog* dialog) { dialog->reject(); });
}

// Runs inside the event loop of an open modal dialog and gives each new dialog one action from the
// front of the queue.
void DialogDriver::poll() {
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  // A dialog already answered may stay active for some ticks; comparing with last_ keeps it from
  // using up the next action.
  if (!dialog || dialog == last_.data() || !dialog->isVisible()) return;
  if (actions_.empty()) {
    timer_.stop();
    return;
  }
  last_ = dialog;
  // Title and text are noted before the action runs, as the action may close the dialog.
  Seen seen{dialog->windowTitle(), {}};
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) seen.text = box->text();
  else if (auto* input = qobject_cast<QInputDialog*>(dialog)) seen.text = input->labelText();
  seen_.push_back(seen);
  // Taken off the queue before it runs, so an action may itself call then(); the check afterwards
  // sees the addition and leaves the timer running.
  Action action = std::move(actions_.front());
  actions_.pop_front();
  action(dialog);
  if (actions_.empty()) timer_.stop();
}

// With --raw zbarimg prints just the decoded content, and trimmed() removes the line end. If the
// program cannot start or takes over 20 seconds the result is empty, which makes a caller's
// comparison with an address fail.
QString decode_qr_png(const QString& png_file) {
  QProcess zbar;
  zbar.start(ZBARIMG_PROGRAM, {"--raw", "-q", png_file});
  if (!zbar.waitForFinished(20000)) return {};
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

}  // namespace tarnwell::desktop::testing
