#include <gtest/gtest.h>

#include "platform/text.h"

namespace rp::platform {
namespace {

TEST(Text, Windows1252RoundTrip) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("\x80\xe9"), "\u20ac\u00e9");
  EXPECT_EQ(Utf8ToCp1252("\u2019\u4e2d"), "\x92?");
}

TEST(Text, Windows1252AndUtf16) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16(all)), all);
  EXPECT_EQ(Cp1252ToUtf16("\xe6\x80"), u"\u00e6\u20ac");
  // A character outside the code page, also one written as a surrogate pair, is one '?'.
  std::u16string odd = u"a\u4e2d\U0001F600";
  odd += static_cast<char16_t>(0xD800);  // a lone surrogate
  odd += u"b";
  EXPECT_EQ(Utf16ToCp1252(odd), "a???b");
}

TEST(Text, NumbersLinesAndTrim) {
  struct Case {
    const char* in;
    bool ok;
    int32_t value;
  } cases[] = {{"42", true, 42}, {" -7 ", true, -7}, {"$1F", true, 31}, {"0x10", true, 16},
               {"", false, 0},   {"12a", false, 0}, {"99999999999", false, 0},
               {"--5", false, 0}, {"-$-5", false, 0}, {"0x-5", false, 0}, {"+-5", false, 0},
               {"+5", true, 5},   {"-$10", true, -16}};
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.in, v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.in;
    }
  }
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd\r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(Trim("\t x \r\n"), "x");
  EXPECT_TRUE(SameText("AbC", "aBc"));
}

}  // namespace
}  // namespace rp::platform

TEST(Text, FileMasksMatchAsFindFirstFile) {
  const struct {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"CMPRSS01.DLL", "CMPRSS??.DLL", true}, {"cmprss01.dll", "CMPRSS??.DLL", true},
      {"CMPRSS1.DLL", "CMPRSS??.DLL", false}, {"CMPRSS012.DLL", "CMPRSS??.DLL", false},
      {"CMPRSS01.so", "CMPRSS??.so", true},   {"kmxSentry.so", "kmx*.so", true},
      {"kmx.so", "kmx*.so", true},            {"xkmx.so", "kmx*.so", false},
      {"a.b.c", "*.c", true},                 {"abc", "*", true},
      {"", "*", true},                        {"", "?", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rp::platform::MatchesFileMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
}
