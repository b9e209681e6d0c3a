// Desktop bus costs: a posted message from one queue to another and back out of the queue, a
// broadcast to N queues, and window queries with N windows on the desktop. Runs on a desktop
// folder of its own under /tmp.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"

using namespace rp::platform;

namespace {

std::string Folder() {
  static std::string folder = [] {
    char tmpl[] = "/tmp/rp-desktop-bench-XXXXXX";
    std::string f = ::mkdtemp(tmpl);
    return f;
  }();
  return folder;
}

void PostAndReceive(benchmark::State& state) {
  Desktop receiver(Folder()), sender(Folder());
  HWND w = receiver.CreateWindow("BenchClass", "Receiver");
  for (auto _ : state) {
    sender.PostMessage(w, WM_USER, 1, 2);
    auto m = receiver.WaitMessage(5000);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PostAndReceive)->UseRealTime();

void BroadcastToQueues(benchmark::State& state) {
  std::vector<std::unique_ptr<Desktop>> queues;
  for (int i = 0; i < state.range(0); ++i) {
    queues.push_back(std::make_unique<Desktop>(Folder()));
    queues.back()->QueueFd();
  }
  Desktop sender(Folder());
  for (auto _ : state) {
    int reached = sender.Broadcast(0xC000, 1, 2, false);
    for (auto& q : queues) benchmark::DoNotOptimize(q->WaitMessage(5000));
    benchmark::DoNotOptimize(reached);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BroadcastToQueues)->Arg(1)->Arg(10)->Arg(50)->UseRealTime();

void FindWindowAmong(benchmark::State& state) {
  Desktop owner(Folder());
  for (int i = 0; i < state.range(0); ++i) owner.CreateWindow("Other", "Window " + std::to_string(i));
  HWND last = owner.CreateWindow("KVGAMECLASS", "Last");
  for (auto _ : state) {
    HWND h = owner.FindWindow("KVGAMECLASS", "Last");
    if (h != last) state.SkipWithError("wrong window");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FindWindowAmong)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(Folder());
  return 0;
}
