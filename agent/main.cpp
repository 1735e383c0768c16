// quorvel-agent: parse the command line, then print the version, update, or serve phones
// in LAN or remote mode until the process is ended.
#include <cstdio>
#include <expected>
#include <iostream>
#include <string>
#include <vector>

#include "core/cli.h"
#include "core/console.h"
#include "core/crypto.h"
#include "core/identity.h"
#include "devices/devices.h"
#include "net/lan.h"
#include "net/relay_client.h"

namespace {

// This build carries no updater yet: -update fails honestly instead of pretending.
std::expected<void, std::string> selfUpdate(const std::string& /*relay*/, bool /*force*/) {
  return std::unexpected("this build has no self-updater yet; download the latest release by hand");
}

// The start-up update notice and the usage ping belong here in the sequence; neither
// exists in this build yet, so these do nothing (no request is made, nothing is claimed).
void startUpdateNotice(const std::string& /*relay*/) {}
void startUsagePing(const std::string& /*mode*/, bool /*noTelemetry*/) {}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseArgs(argc > 0 ? argv[0] : kProgramName, args);
  if (parsed.exitCode) {
    if (!parsed.errText.empty()) err(parsed.errText);
    return *parsed.exitCode;
  }
  const Options& o = parsed.opts;
  setMachineMode(o.machine);

  if (o.version) {
    out(std::string(kProgramName) + " " + kVersion + "\n");
    return 0;
  }
  if (o.update) {
    if (auto r = selfUpdate(o.relay, o.force); !r) {
      err("update failed: " + r.error());
      return 1;
    }
    return 0;
  }
  if (!o.noUpdateCheck && !machineMode()) startUpdateNotice(o.relay);
  if (!machineMode()) out(bannerText());

  Devices dev = makeDevices();
  if (!dev.clip) dev.clip = noClipper();

  auto [host, osName] = dev.inj->HostInfo();
  emit("host", host);
  emitBrightness(*dev.br);
  if (!machineMode()) out("  host: " + host + " (" + osName + ")\n");

  Key key;
  bool persistent = false;
  if (o.remember) {
    if (auto id = loadOrCreateIdentity(o.resetIdentity)) {
      key = *id;
      persistent = true;
      if (!machineMode()) out("  identity: remembered (saved phones reconnect in one tap)\n");
    } else {
      err("could not open the saved identity: " + id.error());
      err("falling back to a fresh key for this session.");
      key = NewKey();
    }
  } else {
    key = NewKey();
  }
  emit("persistent", persistent ? "1" : "0");

  auto sealer = NewSealer(key.bytes);
  if (!sealer) {
    err("crypto init failed: " + sealer.error());
    return 1;
  }

  auto choice = chooseMode(o.mode, std::cin);
  if (!choice.mode) {
    err("unknown mode: " + choice.text);
    return 2;
  }
  if (*choice.mode == Mode::LAN) {
    startUsagePing("lan", o.noTelemetry);
    if (o.port < 0 || o.port > 65535) {
      err("lan mode error: listen tcp: address " + std::to_string(o.port) + ": invalid port");
      return 1;
    }
    if (auto r = runLAN(*sealer, dev, key.text, static_cast<int>(o.port)); !r) {
      err("lan mode error: " + r.error());
      return 1;
    }
    return 0;
  }
  startUsagePing("remote", o.noTelemetry);
  runRelay(*sealer, dev, key, o.relay, persistent);
}
