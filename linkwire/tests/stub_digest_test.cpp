// The digest of the stub's code, stamped into linkwire.so at build time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "linkwire/stub_digest.h"
#include "platform/testing/test_support.h"

namespace rp::linkwire {
namespace {

TEST(StubDigest, TheBuiltStubCarriesTheDigestOfItsCode) {
  std::ifstream in(testing::BinDir() + "/linkwire.so", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t marker = bytes.find(kStubDigestMarker);
  ASSERT_NE(marker, std::string::npos);
  const TStubDigest digest = CodeSegmentsDigest(bytes);
  EXPECT_EQ(bytes.substr(marker + 16, 16), std::string(reinterpret_cast<const char*>(digest.data()), 16));
  EXPECT_NE(digest, TStubDigest{});
  // Only the code counts: data after the code changes nothing.
  EXPECT_EQ(CodeSegmentsDigest(bytes + "appended"), digest);
  EXPECT_THROW(CodeSegmentsDigest("not an ELF file"), std::runtime_error);
  EXPECT_EQ(DigestNumber({1, 2, 0, 0}), 0x0201u);
}

}  // namespace
}  // namespace rp::linkwire
