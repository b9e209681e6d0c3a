/*
 * Puts the prompt interface on Qt. Messages, errors and yes/no questions go to the platform box
 * helpers with the remembered parent widget as owner. The busy pair pushes and pops an
 * application-wide wait cursor. ChooseFile builds a modal open-file dialog through SetUpFileDialog
 * and reports the first selected path.
 */
#include "wardencfg/ui/qt_warden_prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"

namespace rp::wardencfg {

namespace {

// "ZARN2.EXE" as a pattern that matches the name in any case.
QString AnyCasePattern(const QString& name) {
  QString pattern;
  // Each letter becomes a bracket class holding both cases, and other characters pass through
  // unchanged, so "*.exe" becomes "*.[eE][xX][eE]" and the '*' keeps its wildcard meaning.
  for (QChar c : name) {
    if (c.isLetter())
      pattern += QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper());
    else
      pattern += c;
  }
  return pattern;
}

}  // namespace

void TQtWardenPrompt::Message(const std::string& text) { platform::MessageBox(parent_, text); }

void TQtWardenPrompt::Error(const std::string& text) { platform::ErrorBox(parent_, text); }

bool TQtWardenPrompt::YesNo(const std::string& text) {
  return platform::YesNoBox(parent_, platform::FromQString(QApplication::applicationDisplayName()), text);
}

// The override cursor is a stack, so each BeginBusy needs exactly one EndBusy to bring back the
// previous cursor.
void TQtWardenPrompt::BeginBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void TQtWardenPrompt::EndBusy() { QApplication::restoreOverrideCursor(); }

void SetUpFileDialog(QFileDialog& dialog, const TFileChoice& choice) {
  dialog.setWindowTitle(platform::ToQString(choice.title));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  // defaultExt is given with a leading dot, and remove(0, 1) drops its first character, so ".exe"
  // becomes "exe".
  dialog.setDefaultSuffix(platform::ToQString(choice.defaultExt).remove(0, 1));
  const QString filter = platform::ToQString(choice.filter);
  // The filter is "description|pattern": section 0 is the text before the first '|' and section 1
  // the text after it, so "game|game.exe" gives the description "game" and the pattern "game.exe".
  const QString description = filter.section('|', 0, 0), pattern = filter.section('|', 1);
  dialog.setNameFilter(description + " (" + AnyCasePattern(pattern) + ")");
  const QFileInfo start(platform::ToQString(choice.fileName));
  // A folder becomes the start directory; otherwise the file name is preselected, and its folder
  // is used only for an absolute path, so a bare name just preselects.
  if (start.isDir()) {
    dialog.setDirectory(start.absoluteFilePath());
  } else {
    if (start.isAbsolute()) dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.fileName());
  }
}

bool TQtWardenPrompt::ChooseFile(const TFileChoice& choice, std::string& path) {
  QFileDialog dialog(parent_);
  SetUpFileDialog(dialog, choice);
  // Cancel or an empty selection leaves path untouched and returns false.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  path = platform::FromQString(dialog.selectedFiles().first());
  return true;
}

}  // namespace rp::wardencfg
