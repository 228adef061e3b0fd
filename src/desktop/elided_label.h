#pragma once
// A one-line plain-text label that cuts its text with "…" to the width it is
// given, so a long name never widens the row it sits in.
#include <QLabel>
#include <QString>

namespace tarnwell::desktop {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  void set_full_text(const QString& text);
  const QString& full_text() const { return full_; }
  QSize sizeHint() const override;  // of the whole text
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString full_;
};

}  // namespace tarnwell::desktop
