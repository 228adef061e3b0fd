/*
 * Builds labels, buttons and panels whose look comes from style sheet texts, partly filled from
 * the palette. The two style functions only return such a text, which a caller hands to
 * make_button. Widgets are created without a parent, so the caller must put them in a layout or
 * under a parent that then owns them.
 */
#include "desktop/widget_kit.h"

#include <QFontMetrics>
#include <QVBoxLayout>

#include "desktop/palette.h"

namespace tarnwell::desktop {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A label that shows its text as it is: texts from the network never become markup.
QLabel* make_label(const QString& text, const QFont& font, const char* color) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setStyleSheet(QString("color:%1; background:transparent; border:none;").arg(color));
  return label;
}

QString plain_tooltip(const QString& text) {
  if (text.isEmpty()) return {};
  // The paragraph makes Qt treat the tooltip as rich text, where escaping keeps a "<" literal and
  // pre-wrap keeps line breaks and runs of spaces.
  return "<p style='white-space:pre-wrap'>" + text.toHtmlEscaped() + "</p>";
}

QPushButton* make_button(const QString& text, const QFont& font, const QString& style) {
  auto* button = new QPushButton(text);
  button->setFont(font);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  button->setStyleSheet(style);
  return button;
}

QString filled_button_style(const char* text, const char* background, const char* pressed,
                            const char* padding) {
  // The numbers follow the order of the arguments, not of the text: %4 is the padding although it
  // stands before %3.
  return QString(
             "QPushButton { color:%1; background:%2; border:none; padding:%4; }"
             "QPushButton:pressed { background:%3; }"
             "QPushButton:disabled { color:#475569; }")
      .arg(text, background, pressed, padding);
}

QString plain_button_style(const char* text, const char* padding) {
  return QString(
             "QPushButton { color:%1; background:%2; border:none; padding:%3; }"
             "QPushButton:pressed { background:#1A1A1A; }")
      .arg(text, SURFACE, padding);
}

// A #111111 panel with a 1-pixel #222222 frame and the given inner margin.
QFrame* make_panel(int inset) {
  auto* panel = new QFrame;
  panel->setObjectName("panel");
  // The rule names the object because a bare QFrame rule would also frame the labels inside:
  // QLabel derives from QFrame.
  panel->setStyleSheet(QString("QFrame#panel { background:%1; border:1px solid %2; }").arg(SURFACE, DIVIDER));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(inset, inset, inset, inset);
  layout->setSpacing(8);
  return panel;
}

// Width of `chars` average characters of a font, for buttons sized in characters.
int char_width(const QFont& font, int chars) {
  return QFontMetrics(font).horizontalAdvance(QString(chars, QChar('0')));
}

}  // namespace tarnwell::desktop
