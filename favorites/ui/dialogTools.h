#pragma once
// "Tools Editor" (the user tools of the favorites file) and "Tool Editor" (one tool).
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <vector>

#include "favorites/unitToolInfo.h"

namespace rp {

class TToolEditorDialog : public QDialog {
  Q_OBJECT
 public:
  TToolEditorDialog(QWidget* parent, const TToolInfo& tool);
  TToolInfo Tool() const;
  void btnOKClick();
  void btnBrowseClick();

  QLineEdit *eTitle, *eProgram, *eDirectory, *eParameters;
  QToolButton* btnBrowse;
  QPushButton *btnOK, *btnCancel;

 private:
  TToolInfo tool_;
};

class TToolsEditorDialog : public QDialog {
  Q_OBJECT
 public:
  // Reads the tools of the favorites file ("Unable to load tool configuration." when it cannot).
  TToolsEditorDialog(QWidget* parent, std::string favoritesPath);
  // Handlers, public for the tests; the editors are asked through `edit` (a dialog by default).
  void btnAddClick();
  void btnEditClick();
  void btnDeleteClick();
  std::function<bool(TToolInfo&)> edit;
  const std::vector<TToolInfo>& Tools() const { return tools_; }

  QListWidget* lbTools;
  QPushButton *btnAdd, *btnEdit, *btnDelete, *btnClose;

 protected:
  void done(int result) override;  // the whole list is written back however it closes

 private:
  void Refill(int select);
  std::string path_;
  std::vector<TToolInfo> tools_;
};

}  // namespace rp
