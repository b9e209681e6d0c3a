// Favorites files and export files: loaded, edited, saved; whatever was saved must load again.
#include <stdexcept>

#include "favorites/favorites_store.h"
#include "fuzz/fuzz_support.h"
#include "shared/unitZarn2Tools.h"

namespace {

bool Loads(const std::string& path) {
  rp::TXmlDocument doc;
  return doc.LoadFile(path);
}

template <class F>
void Try(F f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    rp::GameTable() = rp::BuiltInGameTable();
    return true;
  }();
  (void)once;
  rp::fuzz::Input in(data, size);
  const int32_t game = in.Byte() % 4;
  const bool asExport = in.Byte() & 1;
  rp::TScriptedPrompt prompt;
  prompt.answers = {std::string("Answer"), std::string("Other")};
  const std::string favorites = rp::fuzz::WorkDir() + "/fav.xml";
  if (asExport) {
    // The input is an export file imported into a new favorites file.
    rp::TFavoritesStore store(game, rp::fuzz::WriteScratch("fav.xml", rp::TFavoritesStore::NewFileText(game)), prompt);
    const std::string file = rp::fuzz::WriteScratch("import.xml", in.Rest());
    Try([&] { store.ImportList(file); });
    if (!Loads(favorites)) __builtin_trap();
    Try([&] { store.ExportList(store.ListNames().back(), rp::fuzz::WorkDir() + "/export.xml"); });
    return 0;
  }
  rp::fuzz::WriteScratch("fav.xml", in.Rest());
  rp::TFavoritesStore store(game, favorites, prompt);
  if (!Loads(favorites)) {
    Try([&] { store.ListNames(); });
    return 0;
  }
  std::vector<std::string> lists;
  Try([&] { store.ReadSettings(); });
  Try([&] { lists = store.ListNames(); });
  // A few lists and servers each: every operation loads and saves the whole file, so more would
  // only make each input slower, not reach more code.
  if (lists.size() > 3) lists.resize(3);
  for (const std::string& list : lists) {
    std::vector<rp::TRallypointStats> entries;
    Try([&] { entries = store.ReadList(list); });
    if (entries.size() > 3) entries.resize(3);
    for (const auto& e : entries) {
      Try([&] { store.RenameServer(list, e.nk); });
      Try([&] {
        rp::TServerProperties p = store.ReadServerProperties(list, e.nk);
        p.gamePassword = p.serverName;
        store.WriteServerProperties(list, p);
      });
      Try([&] { store.CopyServer(list, e.nk, "Fuzz"); });
    }
    Try([&] { store.ExportList(list, rp::fuzz::WorkDir() + "/export.xml"); });
  }
  Try([&] { store.AddList("Fuzz"); });
  if (!lists.empty()) Try([&] { store.AddList(lists.back() + "2"); });
  if (!Loads(favorites)) __builtin_trap();  // every save left a file that loads
  return 0;
}
