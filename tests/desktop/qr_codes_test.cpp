// QR codes: the window's image and the terminal drawing decode back to the
// address, the secure one when config.json asks for it and HTTPS is on;
// failures show their stand-in texts.
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/display_detect.h"
#include "app/terminal_qr.h"
#include "core/config_store.h"
#include "core/outgoing_address.h"
#include "core/qr_code.h"
#include "desktop/admin_input.h"
#include "desktop/mirrowen_gui.h"
#include "http/tls_status.h"
#include "window_fixture.h"

using namespace tarnwell;
using namespace tarnwell::desktop;

namespace {

// The colours of the eight basic ANSI codes as GNOME Terminal's default
// palette shows them: black is not pure black, white is a light grey.
QColor ansi_colour(int code) {
  static const QColor palette[8] = {QColor(0x2e, 0x34, 0x36), QColor(0xcc, 0x00, 0x00), QColor(0x4e, 0x9a, 0x06),
                                    QColor(0xc4, 0xa0, 0x00), QColor(0x34, 0x65, 0xa4), QColor(0x75, 0x50, 0x7b),
                                    QColor(0x06, 0x98, 0x9a), QColor(0xd3, 0xd7, 0xcf)};
  return palette[code % 8];
}

// Paints terminal output the way a terminal shows it: each character cell two
// modules high, the colours as the escape codes set them, and the terminal's
// own `foreground` and `background` for cells without explicit colours and
// for a margin around the drawing.
QImage paint_terminal_output(const std::string& output, QColor foreground, QColor background) {
  struct Cell {
    QChar c;
    QColor fg, bg;
  };
  std::vector<std::vector<Cell>> rows(1);
  QColor fg = foreground, bg = background;
  const QString text = QString::fromStdString(output);
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QChar(0x1b) && i + 1 < text.size() && text[i + 1] == '[') {
      const int end = text.indexOf('m', i + 2);
      if (end < 0) break;
      const QStringList codes = text.mid(i + 2, end - i - 2).split(';');
      for (const QString& part : codes) {
        const int code = part.isEmpty() ? 0 : part.toInt();
        if (code == 0) fg = foreground, bg = background;
        else if (code >= 30 && code <= 37) fg = ansi_colour(code - 30);
        else if (code == 39) fg = foreground;
        else if (code >= 40 && code <= 47) bg = ansi_colour(code - 40);
        else if (code == 49) bg = background;
      }
      i = end;
    } else if (c == '\n') {
      rows.emplace_back();
    } else {
      rows.back().push_back({c, fg, bg});
    }
  }
  int cols = 0;
  for (const auto& row : rows) cols = std::max(cols, int(row.size()));
  const int px = 4;
  const int margin = 6;
  QImage image((cols + 2 * margin) * px, (int(rows.size()) * 2 + 2 * margin) * px, QImage::Format_RGB32);
  image.fill(background);
  for (int r = 0; r < int(rows.size()); ++r) {
    for (int col = 0; col < int(rows[r].size()); ++col) {
      const Cell& cell = rows[r][col];
      const bool top = cell.c == QChar(0x2588) || cell.c == QChar(0x2580);
      const bool bottom = cell.c == QChar(0x2588) || cell.c == QChar(0x2584);
      for (int half = 0; half < 2; ++half) {
        const QColor colour = (half == 0 ? top : bottom) ? cell.fg : cell.bg;
        for (int y = 0; y < px; ++y)
          for (int x = 0; x < px; ++x)
            image.setPixelColor((col + margin) * px + x, ((r * 2 + half) + margin) * px + y, colour);
      }
    }
  }
  return image;
}

}  // namespace

class QrCodesTest : public QObject {
  Q_OBJECT

 private:
  // Holds the PNG files handed to zbarimg and is deleted with the test object. Table rows that use
  // the same file name overwrite each other's picture, which works because each row decodes its
  // own right after saving.
  QTemporaryDir scratch_;

  // Goes through a file because the decoder is a separate program. A failed save returns a text
  // that equals none of the expected addresses, so the comparison fails and shows the cause.
  QString decode(const QImage& image, const char* name) {
    const QString file = scratch_.filePath(name);
    if (!image.save(file, "PNG")) return "(not saved)";
    return testing::decode_qr_png(file);
  }

 private slots:
  // Qt Test runs this before the other slots and skips them if it fails, so a missing decoder is
  // reported once instead of as a wrong address in each decoding test.
  void initTestCase() {
    QVERIFY2(QFileInfo(ZBARIMG_PROGRAM).isExecutable(), "zbarimg (zbar-tools) is needed");
    QVERIFY(core::qr_available());
  }

  void window_qr_decodes_to_the_address() {
    testing::TestHome home(8123);
    testing::Window w = testing::make_window(home.services(), std::string("192.168.1.23"));
    w.gui->update_connection_info();
    auto* address = w.gui->findChild<QLabel*>("address_label");
    auto* qr = w.gui->findChild<QLabel*>("qr_label");
    QCOMPARE(address->text(), "http://192.168.1.23:8123");
    QVERIFY(qr->text().isEmpty());
    const QPixmap pixmap = qr->pixmap();
    QCOMPARE(pixmap.size(), QSize(100, 100));
    QCOMPARE(qr->size(), QSize(100, 100));
    QCOMPARE(decode(pixmap.toImage(), "window.png"), "http://192.168.1.23:8123");
  }

  void window_shows_the_secure_address_data() {
    QTest::addColumn<bool>("https_on");
    QTest::addColumn<QString>("qr_secure");  // the key's JSON value; empty: absent
    QTest::newRow("HTTPS off") << false << "";
    QTest::newRow("HTTPS off, qr_secure") << false << "true";
    QTest::newRow("HTTPS on") << true << "";
    QTest::newRow("HTTPS on, qr_secure false") << true << "false";
    QTest::newRow("HTTPS on, qr_secure as text") << true << "\"true\"";
    QTest::newRow("HTTPS on, qr_secure") << true << "true";
  }
  void window_shows_the_secure_address() {
    QFETCH(bool, https_on);
    QFETCH(QString, qr_secure);
    testing::TestHome home(8126);
    if (!qr_secure.isEmpty())
      std::ofstream(home.config_file()) << "{\"port\": 8126, \"qr_secure\": " << qr_secure.toStdString() << "}";
    const std::string fingerprint =
        "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F";
    if (https_on) home.services().tls->set_on(fingerprint);
    testing::Window w = testing::make_window(home.services(), std::string("192.168.1.23"));
    w.gui->update_connection_info();
    QCOMPARE(w.gui->findChild<QLabel*>("address_label")->text(), "http://192.168.1.23:8126");
    // The secure address has a code of its own, so the main one stays plain.
    QCOMPARE(decode(w.gui->findChild<QLabel*>("qr_label")->pixmap().toImage(), "window_secure.png"),
             "http://192.168.1.23:8126");
    QCOMPARE(w.gui->findChild<QFrame*>("secure_box")->isHidden(), !https_on);
    if (!https_on) return;
    QCOMPARE(w.gui->findChild<QLabel*>("secure_address_label")->text(), "https://192.168.1.23:8126");
    // The secure address has its own code, whichever the main one carries.
    QCOMPARE(decode(w.gui->findChild<QLabel*>("secure_qr_label")->pixmap().toImage(), "window_secure_own.png"),
             "https://192.168.1.23:8126");
    QVERIFY(w.gui->findChild<QLabel*>("secure_warning_label")->text().contains("not private"));
    QCOMPARE(w.gui->findChild<QLabel*>("fingerprint_label")->text(),
             "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:\n10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F");
  }

  void matrix_has_error_correction_l_and_quiet_zone() {
    // 30 bytes fit version 2 (25 modules) only at level L; level M would need version 3.
    const core::QrMatrix m = core::make_qr_matrix("http://192.168.100.200:65535/x");
    // A QR code has 17 + 4 * version modules per side, so version 2 gives 25.
    QCOMPARE(m.size, 25);
    const core::GrayRaster r = core::render_qr_raster(m);
    QCOMPARE(r.width, (25 + 2 * core::QR_QUIET_ZONE) * core::QR_MODULE_PIXELS);
    // The quiet zone is white, the finder pattern's corner black.
    QCOMPARE(int(r.pixels[0]), 255);
    // First pixel of the top left module inside the quiet zone. The same offset counts down and
    // across, hence corner rows of r.width pixels plus corner. The cast makes the product a
    // std::size_t.
    const int corner = core::QR_QUIET_ZONE * core::QR_MODULE_PIXELS;
    QCOMPARE(int(r.pixels[std::size_t(corner) * r.width + corner]), 0);
  }

  void no_address_shows_localhost_and_qr_code_text() {
    testing::TestHome home(8124);
    // With no address the hook reports a failed lookup. The address label then falls back to
    // localhost, while the QR label keeps its text, as a code naming localhost would lead a phone
    // to itself.
    testing::Window w = testing::make_window(home.services(), std::nullopt);
    w.gui->update_connection_info();
    QCOMPARE(w.gui->findChild<QLabel*>("address_label")->text(), "http://localhost:8124");
    auto* qr = w.gui->findChild<QLabel*>("qr_label");
    QCOMPARE(qr->text(), "QR\nCode");
    QVERIFY(qr->pixmap().isNull());
    // With HTTPS on, the secure address names localhost too; the fingerprint still shows.
    home.services().tls->set_on("AB:CD");
    // HTTPS was switched on after the window was built, so the labels have to be refreshed before
    // they are read.
    w.gui->update_connection_info();
    QCOMPARE(w.gui->findChild<QLabel*>("secure_address_label")->text(), "https://localhost:8124");
    QCOMPARE(w.gui->findChild<QLabel*>("fingerprint_label")->text(), "AB:CD");
  }

  void drawing_failure_shows_qr_error() {
    testing::TestHome home(8125);
    // Far more than a QR code can hold.
    testing::Window w = testing::make_window(home.services(), std::string(8000, '7'));
    w.gui->update_connection_info();
    auto* qr = w.gui->findChild<QLabel*>("qr_label");
    QCOMPARE(qr->text(), "QR\nError");
    QVERIFY(qr->pixmap().isNull());
    // Calls the encoder directly to pin down the exception type. The window got the same kind of
    // oversized input above and had to turn the failure into label text rather than let it escape.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, core::make_qr_matrix(std::string(8000, '7')));
  }

  void terminal_drawing_decodes_on_light_and_dark_terminals_data() {
    QTest::addColumn<bool>("colours");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background");
    const QColor light_text(0xd3, 0xd7, 0xcf), dark_paper(0x1e, 0x1e, 0x1e);
    const QColor dark_text(0x17, 0x14, 0x21), white_paper(0xff, 0xff, 0xff);
    QTest::newRow("dark terminal") << true << light_text << dark_paper;
    QTest::newRow("light terminal") << true << dark_text << white_paper;
    // Without escape codes, as for the journal: drawn for a dark terminal.
    QTest::newRow("no colours, dark terminal") << false << light_text << dark_paper;
  }
  void terminal_drawing_decodes_on_light_and_dark_terminals() {
    QFETCH(bool, colours);
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    const std::string url = "https://10.20.30.40:8080";
    const std::string drawing = app::render_terminal_qr(url, colours);
    // Only blocks, blanks, colour codes and line ends; with colours every line
    // sets them before its first cell and resets them after its last.
    const std::string set = colours ? "\x1b[30;47m" : "", reset = colours ? "\x1b[0m" : "";
    std::istringstream in(drawing);
    for (std::string line; std::getline(in, line);) {
      QVERIFY2(line.starts_with(set) && line.ends_with(reset), line.c_str());
      const QString cells = QString::fromStdString(line.substr(set.size(), line.size() - set.size() - reset.size()));
      for (QChar c : cells)
        QVERIFY(c == ' ' || c == QChar(0x2588) || c == QChar(0x2580) || c == QChar(0x2584));
    }
    const QImage image = paint_terminal_output(drawing, foreground, background);
    const QString name = QString("terminal_%1_%2.png").arg(colours).arg(background.lightness() > 128 ? "light" : "dark");
    QCOMPARE(decode(image, name.toUtf8().constData()), QString::fromStdString(url));
  }

  // This one asks the real machine, so the result depends on its network. Both outcomes pass, as
  // long as a missing address comes with an error text.
  void outgoing_address_is_an_address_or_an_error() {
    std::string error;
    const auto address = core::outgoing_ipv4_address(&error);
    if (address) QVERIFY2(is_dotted_quad(*address), address->c_str());
    else QVERIFY(!error.empty());
  }

  void display_detection_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("available");
    QTest::newRow("nothing") << "" << "" << "" << false;
    QTest::newRow("X11") << ":0" << "" << "" << true;
    QTest::newRow("Wayland") << "" << "wayland-0" << "" << true;
    QTest::newRow("chosen platform") << "" << "" << "offscreen" << true;
  }
  void display_detection() {
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, platform);
    QFETCH(bool, available);
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    // An empty table value removes the variable instead of setting it to an empty string.
    auto set = [](const char* name, const QString& value) {
      if (value.isEmpty()) qunsetenv(name);
      else qputenv(name, value.toUtf8());
    };
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
    set("QT_QPA_PLATFORM", platform);
    // The result is kept and compared only after the platform variable is put back, because a
    // failing QCOMPARE returns at once and would skip that step.
    const bool result = app::display_available();
    qputenv("QT_QPA_PLATFORM", saved);
    QCOMPARE(result, available);
  }
};

// The Q_OBJECT class is defined in a .cpp file, so its generated moc code is included below, after
// the class definition.
QTEST_MAIN(QrCodesTest)
#include "qr_codes_test.moc"
