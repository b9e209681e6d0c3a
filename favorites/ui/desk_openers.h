#pragma once
// The openers this part of the client brings: the lobby search page and the settings dialog.
namespace rp {
void RegisterDeskOpeners();
}  // namespace rp
