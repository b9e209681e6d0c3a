/*
 * Maps characters and virtual-key codes to set-1 scan codes on a US layout, and packs them into
 * the lParam of synthesised key messages. KeyForChar picks the key and modifiers that type a
 * character, and KeyForVirtualKey adds the scan code and the extended flag. CharForKey goes the
 * other way, and KeyTranslator feeds it the modifier state it follows from a stream of key
 * messages. kSymbols and kShiftedDigits serve both directions, so editing them changes typing and
 * translation together.
 */
#include "platform/keys.h"

#include <cstring>

namespace rp::platform {

namespace {

// Scan codes of set 1 for the main block of a US keyboard, by virtual key.
uint8_t ScanOf(uint8_t vk) {
  if (vk >= 'A' && vk <= 'Z') {
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    return letters[vk - 'A'];
  }
  // Digits '1' to '9' have consecutive codes, so '5' gives 0x02 + 4 = 0x06; '0' takes the code
  // after '9' (0x0B).
  if (vk >= '1' && vk <= '9') return static_cast<uint8_t>(0x02 + (vk - '1'));
  if (vk == '0') return 0x0B;
  if (vk >= VK_F1 && vk <= VK_F1 + 9) return static_cast<uint8_t>(0x3B + (vk - VK_F1));
  switch (vk) {
    case VK_F1 + 10: return 0x57;  // F11
    case VK_F1 + 11: return 0x58;  // F12
    case VK_BACK: return 0x0E;
    case VK_TAB: return 0x0F;
    case VK_RETURN: return 0x1C;
    case VK_SHIFT: return 0x2A;
    case VK_CONTROL: return 0x1D;
    case VK_MENU: return 0x38;
    case VK_PAUSE: return 0x45;
    case VK_CAPITAL: return 0x3A;
    case VK_ESCAPE: return 0x01;
    case VK_SPACE: return 0x39;
    case VK_PRIOR: return 0x49;
    case VK_NEXT: return 0x51;
    case VK_END: return 0x4F;
    case VK_HOME: return 0x47;
    case VK_LEFT: return 0x4B;
    case VK_UP: return 0x48;
    case VK_RIGHT: return 0x4D;
    case VK_DOWN: return 0x50;
    case VK_SNAPSHOT: return 0x37;
    case VK_INSERT: return 0x52;
    case VK_DELETE: return 0x53;
    // Some keys share a scan code here: Multiply with Print Screen, Divide with the slash key, and
    // Num Lock with Pause. IsExtended sets the extended flag on Print Screen, Divide and Num Lock,
    // which tells each pair apart.
    case VK_MULTIPLY: return 0x37;
    case VK_ADD: return 0x4E;
    case VK_SUBTRACT: return 0x4A;
    case VK_DIVIDE: return 0x35;
    case VK_NUMLOCK: return 0x45;
    case VK_SCROLL: return 0x46;
    case VK_OEM_1: return 0x27;
    case VK_OEM_PLUS: return 0x0D;
    case VK_OEM_COMMA: return 0x33;
    case VK_OEM_MINUS: return 0x0C;
    case VK_OEM_PERIOD: return 0x34;
    case VK_OEM_2: return 0x35;
    case VK_OEM_3: return 0x29;
    case VK_OEM_4: return 0x1A;
    case VK_OEM_5: return 0x2B;
    case VK_OEM_6: return 0x1B;
    case VK_OEM_7: return 0x28;
    default: return 0;  // F13-F16, Help: no key on a US keyboard
  }
}

// These are the keys that get bit 24 in KeyDownLParam; every other key is not extended, including
// those for which ScanOf gives 0.
bool IsExtended(uint8_t vk) {
  switch (vk) {
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP:
    case VK_RIGHT: case VK_DOWN: case VK_SNAPSHOT: case VK_INSERT: case VK_DELETE:
    case VK_DIVIDE: case VK_NUMLOCK:
      return true;
    default:
      return false;
  }
}

// The symbol keys: unshifted and shifted character of each.
struct SymbolKey {
  uint8_t vk;
  char plain;
  char shifted;
};
// The loops check plain before shifted for each entry, so space, which is the same both ways, is
// always typed without Shift.
constexpr SymbolKey kSymbols[] = {
    {VK_OEM_1, ';', ':'},     {VK_OEM_PLUS, '=', '+'},  {VK_OEM_COMMA, ',', '<'},
    {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
    {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},     {VK_OEM_5, '\\', '|'},
    {VK_OEM_6, ']', '}'},     {VK_OEM_7, '\'', '"'},    {VK_SPACE, ' ', ' '},
};
constexpr char kShiftedDigits[] = ")!@#$%^&*(";  // Shift + '0'..'9'

}  // namespace

Key KeyForVirtualKey(uint8_t vk) { return Key{vk, ScanOf(vk), IsExtended(vk)}; }

std::optional<CharKey> KeyForChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  CharKey k;
  auto with = [&](uint8_t vk, bool shift, bool control = false) {
    k.key = KeyForVirtualKey(vk);
    k.shift = shift;
    k.control = control;
    return std::optional<CharKey>(k);
  };
  if (c >= 'a' && c <= 'z') return with(static_cast<uint8_t>(c - 'a' + 'A'), false);
  if (c >= 'A' && c <= 'Z') return with(static_cast<uint8_t>(c), true);
  if (c >= '0' && c <= '9') return with(static_cast<uint8_t>(c), false);
  // strchr also matches the terminating NUL, so c != 0 keeps '\0' from taking that match; the
  // position gives the digit, e.g. '@' at index 2 becomes key '2' with Shift.
  if (const char* p = std::strchr(kShiftedDigits, c); p && c != 0)
    return with(static_cast<uint8_t>('0' + (p - kShiftedDigits)), true);
  for (const auto& s : kSymbols) {
    if (c == s.plain) return with(s.vk, false);
    if (c == s.shifted) return with(s.vk, true);
  }
  // These come before the Ctrl+letter rule below, so '\r' (13) is Enter rather than Ctrl+M and
  // '\t' (9) is Tab rather than Ctrl+I.
  switch (c) {
    case '\r': return with(VK_RETURN, false);
    case '\n': return with(VK_RETURN, false, true);
    case '\t': return with(VK_TAB, false);
    case '\b': return with(VK_BACK, false);
    case 0x1B: return with(VK_ESCAPE, false);
    default: break;
  }
  if (u >= 1 && u <= 26) return with(static_cast<uint8_t>('A' + u - 1), false, true);
  return std::nullopt;
}

std::optional<char> CharForKey(uint8_t vk, bool shift, bool control) {
  // Control wins over Shift: with it, only letters, Enter and the three bracket keys give a
  // character, e.g. Ctrl+C gives 0x03 and Ctrl+Enter gives '\n', matching KeyForChar.
  if (control) {
    if (vk >= 'A' && vk <= 'Z') return static_cast<char>(vk - 'A' + 1);
    if (vk == VK_RETURN) return '\n';
    if (vk == VK_OEM_4) return static_cast<char>(0x1B);
    if (vk == VK_OEM_5) return static_cast<char>(0x1C);
    if (vk == VK_OEM_6) return static_cast<char>(0x1D);
    return std::nullopt;
  }
  if (vk >= 'A' && vk <= 'Z') return static_cast<char>(shift ? vk : vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return shift ? kShiftedDigits[vk - '0'] : static_cast<char>(vk);
  for (const auto& s : kSymbols)
    if (s.vk == vk) return shift ? s.shifted : s.plain;
  switch (vk) {
    case VK_RETURN: return '\r';
    case VK_TAB: return '\t';
    case VK_BACK: return '\b';
    case VK_ESCAPE: return static_cast<char>(0x1B);
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DIVIDE: return '/';
    default: return std::nullopt;
  }
}

// The low word holds repeat count 1 and bits 16-23 the scan code, so scan code 0x1C, not extended,
// without Alt, gives 0x001C0001.
int32_t KeyDownLParam(const Key& key, bool altHeld) {
  uint32_t l = 1u | (static_cast<uint32_t>(key.scan) << 16);
  if (key.extended) l |= 1u << 24;
  if (altHeld) l |= 1u << 29;
  return static_cast<int32_t>(l);
}

int32_t KeyUpLParam(const Key& key, bool altHeld) {
  // Bits 30 and 31 go on top of the key-down value, so a key-up lParam is always negative as
  // int32_t: 0x001C0001 becomes 0xC01C0001.
  return static_cast<int32_t>(static_cast<uint32_t>(KeyDownLParam(key, altHeld)) | (1u << 30) | (1u << 31));
}

std::optional<char> KeyTranslator::Feed(const Message& msg) {
  const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  const bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
  // WM_CHAR passes its character straight through without touching the modifier state; any other
  // non-key message gives nothing.
  if (!down && !up) return msg.message == WM_CHAR ? std::optional<char>(static_cast<char>(msg.wParam)) : std::nullopt;
  const auto vk = static_cast<uint8_t>(msg.wParam);
  // Modifier keys update state on down and up alike, and they never give a character. Other keys
  // give one only on key-down, and only while Alt is up.
  if (vk == VK_SHIFT) shift_ = down;
  else if (vk == VK_CONTROL) control_ = down;
  else if (vk == VK_MENU) alt_ = down;
  else if (down && !alt_) return CharForKey(vk, shift_, control_);
  return std::nullopt;
}

}  // namespace rp::platform
