#pragma once
// Keys as Windows names them on a US keyboard layout: virtual-key codes, scan codes, the bits of
// the key messages' lParam, and the translation of key messages back into characters.
#include <cstdint>
#include <optional>

#include "platform/desktop.h"

namespace rp::platform {

// Virtual-key codes (the VK_ values).
inline constexpr uint8_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                         VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
                         VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
                         VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
                         VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
                         VK_HELP = 0x2F, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D,
                         VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
                         VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC,
                         VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0,
                         VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;

// One key: its virtual key, its scan code, whether it is an extended key (arrows, Insert, ...).
struct Key {
  uint8_t vk = 0;
  uint8_t scan = 0;
  bool extended = false;
};

// How a character is typed: the key and the modifiers it needs (VkKeyScan's answer).
struct CharKey {
  Key key;
  bool shift = false;
  bool control = false;
};

// The key of a character on a US layout: printable ASCII, '\r' (Enter), '\n' (Ctrl+Enter, as
// Windows gives it), '\t', '\b', ESC and the control characters 1-26 (Ctrl+letter). None for
// characters the layout does not have (most bytes above 0x7E).
std::optional<CharKey> KeyForChar(char c);
// The key of a virtual-key code with its scan code (MapVirtualKey), for named keys.
Key KeyForVirtualKey(uint8_t vk);

// lParam of WM_KEYDOWN: repeat count 1, scan code in bits 16-23, bit 24 for extended keys, bit 29
// when Alt is held. WM_KEYUP adds bit 30 (previous state) and bit 31 (transition).
int32_t KeyDownLParam(const Key& key, bool altHeld = false);
int32_t KeyUpLParam(const Key& key, bool altHeld = false);

// Turns key messages into characters, as TranslateMessage does on the receiving side: it follows
// the Shift, Control and Alt keys it sees go down and up and gives the character of each key-down
// (none for keys without one, and none while Alt is held).
class KeyTranslator {
 public:
  std::optional<char> Feed(const Message& msg);
  bool ShiftDown() const { return shift_; }
  bool ControlDown() const { return control_; }
  bool AltDown() const { return alt_; }

 private:
  bool shift_ = false, control_ = false, alt_ = false;
};

// The character a key gives with the given modifiers on a US layout (none when it gives none).
std::optional<char> CharForKey(uint8_t vk, bool shift, bool control);

}  // namespace rp::platform
