// QR codes: the window's image and the terminal drawing decode back to the
// address, the secure one when config.json asks for it and HTTPS is on;
// failures show their stand-in texts.
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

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

// Paints a terminal drawing the way a terminal shows it: each character cell
// two modules high, drawn blocks in `ink`, blanks in `paper`, and some of the
// terminal's own background around it.
QImage paint_terminal_drawing(const std::string& drawing, QColor ink, QColor paper) {
  // Splits the drawing into rows as QString, so that indexing gives one QChar per cell. In the
  // UTF-8 std::string each block character takes three bytes, and byte positions would not match
  // columns.
  std::vector<QString> lines;
  std::istringstream in(drawing);
  for (std::string line; std::getline(in, line);) lines.push_back(QString::fromStdString(line));
  // The first row sets the width for the whole image, so the rows are expected to be equally long.
  // An empty drawing gives zero columns and an image of background only.
  const int cols = lines.empty() ? 0 : lines[0].size();
  const int px = 4;
  const int border = 6;
  // A cell is one module wide but two high, so only the row count is doubled. With px 4 and border
  // 6, a drawing of 29 columns and 15 rows becomes (29 + 12) * 4 = 164 pixels wide and (30 + 12) *
  // 4 = 168 high.
  QImage image((cols + 2 * border) * px, (int(lines.size()) * 2 + 2 * border) * px, QImage::Format_RGB32);
  image.fill(paper);
  for (int row = 0; row < int(lines.size()); ++row) {
    for (int col = 0; col < lines[row].size(); ++col) {
      const QChar c = lines[row][col];
      // 0x2588 is the full block, 0x2580 the upper half and 0x2584 the lower half. Any other
      // character leaves both halves as paper.
      const bool top = c == QChar(0x2588) || c == QChar(0x2580);
      const bool bottom = c == QChar(0x2588) || c == QChar(0x2584);
      for (int half = 0; half < 2; ++half) {
        if (!(half == 0 ? top : bottom)) continue;
        // Fills one module as a px by px square. The lower half of row 3 is module row 3 * 2 + 1 =
        // 7, moved to 13 by the border, so it covers pixel rows 52 to 55.
        for (int y = 0; y < px; ++y)
          for (int x = 0; x < px; ++x)
            image.setPixelColor((col + border) * px + x, ((row * 2 + half) + border) * px + y, ink);
      }
    }
  }
  return image;
}

}  // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the table
// for its namesake. The window tests replace the network lookup with a fixed address, then compare
// what the labels hold with what zbarimg reads from the picture.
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
    QTest::addColumn<bool>("qr_is_secure");
    QTest::newRow("HTTPS off") << false << "" << false;
    QTest::newRow("HTTPS off, qr_secure") << false << "true" << false;
    QTest::newRow("HTTPS on") << true << "" << false;
    QTest::newRow("HTTPS on, qr_secure false") << true << "false" << false;
    // The value in the file is the JSON string "true", not the boolean, and it must not switch the
    // code to the secure address.
    QTest::newRow("HTTPS on, qr_secure as text") << true << "\"true\"" << false;
    QTest::newRow("HTTPS on, qr_secure") << true << "true" << true;
  }
  void window_shows_the_secure_address() {
    QFETCH(bool, https_on);
    QFETCH(QString, qr_secure);
    QFETCH(bool, qr_is_secure);
    testing::TestHome home(8126);
    // Replaces the whole file, which is why the port is written again. TestHome has already
    // constructed its ConfigStore by now, so the rows with a value rely on the key being read from
    // disk after that. The temporary stream closes at the end of the statement, before the window
    // is made.
    if (!qr_secure.isEmpty())
      std::ofstream(home.config_file()) << "{\"port\": 8126, \"qr_secure\": " << qr_secure.toStdString() << "}";
    const std::string fingerprint =
        "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F";
    if (https_on) home.services().tls->set_on(fingerprint);
    testing::Window w = testing::make_window(home.services(), std::string("192.168.1.23"));
    w.gui->update_connection_info();
    QCOMPARE(w.gui->findChild<QLabel*>("address_label")->text(), "http://192.168.1.23:8126");
    QCOMPARE(decode(w.gui->findChild<QLabel*>("qr_label")->pixmap().toImage(), "window_secure.png"),
             qr_is_secure ? "https://192.168.1.23:8126" : "http://192.168.1.23:8126");
    // isHidden reads the box's own flag, whereas isVisible would also depend on whether the window
    // around it is on screen.
    QCOMPARE(w.gui->findChild<QFrame*>("secure_box")->isHidden(), !https_on);
    if (!https_on) return;
    QCOMPARE(w.gui->findChild<QLabel*>("secure_address_label")->text(), "https://192.168.1.23:8126");
    // The 32 byte pairs are broken after the sixteenth, and the colon stays at the end of the
    // first line.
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

  void terminal_drawing_decodes_to_the_address_data() {
    QTest::addColumn<bool>("light_on_dark");
    QTest::newRow("dark terminal") << true;
    QTest::newRow("light terminal") << false;
  }
  void terminal_drawing_decodes_to_the_address() {
    QFETCH(bool, light_on_dark);
    const std::string url = "http://10.20.30.40:8080";
    const std::string drawing = app::render_terminal_qr(url, light_on_dark);
    // Only blocks, blanks and line ends.
    const QString text = QString::fromStdString(drawing);
    // Checked before painting, because paint_terminal_drawing would take a stray character for a
    // blank and hide it.
    for (QChar c : text)
      QVERIFY(c == ' ' || c == '\n' || c == QChar(0x2588) || c == QChar(0x2580) || c == QChar(0x2584));
    // Ink is the terminal's text colour and paper its background, so each drawing is painted in
    // the colours it was made for.
    const QImage image = light_on_dark ? paint_terminal_drawing(drawing, Qt::white, Qt::black)
                                       : paint_terminal_drawing(drawing, Qt::black, Qt::white);
    QCOMPARE(decode(image, light_on_dark ? "terminal_dark.png" : "terminal_light.png"), QString::fromStdString(url));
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
