/*
 * Shows one game's settings on four stacked pages that checkable tool buttons switch between,
 * loads them from the favorites file through LoadSettingsDialog, and saves them on OK. Fill and
 * Values move a TSettingsValues record into and out of the controls one field at a time, so a new
 * setting needs a widget, a page row and a line in each of the two. btnOKClick validates the
 * record, shows it again as validation left it, saves it, and accepts only when saving succeeds.
 * The search buttons of the Gridmoor field and the two URL fields reload the game table or open
 * the address. Download Config fetches a new table and refreshes the Gridmoor text.
 */
#include "favorites/ui/dialogSettings.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "favorites/favorites_store.h"
#include "platform/qt/qt_text.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

using platform::FromQString;
using platform::ToQString;

namespace {

// Texts with "\r" line breaks as the box shows them.
QString BoxText(const std::string& text) {
  // Works on a copy, turning each carriage return into a newline so the message box breaks lines
  // there; "a\rb" becomes two lines.
  std::string t = text;
  for (char& c : t)
    if (c == '\r') c = '\n';
  return ToQString(t);
}

}  // namespace

TSettingsDialog::TSettingsDialog(QWidget* parent, int32_t gameIndex, std::string favoritesPath, std::string configUrl,
                                 std::string tablePath)
    : QDialog(parent), gameIndex_(gameIndex), path_(std::move(favoritesPath)), configUrl_(std::move(configUrl)),
      tablePath_(std::move(tablePath)) {
  setWindowTitle("Settings");
  setObjectName("SettingsDialog");
  // The registry value is read under LocalMachine with 0 as the default, and only the value 1
  // makes the window translucent at 128/255, about half opacity.
  if (platform::RegistryReadInteger(platform::Hive::LocalMachine, kClientRegistryKey, "Translucent", 0) == 1)
    setWindowOpacity(128 / 255.0);
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  const char* names[4] = {"Game", "Ping Rates", "Auto-Join", "Other"};
  pages = new QStackedWidget(this);
  // Button i and page i share an index, so the pages below must be added in the same order as
  // names.
  for (int i = 0; i < 4; ++i) {
    pageButtons[i] = new QToolButton(this);
    pageButtons[i]->setText(names[i]);
    pageButtons[i]->setCheckable(true);
    pageButtons[i]->setAutoRaise(true);
    // i is captured by value, so each button shows its own page.
    connect(pageButtons[i], &QToolButton::clicked, this, [this, i] { ShowPage(i); });
    buttons->addWidget(pageButtons[i]);
  }
  buttons->addStretch();
  layout->addLayout(buttons);
  // A stretch factor of 1 gives the page area all the extra height.
  layout->addWidget(pages, 1);

  auto* game = new QWidget(pages);
  auto* gf = new QFormLayout(game);
  eGridmoor = new TVtlSearchEdit(game);
  eGamePassword = new QLineEdit(game);
  eSquadPassword = new QLineEdit(game);
  cbSquadColor = new QComboBox(game);
  for (const char* c : kSquadColorNames) cbSquadColor->addItem(c);
  gf->addRow("Gridmoor:", eGridmoor);
  gf->addRow("Game Password:", eGamePassword);
  gf->addRow("Squad Password:", eSquadPassword);
  gf->addRow("Squad Color:", cbSquadColor);
  pages->addWidget(game);

  auto* ping = new QWidget(pages);
  auto* pv = new QVBoxLayout(ping);
  auto* pf = new QFormLayout;
  eFastServer = new QLineEdit(ping);
  eSlowServer = new QLineEdit(ping);
  cbAutoRefresh = new QCheckBox("Auto Refresh:", ping);
  eAutoRefresh = new QLineEdit(ping);
  pf->addRow("Fast Ping Rate:", eFastServer);
  pf->addRow("Slow Ping Rate:", eSlowServer);
  // The check box stands in for the row label of the refresh-rate field.
  pf->addRow(cbAutoRefresh, eAutoRefresh);
  pv->addLayout(pf);
  auto* timeouts = new QGroupBox("Time-outs", ping);
  auto* tf = new QFormLayout(timeouts);
  eUdpSendTimeout = new QLineEdit(timeouts);
  eUdpRecvTimeout = new QLineEdit(timeouts);
  eWebConnectTimeout = new QLineEdit(timeouts);
  eWebTransferTimeout = new QLineEdit(timeouts);
  tf->addRow("Query send (ms):", eUdpSendTimeout);
  tf->addRow("Query answer (ms):", eUdpRecvTimeout);
  tf->addRow("Web connect (ms):", eWebConnectTimeout);
  tf->addRow("Web transfer (ms):", eWebTransferTimeout);
  pv->addWidget(timeouts);
  pv->addStretch();
  pages->addWidget(ping);

  auto* join = new QWidget(pages);
  auto* jf = new QFormLayout(join);
  eKeypresses = new QLineEdit(join);
  eStartDelay = new QLineEdit(join);
  eKeyDelay = new QLineEdit(join);
  eCloseDelay = new QLineEdit(join);
  jf->addRow("Keypresses:", eKeypresses);
  jf->addRow(new QLabel("Delays:", join));
  jf->addRow("Start", eStartDelay);
  jf->addRow("Keys", eKeyDelay);
  jf->addRow("Close", eCloseDelay);
  pages->addWidget(join);

  auto* other = new QWidget(pages);
  auto* of = new QFormLayout(other);
  eBrandingURL = new TVtlSearchEdit(other);
  eFavServerURL = new TVtlSearchEdit(other);
  cbFavoritesServerEnabled = new QCheckBox("Enable Rallypoint Server Login (requires restart)", other);
  of->addRow("Branding URL:", eBrandingURL);
  of->addRow("Rallypoint Server Location URL:", eFavServerURL);
  of->addRow(cbFavoritesServerEnabled);
  pages->addWidget(other);

  auto* bottom = new QHBoxLayout;
  btnDownloadConfig = new QPushButton("Download Config", this);
  btnOK = new QPushButton("OK", this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  bottom->addWidget(btnDownloadConfig);
  bottom->addStretch();
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  layout->addLayout(bottom);
  connect(btnOK, &QPushButton::clicked, this, &TSettingsDialog::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnDownloadConfig, &QPushButton::clicked, this, &TSettingsDialog::btnDownloadConfigClick);

  // The Gridmoor button reloads the game table from tablePath_. A load error is shown in a message
  // box, but the game row's public lobby is still written into the field and reported as found.
  eGridmoor->OnSearchText = [this](TVtlSearchEdit*, bool& found, QString& key) {
    try {
      LoadGameTableFile(tablePath_);
    } catch (const std::exception& e) {
      QMessageBox::critical(this, "Rallypoint", ToQString(e.what()));
    }
    key = ToQString(GameRow(gameIndex_).lobbyPublic.str());
    eGridmoor->setText(key);
    found = true;
  };
  // Both URL buttons open the trimmed field text with the shell and do nothing when it is empty.
  // They always report no match, so the field's text is left as it is.
  auto openIt = [](TVtlSearchEdit* edit, bool& found, QString&) {
    std::string url = platform::Trim(FromQString(edit->text()));
    if (!url.empty()) platform::ShellOpen(url);
    found = false;
  };
  eBrandingURL->OnSearchText = openIt;
  eFavServerURL->OnSearchText = openIt;

  // The controls are filled before the first page is shown, so every page opens with the stored
  // values.
  Fill(LoadSettingsDialog(gameIndex_, path_));
  ShowPage(0);
  resize(480, 340);
}

void TSettingsDialog::ShowPage(int index) {
  pages->setCurrentIndex(index);
  // Only the button of the shown page stays checked, so the four buttons behave like a radio
  // group.
  for (int i = 0; i < 4; ++i) pageButtons[i]->setChecked(i == index);
}

void TSettingsDialog::Fill(const TSettingsValues& v) {
  eGridmoor->setText(ToQString(v.gridmoor));
  eGamePassword->setText(ToQString(v.gamePassword));
  eSquadPassword->setText(ToQString(v.squadPassword));
  // squadColor is a position in the kSquadColorNames entries.
  cbSquadColor->setCurrentIndex(v.squadColor);
  eFastServer->setText(ToQString(v.fastServer));
  eSlowServer->setText(ToQString(v.slowServer));
  cbAutoRefresh->setChecked(v.autoRefresh);
  eAutoRefresh->setText(ToQString(v.autoRefreshRate));
  eUdpSendTimeout->setText(ToQString(v.udpSendTimeout));
  eUdpRecvTimeout->setText(ToQString(v.udpRecvTimeout));
  eWebConnectTimeout->setText(ToQString(v.webConnectTimeout));
  eWebTransferTimeout->setText(ToQString(v.webTransferTimeout));
  eKeypresses->setText(ToQString(v.keypresses));
  eStartDelay->setText(ToQString(v.startDelay));
  eKeyDelay->setText(ToQString(v.keyDelay));
  eCloseDelay->setText(ToQString(v.closeDelay));
  eBrandingURL->setText(ToQString(v.brandingUrl));
  eFavServerURL->setText(ToQString(v.locatorUrl));
  cbFavoritesServerEnabled->setChecked(v.serverEnabled);
}

TSettingsValues TSettingsDialog::Values() const {
  TSettingsValues v;
  // Every text field, numbers included, is kept as a string here, and parsing and checking are
  // left to ValidateSettings.
  v.gridmoor = FromQString(eGridmoor->text());
  v.gamePassword = FromQString(eGamePassword->text());
  v.squadPassword = FromQString(eSquadPassword->text());
  v.squadColor = cbSquadColor->currentIndex();
  v.fastServer = FromQString(eFastServer->text());
  v.slowServer = FromQString(eSlowServer->text());
  v.autoRefresh = cbAutoRefresh->isChecked();
  v.autoRefreshRate = FromQString(eAutoRefresh->text());
  v.udpSendTimeout = FromQString(eUdpSendTimeout->text());
  v.udpRecvTimeout = FromQString(eUdpRecvTimeout->text());
  v.webConnectTimeout = FromQString(eWebConnectTimeout->text());
  v.webTransferTimeout = FromQString(eWebTransferTimeout->text());
  v.keypresses = FromQString(eKeypresses->text());
  v.startDelay = FromQString(eStartDelay->text());
  v.keyDelay = FromQString(eKeyDelay->text());
  v.closeDelay = FromQString(eCloseDelay->text());
  v.brandingUrl = FromQString(eBrandingURL->text());
  v.locatorUrl = FromQString(eFavServerURL->text());
  v.serverEnabled = cbFavoritesServerEnabled->isChecked();
  return v;
}

void TSettingsDialog::btnOKClick() {
  TSettingsValues v = Values();
  ValidateSettings(gameIndex_, v);
  // The controls are refilled from the record after validation, so the user sees what will be
  // saved.
  Fill(v);
  // When saving fails, the error is shown and the dialog stays open with the validated values in
  // the fields.
  try {
    SaveSettingsDialog(gameIndex_, path_, v);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, "Rallypoint", ToQString(e.what()));
    return;
  }
  accept();
}

void TSettingsDialog::btnDownloadConfigClick() {
  try {
    // The field is refreshed and the success text shown only when DownloadConfig returns true. An
    // exception becomes a warning whose carriage returns BoxText turns into line breaks.
    if (DownloadConfig(configUrl_, tablePath_)) {
      eGridmoor->setText(ToQString(GameRow(gameIndex_).lobbyPublic.str()));
      QMessageBox::information(this, "Rallypoint", BoxText(kTableDownloaded));
    }
  } catch (const std::exception& e) {
    QMessageBox::warning(this, "Rallypoint", BoxText(e.what()));
  }
}

}  // namespace rp
