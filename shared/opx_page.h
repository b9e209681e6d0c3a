#pragma once
// A module's page in commandpost's window, in one call: the page joins the main window's page
// control "pcPages" with its caption. Header only, for modules that link Qt (the same Qt as the
// program). Headless there is no main window: the call answers null and the module goes on
// without its page. The page belongs to the window, which may go before the module: keep only
// QPointers to its widgets.
#include <QMainWindow>
#include <QString>
#include <QTabWidget>
#include <QWidget>

#include "shared/opx_interface.h"

namespace rp {

// The page control of the host's main window, or null when the host runs headless.
inline QTabWidget* OpxPageControl(IOPXPrimary* host) {
  if (!host) return nullptr;
  auto* window = static_cast<QMainWindow*>(host->Vtbl->GetMainWindow(host));
  return window ? window->findChild<QTabWidget*>("pcPages") : nullptr;
}

// Makes a new page (named objectName, for tests and screenshots) on the host's page control and
// returns it; null when headless.
inline QWidget* AddOpxPage(IOPXPrimary* host, const QString& objectName, const QString& caption) {
  QTabWidget* pages = OpxPageControl(host);
  if (!pages) return nullptr;
  auto* page = new QWidget(pages);
  page->setObjectName(objectName);
  pages->addTab(page, caption);
  return page;
}

}  // namespace rp
