#pragma once
// Version blocks in the Windows VS_VERSIONINFO layout. Our own binaries carry one in the ELF
// section ".rpversion" (written at build time by rp_mkversion); Windows executables carry one as
// their RT_VERSION resource. Both are read here, so a game's version can be read too.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rp::platform {

inline constexpr const char* kVersionSectionName = ".rpversion";

struct VersionBlockContent {
  uint16_t language = 0x0409;  // U.S. English
  uint16_t codePage = 0x04E4;  // Windows-1252
  uint16_t fileVersion[4] = {0, 0, 0, 0};
  // StringFileInfo entries, in order (Windows-1252 texts)
  std::vector<std::pair<std::string, std::string>> strings;
};

// Builds the VS_VERSIONINFO bytes.
std::string BuildVersionBlock(const VersionBlockContent& content);

// The version block of a file: the ELF section or the PE version resource. nullopt when the file
// has none or is neither format; throws std::runtime_error when the file cannot be read.
std::optional<std::string> ReadVersionBlock(const std::string& path);

// Looks up a path such as "\\StringFileInfo\\040904E4\\FileVersion" (a text, returned as
// Windows-1252) or "\\VarFileInfo\\Translation" (raw value bytes). nullopt when absent.
std::optional<std::string> QueryVersionValue(const std::string& block, const std::string& path);

}  // namespace rp::platform
