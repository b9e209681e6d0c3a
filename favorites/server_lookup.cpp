/*
 * Reads a server text typed by the user and finds servers of a list by what the user knows of
 * them. A text is a link when the part before its first colon is one of the link schemes;
 * otherwise a text with a dot is read as an address, and anything else as a Gridmoor key text.
 * Addresses become keys with the game's port added when they have none. Lookups try the key first
 * and the names second, and ServerToQuery falls back to an address that is not in the list.
 */
#include "favorites/server_lookup.h"

#include <stdexcept>

#include "platform/text.h"

namespace rp {
namespace {

// "ip" gets the game's port; the key of "ip:port".
std::string KeyOfAddress(std::string address, int32_t gameIndex) {
  if (address.find(':') == std::string::npos) address += ":" + std::to_string(GamePort(gameIndex));
  return EncodeGridmoorKey(address, gameIndex);
}

// Any dot counts, so a name with a dot in it is tried as an address first.
bool LooksLikeAddress(const std::string& text) { return text.find('.') != std::string::npos; }

}  // namespace

bool IsServerLink(const std::string& text) {
  // When the text has no colon, find returns npos and substr takes the whole text, so a plain
  // address or name is compared whole and never matches a scheme.
  std::string scheme = platform::LowerCase(text.substr(0, text.find(':')));
  return scheme == "http" || scheme == "https" || scheme == "zarn2" || scheme == "zarn3" || scheme == "zarn4" ||
         scheme == "zarn5";
}

std::string AddTypedServer(TFavoritesStore& store, const std::string& list, const std::string& text,
                           const std::string& name) {
  return IsServerLink(text) ? store.AddServerByLink(list, text) : store.AddServer(list, text, name);
}

std::string TypedServerKey(const std::string& text, int32_t gameIndex) {
  std::string t = platform::Trim(text);
  if (t.empty() || IsServerLink(t)) return {};
  try {
    if (LooksLikeAddress(t)) return KeyOfAddress(t, gameIndex);
    // A key text is decoded and encoded again, so the returned nk is the encoder's form; a text
    // that fails to decode or encode throws and yields an empty key.
    return EncodeGridmoorKey(DecodeGridmoorKey(t, gameIndex), gameIndex);
  } catch (const std::exception&) {
    return {};
  }
}

std::string FindServerNk(const TFavoritesStore& store, const std::string& list, const std::string& which) {
  std::vector<TRallypointStats> entries = store.ReadList(list);
  // An address that is not in the list falls through to the name search below.
  if (LooksLikeAddress(which)) {
    std::string nk = KeyOfAddress(which, store.GameIndex());
    for (const auto& e : entries)
      if (e.nk == nk) return nk;
  }
  for (const auto& e : entries)
    if (platform::SameText(e.alternateName, which) || platform::SameText(e.serverName, which)) return e.nk;
  throw std::runtime_error("No server \"" + which + "\" in the list \"" + list + "\".");
}

TRallypointStats ServerToQuery(const TFavoritesStore& store, const std::string& list, const std::string& which) {
  const int32_t game = store.GameIndex();
  std::string nk;
  try {
    nk = FindServerNk(store, list, which);
  } catch (const std::exception&) {
    // Only a name rethrows; an address missing from the list becomes the nk of a server outside
    // it.
    if (!LooksLikeAddress(which)) throw;
    nk = KeyOfAddress(which, game);
  }
  TRallypointStats e;
  e.gameIndex = game;
  // The stored entry, when there is one, supplies the names and other fields; the key, the decoded
  // address and cbState -1 are then set whichever entry was found.
  for (const TRallypointStats& known : store.ReadList(list))
    if (known.nk == nk) e = known;
  e.nk = nk;
  e.address = DecodeGridmoorKey(nk, game);
  e.cbState = -1;
  return e;
}

}  // namespace rp
