/*
 * Shows a short stack of lines, each a text with either two buttons or a verdict, and turns clicks
 * into signals that carry the line's ip. Setting the lines discards every old row and builds new
 * ones, so no row keeps state across an update. A click by itself changes no row; its outcome
 * appears only when new lines are set.
 */
#include "desktop/attention_banner.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/elided_label.h"
#include "desktop/palette.h"
#include "desktop/widget_kit.h"

namespace tarnwell::desktop {

AttentionBanner::AttentionBanner(QWidget* parent) : QFrame(parent) {
  setObjectName("attention_banner");
  // The selector names this frame alone, so its border and background are not inherited by the
  // rows inside.
  setStyleSheet(QString("QFrame#attention_banner { background:#1A0F16; border:1px solid %1; }").arg(PINK));
  lines_layout_ = new QVBoxLayout(this);
  lines_layout_->setContentsMargins(10, 6, 8, 6);
  lines_layout_->setSpacing(4);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  hide();
}

void AttentionBanner::set_lines(const std::vector<BannerLine>& lines) {
  while (QLayoutItem* item = lines_layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop, so the row is hidden now or it would linger beside the
      // new ones.
      w->hide();
      w->deleteLater();  // the clicked button may be among them
    }
    delete item;
  }
  // With two lines more than MAX_LINES, hidden_ becomes 2 and the button reads "and 2 more".
  const int shown = std::min<int>(MAX_LINES, static_cast<int>(lines.size()));
  hidden_ = static_cast<int>(lines.size()) - shown;
  for (int i = 0; i < shown; ++i) lines_layout_->addWidget(make_line(lines[i]));
  if (hidden_ > 0) {
    QPushButton* more = make_button(QString("and %1 more").arg(hidden_), inter(8),
                                    plain_button_style(PINK, "0 0"));
    more->setObjectName("banner_more");
    connect(more, &QPushButton::clicked, this, &AttentionBanner::more_requested);
    lines_layout_->addWidget(more, 0, Qt::AlignLeft);
  }
  setVisible(!lines.empty());
}

// The row is created without a parent; adding it to the banner's layout in set_lines() gives it
// one, and with it an owner.
QWidget* AttentionBanner::make_line(const BannerLine& line) {
  auto* row = new QWidget;
  row->setObjectName(QString::fromStdString("banner_line:" + line.ip));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* text = new ElidedLabel(QString::fromStdString(line.text));
  text->setObjectName("banner_text");
  text->setFont(inter(8, true));
  text->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(TEXT));
  // The whole line, should it be cut, and the raw user agent.
  QString tip = QString::fromStdString(line.text);
  if (!line.user_agent.empty()) tip += "\n" + QString::fromStdString(line.user_agent);
  text->setToolTip(plain_tooltip(tip));
  layout->addWidget(text, 1);

  const std::string& ip = line.ip;
  if (line.state == BannerLine::State::waiting) {
    QPushButton* approve = make_button("Approve", inter(8, true),
                                       filled_button_style("black", GREEN, GREEN, "2px 6px"));
    QPushButton* block = make_button("Block", inter(8, true),
                                     filled_button_style("white", RED, RED_PRESSED, "2px 6px"));
    approve->setObjectName(QString::fromStdString("banner_approve:" + ip));
    block->setObjectName(QString::fromStdString("banner_block:" + ip));
    // The lambda holds its own copy of the ip, since the BannerLine may be gone by the time of the
    // click.
    connect(approve, &QPushButton::clicked, this, [this, ip] { emit approve_requested(ip); });
    connect(block, &QPushButton::clicked, this, [this, ip] { emit block_requested(ip); });
    layout->addWidget(approve);
    layout->addWidget(block);
  } else {
    // Any state other than waiting and approved is shown as "Blocked".
    const bool approved = line.state == BannerLine::State::approved;
    QLabel* verdict = make_label(approved ? "Approved" : "Blocked", inter(9, true), approved ? GREEN : RED);
    verdict->setObjectName(QString::fromStdString("banner_verdict:" + ip));
    layout->addWidget(verdict);
  }
  return row;
}

}  // namespace tarnwell::desktop
