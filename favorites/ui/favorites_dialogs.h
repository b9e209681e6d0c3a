#pragma once
// The favorites dialogs: adding a server (by Gridmoor key or ip:port) and "Server Properties".
#include <QDialog>

#include <string>

#include "favorites/favorites_store.h"

class QComboBox;
class QLineEdit;

namespace rp {

class TAddServerDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TAddServerDialog(QWidget* parent = nullptr);
  std::string KeyOrAddress() const;
  std::string ServerName() const;
  QLineEdit* eKey;
  QLineEdit* eName;
};

class TServerPropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  TServerPropertiesDialog(const TServerProperties& properties, QWidget* parent = nullptr);
  TServerProperties Properties() const;
  QLineEdit* eNk;
  QLineEdit* eServerName;
  QLineEdit* eAltName;
  QLineEdit* eGamePassword;
  QLineEdit* eSquadPassword;
  QComboBox* cbSquadColor;

 private:
  TServerProperties properties_;
};

}  // namespace rp
