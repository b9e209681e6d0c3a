#pragma once
// The character a key message gives, followed across Shift, Control and Alt by the platform
// layer's KeyTranslator. Apart from <windows.h>, whose names clash with the platform layer's.
#include <cstdint>
#include <optional>

namespace rp::testbed {

std::optional<char> CharOfKeyMessage(uint32_t message, uint32_t wParam, int32_t lParam);

}  // namespace rp::testbed
