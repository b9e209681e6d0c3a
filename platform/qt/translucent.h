#pragma once
// "Translucent" under HKEY_LOCAL_MACHINE\Software\Vtl\zarn2fav: when true the client's dialogs are
// drawn alpha-blended with the value 128. Read once per process; no window writes it.
class QWidget;

namespace rp::platform {

inline constexpr int kDialogAlphaBlend = 128;

bool TranslucentDialogs();
// Blends the dialog when the setting is on; leaves it opaque otherwise.
void ApplyTranslucent(QWidget* dialog);

}  // namespace rp::platform
