// Reads the state a corewire.so publishes inside another process, through the shared layout.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common_options.h"
#include "shared/corewire_state_layout.h"

using namespace rp::corewire_layout;

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::puts("Usage: corewire_peek PID\nPrints the session, players and addresses that the corewire.so\n"
              "loaded in process PID publishes.");
    return argc == 2 ? 0 : 1;
  }
  int pid = std::atoi(argv[1]);
  // A result of 0 means the state block was not found in that process.
  uint64_t at = FindCorewireState(pid);
  if (!at) {
    std::fprintf(stderr, "corewire_peek: corewire.so not found in process %d\n", pid);
    return 2;
  }
  CorewireState st{};
  // The magic bytes confirm that the read landed on a state block.
  if (!ReadRemote(pid, at, &st, sizeof st) || std::memcmp(st.magic, kStateMagic, 8) != 0) {
    std::fprintf(stderr, "corewire_peek: cannot read the state of process %d\n", pid);
    return 2;
  }
  std::printf("role %u\nsocket %d\nsession %.*s\nmaxplayers %u\nplayers %u\n", st.role, st.socket,
              static_cast<int>(strnlen(st.session.name, 128)), st.session.name, st.session.maxPlayers,
              st.session.curPlayers);
  // inet_ntoa prints the stored bytes in memory order, so an address kept in network order comes
  // out in the usual dotted form.
  in_addr joined{st.joinedHostAddress};
  std::printf("joined %s\n", inet_ntoa(joined));
  // The slot table is read only if its pointer is set and maxPlayers is between 1 and 4096. This
  // bounds the vector sized from another process's memory.
  if (st.playerSlotTable && st.session.maxPlayers && st.session.maxPlayers <= 4096) {
    std::vector<TNetPlayerSlot> slots(st.session.maxPlayers);
    if (ReadRemote(pid, st.playerSlotTable, slots.data(), slots.size() * sizeof(TNetPlayerSlot))) {
      for (size_t i = 0; i < slots.size(); ++i) {
        const auto& s = slots[i];
        if (!s.inUse) continue;
        TNetConnection c{};
        // A slot without a connection leaves c zeroed and prints '-' as its address, as the host's
        // own player does in the Wine test.
        if (s.connection) ReadRemote(pid, s.connection, &c, sizeof c);
        in_addr a{c.address};
        // The name and identity are each limited to 16 bytes, since neither has to end with a
        // zero.
        std::printf("player %zu %u %.*s %.*s %s\n", i, s.playerId,
                    static_cast<int>(strnlen(reinterpret_cast<const char*>(s.record.data), 16)),
                    reinterpret_cast<const char*>(s.record.data), static_cast<int>(strnlen(s.record.identity, 16)),
                    s.record.identity, s.connection ? inet_ntoa(a) : "-");
        std::printf("messages %zu %u\n", i, s.messages);
      }
    }
  }
  return 0;
}
