/*
 * Paints small figures with QPainter rather than loading images: three fixed-size widgets on
 * translucent backgrounds, and a function that returns a pixmap. Qt calls a widget's paintEvent
 * whenever its area needs redrawing, and the figure is drawn afresh from the stored members, so a
 * change of state must ask for a repaint itself.
 */
#include "desktop/painted_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "desktop/palette.h"

namespace tarnwell::desktop {

DotWidget::DotWidget(int diameter, QColor color, QWidget* parent) : QWidget(parent), color_(color) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TranslucentBackground);
}

void DotWidget::set_color(const QColor& color) {
  color_ = color;
  // Schedules a repaint; without it the old colour would stay until something else caused one.
  update();
}

void DotWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawEllipse(rect());
}

RingIcon::RingIcon(Mark mark, QColor color, QWidget* parent)
    : QWidget(parent), mark_(mark), color_(color) {
  setFixedSize(16, 16);
  setAttribute(Qt::WA_TranslucentBackground);
}

void RingIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color_, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The 2-wide pen reaches 1 to each side of the outline, so this inset puts the ring's outer edge
  // at 0 and 16, unclipped.
  p.drawEllipse(QRectF(1, 1, 14, 14));
  switch (mark_) {
    case Mark::stroke:
      p.drawLine(QPointF(8, 5), QPointF(8, 9));
      break;
    case Mark::check: {
      QPainterPath path;
      path.moveTo(4.8, 8.2);
      path.lineTo(7.0, 10.4);
      path.lineTo(11.2, 5.8);
      p.drawPath(path);
      break;
    }
    case Mark::cross:
      p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
      p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
      break;
  }
}

ClockIcon::ClockIcon(QWidget* parent) : QWidget(parent) {
  setFixedSize(12, 12);
  setAttribute(Qt::WA_TranslucentBackground);
}

void ClockIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(MUTED), 1.2, Qt::SolidLine, Qt::RoundCap));
  p.drawEllipse(QRectF(1, 1, 10, 10));
  p.drawLine(QPointF(6, 6), QPointF(6, 3.2));
  p.drawLine(QPointF(6, 6), QPointF(8.2, 7.2));
}

QPixmap draw_diamond_logo(int side) {
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double c = side / 2.0;
  // For a side of 100 the centre is 50 and the reach 42, so the tips lie at 8 and 92.
  const double r = side * 0.42;
  QPolygonF diamond{{c, c - r}, {c + r, c}, {c, c + r}, {c - r, c}};
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(CYAN));
  p.drawPolygon(diamond);
  return pm;
}

}  // namespace tarnwell::desktop
