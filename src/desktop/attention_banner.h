#pragma once
// The strip at the top of the control window while devices wait: one line per
// device ("{label} at {address} wants to connect") with Approve and Block, at
// most MAX_LINES of them, the rest behind "and N more".
#include <QFrame>
#include <QString>

#include <string>
#include <vector>

class QVBoxLayout;

namespace tarnwell::desktop {

struct BannerLine {
  std::string ip;
  std::string text;        // the waiting line, plain text
  std::string user_agent;  // shown as the line's tooltip
  enum class State { waiting, approved, blocked } state = State::waiting;
};

class AttentionBanner : public QFrame {
  Q_OBJECT
 public:
  static constexpr int MAX_LINES = 3;
  explicit AttentionBanner(QWidget* parent = nullptr);
  // Shows the lines (hidden when there are none).
  void set_lines(const std::vector<BannerLine>& lines);
  int hidden_count() const { return hidden_; }

 signals:
  void approve_requested(const std::string& ip);
  void block_requested(const std::string& ip);
  void more_requested();

 private:
  QWidget* make_line(const BannerLine& line);
  QVBoxLayout* lines_layout_ = nullptr;
  int hidden_ = 0;
};

}  // namespace tarnwell::desktop
