#pragma once
// The service without a window: serves the command protocol on the main thread's event loop until
// SIGTERM, SIGINT or SIGHUP.
#include <string>

#include "commandpost/command_post.h"
#include "shared/unitCommandTypes.h"

namespace rp {

struct HeadlessOptions {
  std::string dir;  // as given on the command line, for the setup hint
  std::string listen = "0.0.0.0";
  int port = CommandPort;
  std::string portFile;  // receives the listening port once the listener is up
  std::string moduleDir;  // the plug-in modules' folder; empty: the program's folder
};

inline constexpr int kExitListen = 2;
inline constexpr int kExitSampleAdmin = 3;

// Returns the program's exit code: 0 after a stop signal, kExitSampleAdmin while the sample
// administrator is configured, kExitListen when the listener cannot start.
int RunHeadless(CommandPost& post, const HeadlessOptions& options);

}  // namespace rp
