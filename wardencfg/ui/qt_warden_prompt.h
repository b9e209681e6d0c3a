#pragma once
// wardencfg's questions and messages as the window's boxes, its hourglass as the wait cursor and
// its folder browser as a file dialog.
#include <QPointer>
#include <QWidget>

class QFileDialog;

#include "wardencfg/warden_prompt.h"

namespace rp::wardencfg {

class TQtWardenPrompt : public IWardenPrompt {
 public:
  explicit TQtWardenPrompt(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  void Message(const std::string& text) override;
  void Error(const std::string& text) override;
  bool YesNo(const std::string& text) override;
  void BeginBusy() override;
  void EndBusy() override;
  bool ChooseFile(const TFileChoice& choice, std::string& path) override;

 private:
  QPointer<QWidget> parent_;
};

// The file dialog of a folder browse (title, one filter entry matched without case, file must
// exist), not yet shown.
void SetUpFileDialog(QFileDialog& dialog, const TFileChoice& choice);

}  // namespace rp::wardencfg
