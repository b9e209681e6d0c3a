/*
 * Builds a tabbed options dialog whose controls come from the OptionControls table and stay bound
 * to a GameServerOptions model. The constructor creates one tab per kOptionPages name, then one
 * line edit or combo box per table row, and records each control by its control name in edits_ or
 * choices_. ToControls copies the model into those controls, and LoadOptions reloads the model
 * from option lines and copies again. On OK, accept writes every control back into options_ and
 * keeps the dialog open if a text cannot be converted; otherwise it stores options_.Build() in
 * model_ for BuildOptions.
 */
#include "favorites/ui/dialogGameServerOptions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdlib>

#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/translucent.h"
#include "platform/text.h"
#include "shared/ui/compVtlSearchEdit.h"

namespace rp {

TGameServerOptionsDialog::TGameServerOptionsDialog(const std::string& gameName, IPadPrimary* pad, int32_t gameIndex,
                                                   QWidget* parent)
    : QDialog(parent), pad_(pad), options_(gameIndex) {
  setObjectName("TGameServerOptionsDialog");
  setWindowTitle("Game Server Options");
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("pcOptions");
  layout->addWidget(pages_);
  // Keyed by page name, so each table row finds the form of its tab through c.page.
  std::map<std::string, QFormLayout*> forms;
  for (const char* page : kOptionPages) {
    auto* w = new QWidget(pages_);
    // The object name is "ts" plus the page name with spaces removed, so a page named "Game Setup"
    // becomes "tsGameSetup".
    w->setObjectName(QString("ts") + QString(page).remove(' '));
    forms[page] = new QFormLayout(w);
    pages_->addTab(w, page);
  }
  for (const auto& c : OptionControls()) {
    QFormLayout* form = forms[c.page];
    // The form's parent is the tab widget, so each new control is parented to the tab it is shown
    // on.
    QWidget* page = form->parentWidget();
    if (c.kind == OptionKind::Text) {
      QLineEdit* edit;
      // Only the eGameName control gets a search edit, and its button runs EditGameName.
      if (std::string(c.control) == "eGameName") {
        auto* search = new TVtlSearchEdit(page);
        search->OnSearchText = [this](TVtlSearchEdit*, bool& found, QString& key) { EditGameName(found, key); };
        edit = search;
      } else {
        edit = new QLineEdit(page);
      }
      edit->setObjectName(c.control);
      // A table length of zero or less falls back to 63 characters.
      edit->setMaxLength(c.maxLength > 0 ? c.maxLength : 63);
      // Both maps are keyed by control name, and ToControls and accept walk them in that key
      // order.
      edits_[c.control] = edit;
      form->addRow(c.label, edit);
    } else {
      auto* combo = new QComboBox(page);  // a drop-down list: only its own entries
      combo->setObjectName(c.control);
      choices_[c.control] = combo;
      form->addRow(c.label, combo);
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(500, 420);  // all four page tabs in view
  // The game name goes into the model before ToControls runs, so the eGameName field opens showing
  // it.
  options_.SetText("eGameName", gameName);
  ToControls();
  platform::ApplyTranslucent(this);
}

void TGameServerOptionsDialog::ToControls() {
  for (auto& [name, combo] : choices_) {
    combo->clear();
    for (const auto& e : options_.Entries(name)) combo->addItem(platform::ToQString(e));
    // A position of -1 leaves the combo with no current item, and accept then writes -1 back.
    combo->setCurrentIndex(options_.Position(name));
  }
  for (auto& [name, edit] : edits_) edit->setText(platform::ToQString(options_.Text(name)));
}

void TGameServerOptionsDialog::LoadOptions(const std::vector<std::string>& lines) {
  options_.Load(lines);
  ToControls();
}

void TGameServerOptionsDialog::EditGameName(bool& found, QString& key) {
  // The decorated-name editor is the main window's; without it the button does nothing.
  found = false;
  if (!pad_ || !pad_->vtbl || !pad_->vtbl->EditPlayerName) return;
  std::string current;
  // If the current text cannot be converted to a std::string, the editor is not opened.
  if (!platform::TryFromQString(edits_["eGameName"]->text(), current)) return;
  char* result = nullptr;
  // The stored text is converted from Windows-1252 to UTF-8 for the callback, and the result is
  // read back as UTF-8.
  PadBool ok = pad_->vtbl->EditPlayerName(pad_, platform::Cp1252ToUtf8(current).c_str(), &result);
  if (ok && result) {
    // The edited name is cut to its first 20 characters before it is shown and handed back as the
    // key.
    QString text = QString::fromUtf8(result).left(20);
    edits_["eGameName"]->setText(text);
    key = text;
    found = true;
  }
  // The returned text is freed through the pad's FreeText whenever one came back, even if ok was
  // false.
  if (result && pad_->vtbl->FreeText) pad_->vtbl->FreeText(pad_, result);
}

void TGameServerOptionsDialog::accept() {
  // Combo positions are written into options_ first, so they are already stored if a text below
  // then stops the accept.
  for (auto& [name, combo] : choices_) options_.SetPosition(name, combo->currentIndex());
  for (auto& [name, edit] : edits_) {
    std::string text;
    if (!platform::TryFromQString(edit->text(), text)) {
      // Switches to the tab that holds the edit that failed and focuses it, so the user sees which
      // field to change.
      pages_->setCurrentWidget(edit->parentWidget());
      edit->setFocus();
      platform::ErrorBox(this, "\"" + platform::FromQString(edit->text()) +
                                   "\" holds a character that Windows-1252 cannot hold.");
      return;
    }
    options_.SetText(name, text);
  }
  // model_ is set only here, so BuildOptions returns an empty vector until an accept succeeds.
  model_ = options_.Build();
  QDialog::accept();
}

}  // namespace rp
