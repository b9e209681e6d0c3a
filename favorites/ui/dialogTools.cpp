/*
 * Holds two dialogs for the user tools of the favorites file. TToolsEditorDialog reads the list
 * with ReadUserTools when it is built and shows the titles in a list box. Add, Edit and Delete
 * change its tools_ copy, with Add and Edit asking through the `edit` function, and each step
 * refills the list. done writes the whole list back with WriteUserTools however the dialog closes.
 * TToolEditorDialog edits one TToolInfo and closes with OK only when CheckToolEntry reports no
 * problem.
 */
#include "favorites/ui/dialogTools.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "platform/qt/qt_text.h"

namespace rp {

using platform::FromQString;
using platform::ToQString;

TToolEditorDialog::TToolEditorDialog(QWidget* parent, const TToolInfo& tool) : QDialog(parent), tool_(tool) {
  setWindowTitle("Tool Editor");
  setObjectName("ToolEditorDialog");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  eTitle = new QLineEdit(ToQString(tool.title), this);
  eProgram = new QLineEdit(ToQString(tool.command), this);
  btnBrowse = new QToolButton(this);
  btnBrowse->setText("...");
  auto* program = new QHBoxLayout;
  program->addWidget(eProgram, 1);
  program->addWidget(btnBrowse);
  eDirectory = new QLineEdit(ToQString(tool.directory), this);
  eParameters = new QLineEdit(ToQString(tool.parameters), this);
  form->addRow("Title:", eTitle);
  form->addRow("Program:", program);
  form->addRow("Directory:", eDirectory);
  form->addRow("Parameters:", eParameters);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TToolEditorDialog::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnBrowse, &QToolButton::clicked, this, &TToolEditorDialog::btnBrowseClick);
  resize(460, 180);
}

TToolInfo TToolEditorDialog::Tool() const {
  // Starts from the tool the dialog was given, so fields without a control, such as key, carry
  // through an edit unchanged.
  TToolInfo t = tool_;
  t.title = FromQString(eTitle->text());
  t.command = FromQString(eProgram->text());
  t.directory = FromQString(eDirectory->text());
  t.parameters = FromQString(eParameters->text());
  return t;
}

void TToolEditorDialog::btnOKClick() {
  // An empty problem text means the entry passes; otherwise a warning is shown and the editor
  // stays open.
  std::string problem = CheckToolEntry(Tool());
  if (!problem.empty()) {
    QMessageBox::warning(this, "Tool Editor", ToQString(problem));
    return;
  }
  accept();
}

void TToolEditorDialog::btnBrowseClick() {
  // The file picker opens at the current program text.
  QString file = QFileDialog::getOpenFileName(this, "Choose Program", eProgram->text(),
                                              "Programs (*.exe);;All Files (*)");
  // Cancelling the picker returns an empty name and leaves both fields as they were.
  if (file.isEmpty()) return;
  eProgram->setText(file);
  // The directory becomes the chosen file's folder, so "C:/Games/run.exe" sets it to "C:/Games".
  eDirectory->setText(QFileInfo(file).absolutePath());
}

TToolsEditorDialog::TToolsEditorDialog(QWidget* parent, std::string favoritesPath)
    : QDialog(parent), path_(std::move(favoritesPath)), tools_(ReadUserTools(path_)) {
  setWindowTitle("Tools Editor");
  setObjectName("ToolsEditorDialog");
  auto* layout = new QHBoxLayout(this);
  lbTools = new QListWidget(this);
  layout->addWidget(lbTools, 1);
  auto* buttons = new QVBoxLayout;
  btnAdd = new QPushButton("&Add...", this);
  btnEdit = new QPushButton("&Edit...", this);
  btnDelete = new QPushButton("Delete", this);
  btnClose = new QPushButton("Close", this);
  for (QPushButton* b : {btnAdd, btnEdit, btnDelete}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  connect(btnAdd, &QPushButton::clicked, this, &TToolsEditorDialog::btnAddClick);
  connect(btnEdit, &QPushButton::clicked, this, &TToolsEditorDialog::btnEditClick);
  connect(btnDelete, &QPushButton::clicked, this, &TToolsEditorDialog::btnDeleteClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lbTools, &QListWidget::itemDoubleClicked, this, &TToolsEditorDialog::btnEditClick);
  // By default a modal TToolEditorDialog edits the tool. On OK its result replaces the tool and
  // true is returned; on Cancel the tool is left unchanged and false is returned.
  edit = [this](TToolInfo& tool) {
    TToolEditorDialog d(this, tool);
    if (d.exec() != QDialog::Accepted) return false;
    tool = d.Tool();
    return true;
  };
  Refill(0);
  resize(400, 260);
}

void TToolsEditorDialog::Refill(int select) {
  lbTools->clear();
  for (const auto& t : tools_) lbTools->addItem(ToQString(t.title));
  // The wanted row is clamped to the last tool. Deleting the third of three tools asks for row 2
  // with two left, so row 1 is selected. An empty list gets no selection, and Edit and Delete are
  // disabled.
  if (!tools_.empty()) lbTools->setCurrentRow(std::min<int>(select, static_cast<int>(tools_.size()) - 1));
  btnEdit->setEnabled(!tools_.empty());
  btnDelete->setEnabled(!tools_.empty());
}

void TToolsEditorDialog::btnAddClick() {
  TToolInfo tool;
  if (!edit(tool)) return;
  // A key is drawn only after the editor accepts, so a cancelled Add uses none.
  tool.key = NewToolKey();
  tools_.push_back(tool);
  Refill(static_cast<int>(tools_.size()) - 1);
}

void TToolsEditorDialog::btnEditClick() {
  int row = lbTools->currentRow();
  // Does nothing when no row is selected or the row is outside tools_.
  if (row < 0 || row >= static_cast<int>(tools_.size())) return;
  // The editor works on a copy, and tools_ changes only when it is accepted.
  TToolInfo tool = tools_[static_cast<size_t>(row)];
  if (!edit(tool)) return;
  tools_[static_cast<size_t>(row)] = tool;
  Refill(row);
}

void TToolsEditorDialog::btnDeleteClick() {
  int row = lbTools->currentRow();
  if (row < 0 || row >= static_cast<int>(tools_.size())) return;
  tools_.erase(tools_.begin() + row);
  Refill(row);  // the next one, or the new last one
}

void TToolsEditorDialog::done(int result) {
  try {
    // A write error is reported, but the dialog still closes with the given result.
    WriteUserTools(path_, tools_);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, "Tools Editor", ToQString(e.what()));
  }
  QDialog::done(result);
}

}  // namespace rp
