// Size and speed texts, the averaged speed, and the statistics shown by the window.
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "core/version.h"
#include "desktop/folder_stats.h"
#include "store/upload_manager.h"
#include "desktop/mirrowen_gui.h"
#include "desktop/speed_meter.h"
#include "desktop/stats_format.h"
#include "window_fixture.h"

using namespace tarnwell;
using namespace tarnwell::desktop;

namespace {
// Doubles keep the products in the tables in floating point; 3 * MiB * KiB would already be too
// large for a 32-bit int.
constexpr double KiB = 1024.0;
constexpr double MiB = 1024.0 * 1024.0;
}  // namespace

class StatsFiguresTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows fix three significant digits: two decimals below 10, one below 100 and none from
  // there on. Units change at 1024, not 1000, which is why 1023 bytes still read as "1023 B".
  void format_size_table_data() {
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0 B";
    QTest::newRow("five bytes") << 5.0 << "5.00 B";
    QTest::newRow("two digits") << 42.0 << "42.0 B";
    QTest::newRow("just below a KB") << 1023.0 << "1023 B";
    QTest::newRow("one KB") << KiB << "1.00 KB";
    QTest::newRow("one and a half KB") << 1.5 * KiB << "1.50 KB";
    QTest::newRow("two KB") << 2 * KiB << "2.00 KB";
    QTest::newRow("15.5 KB") << 15.5 * KiB << "15.5 KB";
    QTest::newRow("500 KB") << 500 * KiB << "500 KB";
    // Rounding would give "1000 KB"; the fraction is dropped instead.
    QTest::newRow("integer part is cut") << 999.9 * KiB << "999 KB";
    QTest::newRow("150 MB") << 150 * MiB << "150 MB";
    QTest::newRow("3 GB") << 3 * MiB * KiB << "3.00 GB";
    QTest::newRow("TB") << 20 * MiB * MiB << "20.0 TB";
    // Past TB the three-digit rule ends and one decimal is shown, so 2.5 does not become "2.50".
    QTest::newRow("beyond TB") << 2.5 * MiB * MiB * KiB << "2.5 PB";
    // The unit follows the magnitude and the sign is kept, unlike format_speed, which shows a
    // negative rate as zero.
    QTest::newRow("negative") << -2 * KiB << "-2.00 KB";
  }
  void format_size_table() {
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(format_size(bytes)), text);
  }

  void format_speed_table_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0 B/s";
    QTest::newRow("negative") << -300.0 << "0 B/s";
    QTest::newRow("bytes") << 7.0 << "7.00 B/s";
    QTest::newRow("hundreds of bytes") << 512.0 << "512 B/s";
    QTest::newRow("KB/s") << 64 * KiB << "64.0 KB/s";
    QTest::newRow("MB/s") << 4 * MiB << "4.00 MB/s";
    QTest::newRow("GB/s") << 1.25 * MiB * KiB << "1.25 GB/s";
    QTest::newRow("beyond GB/s") << 3 * MiB * MiB << "3.0 TB/s";
  }
  void format_speed_table() {
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(format_speed(rate)), text);
  }

  // Five quiet samples, then 10 MB lands within half a second.
  void speed_average_and_decay() {
    // The constructor's argument is the time from which the first sample is measured. Steps of 0.5
    // are exact in binary, so each interval is exactly the half second that sample() needs.
    SpeedMeter meter(100.0);
    double t = 100.0;
    for (int i = 0; i < 5; ++i) QVERIFY(meter.sample(0, 0, t += 0.5));
    // 10 MB in 0.5 s is 20 MB/s; averaged with four quiet samples that gives 20 / 5 = 4.00 MB/s.
    QVERIFY(meter.sample(1, 10 * MiB, t += 0.5));
    QCOMPARE(QString::fromStdString(format_speed(meter.current_speed)), "4.00 MB/s");
    // A plain mean of the last five samples would stay at 4.00 here and after the next sample,
    // because the 20 MB/s one is still among them. The lower figures, 3.20 and then 2.05, show
    // that quiet samples also make the speed decay.
    QVERIFY(meter.sample(1, 10 * MiB, t += 0.5));
    QCOMPARE(QString::fromStdString(format_speed(meter.current_speed)), "3.20 MB/s");
    QCOMPARE(meter.speed_history.size(), std::size_t(5));
    QVERIFY(meter.sample(1, 10 * MiB, t += 0.5));
    QCOMPARE(QString::fromStdString(format_speed(meter.current_speed)), "2.05 MB/s");
  }

  void deletion_shows_zero_until_average_is_positive() {
    SpeedMeter meter(0);
    QVERIFY(meter.sample(1, 1 * MiB, 0.5));   // +2 MB/s
    QVERIFY(meter.sample(0, 0, 1.0));         // -2 MB/s: mean 0
    QCOMPARE(meter.current_speed, 0.0);
    // The samples are now +2, -2 and 0 MB/s, so the mean is still zero. The next one adds +8 and
    // makes the sum positive.
    QVERIFY(meter.sample(0, 0, 1.5));
    QCOMPARE(meter.current_speed, 0.0);
    QVERIFY(meter.sample(1, 4 * MiB, 2.0));   // +8 MB/s outweighs the deletion
    QVERIFY(meter.current_speed > 0);
  }

  void sample_closer_than_half_a_second_is_skipped() {
    SpeedMeter meter(10.0);
    QVERIFY(!meter.sample(3, 5000, 10.4));
    // A skipped sample must leave the state alone. Had prev_time moved to 10.4, the sample at 10.5
    // would be only 0.1 s later and be skipped too, so frequent calls could hold off measuring for
    // good.
    QCOMPARE(meter.prev_total_size, std::uint64_t(0));
    QCOMPARE(meter.prev_time, 10.0);
    QVERIFY(meter.speed_history.empty());
    QVERIFY(meter.sample(3, 5000, 10.5));
  }

  void listing_counts_only_listed_files() {
    testing::TestHome home;
    const auto dir = home.path() / "shared";
    std::filesystem::create_directories(dir / ".temp");
    std::filesystem::create_directories(dir / "MMedia");
    std::ofstream(dir / "a.txt") << "12345";
    std::ofstream(dir / "b.jpg") << "1234567890";
    std::ofstream(dir / ".hidden") << "xxxxxxxxxxxxxxxx";
    std::ofstream(dir / "c.tmp") << "xxxxxxxxxxxxxxxx";
    std::ofstream(dir / ".temp" / "chunk_0") << "xxxxxxxxxxxxxxxx";
    std::filesystem::create_symlink(dir / "a.txt", dir / "link.txt");
    std::filesystem::create_symlink(dir / "MMedia", dir / "folder_link");

    // Three entries count: a.txt, b.jpg and link.txt, which adds the 5 bytes of its target. The
    // dot file, the .tmp file, the folders, the chunk inside .temp and the link to a folder are
    // left out.
    const FolderStats stats = count_listed_files(store::UploadManager(dir, dir / ".temp"));
    QCOMPARE(stats.file_count, std::uint64_t(3));
    QCOMPARE(stats.total_size, std::uint64_t(5 + 10 + 5));
  }

  // The window shows the figures in the panels and the footer.
  void window_shows_the_figures() {
    testing::TestHome home;
    // The hooks below capture these locals by reference, so the test steers time and folder
    // contents by assigning to them. They are declared before the window and therefore outlive it.
    double clock = 1000.0;
    FolderStats folder;
    bool fail = false;
    // This record serves only the hooks; the make_window overload used here creates another one
    // for the window's log.
    GuiHooks hooks = testing::recording_hooks(std::make_shared<testing::WindowRecord>());
    hooks.clock = [&] { return clock; };
    hooks.folder_stats = [&] {
      if (fail) throw std::runtime_error("folder went away");
      return folder;
    };
    testing::Window w = testing::make_window(home.services(), hooks);
    auto text = [&](const char* name) { return w.gui->findChild<QLabel*>(name)->text(); };
    QCOMPARE(text("files_value"), "0");
    QCOMPARE(text("speed_value"), "0 B/s");
    QCOMPARE(text("total_value"), "0 B");
    QCOMPARE(text("footer_speed"), "0 B/s");
    // The footer's version is the one --version prints.
    QCOMPARE(text("footer_version"), QStringLiteral("v" TARNWELL_VERSION));

    // Five empty samples fill the average first, so the 10 MB that follow show as 20 / 5 = 4.00
    // MB/s, as in the SpeedMeter test.
    for (int i = 0; i < 5; ++i) {
      clock += 0.5;
      w.gui->stats_loop();
    }
    folder = {2, static_cast<std::uint64_t>(10 * MiB)};
    clock += 0.5;
    w.gui->stats_loop();
    QCOMPARE(text("files_value"), "2");
    QCOMPARE(text("total_value"), "10.0 MB");
    QCOMPARE(text("speed_value"), "4.00 MB/s");
    QCOMPARE(text("footer_speed"), "4.00 MB/s");

    // Less than half a second later nothing changes.
    folder = {3, static_cast<std::uint64_t>(20 * MiB)};
    clock += 0.2;
    w.gui->stats_loop();
    QCOMPARE(text("files_value"), "2");

    // A failing listing counts as an empty folder.
    fail = true;
    // The skipped call did not count, so 0.7 s have passed since the last accepted sample and this
    // one is taken. The hook's exception must not leave stats_loop.
    clock += 0.5;
    w.gui->stats_loop();
    QCOMPARE(text("files_value"), "0");
    QCOMPARE(text("total_value"), "0 B");
  }
};

QTEST_MAIN(StatsFiguresTest)
#include "stats_figures_test.moc"
