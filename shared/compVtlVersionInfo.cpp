/*
 * SetFileName loads a file's version block once and derives the key of its first translation.
 * StringValue then looks texts up under \StringFileInfo\<translation>\<name>. OwnFileVersion
 * chains both steps for the running module.
 */
#include "shared/compVtlVersionInfo.h"

#include <cstdio>

#include "platform/paths.h"
#include "platform/version_resource.h"

namespace rp {

void TVtlVersionInfo::SetFileName(const std::string& fileName) {
  // State is cleared before any check, so a load that throws leaves the object unloaded and
  // StringValue returns an empty text.
  loaded_ = false;
  infoBlock_.clear();
  translation_.clear();
  fileName_ = fileName;
  if (fileName.empty()) return;
  if (!platform::FileExists(fileName)) throw EVtlVersionInfo("File does not exist");
  std::optional<std::string> block;
  try {
    block = platform::ReadVersionBlock(fileName);
  } catch (const std::exception&) {
    block.reset();
  }
  // A block without a translation table counts as no version resource: nothing could be looked up.
  auto trans = block ? platform::QueryVersionValue(*block, "\\VarFileInfo\\Translation") : std::nullopt;
  if (!block || block->empty() || !trans || trans->size() < 4) {
    throw EVtlVersionInfo("File does not have a version resource");
  }
  auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>((*trans)[at]) |
                                 (static_cast<unsigned char>((*trans)[at + 1]) << 8));
  };
  char buf[16];
  // The translation table holds little-endian 16-bit words. The first pair, for example bytes 09
  // 04 E4 04, becomes "040904E4", which is the key StringValue puts in its path.
  std::snprintf(buf, sizeof buf, "%.4X%.4X", word(0), word(2));
  infoBlock_ = *block;
  translation_ = buf;
  loaded_ = true;
  if (OnResLoaded) OnResLoaded(this);
}

std::string TVtlVersionInfo::StringValue(const std::string& name) const {
  if (name.empty() || !loaded_) return {};
  auto v = platform::QueryVersionValue(infoBlock_, "\\StringFileInfo\\" + translation_ + "\\" + name);
  return v ? *v : std::string();
}

std::string OwnFileVersion(const void* address) {
  try {
    TVtlVersionInfo info;
    info.SetFileName(address ? platform::ModulePathOf(address) : platform::ExecutablePath());
    return info.StringValue("FileVersion");
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace rp
