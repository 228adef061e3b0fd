#include "desktop/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace tarnwell::desktop {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  elide();
}

void ElidedLabel::set_full_text(const QString& text) {
  full_ = text;
  elide();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + 1 + m.left() + m.right() + 2 * margin(),
          QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  // The whole text whenever its rounded width fits: eliding compares finer
  // widths and would cut a text given exactly its size hint.
  const int width = contentsRect().width();
  const bool fits = width <= 0 || fontMetrics().horizontalAdvance(full_) <= width;
  QLabel::setText(fits ? full_ : fontMetrics().elidedText(full_, Qt::ElideRight, width));
}

}  // namespace tarnwell::desktop
