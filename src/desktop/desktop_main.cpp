#include "desktop/desktop_main.h"

#include <QApplication>
#include <QMessageBox>

#include "app/stop_signals.h"
#include "core/qr_code.h"
#include "desktop/mirrowen_gui.h"
#include "desktop/palette.h"

namespace tarnwell::desktop {

int run_desktop(tarnwell::app::Services& services, char* program, bool browser_on_start) {
  static int qt_argc = 1;  // QApplication keeps references to both
  static char* qt_argv[] = {program, nullptr};
  qt_argv[0] = program;
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName("TarnWell");

  if (!core::qr_available()) {
    QMessageBox::critical(nullptr, "Missing Dependency",
                          "The QR code component (libqrencode) is missing or cannot be used.\n"
                          "Install it once (on Debian: apt install libqrencode4) and start "
                          "TarnWell again.");
    return 1;
  }

  QApplication::setFont(inter(10));
  GuiHooks hooks;
  hooks.browser_on_start = browser_on_start;
  MirrowenGUI window(services, std::move(hooks));
  window.show();
  // SIGINT, SIGTERM and SIGHUP stop the server and end the program, as a confirmed
  // close does; the watcher ends before the window.
  app::StopSignalWatcher stop_signals([&window] {
    QMetaObject::invokeMethod(
        &window,
        [&window] {
          if (window.server_running()) window.stop_server(true);
          QApplication::quit();
        },
        Qt::QueuedConnection);
  });
  return app.exec();
}

}  // namespace tarnwell::desktop
