#pragma once
// The service without a window: serves the command protocol on the main thread's event loop until
// SIGTERM, SIGINT or SIGHUP.
#include <string>

#include "commandpost/command_post.h"
#include "commandpost/command_service.h"

namespace rp {

inline constexpr int kExitListen = 2;
inline constexpr int kExitSampleAdmin = 3;

// Returns the program's exit code: 0 after a stop signal, kExitSampleAdmin while the sample
// administrator is configured, kExitListen when the listener cannot start.
int RunHeadless(CommandPost& post, const HeadlessOptions& options);

}  // namespace rp
