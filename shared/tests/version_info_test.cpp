/*
 * Tests TVtlVersionInfo on two kinds of input. One is the project's own built binary. The other is
 * a tiny Windows executable assembled here around a block from platform::BuildVersionBlock and
 * written to a scratch directory. A third test checks the exception texts for a missing file and
 * for a file without a version resource, and that a failed load leaves the reader empty.
 */
#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/testing/test_support.h"
#include "platform/version_resource.h"
#include "shared/compVtlVersionInfo.h"

namespace rp {
namespace {

void Put16(std::string& b, size_t at, uint16_t v) {
  // Little-endian, low byte first; Put32 stores its low half first in the same way.
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A minimal 32-bit Windows executable whose only content is a version resource.
std::string MinimalPe(const std::string& block) {
  // The headers fill the first 0x200 bytes. The resource section follows, with 0x58 bytes of
  // directory tables before the block.
  std::string f(0x200 + 0x58 + block.size(), '\0');
  f[0] = 'M', f[1] = 'Z';
  // The offset of the PE header is stored at 0x3C, and the header itself sits at 0x40.
  Put32(f, 0x3C, 0x40);
  f.replace(0x40, 4, std::string("PE\0\0", 4));
  Put16(f, 0x44, 0x14c);
  Put16(f, 0x46, 1);    // sections
  Put16(f, 0x54, 224);  // optional header size
  size_t opt = 0x58;
  Put16(f, opt, 0x10b);
  Put32(f, opt + 96 + 2 * 8, 0x1000);  // resource directory
  Put32(f, opt + 96 + 2 * 8 + 4, static_cast<uint32_t>(0x58 + block.size()));
  size_t sec = opt + 224;
  f.replace(sec, 5, ".rsrc");
  // The one section maps file offset 0x200 to virtual address 0x1000, with equal virtual and raw
  // sizes.
  Put32(f, sec + 8, static_cast<uint32_t>(0x58 + block.size()));
  Put32(f, sec + 12, 0x1000);
  Put32(f, sec + 16, static_cast<uint32_t>(0x58 + block.size()));
  Put32(f, sec + 20, 0x200);
  size_t r = 0x200;
  // Three directory levels of 0x18 bytes each (type, name, language), each level with one ID
  // entry. A high bit in an entry's target marks the next directory, and the last level points to
  // the data entry at 0x48, so 3 × 0x18 = 0x48 plus the 16-byte data entry gives 0x58.
  Put16(f, r + 14, 1), Put32(f, r + 16, 16), Put32(f, r + 20, 0x80000018);
  Put16(f, r + 0x18 + 14, 1), Put32(f, r + 0x18 + 16, 1), Put32(f, r + 0x18 + 20, 0x80000030);
  Put16(f, r + 0x30 + 14, 1), Put32(f, r + 0x30 + 16, 0x409), Put32(f, r + 0x30 + 20, 0x48);
  // The data entry gives the block's virtual address, 0x58 past the section start, and the block's
  // size.
  Put32(f, r + 0x48, 0x1000 + 0x58), Put32(f, r + 0x48 + 4, static_cast<uint32_t>(block.size()));
  f.replace(r + 0x58, block.size(), block);
  return f;
}

TEST(VersionInfo, ReadsTheBlockOfABinaryWeBuilt) {
  TVtlVersionInfo info;
  int fired = 0;
  // Counts loads; it must fire once per successful SetFileName.
  info.OnResLoaded = [&](TVtlVersionInfo* sender) {
    EXPECT_EQ(sender, &info);
    ++fired;
  };
  info.SetFileName(testing::BinDir() + "/rpgames");
  EXPECT_TRUE(info.IsLoaded());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(info.Translation(), "040904E4");
  EXPECT_FALSE(info.StringValue("FileVersion").empty());
  EXPECT_EQ(info.StringValue("FileVersion"), info.StringValue("ProductVersion"));
  EXPECT_EQ(info.StringValue("InternalName"), "rpgames");
  EXPECT_EQ(info.StringValue("OriginalFilename"), "rpgames");
  EXPECT_EQ(info.StringValue("CompanyName"), "Rallypoint");
  EXPECT_EQ(info.StringValue("NoSuchEntry"), "");
  EXPECT_EQ(info.StringValue(""), "");

  info.SetFileName("");  // releases the block, fires nothing
  EXPECT_FALSE(info.IsLoaded());
  EXPECT_EQ(info.InfoSize(), 0);
  EXPECT_EQ(info.StringValue("FileVersion"), "");
  EXPECT_EQ(fired, 1);
}

TEST(VersionInfo, ReadsAWindowsVersionResource) {
  platform::VersionBlockContent content;
  content.strings = {{"FileVersion", "1.4.26.0"}, {"CompanyName", "Caf\xe9 Games"}};
  std::string dir = testing::ScratchDir("pe");
  platform::WriteFileAtomic(dir + "/game.exe", MinimalPe(platform::BuildVersionBlock(content)));
  TVtlVersionInfo info;
  info.SetFileName(dir + "/game.exe");
  EXPECT_EQ(info.Translation(), "040904E4");
  EXPECT_EQ(info.StringValue("FileVersion"), "1.4.26.0");
  EXPECT_EQ(info.StringValue("CompanyName"), "Caf\xe9 Games");
}

TEST(VersionInfo, FailuresRaiseTheirTexts) {
  std::string dir = testing::ScratchDir("nover");
  platform::WriteFileAtomic(dir + "/plain.txt", "no version here");
  TVtlVersionInfo info;
  struct Case {
    std::string file;
    const char* text;
  } cases[] = {{dir + "/missing.exe", "File does not exist"},
               {dir + "/plain.txt", "File does not have a version resource"}};
  for (const auto& c : cases) {
    try {
      info.SetFileName(c.file);
      ADD_FAILURE() << c.file;
    } catch (const EVtlVersionInfo& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_FALSE(info.IsLoaded());
    EXPECT_EQ(info.StringValue("FileVersion"), "");
  }
}

}  // namespace
}  // namespace rp
