// Campaign packages byte for byte: the 144-byte header, one zlib stream at the best compression,
// the "FCPI" items; and a round trip.
#include <gtest/gtest.h>
#include <zlib.h>

#include "kmxWarboard/tests/campaign_test_support.h"
#include "kmxWarboard/unitCampaignPackage.h"

namespace rp {
namespace {

using testing::Get32;

TEST(CampaignPackage, HeaderAndItemsAreLaidOutExactly) {
  std::vector<TCampaignPackageItem> items = {{"spring.cmp", "[Campaign]\r\nTotal=1\r\n1=hill.bms\r\n"},
                                             {"hill.bms", std::string("BMS\0body", 8)}};
  std::string p = BuildCampaignPackage(items);
  ASSERT_GT(p.size(), 144u);
  EXPECT_EQ(p.substr(0, 4), "FCPF");
  EXPECT_EQ(Get32(p, 4), 1u);
  EXPECT_EQ(Get32(p, 8), 144u);
  EXPECT_EQ(Get32(p, 12), 2u);
  EXPECT_EQ(p.substr(16, 128), std::string(128, '\0'));
  // zlib header of the best compression level.
  EXPECT_EQ(static_cast<unsigned char>(p[144]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(p[145]), 0xDA);

  std::string body(1000, '\0');
  uLongf size = body.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(body.data()), &size, reinterpret_cast<const Bytef*>(p.data() + 144),
                       p.size() - 144),
            Z_OK);
  body.resize(size);
  std::string expected;
  auto item = [&](const TCampaignPackageItem& i) {
    std::string h = "FCPI" + std::string(12, '\0');
    testing::Put32(h, 4, 16);
    testing::Put32(h, 8, static_cast<uint32_t>(i.Data.size()));
    testing::Put32(h, 12, static_cast<uint32_t>(i.Name.size()));
    return h + i.Name + i.Data;
  };
  for (const auto& i : items) expected += item(i);
  EXPECT_EQ(body, expected);

  auto back = ParseCampaignPackage(p);
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].Name, items[i].Name);
    EXPECT_EQ(back[i].Data, items[i].Data);
  }
}

TEST(CampaignPackage, ALargerHeaderSizeIsSkippedAndTheSizeBoundHolds) {
  std::string p = BuildCampaignPackage({{"a.cmp", "x"}});
  std::string wide = p.substr(0, 144) + std::string(16, '\0') + p.substr(144);
  testing::Put32(wide, 8, 160);
  EXPECT_EQ(ParseCampaignPackage(wide).front().Data, "x");
  // A stream that inflates beyond the bound is refused before it is all in memory.
  std::string bomb = BuildCampaignPackage({{"a.cmp", std::string(4u << 20, '\0')}});
  EXPECT_LT(bomb.size(), 16384u);
  EXPECT_EQ(ParseCampaignPackage(bomb, 5u << 20).size(), 1u);
  try {
    ParseCampaignPackage(bomb, 1u << 20);
    FAIL();
  } catch (const ECampaignPackageError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 1048576 bytes"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace rp
