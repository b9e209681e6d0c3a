#pragma once
// How a server text typed by the user is read, and how a server of a list is found by what the user
// knows of it. The terminal and the window read texts the same way.
#include <string>

#include "favorites/favorites_store.h"

namespace rp {

// True for a join link ("zarn2:" .. "zarn5:") or a lobby join page ("http:", "https:"), which
// AddServerByLink reads; false for an address or a Gridmoor key text, which AddServer reads.
bool IsServerLink(const std::string& text);

// Adds a typed server text to the list by the route its form asks for; name applies to an address
// or key. Returns the nk, or empty when the user cancelled.
std::string AddTypedServer(TFavoritesStore& store, const std::string& list, const std::string& text,
                           const std::string& name);

// The nk an address or Gridmoor key text stands for; empty for a link (only its page tells) and
// for a text that is neither.
std::string TypedServerKey(const std::string& text, int32_t gameIndex);

// The nk of a server of the list given by its address (ip or ip:port) or by its name (alternate or
// server name, any case). Throws "No server \"<which>\" in the list \"<list>\"."
std::string FindServerNk(const TFavoritesStore& store, const std::string& list, const std::string& which);

// The server a status query asks: the list's entry when FindServerNk finds one, otherwise an
// address outside the list (no name). Throws as FindServerNk for a name that is not in the list.
TRallypointStats ServerToQuery(const TFavoritesStore& store, const std::string& list, const std::string& which);

}  // namespace rp
