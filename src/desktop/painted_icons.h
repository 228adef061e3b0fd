#pragma once
// Small drawn figures of the control window: dots, status rings, the footer
// clock and the stand-in logo.
#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace tarnwell::desktop {

// A filled circle of a fixed diameter.
class DotWidget : public QWidget {
  Q_OBJECT
 public:
  DotWidget(int diameter, QColor color, QWidget* parent = nullptr);
  void set_color(const QColor& color);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor color_;
};

// A 16-pixel ring with a mark inside.
class RingIcon : public QWidget {
  Q_OBJECT
 public:
  enum class Mark { stroke, check, cross };
  RingIcon(Mark mark, QColor color, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Mark mark_;
  QColor color_;
};

// The 12-pixel clock of the footer.
class ClockIcon : public QWidget {
  Q_OBJECT
 public:
  explicit ClockIcon(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The cyan diamond shown when the icon file cannot be read.
QPixmap draw_diamond_logo(int side);

}  // namespace tarnwell::desktop
