#pragma once
// The favorites operations' questions answered with the window's boxes, and their status lines in
// the window's status bar.
#include <QPointer>
#include <QWidget>

#include <functional>

#include "favorites/prompt.h"

namespace rp {

class TQtPrompt : public IPrompt {
 public:
  explicit TQtPrompt(QWidget* parent) : parent_(parent) {}
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
  void ShowMessage(const std::string& text) override;
  void Status(const std::string& text) override;
  void BringToFront() override;

  std::function<void(const std::string&)> onStatus;
  std::function<void()> onBringToFront;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace rp
