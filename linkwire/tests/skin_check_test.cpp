// The skin scan: loose files and archive entries against the watched table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "linkwire/skin_check.h"
#include "platform/testing/test_support.h"
#include "shared/tests/pff_test_archive.h"

namespace rp::linkwire {
namespace {

void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

TEST(SkinCheck, SumAddsZeroPaddedLittleEndianWords) {
  EXPECT_EQ(SkinSum(""), 0u);
  // The last partial word is padded with zeros: 01 00 00 00 gives 1, and the lone 02 gives 2, for
  // a sum of 3.
  EXPECT_EQ(SkinSum(std::string("\x01\x00\x00\x00\x02", 5)), 3u);
  // 4096 0xFF bytes make 1024 words of 0xFFFFFFFF, plus the padded 01. The expected value uses the
  // same unsigned 32-bit arithmetic, so both wrap alike.
  EXPECT_EQ(SkinSum(std::string(4096, '\xFF') + "\x01"), 1024u * 0xFFFFFFFFu + 1u);
}

TEST(SkinCheck, TableHoldsTenWatchedFilesSixOfThemForbidden) {
  const auto& table = WatchedSkins();
  ASSERT_EQ(table.size(), 10u);
  EXPECT_EQ(table.front().id, 8001);
  EXPECT_EQ(table.back().id, 8010);
  // expectedSize -1 marks a forbidden file.
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const TWatchedSkin& w) { return w.expectedSize == -1; }), 6);
  EXPECT_EQ(table[4].fileName, "ZGHOST.3DI");
}

TEST(SkinCheck, FindsLooseAndArchivedMismatches) {
  const std::string dir = testing::ScratchDir("skins") + "/";
  const std::string good(64, 'g');
  const std::vector<TWatchedSkin> table = {
      {8001, "GOOD.3DI", 64, SkinSum(good)},
      {8002, "CHANGED.3DI", 64, SkinSum(good)},
      {8003, "GONE.3DI", -1, 0},
      {8004, "INSIDE.3DI", -1, 0},
      {8005, "SIZE.3DI", 64, 0},
  };
  Write(dir + "good.3di", good);
  Write(dir + "Changed.3DI", std::string(64, 'c'));  // size matches, sum differs
  Write(dir + "gone.3di", "x");
  // The archive names differ in case from the table, as the loose names do. good.3di appears both
  // loose and archived and matches in both places. other.bms is not watched.
  Write(dir + "zarn2.pff", testing::BuildArchive({{"inside.3DI", "zz"}, {"size.3di", "short"}, {"good.3di", good},
                                                   {"other.bms", "x"}}));
  std::vector<TSkinMismatch> found;
  ScanSkins(dir, table, found);
  std::vector<std::string> lines;
  for (const auto& m : found) lines.push_back(SkinLogLine(m));
  const uint32_t sumGood = SkinSum(good), sumChanged = SkinSum(std::string(64, 'c'));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "skin/8002/CHANGED.3DI/64/64/" + std::to_string(sumGood) + "/" + std::to_string(sumChanged) +
                           "/no/no",
                       "skin/8003/GONE.3DI/4294967295/4294967295/0/" + std::to_string(sumChanged) + "/no/yes",
                       "skin/8004/INSIDE.3DI/4294967295/4294967295/0/" + std::to_string(sumChanged) + "/yes/yes",
                       "skin/8005/SIZE.3DI/64/5/0/" + std::to_string(sumChanged) + "/yes/yes",
                   }));
}

TEST(SkinCheck, AMissingArchiveRaisesAfterTheDirectoryPass) {
  const std::string dir = testing::ScratchDir("noarchive") + "/";
  Write(dir + "ZGHOST.3DI", "x");
  std::vector<TSkinMismatch> found;
  // The loose ZGHOST.3DI is recorded before the missing zarn2.pff makes the scan throw, so found
  // keeps what the directory pass saw.
  EXPECT_ANY_THROW(ScanSkins(dir, WatchedSkins(), found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, 8005);
}

}  // namespace
}  // namespace rp::linkwire
