// Campaign packages (.cpf): the input as a whole package file; or as the inflated item stream
// behind a valid header (the first byte after the mode gives the item count), so the item walker
// is reached without the fuzzer having to write zlib; or as items ("name\0data\0...") built into a
// package that must read back the same. Every package that parses is also imported into an empty
// program folder, which writes the campaign and its maps and loads the campaign.
#include <zlib.h>

#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "kmxWarboard/tests/campaign_test_support.h"
#include "kmxWarboard/unitCampaignPackage.h"
#include "platform/file_io.h"

namespace {

std::string Deflated(std::string_view body) {
  uLongf size = compressBound(body.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(body.data()), body.size(),
                Z_BEST_COMPRESSION) != Z_OK)
    __builtin_trap();
  out.resize(size);
  return out;
}

std::string Header(uint32_t count) {
  std::string h = "FCPF" + std::string(rp::kPackageHeaderSize - 4, '\0');
  rp::testing::Put32(h, 4, rp::kPackageVersion);
  rp::testing::Put32(h, 8, rp::kPackageHeaderSize);
  rp::testing::Put32(h, 12, count);
  return h;
}

std::vector<rp::TCampaignPackageItem> Items(std::string_view text) {
  std::vector<rp::TCampaignPackageItem> items;
  while (!text.empty() && items.size() < 16) {
    size_t nul = text.find('\0');
    rp::TCampaignPackageItem item;
    item.Name = std::string(text.substr(0, nul));
    text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    nul = text.find('\0');
    item.Data = std::string(text.substr(0, nul));
    text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    if (item.Name.empty() || item.Name.size() > rp::kPackageMaxNameLength) continue;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rp::fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  std::string package;
  std::vector<rp::TCampaignPackageItem> built;
  switch (mode % 3) {
    case 0:
      package = std::string(in.Rest());
      break;
    case 1: {
      const uint32_t count = in.Byte() % 8 + 1;
      package = Header(count) + Deflated(in.Rest());
      break;
    }
    default:
      built = Items(in.Rest());
      if (built.empty()) return 0;
      package = rp::BuildCampaignPackage(built);
      break;
  }
  // A small inflation bound, so a bomb is found in milliseconds rather than a second.
  std::vector<rp::TCampaignPackageItem> items;
  try {
    items = rp::ParseCampaignPackage(package, 1 << 20);
  } catch (const rp::ECampaignPackageError&) {
    if (!built.empty()) __builtin_trap();  // what the builder writes always reads back
    return 0;
  }
  if (!built.empty()) {
    if (items.size() != built.size()) __builtin_trap();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].Name != built[i].Name || items[i].Data != built[i].Data) __builtin_trap();
  }
  if (items.empty()) __builtin_trap();

  // The import, into a fresh program folder each time.
  const std::string root = rp::fuzz::WorkDir() + "/campaign";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::create_directories(root + "/program");
  const std::string file = rp::fuzz::WriteScratch("import.cpf", package);
  rp::testing::FakeCampaignHost host;
  rp::testing::ScriptPrompt prompt;
  prompt.confirms = {true, true};
  {
    rp::TCampaignManager manager(root + "/program/", host, prompt);
    try {
      manager.ImportPackage(file);
    } catch (const std::exception&) {
      // Refused names and campaigns that do not load end with a message; what matters is below.
    }
  }
  // Nothing is written outside the program folder.
  for (const auto& e : std::filesystem::directory_iterator(root))
    if (e.path().filename() != "program") __builtin_trap();
  return 0;
}
