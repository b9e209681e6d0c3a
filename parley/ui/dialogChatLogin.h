#pragma once
// TChatLoginDialog ("Chat Server Connect"): display name, server, join password, channel and
// channel password, with the error of the last attempt. The checks are CheckChatLogin's.
#include <QDialog>

#include "parley/chat_view.h"

class QLabel;
class QLineEdit;

namespace rp {

class TChatLoginDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TChatLoginDialog(QWidget* parent = nullptr);
  void SetValues(const TChatLoginValues& values, const std::string& error);
  // The checked values once OK closed the dialog.
  const TChatLoginValues& Values() const { return values_; }
  QString ErrorText() const;

  void accept() override;

 private:
  QLineEdit *eDisplayName_, *eChatServer_, *eChatPassword_, *eChannelName_, *eChannelPassword_;
  QLabel* lblError_;
  TChatLoginValues values_;
};

}  // namespace rp
