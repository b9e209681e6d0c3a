#include "platform/qt/translucent.h"

#include <QWidget>

#include "platform/registry.h"

namespace rp::platform {

bool TranslucentDialogs() {
  static const bool on = RegistryReadInteger(Hive::LocalMachine, "Software\\Vtl\\zarn2fav", "Translucent", 0) != 0;
  return on;
}

void ApplyTranslucent(QWidget* dialog) {
  if (TranslucentDialogs()) dialog->setWindowOpacity(kDialogAlphaBlend / 255.0);
}

}  // namespace rp::platform
