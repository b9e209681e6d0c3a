/*
 * Reads and writes wardencfg's settings as registry values under kSettingsKey in the local-machine
 * hive. Reading starts from the struct's built-in defaults and overlays each value that reads
 * without throwing; writing stores every field, including the test port as an integer.
 */
#include "wardencfg/warden_settings.h"

#include "platform/registry.h"

namespace rp::wardencfg {

using platform::Hive;

TWardenSettings ReadWardenSettings() {
  TWardenSettings s;
  auto text = [](const char* name, std::string& value) {
    try {
      // The field's current default is passed as the fallback for this read.
      value = platform::RegistryReadString(Hive::LocalMachine, kSettingsKey, name, value);
    } catch (const std::exception&) {
      // a value of another type keeps the default
    }
  };
  text("DefaultServer", s.defaultServer);
  text("RetiredServer", s.retiredServer);
  text("DefaultDemServer", s.defaultDemServer);
  text("LocatorHost", s.locatorHost);
  text("WebSite", s.webSite);
  text("DemPage", s.demPage);
  text("UpdateKeysFile", s.updateKeysFile);
  try {
    int port = platform::RegistryReadInteger(Hive::LocalMachine, kSettingsKey, "TestPort", s.testPort);
    // Only ports 1-65535 are taken: a stored 0 or 70000 leaves the default 7120.
    if (port > 0 && port < 65536) s.testPort = port;
  } catch (const std::exception&) {
  }
  return s;
}

void WriteWardenSettings(const TWardenSettings& s) {
  platform::Registry reg(Hive::LocalMachine);
  reg.OpenKey(kSettingsKey, true);
  reg.WriteString("DefaultServer", s.defaultServer);
  reg.WriteString("RetiredServer", s.retiredServer);
  reg.WriteString("DefaultDemServer", s.defaultDemServer);
  reg.WriteString("LocatorHost", s.locatorHost);
  reg.WriteString("WebSite", s.webSite);
  reg.WriteString("DemPage", s.demPage);
  reg.WriteString("UpdateKeysFile", s.updateKeysFile);
  reg.WriteInteger("TestPort", s.testPort);
}

}  // namespace rp::wardencfg
