#pragma once
// The few widget shapes the control window is built from.
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <string>

namespace tarnwell::desktop {

QString qs(const std::string& s);

// A label that shows its text as it is: texts from the network never become markup.
QLabel* make_label(const QString& text, const QFont& font, const char* color);

// A tooltip that shows `text` literally: tooltips otherwise guess at markup.
QString plain_tooltip(const QString& text);

QPushButton* make_button(const QString& text, const QFont& font, const QString& style);

QString filled_button_style(const char* text, const char* background, const char* pressed,
                            const char* padding = "5px 12px");
QString plain_button_style(const char* text, const char* padding = "2px 6px");

// A panel with a 1-pixel frame and the given inner margin.
QFrame* make_panel(int inset);

// Width of `chars` average characters of a font, for buttons sized in characters.
int char_width(const QFont& font, int chars);

}  // namespace tarnwell::desktop
