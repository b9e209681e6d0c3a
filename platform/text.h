#pragma once
// Texts are Windows-1252 bytes in std::string; UTF-8 only at the toolkit boundary and where a
// Linux interface wants it. Also the few Delphi-style text helpers every unit needs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rp::platform {

std::string Cp1252ToUtf8(std::string_view text);
// Characters that Windows-1252 cannot hold become '?'; malformed UTF-8 bytes are taken as Latin-1.
std::string Utf8ToCp1252(std::string_view text);
// UTF-16 for the plug-in interface's wide texts. Characters Windows-1252 cannot hold (also every
// surrogate pair and a lone surrogate) become '?'.
std::u16string Cp1252ToUtf16(std::string_view text);
std::string Utf16ToCp1252(std::u16string_view text);

// Trim removes bytes <= ' ' at both ends, as Delphi's Trim does.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// ASCII-only case mapping, as the ANSI comparisons of the original need.
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// Whole decimal integer with optional sign (also $hex as Delphi's StrToInt); false when not a number.
bool TryStrToInt(std::string_view s, int32_t& out);
int32_t StrToIntDef(std::string_view s, int32_t def);
// A file name against a FindFirstFile-style mask: "*" any run, "?" one character, case ignored.
bool MatchesFileMask(std::string_view name, std::string_view mask);
// Escapes & < > " for HTML text and XML attribute values.
std::string XmlEscape(std::string_view s);
// Splits at CR LF, LF or CR, as a TStringList loads text; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Joins lines each followed by CR LF, as a TStringList saves text.
std::string JoinLinesCrLf(const std::vector<std::string>& lines);

}  // namespace rp::platform
