#pragma once
// The session and player slots of a game server process, read out of the state its network
// library publishes (shared/corewire_state_layout.h).
#include <sys/types.h>

#include "kmxSentry/sentry_host.h"

namespace rp::sentry {

// Every slot of the session's maximum players (at most kMaxSlotsPerGame), with each slot's
// connection record. readable is false when the library or its state cannot be read; a slot
// whose connection cannot be read comes without one.
TSentryGame ReadCorewireGame(pid_t pid);

}  // namespace rp::sentry
