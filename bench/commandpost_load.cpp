// Load driver for commandpost: starts the real server on loopback, then for each session count
// N opens N connections, logs each in, and has every session do cmdNoOp round trips for a fixed
// time, either back to back (closed loop) or one every --interval-ms (paced). Prints throughput
// and round-trip percentiles as Markdown table rows.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_summary.h"
#include "commandpost/command_client.h"
#include "commandpost/password_hash.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// Options of one invocation; every count in sessions gets its own RunOnce with the same seconds,
// intervalMs and server.
struct Args {
  std::vector<int> sessions{10, 100, 1000};
  double seconds = 5;
  int intervalMs = 0;
  std::string server;
  bool window = false;  // the windowed server (offscreen) instead of the headless one
};

void Usage() {
  std::cout << "Usage: commandpost_load [--sessions 10,100,1000] [--seconds 5] [--interval-ms 0] [--server PATH]\n"
               "                        [--window]\n"
               "  --sessions     session counts to run, one run each\n"
               "  --seconds      length of each run's round-trip phase\n"
               "  --interval-ms  0: each session sends its next cmdNoOp at once (closed loop);\n"
               "                 otherwise one cmdNoOp per session every interval\n"
               "  --server       the commandpost program (default: beside this program)\n"
               "  --window       run the server with its window (QT_QPA_PLATFORM=offscreen unless set), so the\n"
               "                 log view takes every log line while the server works\n";
}

// Index k = floor(p * (n - 1)) into the sorted order, found with nth_element, so v is reordered in
// place. For example, p = 0.99 over 1000 samples gives k = floor(0.99 * 999) = 989. An empty
// vector yields 0.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// served counts sessions that recorded at least one round trip; errors counts failed logins plus
// sessions that stopped on a failed NoOp.
struct RunResult {
  int sessions = 0, served = 0;
  double loginSeconds = 0;
  long roundTrips = 0;
  double seconds = 0, p50 = 0, p99 = 0, max = 0;
  long errors = 0;
};

// Two phases: parallel logins, timed and reported as loginSeconds, then one thread per logged-in
// session doing NoOp round trips until the deadline. Latency samples are in microseconds. Sessions
// whose login failed keep a null client and take no part in the second phase.
RunResult RunOnce(uint16_t port, int sessions, const Args& args, const std::string& password) {
  std::vector<std::unique_ptr<rp::CommandClient>> clients(static_cast<size_t>(sessions));
  std::atomic<long> errors{0};
  std::atomic<int> loggedIn{0};
  auto loginStart = Clock::now();
  {
    // Logins in parallel, a few at a time: each costs one password hash on the server.
    std::vector<std::thread> loginThreads;
    // Shared work counter: each of the 8 threads takes the next unclaimed session index until all
    // are handed out, so each index is tried once.
    std::atomic<int> next{0};
    for (int t = 0; t < 8; ++t)
      loginThreads.emplace_back([&] {
        for (int i; (i = next++) < sessions;) {
          try {
            auto c = std::make_unique<rp::CommandClient>();
            c->Connect("127.0.0.1", port);
            c->Login("bench", password);
            // Each thread writes only its own slot, so the vector of clients needs no lock.
            clients[static_cast<size_t>(i)] = std::move(c);
            ++loggedIn;
          } catch (const std::exception& e) {
            // Only the first three errors are printed; errors still counts all of them.
            if (errors++ < 3) std::cerr << "login: " << e.what() << "\n";
          }
        }
      });
    for (auto& t : loginThreads) t.join();
  }
  RunResult r;
  r.sessions = sessions;
  r.loginSeconds = std::chrono::duration<double>(Clock::now() - loginStart).count();

  // One sample vector per session, so threads push without sharing a container.
  std::vector<std::vector<double>> samples(static_cast<size_t>(sessions));
  std::atomic<bool> go{false};
  // Placeholder deadline. The real one is stored just before go is set, and threads read deadline
  // only after seeing go, so they see the real value.
  auto deadline = Clock::now() + std::chrono::hours(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i) {
    threads.emplace_back([&, i] {
      auto& c = clients[static_cast<size_t>(i)];
      // A failed login leaves this slot null; the thread exits at once and the session does not
      // count as served.
      if (!c) return;
      while (!go.load()) std::this_thread::yield();
      auto& mine = samples[static_cast<size_t>(i)];
      mine.reserve(4096);
      // Paced sessions start spread over one interval so they do not all fire together.
      auto next = Clock::now() + std::chrono::microseconds(args.intervalMs * 1000L * i / std::max(sessions, 1));
      while (Clock::now() < deadline) {
        if (args.intervalMs > 0) {
          std::this_thread::sleep_until(next);
          // next advances by a fixed step instead of now + interval, so a slow round trip does not
          // shift the schedule. If a round trip overruns, sleep_until returns at once.
          next += std::chrono::milliseconds(args.intervalMs);
        }
        auto t0 = Clock::now();
        try {
          c->NoOp();
        } catch (const std::exception& e) {
          if (errors++ < 3) std::cerr << "noop: " << e.what() << "\n";
          // A failed NoOp ends this session; its samples so far still count.
          return;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  auto start = Clock::now();
  // The run length comes from seconds, a double, converted to the clock's own duration type.
  deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args.seconds));
  go = true;
  for (auto& t : threads) t.join();
  // Measured wall time, used as the divisor for round trips per second, includes the time to join
  // every thread.
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& s : samples) {
    if (!s.empty()) ++r.served;
    all.insert(all.end(), s.begin(), s.end());
  }
  for (auto& c : clients)
    if (c) c->Close();
  r.roundTrips = static_cast<long>(all.size());
  r.p50 = Percentile(all, 0.50);
  r.p99 = Percentile(all, 0.99);
  // The maximum is taken by a separate scan, because Percentile has already reordered the samples.
  r.max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  r.errors = errors.load();
  (void)loggedIn;
  return r;
}

}  // namespace

// Exit codes: 64 for bad options, 1 if the server never wrote its port, 2 if any run had a session
// that served nothing, otherwise 0.
int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "Missing value for " << a << "\n";
        // A missing value for an option that needs one ends the program at once with 64.
        std::exit(64);
      }
      return argv[++i];
    };
    if (a == "--help") {
      Usage();
      return 0;
    } else if (a == "--sessions") {
      // A given list replaces the defaults. Each comma-separated piece goes through atoi, so
      // "10,,100" yields 10, 0, 100.
      args.sessions.clear();
      std::string list = next();
      for (size_t p = 0; p < list.size();) {
        size_t q = list.find(',', p);
        args.sessions.push_back(std::atoi(list.substr(p, q - p).c_str()));
        p = q == std::string::npos ? list.size() : q + 1;
      }
    } else if (a == "--seconds") {
      args.seconds = std::atof(next().c_str());
    } else if (a == "--interval-ms") {
      args.intervalMs = std::atoi(next().c_str());
    } else if (a == "--server") {
      args.server = next();
    } else if (a == "--window") {
      args.window = true;
    } else {
      std::cerr << "Unknown option: " << a << "\n";
      Usage();
      return 64;
    }
  }
  // ExecutableDir's result is joined directly with "commandpost", so it is expected to end in a
  // separator.
  if (args.server.empty()) args.server = rp::platform::ExecutableDir() + "commandpost";
  rlimit rl{};
  // The soft open-file limit is raised to the hard limit, since 1000 sessions need 1000 client
  // sockets here and as many on the server. A failure is ignored.
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }

  // A per-process directory, keyed by pid, holds the config, the port file and the module dir; it
  // is removed at the end.
  std::string dir = std::filesystem::temp_directory_path() / ("commandpost-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string password = "bench-password";
  // Every session comes from 127.0.0.1: the connection bounds are lifted for the measurement.
  rp::platform::WriteFileAtomic(dir + "/commandpost.ini",
                                "[Config]\r\nMaxConnections=4096\r\nMaxConnectionsPerAddress=4096\r\n"
                                "[Users]\r\nbench=" + rp::HashPassword(password) + ",21\r\n");
  // With --port 0 the server binds a port of its choosing and writes it to this file, which the
  // parent polls.
  std::string portFile = dir + "/port";
  pid_t server = ::fork();
  if (server == 0) {
    // The server's standard output goes to /dev/null so only the Markdown table and @summary lines
    // reach stdout.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (args.window) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::execl(args.server.c_str(), args.server.c_str(), args.window ? "--window" : "--headless", "--dir", dir.c_str(),
            "--listen", "127.0.0.1", "--port", "0", "--no-web", "--port-file", portFile.c_str(), "--module-dir",
            dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string port;
  // Up to 500 tries 20 ms apart, about 10 seconds. Any read failure, such as the file not existing
  // yet, counts as not ready.
  for (int i = 0; i < 500 && port.empty(); ++i) {
    try {
      port = rp::platform::ReadFileBytes(portFile);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int rc = 0;
  if (port.empty()) {
    std::cerr << "commandpost did not start: " << args.server << "\n";
    rc = 1;
  } else {
    std::printf("| sessions | mode | logins (s) | served | round trips/s | p50 (us) | p99 (us) | max (us) | errors |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (int n : args.sessions) {
      // The port file's text goes through stoi; stray text would throw here.
      RunResult r = RunOnce(static_cast<uint16_t>(std::stoi(port)), n, args, password);
      std::string mode = args.intervalMs > 0 ? "1 per " + std::to_string(args.intervalMs) + " ms" : "closed loop";
      std::printf("| %d | %s | %.1f | %d | %.0f | %.0f | %.0f | %.0f | %ld |\n", r.sessions, mode.c_str(),
                  r.loginSeconds, r.served, static_cast<double>(r.roundTrips) / r.seconds, r.p50, r.p99, r.max,
                  r.errors);
      std::fflush(stdout);
      // anchor -1: there is no comparison figure for this workload, so the summary shows "-".
      rp::bench::Summary("commandpost " + std::to_string(n) + " sessions, " + mode, "rt/s",
                         static_cast<double>(r.roundTrips) / r.seconds, -1, rp::bench::Better::Higher);
      // A run in which any session recorded no round trip makes the exit code 2; later counts
      // still run.
      if (r.served != n) rc = 2;
    }
  }
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  // The server is stopped and waited for before its directory is deleted.
  std::filesystem::remove_all(dir);
  return rc;
}
