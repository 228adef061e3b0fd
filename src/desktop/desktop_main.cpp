#include "desktop/desktop_main.h"

#include <QApplication>
#include <QMessageBox>

#include "core/qr_code.h"
#include "desktop/mirrowen_gui.h"
#include "desktop/palette.h"

namespace tarnwell::desktop {

int run_desktop(tarnwell::app::Services& services, int argc, char** argv) {
  static int qt_argc;  // QApplication keeps a reference to it
  qt_argc = argc;
  QApplication app(qt_argc, argv);
  QApplication::setApplicationName("TarnWell");

  if (!core::qr_available()) {
    QMessageBox::critical(nullptr, "Missing Dependency",
                          "The QR code component (libqrencode) is missing or cannot be used.\n"
                          "Install it once (on Debian: apt install libqrencode4) and start "
                          "TarnWell again.");
    return 1;
  }

  QApplication::setFont(inter(10));
  MirrowenGUI window(services);
  window.show();
  return app.exec();
}

}  // namespace tarnwell::desktop
