#pragma once
// The check modules of the stub: each registers its record with the set at load.
#include "linkwire/check_set.h"
#include "linkwire/post_server_thread.h"

namespace rp::linkwire {

// Registers every check module. The modules reach the posting thread (readers, settings, folder)
// through `thread`, which lives as long as the process.
void RegisterChecks(TCheckSet& set, TPostServerThread& thread);

// The debugger check run by the hooks and before every periodic tick.
void DebuggerCheck();
// The checks that run while the stub loads (a listed library mapped into the game).
void LoadTimeChecks(TPostServerThread& thread);

// Lists the detection checks look for; tests and the testbed name their own fixtures.
struct TDetectionLists {
  std::vector<std::string> libraries;      // mapped file names, case ignored (category 5)
  std::vector<std::string> processes;      // process names, case ignored (category 4, -2000)
  std::vector<std::string> windowTitles;   // window title parts, case ignored (category 3)
};
const TDetectionLists& DetectionLists();

}  // namespace rp::linkwire
