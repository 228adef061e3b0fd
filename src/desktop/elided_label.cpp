#include "desktop/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace tarnwell::desktop {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  elide();
}

void ElidedLabel::set_full_text(const QString& text) {
  full_ = text;
  elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  const int width = contentsRect().width();
  QLabel::setText(width > 0 ? fontMetrics().elidedText(full_, Qt::ElideRight, width) : full_);
}

}  // namespace tarnwell::desktop
