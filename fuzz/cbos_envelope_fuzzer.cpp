// Cheat-blocker envelopes: any datagram decoded as kmxSentry and the testbed decode them; or the
// input taken as a payload, enveloped and decoded again, then handed with a valid envelope to a
// gate (a scripted host with one game and two players) and a pass run over it, so the payload
// reaches the item parser, the version and sequence checks and the detection-report log.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "kmxSentry/tests/fake_sentry_host.h"
#include "kmxSentry/unitCheatBlockerOnly.h"
#include "shared/unitCBOSPacketIntf.h"

namespace {

using namespace rp::sentry;

struct World {
  fake::FakeHost host;
  std::unique_ptr<TCheatBlockerOnlyGate> gate;

  World() {
    TSentryOptions options;
    options.port = 0;
    options.folder = rp::fuzz::WorkDir() + "/";
    host.Game({{"Alpha", fake::Identity(4000)}, {"Bravo", fake::Identity(4001)}});
    // Reports are logged to the host only: a log file would grow with every input.
    host.ini["cboss/CheatPackets"] = "1";
    host.ini["cboss/BadPackets"] = "1";
    gate = std::make_unique<TCheatBlockerOnlyGate>(host, options);
    gate->Initialise();
    gate->LoadSettings();
    gate->SwitchOn(true);
  }
};

const std::string kVersion = "3.1.6.4434";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  rp::fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const std::string rest(in.Rest());
  const rp::TCBOSClock clock = fake::FixedClock();

  std::string datagram = rest;
  if (mode & 1) {
    // The payload behind a valid envelope: what a sender who knows the format can make.
    datagram = rp::EncodeMessage(kVersion, rest, clock);
    const rp::TCBOSDecoded back = rp::DecodeMessage(datagram, clock);
    if (back.status != rp::TCBOSStatus::Ok || back.version != kVersion) __builtin_trap();
    if (back.kind != rp::TCBOSKind::Unknown && back.payload != rest.substr(2)) __builtin_trap();
  } else {
    const rp::TCBOSDecoded d = rp::DecodeMessage(datagram, clock);
    if (d.status == rp::TCBOSStatus::Ok) rp::ParseCBOSItems(d.payload);
  }
  rp::ParseCBOSItems(rest);

  // One in four inputs also goes through the gate, from one of the game's players or a stranger.
  if ((mode & 6) == 6) {
    world.host.now += 10000;
    world.gate->HandleDatagram(datagram, fake::From(static_cast<uint16_t>(4000 + ((mode >> 3) % 3))));
    world.gate->RunPass();
    world.host.logs.clear();
    world.host.chats.clear();
    world.host.commands.clear();
  }
  return 0;
}
