// Key codes of a US layout, key message bits, and the SendKeys notation.
#include <gtest/gtest.h>

#include "platform/keys.h"
#include "platform/sendkeys.h"

using namespace rp::platform;

TEST(Keys, CharactersMapToUsLayoutKeys) {
  struct Case {
    char c;
    uint8_t vk, scan;
    bool shift, control;
  } cases[] = {
      {'a', 'A', 0x1E, false, false}, {'Z', 'Z', 0x2C, true, false},  {'0', '0', 0x0B, false, false},
      {')', '0', 0x0B, true, false},  {'!', '1', 0x02, true, false},  {' ', VK_SPACE, 0x39, false, false},
      {'`', VK_OEM_3, 0x29, false, false}, {'~', VK_OEM_3, 0x29, true, false},
      {'"', VK_OEM_7, 0x28, true, false},  {'?', VK_OEM_2, 0x35, true, false},
      {'_', VK_OEM_MINUS, 0x0C, true, false}, {'\r', VK_RETURN, 0x1C, false, false},
      {'\n', VK_RETURN, 0x1C, false, true},   {'\x01', 'A', 0x1E, false, true},
  };
  for (const auto& c : cases) {
    auto k = KeyForChar(c.c);
    ASSERT_TRUE(k.has_value()) << int(c.c);
    EXPECT_EQ(k->key.vk, c.vk) << c.c;
    EXPECT_EQ(k->key.scan, c.scan) << c.c;
    EXPECT_EQ(k->shift, c.shift) << c.c;
    EXPECT_EQ(k->control, c.control) << c.c;
    // And back again on the receiving side.
    if (!c.control) {
      EXPECT_EQ(CharForKey(c.vk, c.shift, false), c.c);
    }
  }
  EXPECT_FALSE(KeyForChar('\xE6').has_value());  // not on a US keyboard
}

TEST(Keys, KeyMessageParameterBits) {
  Key q = KeyForChar('q')->key;
  EXPECT_EQ(static_cast<uint32_t>(KeyDownLParam(q)), 0x00100001u);
  EXPECT_EQ(static_cast<uint32_t>(KeyUpLParam(q)), 0xC0100001u);
  Key left = KeyForVirtualKey(VK_LEFT);
  EXPECT_EQ(static_cast<uint32_t>(KeyDownLParam(left)), 0x014B0001u);  // extended key
  EXPECT_EQ(static_cast<uint32_t>(KeyDownLParam(q, true)), 0x20100001u);  // with Alt
}

namespace {
std::string Render(const std::vector<KeyEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02X ", e.down ? "v" : "^", e.key.vk);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}
}  // namespace

TEST(SendKeysNotation, ParsesToKeyEvents) {
  struct Case {
    const char* keys;
    const char* events;  // v = down, ^ = up, virtual keys in hex
  } cases[] = {
      {"ab", "v41 ^41 v42 ^42"},
      {"A", "v10 v41 ^41 ^10"},
      {"{enter}~", "v0D ^0D v0D ^0D"},
      {"{ENTER 2}", "v0D ^0D v0D ^0D"},
      {"+ab", "v10 v41 ^41 ^10 v42 ^42"},
      {"+(ab)c", "v10 v41 ^41 v42 ^42 ^10 v43 ^43"},
      {"^%{del}", "v11 v12 v2E ^2E ^12 ^11"},
      {"{+}", "v10 vBB ^BB ^10"},
      {"{}}{{}", "v10 vDD ^DD ^10 v10 vDB ^DB ^10"},
      {"{a 3}", "v41 ^41 v41 ^41 v41 ^41"},
      {"+(A)", "v10 v41 ^41 ^10"},  // Shift already held: not pressed twice
      {"{F12}{tab}", "v7B ^7B v09 ^09"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(ParseSendKeys(c.keys)), c.events) << c.keys;
}

TEST(SendKeysNotation, RejectsBadNotation) {
  for (const char* bad : {"{enter", "(ab", "ab)", "{nosuchkey}", "{a x}", "{", "\xE6"})
    EXPECT_THROW(ParseSendKeys(bad), SendKeysError) << bad;
}

TEST(SendKeysNotation, AltKeysTravelAsSystemKeys) {
  Desktop desktop;
  HWND w = desktop.CreateWindow("Keys", "Target");
  SendKeys(desktop, "%f");
  KeyTranslator tr;
  std::vector<uint32_t> kinds;
  std::string typed;
  while (kinds.size() < 4) {
    auto m = desktop.WaitMessage(10000);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->hwnd, w);
    kinds.push_back(m->message);
    if (auto c = tr.Feed(*m)) typed += *c;
  }
  EXPECT_EQ(kinds, (std::vector<uint32_t>{WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSKEYUP}));
  EXPECT_EQ(typed, "");  // Alt+F is a menu key, not a character
}

TEST(SendKeysNotation, NeedsAForegroundWindow) {
  Desktop desktop;
  EXPECT_THROW(SendKeys(desktop, "a"), SendKeysError);
}
