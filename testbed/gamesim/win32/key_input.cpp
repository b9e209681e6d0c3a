/*
 * Feeds each Win32 key message to one function-static KeyTranslator, whose state carries modifier
 * keys across calls and yields any typed character.
 */
#include "testbed/gamesim/win32/key_input.h"

#include "platform/keys.h"

namespace rp::testbed {

std::optional<char> CharOfKeyMessage(uint32_t message, uint32_t wParam, int32_t lParam) {
  // Being static, the translator keeps Shift, Control and Alt state between calls; that state is
  // not guarded, hence the single-thread rule.
  static platform::KeyTranslator translator;  // the game window's thread only
  platform::Message m;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  return translator.Feed(m);
}

}  // namespace rp::testbed
