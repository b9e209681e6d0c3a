#pragma once
// The game's configuration file as the Windows stand-in reads it ("key = value" lines, "//"
// comments, keys without case), and the comma lists in it; the same rules as gamesim.cpp's.
#include <map>
#include <string>
#include <vector>

namespace rp::testbed {

// Keys lower-cased; a value in double quotes loses them. A missing file gives no settings.
std::map<std::string, std::string> ReadGameConfig(const std::string& path);
std::vector<std::string> SplitComma(const std::string& text);

}  // namespace rp::testbed
