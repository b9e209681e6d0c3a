/*
 * Converts text between Windows-1252 bytes and UTF-8 or UTF-16, and provides ASCII-only trimming,
 * case mapping, integer parsing, escaping, line splitting and file-mask matching. The conversions
 * use the kHigh table for bytes 0x80..0x9F. Every other byte equals its code point, so 0xE9
 * becomes C3 A9 in UTF-8 and 0x00E9 in UTF-16. On the way back, FromCodePoint searches the same
 * table. The five undefined bytes survive a round trip as their C1 control code points. No helper
 * keeps state between calls.
 */
#include "platform/text.h"

#include <array>
#include <cctype>
#include <charconv>

namespace rp::platform {
namespace {

// Code points of 0x80..0x9F in Windows-1252; zero marks the five undefined bytes.
constexpr std::array<uint16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Callers pass at most 16-bit values, so three bytes always suffice. For example, 0x7FF gives DF
// BF and 0x800 gives E0 A0 80.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ASCII and 0xA0..0xFF map to themselves. Other code points are looked up in kHigh, and a hit at
// index i gives byte 0x80 + i. Anything else becomes '?'.
char FromCodePoint(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == cp && cp != 0) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0xA0) {
      uint16_t cp = kHigh[c - 0x80];
      AppendUtf8(out, cp ? cp : c);  // undefined bytes map to the C1 controls, as Windows does
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t len = 0;
    // The lead byte decides the length: 0xxxxxxx takes one byte, 110xxxxx two, 1110xxxx three and
    // 11110xxx four. A continuation byte or 0xF8..0xFF leaves len at 0.
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    }
    // A sequence fails when len is 0, when it runs past the end, or when a following byte is not
    // 10xxxxxx. Only the lead byte is then copied, and decoding resumes right after it, so "\xE9t"
    // stays E9 74.
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp < 0xA0) {
      out += static_cast<char>(cp);  // C1 controls stand for the undefined bytes
    } else {
      // Four-byte sequences decode above 0xFFFF, which FromCodePoint turns into '?'.
      out += FromCodePoint(cp);
    }
    i += len;
  }
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    uint16_t cp = c;
    if (c >= 0x80 && c < 0xA0 && kHigh[c - 0x80]) cp = kHigh[c - 0x80];
    out += static_cast<char16_t>(cp);
  }
  return out;
}

std::string Utf16ToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint16_t cp = text[i];
    // A high surrogate followed by a low one is consumed as a pair. A lone surrogate of either
    // kind also yields a single '?'.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A pair stands for one character outside the code page.
      if (cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
      out += '?';
    } else if (cp >= 0x80 && cp < 0xA0) {
      out += static_cast<char>(cp);  // C1 controls stand for the undefined bytes
    } else {
      out += FromCodePoint(cp);
    }
  }
  return out;
}

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return r;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

// For example, " -42 " gives -42, "$FF" and "0x7f" are hex, and "--5", "12a" and "" give false.
bool TryStrToInt(std::string_view s, int32_t& out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    i = 1;
  }
  int base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  // one sign only: from_chars would take a second '-' after the one handled above
  if (i >= t.size() || t[i] == '-' || t[i] == '+') return false;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data() + i, t.data() + t.size(), v, base);
  // The remainder must be consumed whole, so trailing text such as "12a" fails. Hex input too long
  // for int64 fails through ec.
  if (ec != std::errc() || p != t.data() + t.size()) return false;
  if (neg) v = -v;
  if (base == 10 && (v < INT32_MIN || v > INT32_MAX)) return false;
  // Hex may reach UINT32_MAX, and the cast below then wraps it: "$FFFFFFFF" gives -1 and
  // "$80000000" gives INT32_MIN. Decimal must fit int32 itself, so "2147483648" fails.
  if (base == 16 && (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))) return false;
  out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A CR LF pair counts as one break. For example, "a\r\nb\n" gives {"a","b"}, "\n" gives {""} and
// empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0, start = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinLinesCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// A greedy match with backtracking. When a character fails after a '*', the star takes one more
// name character and matching resumes just after it. Trailing stars match nothing. For example,
// "*.txt" matches "Notes.TXT", while "a?" does not match "a" because mask is left over.
bool MatchesFileMask(std::string_view name, std::string_view mask) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && lower(mask[m]) == lower(name[n])))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace rp::platform
