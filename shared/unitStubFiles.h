#pragma once
// Which build of the stub a game folder gets: a Windows game (its .exe a Windows program, run
// under Wine) loads linkwire.dll and corewire.dll, a native game the .so files. rallydesk and
// wardencfg install through these, so both pick the same files.
#include <string>

namespace rp {

// True when the game's program in the folder (name in any case) is a Windows program.
bool IsWindowsGame(const std::string& gameFolder, const std::string& exeName);
// The file name of one of the stub's libraries ("linkwire.dll", "corewire.dll") for such a game:
// the name itself for a Windows game, the platform's library name otherwise.
std::string StubFileName(const std::string& windowsName, bool windowsGame);
// Where the suite keeps that file: the first of the library folders that holds it; empty when none.
std::string FindStubFile(const std::string& fileName);

}  // namespace rp
