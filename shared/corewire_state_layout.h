#pragma once
// The state corewire publishes for readers inside and outside the game process.
//
// corewire.so exports one data symbol, `corewire_state`, a CorewireState block. A reader in the
// same process takes its address with dlsym; a reader in another process finds the library in
// /proc/PID/maps (file name compared without case), takes the load address (the mapping at file
// offset 0), adds the symbol's value from the library file's dynamic symbol table and reads the
// block with process_vm_readv. corewire.dll (a game under Wine) exports no data: its block lies at
// kStateImageOffset from its load address. FindCorewireState below does exactly that.
// Pointer fields are 32 bits wide: the tables they point to live in the low 4 GiB.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <elf.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>
#endif

namespace rp::corewire_layout {

#pragma pack(push, 1)

struct TSessionDesc {
  uint32_t size;         // must be 256
  uint32_t flags;        // bit 3: password protected
  uint32_t maxPlayers;   // player and connection table size
  uint32_t curPlayers;
  char name[128];
  char password[64];
  uint8_t instanceId[16];
  uint8_t applicationId[16];
  uint8_t reserved[16];
};
static_assert(sizeof(TSessionDesc) == 256);
static_assert(offsetof(TSessionDesc, name) == 16);
static_assert(offsetof(TSessionDesc, password) == 144);
static_assert(offsetof(TSessionDesc, instanceId) == 208);
static_assert(offsetof(TSessionDesc, applicationId) == 224);

constexpr uint32_t kSessionFlagPassword = 8;

struct TNetPlayerRecord {
  uint8_t data[128];    // name (NUL-terminated) and game data
  uint32_t extraData;   // pointer to extra data (32-bit)
  uint32_t extraLength;
  char identity[16];
};
static_assert(sizeof(TNetPlayerRecord) == 152);
static_assert(offsetof(TNetPlayerRecord, identity) == 136);

struct TNetPlayerSlot {
  TNetPlayerRecord record;
  uint32_t remote;
  uint32_t inUse;
  uint32_t playerId;      // 0x10000 + slot number
  uint32_t connection;    // 32-bit pointer to the TNetConnection, 0 for the host's own players
  uint32_t reserved1;
  uint32_t seconds;       // since the last usage report
  uint32_t messages;
  uint32_t reserved2;
  uint32_t cycles;
};
static_assert(sizeof(TNetPlayerSlot) == 188);
static_assert(offsetof(TNetPlayerSlot, playerId) == 160);
static_assert(offsetof(TNetPlayerSlot, connection) == 164);
static_assert(offsetof(TNetPlayerSlot, cycles) == 184);

struct TNetConnection {
  uint32_t inUse;
  uint32_t address;     // IPv4, network order; 0xFFFFFFFF for the host's own slot 0
  uint32_t silentSeconds;
  uint32_t hasPlayer;
  uint32_t remote;
  int32_t port;         // host order; -1 for the host's own slot
};
static_assert(sizeof(TNetConnection) == 24);

struct TBrowseEntry {
  uint32_t address;     // network order
  TSessionDesc session;
  uint32_t inUse;
  uint32_t reserved;
};
static_assert(sizeof(TBrowseEntry) == 268);
constexpr int kBrowseEntries = 32;

constexpr char kStateMagic[8] = {'C', 'W', 'S', 'T', 'A', 'T', 'E', '1'};
constexpr const char* kStateSymbol = "corewire_state";
constexpr const char* kLibraryFileName = "corewire.so";
// The Windows build, corewire.dll, keeps the block at a fixed offset from its load address, so
// every item stands where the games' readers look for it (socket at 0x9694, session at 0x19890,
// browse list 0x199BC, connections 0x19AD8, player slots 0x19ADC, joined host 0x19B18).
constexpr const char* kWindowsLibraryFileName = "corewire.dll";
constexpr uint32_t kStateImageOffset = 0x1000;

// One layout for both builds: the offsets inside the block are the load-address offsets above
// minus kStateImageOffset. Gaps are never written.
struct CorewireState {
  char magic[8];              // kStateMagic once the library is loaded
  uint32_t role;              // 0 none, 1 host, 2 client
  uint8_t gap0[0x9694 - 0x100C];
  int32_t socket;             // the UDP socket, -1 when none
  uint8_t gap1[0x19890 - 0x9698];
  TSessionDesc session;       // maximum players at +8, name at +16
  uint8_t gap2[0x199BC - 0x19990];
  uint32_t browseList;        // 32-bit pointer to kBrowseEntries TBrowseEntry
  uint8_t gap3[0x19AD8 - 0x199C0];
  uint32_t connectionTable;   // 32-bit pointer to maxPlayers TNetConnection
  uint32_t playerSlotTable;   // 32-bit pointer to maxPlayers TNetPlayerSlot (host)
  uint8_t gap4[0x19B18 - 0x19AE0];
  uint32_t joinedHostAddress; // IPv4 of the joined host, network order
};
static_assert(offsetof(CorewireState, socket) + kStateImageOffset == 0x9694);
static_assert(offsetof(CorewireState, session) + kStateImageOffset == 0x19890);
static_assert(offsetof(CorewireState, session.maxPlayers) + kStateImageOffset == 0x19898);
static_assert(offsetof(CorewireState, session.name) + kStateImageOffset == 0x198A0);
static_assert(offsetof(CorewireState, browseList) + kStateImageOffset == 0x199BC);
static_assert(offsetof(CorewireState, connectionTable) + kStateImageOffset == 0x19AD8);
static_assert(offsetof(CorewireState, playerSlotTable) + kStateImageOffset == 0x19ADC);
static_assert(offsetof(CorewireState, joinedHostAddress) + kStateImageOffset == 0x19B18);
static_assert(sizeof(CorewireState) == 0x19B1C - kStateImageOffset);

#pragma pack(pop)

#ifndef _WIN32
// Reads len bytes at a remote address; false when the memory cannot be read.
inline bool ReadRemote(int pid, uint64_t address, void* out, size_t len) {
  iovec local{out, len};
  iovec remote{reinterpret_cast<void*>(address), len};
  return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

// Value of a dynamic symbol in a 64-bit ELF shared library file; 0 when absent.
inline uint64_t DynamicSymbolValue(const std::string& file, const char* symbol) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
      bytes[EI_CLASS] != ELFCLASS64)
    return 0;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  auto section = [&](size_t i, Elf64_Shdr& sh) {
    size_t off = eh.e_shoff + i * sizeof(Elf64_Shdr);
    if (off + sizeof sh > bytes.size()) return false;
    std::memcpy(&sh, bytes.data() + off, sizeof sh);
    return true;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh, strh;
    if (!section(i, sh) || sh.sh_type != SHT_DYNSYM || !section(sh.sh_link, strh)) continue;
    for (size_t s = 0; s * sizeof(Elf64_Sym) + sizeof(Elf64_Sym) <= sh.sh_size; ++s) {
      size_t off = sh.sh_offset + s * sizeof(Elf64_Sym);
      if (off + sizeof(Elf64_Sym) > bytes.size()) break;
      Elf64_Sym sym;
      std::memcpy(&sym, bytes.data() + off, sizeof sym);
      size_t nameOff = strh.sh_offset + sym.st_name;
      if (sym.st_name == 0 || nameOff >= bytes.size()) continue;
      if (std::strcmp(bytes.c_str() + nameOff, symbol) == 0 && sym.st_shndx != SHN_UNDEF)
        return sym.st_value;
    }
  }
  return 0;
}

// Address of the CorewireState block inside process pid, or 0 when the library is not loaded
// there. The library's mapping is the one whose file name is libraryName (case ignored): an ELF
// corewire.so by its symbol, or the Windows build corewire.dll that Wine maps, at its fixed offset.
inline uint64_t FindCorewireState(int pid, const char* libraryName = kLibraryFileName) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  uint64_t windowsBlock = 0;
  while (std::getline(maps, line)) {
    std::istringstream ls(line);
    std::string range, perms, offset, dev, inode, path;
    ls >> range >> perms >> offset >> dev >> inode;
    std::getline(ls >> std::ws, path);
    if (path.empty() || std::stoull(offset, nullptr, 16) != 0) continue;
    std::string base = path.substr(path.find_last_of('/') + 1);
    uint64_t load = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    if (strcasecmp(base.c_str(), kWindowsLibraryFileName) == 0) {
      if (windowsBlock == 0) windowsBlock = load + kStateImageOffset;
      continue;
    }
    if (strcasecmp(base.c_str(), libraryName) != 0) continue;
    uint64_t value = DynamicSymbolValue(path, kStateSymbol);
    if (value == 0) return 0;
    return load + value;
  }
  return windowsBlock;
}
#endif  // !_WIN32

}  // namespace rp::corewire_layout
