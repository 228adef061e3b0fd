#pragma once
// Shared pieces of the window tests: services over a temporary home folder,
// a window whose outside ties are recorded, and a driver that answers the
// window's real modal dialogs.
#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services.h"
#include "desktop/mirrowen_gui.h"

namespace tarnwell::desktop::testing {

// A home and data folder of its own, with config.json holding `port`
// (0: any free port).
class TestHome {
 public:
  explicit TestHome(int port = 0);
  std::filesystem::path path() const { return dir_.path().toStdString(); }
  std::filesystem::path config_file() const { return path() / "data" / "config.json"; }
  std::filesystem::path remote_access_file() const { return path() / "data" / "remote_access.json"; }
  app::Services& services() { return services_; }

 private:
  QTemporaryDir dir_;
  app::Services services_;
};

// What the window did with the outside world, with times since construction.
struct WindowRecord {
  QElapsedTimer clock;
  std::vector<std::pair<qint64, std::string>> opened_urls;
  std::vector<qint64> stats_calls;
  std::vector<qint64> remote_calls;
  std::vector<std::pair<qint64, QString>> log;  // "LEVEL message"

  bool logged(const QString& line) const;
  std::optional<qint64> log_time(const QString& line) const;
};

// Hooks that record into `record` and never leave the machine: the outgoing
// address is `address` (none: the lookup fails).
GuiHooks recording_hooks(std::shared_ptr<WindowRecord> record,
                         std::optional<std::string> address = std::string("192.168.1.23"));

struct Window {
  std::shared_ptr<WindowRecord> record = std::make_shared<WindowRecord>();
  std::unique_ptr<MirrowenGUI> gui;
};
Window make_window(app::Services& services, GuiHooks hooks);
// The hooks given record into `record`.
Window make_window(app::Services& services, GuiHooks hooks, std::shared_ptr<WindowRecord> record);
Window make_window(app::Services& services, std::optional<std::string> address = std::string("192.168.1.23"));

// Answers modal dialogs in the order they open. Each step sees the dialog,
// records its title and text, and acts on it (presses a button, types).
class DialogDriver : public QObject {
  Q_OBJECT
 public:
  struct Seen {
    QString title;
    QString text;
  };
  using Action = std::function<void(QDialog*)>;

  DialogDriver();
  void then(Action action);
  // Presses a standard button of a message box.
  void then_press(int standard_button);
  // Types into an input dialog and accepts it.
  void then_type(const QString& text);
  void then_cancel();

  const std::vector<Seen>& seen() const { return seen_; }
  bool done() const { return actions_.empty(); }

 private:
  void poll();
  QTimer timer_;
  std::deque<Action> actions_;
  std::vector<Seen> seen_;
  QPointer<QDialog> last_;
};

// Decodes QR codes in a PNG file with zbarimg; empty when nothing was found.
QString decode_qr_png(const QString& png_file);

}  // namespace tarnwell::desktop::testing
