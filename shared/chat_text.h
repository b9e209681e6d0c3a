#pragma once
// How chat text is cut into the lines a game's chat takes one by one; commandpost's chat and the
// plug-in modules (which wrap narrower) share it.
#include <cstddef>
#include <string>
#include <vector>

namespace rp {

// The width at which commandpost wraps chat text.
inline constexpr size_t kChatWrapColumns = 60;

// Splits chat text into the lines that are sent one by one: existing line breaks stay, each
// line is wrapped at blanks so that no line is longer than `width`; a word longer than a line is
// cut at `width`. Lines that are blank are left out; every line is trimmed.
std::vector<std::string> WrapChatText(const std::string& text, size_t width = kChatWrapColumns);

}  // namespace rp
