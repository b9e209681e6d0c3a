#pragma once
// TModifyUserDialog ("Modify User"): name, password and level of a commandpost user, for adding a
// user, changing a password or changing a level. The rules are server_options.h's.
#include <QDialog>

#include <string>

#include "favorites/server_options.h"

class QComboBox;
class QLineEdit;

namespace rp {

class TModifyUserDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TModifyUserDialog(QWidget* parent = nullptr);
  // Sets the caption and the enabled fields for the mode, then shows modally; true on OK.
  bool Show(UserDialogMode mode);
  void Prepare(UserDialogMode mode);
  void SetUsername(const std::string& name);
  void SetLevel(int32_t level);
  std::string Username() const { return username_; }
  std::string Password() const { return password_; }
  int32_t Level() const;

  void accept() override;

 private:
  UserDialogMode mode_ = UserDialogMode::Add;
  QLineEdit *eUsername_, *ePassword_;
  QComboBox* cbLevel_;
  std::string username_, password_;
};

}  // namespace rp
