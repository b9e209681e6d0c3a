// Archive extraction and listing speed: packlister against cp on the same bytes.
//
//   pff_extract_bench [--size-mib N] [--entries N] [--list-entries N] [--runs N] [--keep]
//
// Builds a temporary archive (default 256 MiB in 10,000 entries; --size-mib 1024 for 1 GiB),
// then times, warm cache, best of --runs:
//   cp of the archive file, cp -r of the extracted entries, packlister extracting every entry;
// and, on a second archive of --list-entries entries, packlister --list and a scan with a mask
// that matches nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "platform/paths.h"
#include "shared/unitPFFFormats.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// CPU seconds (user + system) of the last program Run() waited for.
double gLastCpu = 0;

// Runs a program in a folder with stdout sent to /dev/null; throws when it fails.
void Run(const std::string& cwd, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  // In the child, stdout goes to /dev/null so the program's output costs no terminal time, while
  // stderr stays visible. Exit code 97 means chdir failed and 98 means exec failed; both reach the
  // parent as a nonzero status, so Run throws.
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(97);
    ::execvp(args[0], args.data());
    ::_exit(98);
  }
  int status = 0;
  // wait4 fills `ru` with the resource use of this one child. The CPU figure is user plus system
  // seconds plus their microseconds: for example, utime 1.2 s and stime 0.3 s give 1.5.
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  gLastCpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // A death by signal or any nonzero exit throws. The number in the message is the raw wait
  // status, not the exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed with status " + std::to_string(status));
}

// Calls `prepare` outside the timed span and then times `work`, returning the shortest wall time
// of `runs` tries. The 1e100 start lets the first try always win.
double BestSeconds(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    prepare();
    auto t0 = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Writes an archive of `count` entries of `entrySize` bytes each, streamed to disk.
void WriteArchive(const std::string& path, uint32_t count, uint32_t entrySize) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  // The directory records start zeroed. Entry bytes are written first, just after room left for
  // the header, and the directory follows them. The header comes last, at offset 0, because
  // DirectoryOffset is known only after the data.
  std::vector<rp::TPFFEntry> dir(count);
  std::fseek(f, sizeof(rp::TPFFHeader), SEEK_SET);
  std::vector<char> data(entrySize);
  uint32_t offset = sizeof(rp::TPFFHeader);
  for (uint32_t i = 0; i < count; ++i) {
    // The bytes differ from entry to entry: byte j of entry i is (i*131 + j*7) mod 256, so byte 2
    // of entry 1 is 145.
    for (uint32_t j = 0; j < entrySize; ++j) data[j] = static_cast<char>((i * 131 + j * 7) & 0xff);
    std::fwrite(data.data(), 1, data.size(), f);
    char name[17];
    // Names run e000000.dat, e000001.dat and so on. That is 11 characters plus the terminator, so
    // 17 bytes leaves room for indexes with more than six digits.
    std::snprintf(name, sizeof name, "e%06u.dat", i);
    rp::SetPFFEntryName(dir[i], name);
    // Entries lie back to back. With the defaults, entrySize is 268435456 / 10000 = 26843 bytes,
    // so entry 1 starts 26843 bytes after entry 0.
    dir[i].Offset = offset;
    dir[i].Size = entrySize;
    offset += entrySize;
  }
  std::fwrite(dir.data(), sizeof(rp::TPFFEntry), dir.size(), f);
  rp::TPFFHeader h{};
  h.EntryCount = static_cast<int32_t>(count);
  h.RecordSize = sizeof(rp::TPFFEntry);
  h.DirectoryOffset = offset;
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(&h, sizeof h, 1, f);
  // Buffered data is flushed at close, so a failed close is reported as a failed write.
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

// Reads the whole file in 1 MiB chunks and drops them, so the timed copies start from a warm
// cache.
void ReadThrough(const std::string& path) {  // warms the page cache
  FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<char> buf(1 << 20);
  while (std::fread(buf.data(), 1, buf.size(), f) > 0) {
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t sizeMiB = 256;
  uint32_t entries = 10000, listEntries = 100000;
  int runs = 3;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Reads the following argument as an unsigned decimal. A flag given last gets 0, which the
    // check below rejects for size, entries and runs.
    auto next = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0ull; };
    if (a == "--size-mib") sizeMiB = next();
    else if (a == "--entries") entries = static_cast<uint32_t>(next());
    else if (a == "--list-entries") listEntries = static_cast<uint32_t>(next());
    else if (a == "--runs") runs = static_cast<int>(next());
    else if (a == "--keep") keep = true;
    else {
      std::printf("usage: pff_extract_bench [--size-mib N] [--entries N] [--list-entries N] [--runs N] [--keep]\n");
      return a == "--help" ? 0 : 1;
    }
  }
  // The per-entry size must be nonzero and fit the 32-bit Size field. The product is formed in 64
  // bits, so 1024 MiB in one entry is still checked correctly.
  if (entries == 0 || sizeMiB == 0 || runs <= 0 || sizeMiB * 1024 * 1024 / entries > 0xffffffffu) {
    std::fprintf(stderr, "bad sizes\n");
    return 1;
  }
  const char* binEnv = std::getenv("RALLYPOINT_BIN");
  // RALLYPOINT_BIN names the folder that holds packlister; without it, the folder of this
  // executable is used.
  const std::string packlister = (binEnv ? std::string(binEnv) + "/" : rp::platform::ExecutableDir()) + "packlister";
  if (!fs::exists(packlister)) {
    std::fprintf(stderr, "packlister not found at %s\n", packlister.c_str());
    return 1;
  }

  char tmpl[] = "/tmp/pff-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in `tmpl` itself to make a new folder.
  const std::string root = ::mkdtemp(tmpl);
  try {
    const uint32_t entrySize = static_cast<uint32_t>(sizeMiB * 1024 * 1024 / entries);
    const std::string archive = root + "/big.pff";
    WriteArchive(archive, entries, entrySize);
    ReadThrough(archive);
    // Counts the bytes actually written, which are rounded down per entry: 10000 × 26843 bytes is
    // about 255.99 MiB and prints as 256.
    const double mib = double(entrySize) * entries / (1024.0 * 1024.0);
    // Returns a prepare step that empties and recreates the target folder and then syncs, so each
    // timed copy writes into an empty folder with no dirty pages left from the last round. `d` is
    // captured by value because the step outlives this call.
    auto fresh = [&](const std::string& d) {
      return [d] {
        fs::remove_all(d);
        fs::create_directories(d);
        ::sync();
      };
    };

    // Rounds alternate the three copies, so a busy moment of the machine hits all of them alike.
    double tPack = 1e100, tCpFile = 1e100, tCpTree = 1e100;
    double cPack = 1e100, cCpFile = 1e100, cCpTree = 1e100;
    for (int r = 0; r < runs; ++r) {
      // packlister extracts into `out`, and that tree is the source for the cp -r below, so this
      // step must come first. gLastCpu is read at once so it belongs to this run. The best wall
      // time and the best CPU time may come from different rounds.
      tPack = std::min(tPack, BestSeconds(1, fresh(root + "/out"), [&] { Run(root + "/out", {packlister, archive}); }));
      cPack = std::min(cPack, gLastCpu);
      tCpFile = std::min(tCpFile, BestSeconds(1, fresh(root + "/cpfile"),
                                              [&] { Run(root, {"cp", archive, root + "/cpfile/big.pff"}); }));
      cCpFile = std::min(cCpFile, gLastCpu);
      // `cptree` is removed, not recreated, so cp -r makes it a copy of `out` instead of nesting
      // `out` inside it.
      tCpTree = std::min(tCpTree, BestSeconds(1, [&] { fs::remove_all(root + "/cptree"); ::sync(); },
                                              [&] { Run(root, {"cp", "-r", root + "/out", root + "/cptree"}); }));
      cCpTree = std::min(cCpTree, gLastCpu);
    }
    fs::remove_all(root + "/cpfile");
    fs::remove_all(root + "/cptree");

    std::printf("extract: %u entries, %.0f MiB, best of %d\n", entries, mib, runs);
    std::printf("  packlister extract  %8.3f s  %8.1f MiB/s  cpu %6.3f s\n", tPack, mib / tPack, cPack);
    // The percentage is cp time over packlister time, so above 100% means packlister was faster:
    // cp 0.5 s against packlister 0.4 s prints 125%.
    std::printf("  cp archive file     %8.3f s  %8.1f MiB/s  cpu %6.3f s  (packlister at %.0f%%)\n", tCpFile,
                mib / tCpFile, cCpFile, 100.0 * tCpFile / tPack);
    std::printf("  cp -r entry files   %8.3f s  %8.1f MiB/s  cpu %6.3f s  (packlister at %.0f%%)\n", tCpTree,
                mib / tCpTree, cCpTree, 100.0 * tCpTree / tPack);
    rp::bench::Summary("packlister extract " + std::to_string(entries) + " entries vs cp -r", "s", tPack, tCpTree,
                       rp::bench::Better::Lower, tCpFile);
    fs::remove_all(root + "/out");
    fs::remove(archive);

    const std::string listArchive = root + "/many.pff";
    // With 16-byte entries, reading the directory outweighs the data, which is what --list and the
    // scan exercise.
    WriteArchive(listArchive, listEntries, 16);
    ReadThrough(listArchive);
    // There is no prepare step, since listing and scanning only read the archive.
    double tList = BestSeconds(runs, [] {}, [&] { Run(root, {packlister, "--list", listArchive}); });
    // The mask "nomatch*" fits none of the e…dat names, so packlister walks every entry and writes
    // nothing.
    double tScan = BestSeconds(runs, [] {}, [&] { Run(root, {packlister, listArchive, "nomatch*"}); });
    std::printf("list: %u entries, best of %d\n", listEntries, runs);
    std::printf("  packlister --list   %8.3f s  %8.0f entries/s\n", tList, listEntries / tList);
    std::printf("  scan, no match      %8.3f s  %8.0f entries/s\n", tScan, listEntries / tScan);
    rp::bench::Summary("packlister --list " + std::to_string(listEntries) + " entries", "s", tList, -1,
                       rp::bench::Better::Lower);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    // The temporary folder is removed on error too, unless --keep was given.
    if (!keep) fs::remove_all(root);
    return 1;
  }
  if (!keep) fs::remove_all(root);
  return 0;
}
