// Building the control window's widgets: header, cards, statistics, footer.
#include "desktop/mirrowen_gui.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <exception>

#include "access/auth_manager.h"
#include "app/services.h"
#include "core/clock.h"
#include "core/config_store.h"
#include "core/data_paths.h"
#include "core/outgoing_address.h"
#include "core/qr_code.h"
#include "core/version.h"
#include "desktop/admin_input.h"
#include "desktop/attention_banner.h"
#include "desktop/painted_icons.h"
#include "desktop/palette.h"
#include "desktop/stats_format.h"
#include "desktop/widget_kit.h"

namespace tarnwell::desktop {

namespace {

// The middle area's scrollbar is the only themed widget.
const char* SCROLLBAR_STYLE =
    "QScrollBar:vertical { width:12px; background:#111111; border:1px solid #111111; margin:12px 0 12px 0; }"
    "QScrollBar::handle:vertical { background:#333333; min-height:24px; }"
    "QScrollBar::handle:vertical:hover { background:#444444; }"
    "QScrollBar::handle:vertical:pressed { background:#22D3EE; }"
    "QScrollBar::sub-line:vertical { height:12px; subcontrol-position:top; subcontrol-origin:margin;"
    "  background:#111111; border:none; }"
    "QScrollBar::add-line:vertical { height:12px; subcontrol-position:bottom; subcontrol-origin:margin;"
    "  background:#111111; border:none; }"
    "QScrollBar::up-arrow:vertical { width:0; height:0; border-left:4px solid #111111;"
    "  border-right:4px solid #111111; border-bottom:5px solid #94A3B8; }"
    "QScrollBar::down-arrow:vertical { width:0; height:0; border-left:4px solid #111111;"
    "  border-right:4px solid #111111; border-top:5px solid #94A3B8; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background:none; }";

// Gives the word that create_admin_card puts into the object name of each tab button, such as
// "tab_pending".
const char* tab_name(AdminTab tab) {
  switch (tab) {
    case AdminTab::pending: return "pending";
    case AdminTab::approved: return "approved";
    case AdminTab::blocked: return "blocked";
  }
  // Reached just by a value outside the enum, such as a cast from a wrong index; without it the
  // function would run off its end.
  return "pending";
}

}  // namespace

// Stacks the header, the banner, the scrolling middle area and the footer. The first two and the
// footer lie outside the scroll area, so they stay in view. The create methods called here also
// set the widget pointers that the refresh methods use, so this has to run before those do.
void MirrowenGUI::create_ui() {
  // Given the window as parent, the layout installs itself there. Widgets added to it become the
  // window's children and are deleted with it, which is why nothing here is freed by hand.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(create_header());

  banner_ = new AttentionBanner;
  // The banner decides through the same methods as the row buttons, so the log, the rows and the
  // banner itself follow in the same way.
  connect(banner_, &AttentionBanner::approve_requested, this, &MirrowenGUI::approve_ip);
  connect(banner_, &AttentionBanner::block_requested, this, &MirrowenGUI::reject_ip);
  connect(banner_, &AttentionBanner::more_requested, this, [this] {
    // The tab is switched first, so the rows are rebuilt before the area scrolls to the count line
    // above them. The scroll area and the label are made further down; that is fine, as the
    // members are read when the signal comes.
    show_admin_tab(AdminTab::pending);
    scroll_area_->ensureWidgetVisible(count_label_, 0, 0);
  });
  root->addWidget(banner_);

  scroll_area_ = new QScrollArea;
  scroll_area_->setObjectName("middle_area");
  scroll_area_->setFrameShape(QFrame::NoFrame);
  scroll_area_->setWidgetResizable(true);  // the content is always as wide as the area
  scroll_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is there all the time keeps the width of the content steady while rows come and go.
  scroll_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Set on the bar alone, since a style sheet also applies to the children of the widget it is set
  // on.
  scroll_area_->verticalScrollBar()->setStyleSheet(SCROLLBAR_STYLE);
  // The dark ground comes from a palette instead of a style sheet, which would reach into the
  // cards. Both the viewport and the content need automatic filling switched on for the colour to
  // be painted.
  QPalette black = palette();
  black.setColor(QPalette::Window, QColor(BACKGROUND));
  black.setColor(QPalette::Base, QColor(BACKGROUND));
  scroll_area_->setPalette(black);
  scroll_area_->viewport()->setAutoFillBackground(true);

  auto* content = new QWidget;
  content->setObjectName("middle_content");
  content->setPalette(black);
  content->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  column->addWidget(create_connection_card());
  column->addWidget(create_remote_card());
  column->addWidget(create_stats_block());
  column->addWidget(create_admin_card());
  // Takes up spare height, so the cards keep to the top when the window is taller than they are.
  column->addStretch();
  // Handed over once its layout is in place, as QScrollArea expects; from here on the area owns
  // the content.
  scroll_area_->setWidget(content);
  // The stretch gives the middle area the height that the header, the banner and the footer leave.
  root->addWidget(scroll_area_, 1);

  root->addWidget(create_footer());
}

// Puts the logo and titles on the left and the status pill and the toggle button on the right,
// held apart by a stretch. The label and the button are kept as members so that their look can
// follow the server's state.
QWidget* MirrowenGUI::create_header() {
  auto* header = new QFrame;
  header->setObjectName("header");
  // The object name in the selector confines the rule to this frame. A QLabel is a QFrame too, so
  // a plain QFrame rule would draw a border round the labels inside as well.
  header->setStyleSheet(QString("QFrame#header { background:%1; border:1px solid %2; }").arg(SURFACE, DIVIDER));
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(10);

  auto* logo = new QLabel;
  logo->setObjectName("logo");
  logo->setFixedSize(45, 45);
  logo->setStyleSheet("background:transparent; border:none;");
  // icon_pixmap_ has to be loaded before this runs; if it is null, a logo is drawn at the label's
  // size of 45 px.
  logo->setPixmap(icon_pixmap_.isNull() ? draw_diamond_logo(45) : icon_pixmap_);
  layout->addWidget(logo);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addStretch();
  titles->addWidget(make_label("TarnWell", inter(14, true), TEXT));
  titles->addWidget(make_label("LAN File Server", inter(9), MUTED));
  titles->addStretch();
  layout->addLayout(titles);
  layout->addStretch();

  auto* pill = new QFrame;
  pill->setObjectName("pill");
  pill->setStyleSheet(QString("QFrame#pill { background:transparent; border:1px solid %1; }").arg(GREEN));
  auto* pill_layout = new QHBoxLayout(pill);
  pill_layout->setContentsMargins(8, 3, 8, 3);
  pill_layout->setSpacing(5);
  pill_layout->addWidget(new DotWidget(6, QColor(GREEN)));
  // The first look is that of a running server, in step with the "Stop" on the button below.
  status_label_ = make_label("RUNNING", inter(8, true), GREEN);
  status_label_->setObjectName("status_label");
  pill_layout->addWidget(status_label_);
  layout->addWidget(pill, 0, Qt::AlignVCenter);
  // The layout's own spacing of 10 applies between the pill and the button as well, so 8 - 10 = -2
  // is added to bring the gap down to 8.
  layout->addSpacing(8 - layout->spacing());

  toggle_button_ = make_button("■ Stop", inter(8, true), filled_button_style("white", RED, RED_PRESSED));
  toggle_button_->setObjectName("toggle_button");
  connect(toggle_button_, &QPushButton::clicked, this, &MirrowenGUI::toggle_server);
  layout->addWidget(toggle_button_, 0, Qt::AlignVCenter);
  return header;
}

// Two parts: the plain address with its QR code, in view from the start, and below it the secure
// box, which starts hidden. The labels are filled with placeholders here and kept as members for
// later updates.
QWidget* MirrowenGUI::create_connection_card() {
  QFrame* card = make_panel(16);
  // The cast is unchecked and relies on make_panel giving its frame a QVBoxLayout. The other cards
  // depend on the same.
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  layout->addWidget(make_label("Quick Connect", inter(12, true), TEXT));

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* qr_box = new QFrame;
  qr_box->setObjectName("qr_box");
  // The ground stays white on the dark card and leaves a margin of 8 px, because scanners need a
  // light border round a QR code.
  qr_box->setStyleSheet(QString("QFrame#qr_box { background:white; border:1px solid %1; }").arg(DIVIDER));
  auto* qr_layout = new QVBoxLayout(qr_box);
  qr_layout->setContentsMargins(8, 8, 8, 8);
  qr_label_ = make_label("QR", inter(10), "black");
  qr_label_->setObjectName("qr_label");
  qr_label_->setAlignment(Qt::AlignCenter);
  qr_layout->addWidget(qr_label_);
  // A placeholder for the time before a code has been drawn.
  show_qr_text("QR");
  row->addWidget(qr_box, 0, Qt::AlignTop);

  auto* info = new QVBoxLayout;
  info->setSpacing(6);
  info->addWidget(make_label("Scan to connect from\nmobile devices", inter(10), MUTED));
  address_label_ = make_label(qs("http://localhost:" + std::to_string(services_.config->port())),
                              inter(10, true), CYAN);
  address_label_->setObjectName("address_label");
  // Lets the user mark the address with the mouse and copy it.
  address_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  info->addWidget(address_label_);
  // arg() with several strings fills a number in wherever it occurs, so %1 colours both the text
  // and the border, and %3 both of them while the button is pressed.
  QPushButton* open = make_button(
      "↗ Open", inter(9),
      QString("QPushButton { color:%1; background:%2; border:1px solid %1; padding:4px 12px; }"
              "QPushButton:pressed { color:%3; background:#1A1A1A; border-color:%3; }")
          .arg(CYAN, SURFACE, CYAN_PRESSED));
  open->setObjectName("open_button");
  connect(open, &QPushButton::clicked, this, &MirrowenGUI::open_browser);
  info->addWidget(open, 0, Qt::AlignLeft);
  info->addStretch();
  row->addLayout(info, 1);
  layout->addLayout(row);

  // The secure address and the certificate's fingerprint, shown while HTTPS is
  // on, so the user can compare the fingerprint with what the phone shows.
  secure_box_ = new QFrame;
  secure_box_->setObjectName("secure_box");
  secure_box_->setStyleSheet(
      QString("QFrame#secure_box { background:%1; border:1px solid %2; }").arg(BACKGROUND, DIVIDER));
  // Its own QR code beside the address; the fingerprint and the warning
  // below them, the whole width of the box.
  auto* secure = new QVBoxLayout(secure_box_);
  secure->setContentsMargins(10, 8, 10, 8);
  secure->setSpacing(3);
  auto* secure_row = new QHBoxLayout;
  secure_row->setSpacing(12);
  auto* secure_qr_box = new QFrame;
  secure_qr_box->setObjectName("secure_qr_box");
  secure_qr_box->setStyleSheet(QString("QFrame#secure_qr_box { background:white; border:1px solid %1; }").arg(DIVIDER));
  auto* secure_qr_layout = new QVBoxLayout(secure_qr_box);
  secure_qr_layout->setContentsMargins(8, 8, 8, 8);
  secure_qr_label_ = make_label(QString(), inter(10), "black");
  secure_qr_label_->setObjectName("secure_qr_label");
  secure_qr_label_->setAlignment(Qt::AlignCenter);
  // Fixed at the size in which draw_qr draws, so the box keeps its shape while no code is in it.
  secure_qr_label_->setFixedSize(100, 100);
  secure_qr_layout->addWidget(secure_qr_label_);
  secure_row->addWidget(secure_qr_box, 0, Qt::AlignTop);
  auto* secure_info = new QVBoxLayout;
  secure_info->setSpacing(3);
  secure_row->addLayout(secure_info, 1);
  secure_info->addWidget(make_label("🔒 Secure address (voice notes)", inter(9), MUTED));
  secure_address_label_ = make_label(QString(), inter(10, true), GREEN);
  secure_address_label_->setObjectName("secure_address_label");
  secure_address_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  secure_info->addWidget(secure_address_label_);
  QPushButton* open_secure = make_button(
      "↗ Open", inter(9),
      QString("QPushButton { color:%1; background:%2; border:1px solid %1; padding:4px 12px; }"
              "QPushButton:pressed { color:%3; background:#1A1A1A; border-color:%3; }")
          .arg(GREEN, SURFACE, CYAN_PRESSED));
  open_secure->setObjectName("open_secure_button");
  // Goes to open_secure_address, whereas the button above goes to open_browser: each opens the
  // address it stands beside.
  connect(open_secure, &QPushButton::clicked, this, &MirrowenGUI::open_secure_address);
  secure_info->addWidget(open_secure, 0, Qt::AlignLeft);
  secure_info->addStretch();
  secure->addLayout(secure_row);
  secure->addSpacing(6);
  secure->addWidget(make_label("Certificate fingerprint (SHA-256)", inter(9), MUTED));
  // With a fixed-width font the pairs stand exactly below each other. A SHA-256 fingerprint has 32
  // pairs, so breaking it after the 16th gives two even lines. The style hint asks for another
  // fixed-width font where the named family is not found.
  QFont mono("monospace", 8);
  mono.setStyleHint(QFont::Monospace);
  fingerprint_label_ = make_label(QString(), mono, TEXT);
  fingerprint_label_->setObjectName("fingerprint_label");
  // Selectable, so the fingerprint can be copied for comparison.
  fingerprint_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  secure->addWidget(fingerprint_label_);
  secure->addSpacing(4);
  auto* warning = make_label("The phone's browser will warn that the connection is not private. Check that the "
                             "fingerprint it shows matches this one, then continue.",
                             inter(9), MUTED);
  warning->setObjectName("secure_warning_label");
  // Without wrapping, this long sentence would force the card to its full width on one line.
  warning->setWordWrap(true);
  secure->addWidget(warning);
  // Hidden as one widget, so the address, the code, the fingerprint and the warning appear and
  // vanish together.
  secure_box_->setVisible(false);
  layout->addSpacing(4);
  layout->addWidget(secure_box_);
  return card;
}

// Shows the state of a machine without remote access until update_remote_display is called: "OFF",
// "Not configured" and nothing to copy. The three widgets that depend on the state are kept as
// members.
QWidget* MirrowenGUI::create_remote_card() {
  QFrame* card = make_panel(16);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  auto* heading = new QHBoxLayout;
  heading->addWidget(make_label("🌐 Remote Access", inter(12, true), TEXT));
  heading->addStretch();
  remote_state_label_ = make_label("OFF", inter(9, true), RED);
  remote_state_label_->setObjectName("remote_state_label");
  heading->addWidget(remote_state_label_);
  layout->addLayout(heading);

  remote_text_label_ = make_label("Not configured", inter(10), MUTED);
  remote_text_label_->setObjectName("remote_text_label");
  remote_text_label_->setWordWrap(true);
  // Together with the word wrap this breaks a longer text into lines of at most 350 px instead of
  // widening the card.
  remote_text_label_->setMaximumWidth(350);
  layout->addWidget(remote_text_label_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  QPushButton* configure =
      make_button("⚙️ Configure", inter(9), filled_button_style("black", CYAN, CYAN_PRESSED));
  configure->setObjectName("configure_button");
  connect(configure, &QPushButton::clicked, this, &MirrowenGUI::open_remote_config);
  copy_url_button_ = make_button(
      "📋 Copy URL", inter(9),
      QString("QPushButton { color:%1; background:%2; border:1px solid %3; padding:5px 12px; }"
              "QPushButton:pressed { background:#1A1A1A; }"
              "QPushButton:disabled { color:#475569; }")
          .arg(MUTED, SURFACE, DIVIDER));
  copy_url_button_->setObjectName("copy_url_button");
  // There is no address to copy yet; the ":disabled" rule above dims the text meanwhile.
  copy_url_button_->setEnabled(false);
  connect(copy_url_button_, &QPushButton::clicked, this, &MirrowenGUI::copy_remote_url);
  buttons->addWidget(configure);
  buttons->addWidget(copy_url_button_);
  buttons->addStretch();
  layout->addLayout(buttons);
  return card;
}

// Three panels of the same make side by side. Only the value labels are kept as members, since the
// captions do not change.
QWidget* MirrowenGUI::create_stats_block() {
  auto* block = new QWidget;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(make_label("Statistics", inter(12, true), TEXT));
  auto* panels = new QHBoxLayout;
  panels->setSpacing(6);
  // Builds one panel and returns its value label, the part that changes later. Capturing by
  // reference is fine here, as the lambda is not used beyond this function.
  auto add_panel = [&](const char* name, const char* initial, const char* color, const char* caption) {
    QFrame* panel = make_panel(12);
    auto* inner = static_cast<QVBoxLayout*>(panel->layout());
    inner->setSpacing(2);
    QLabel* value = make_label(initial, inter(16, true), color);
    value->setObjectName(name);
    inner->addWidget(value);
    inner->addWidget(make_label(caption, inter(9), MUTED));
    // Equal stretch for each panel shares the width out evenly.
    panels->addWidget(panel, 1);
    return value;
  };
  files_value_ = add_panel("files_value", "0", CYAN, "Files");
  speed_value_ = add_panel("speed_value", "0 B/s", PINK, "Speed");
  total_value_ = add_panel("total_value", "0 B", GREEN, "Total");
  layout->addLayout(panels);
  return block;
}

// Holds two parts with a line between them: the administrators with their entry field, and the
// access requests with their tabs. Just the fixed frame is made here; refresh_admin_list_display
// and refresh_admin_list fill in the rows.
QWidget* MirrowenGUI::create_admin_card() {
  QFrame* card = make_panel(16);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  layout->addWidget(make_label("Admin Management", inter(12, true), CYAN));
  layout->addWidget(make_label("Current Admin IPs:", inter(9), MUTED));

  auto* admin_list = new QWidget;
  admin_list->setObjectName("admin_list");
  // The rows have a widget and a layout of their own, so clear_layout can empty the list without
  // touching the headings and the entry field.
  admin_list_layout_ = new QVBoxLayout(admin_list);
  admin_list_layout_->setContentsMargins(0, 0, 0, 0);
  admin_list_layout_->setSpacing(2);
  layout->addWidget(admin_list);

  auto* input = new QHBoxLayout;
  input->setSpacing(8);
  // Starts with a common home network prefix, so often just the last number has to be typed;
  // add_admin_ip puts the same text back after a success.
  admin_entry_ = new QLineEdit("192.168.1.");
  admin_entry_->setObjectName("admin_entry");
  admin_entry_->setFont(inter(10));
  admin_entry_->setStyleSheet(
      QString("QLineEdit { color:%1; background:%2; border:1px solid %3; padding:3px 4px;"
              " selection-background-color:%4; selection-color:black; }")
          .arg(TEXT, BACKGROUND, DIVIDER, CYAN));
  // Return and the button run the same method, so the checks are the same for both.
  connect(admin_entry_, &QLineEdit::returnPressed, this, &MirrowenGUI::add_admin_ip);
  input->addWidget(admin_entry_, 1);
  QPushButton* add = make_button("Add Admin", inter(9, true), filled_button_style("black", CYAN, CYAN_PRESSED));
  add->setObjectName("add_admin_button");
  connect(add, &QPushButton::clicked, this, &MirrowenGUI::add_admin_ip);
  input->addWidget(add);
  layout->addLayout(input);

  layout->addWidget(make_label("Only Admin IPs can delete files from server", inter(9), PINK));

  auto* separator = new QFrame;
  separator->setFixedHeight(1);
  separator->setStyleSheet(QString("background:%1; border:none;").arg(DIVIDER));
  layout->addWidget(separator);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  header->addWidget(make_label("User Management", inter(11, true), PINK));
  header->addSpacing(8);
  // Starts in the SURFACE colour, that is unlit, until a waiting device is to be pointed out.
  notification_dot_ = new DotWidget(8, QColor(SURFACE));
  notification_dot_->setObjectName("notification_dot");
  header->addWidget(notification_dot_, 0, Qt::AlignVCenter);
  header->addStretch();
  const char* titles[3] = {"Pending", "Approved", "Blocked"};
  // The index doubles as the AdminTab value, so the titles, the enum and tab_buttons_ must keep
  // the same order. A new tab needs all three changed, along with the array's size and the loop
  // limits.
  for (int i = 0; i < 3; ++i) {
    // The header's own spacing is 0, so the 4 px gaps are put in by hand before the second and
    // third button.
    if (i) header->addSpacing(4);
    // Made without a style, because style_tab_buttons sets it according to the tab shown.
    tab_buttons_[i] = make_button(titles[i], inter(8), QString());
    tab_buttons_[i]->setObjectName(QString("tab_") + tab_name(static_cast<AdminTab>(i)));
    // The index is captured by value, so each button keeps its own number after the loop has moved
    // on.
    connect(tab_buttons_[i], &QPushButton::clicked, this,
            [this, i] { show_admin_tab(static_cast<AdminTab>(i)); });
    header->addWidget(tab_buttons_[i]);
  }
  // Has to wait until the loop is done, as it uses all three buttons without a check for null.
  style_tab_buttons();
  layout->addLayout(header);

  // Stands until the first refresh_admin_list, which writes either the count or the text for an
  // empty list.
  count_label_ = make_label("Loading...", inter(10), MUTED);
  count_label_->setObjectName("count_label");
  layout->addWidget(count_label_);

  auto* rows = new QWidget;
  rows->setObjectName("request_rows");
  // A separate layout again, so that a rebuild clears the rows alone. Its spacing is 0 because
  // each row brings 6 px above and below, which makes 12 px between two rows.
  rows_layout_ = new QVBoxLayout(rows);
  rows_layout_->setContentsMargins(0, 0, 0, 0);
  rows_layout_->setSpacing(0);
  layout->addWidget(rows);
  return card;
}

// Repeats the transfer speed outside the scroll area, where it stays in view when the statistics
// are scrolled away; the version stands at the right edge.
QWidget* MirrowenGUI::create_footer() {
  auto* footer = new QFrame;
  footer->setObjectName("footer");
  footer->setStyleSheet(QString("QFrame#footer { background:%1; border:1px solid %2; }").arg(SURFACE, DIVIDER));
  auto* layout = new QHBoxLayout(footer);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);
  layout->addWidget(new ClockIcon, 0, Qt::AlignVCenter);
  footer_speed_ = make_label("0 B/s", inter(8), MUTED);
  footer_speed_->setObjectName("footer_speed");
  layout->addWidget(footer_speed_);
  layout->addStretch();
  // The "v" and the version are joined as neighbouring literals at compile time, so
  // TARNWELL_VERSION must be a string literal and not a variable.
  auto* version = make_label(QStringLiteral("v" TARNWELL_VERSION), inter(8), MUTED);
  version->setObjectName("footer_version");
  layout->addWidget(version);
  return footer;
}

}  // namespace tarnwell::desktop
