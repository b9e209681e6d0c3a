// commandpost: the command and control server. With a display it shows its window; with
// --headless or without a display it runs as a service. Either way it serves the command
// protocol, logs to commandpost.log, and stops cleanly on SIGTERM or SIGINT.
#include <cstdlib>
#include <iostream>
#include <string>

#include "commandpost/command_post.h"
#include "commandpost/headless_mode.h"
#include "commandpost/terminal_setup.h"
#include "commandpost/ui/window_mode.h"
#include "platform/common_options.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// The usage error code (the sysexits value 64), returned when the command line cannot be parsed,
// before any server object exists.
constexpr int kExitUsage = 64;

// Printed only when every argument parsed, so a bad option next to --help still ends with the
// usage error instead.
void PrintHelp() {
  std::cout <<
      "Usage: commandpost [options]\n"
      "\n"
      "The command and control server: answers the administration client on TCP port 7111, and\n"
      "browsers, scripts and SOAP clients on HTTP port 7115 (the Remote Lite page, the XML bridge\n"
      "/kmbridge, the SOAP service ICommandPost; HTTPS when [Config] WebCertificate and WebKey name\n"
      "PEM files).\n"
      "\n"
      "Options:\n"
      "  --headless        run as a service without a window (also when no display is present);\n"
      "                    with a display and without it the window \"Command and Control Server\"\n"
      "                    opens, asks for the administrator on first start and serves once one is\n"
      "                    set; minimised it waits in the tray\n"
      "  --window          open the window even without DISPLAY (for example with\n"
      "                    QT_QPA_PLATFORM=offscreen)\n"
      "  --setup           set the administrator account, password and command key on the\n"
      "                    terminal, then exit\n"
      "  --data DIR        the data folder: commandpost.ini, commandpost.log and the stock message\n"
      "                    files (default: the program's folder when run from where it was built\n"
      "                    or unpacked; installed, $STATE_DIRECTORY under systemd, else\n"
      "                    ~/.local/share/rallypoint/commandpost)\n"
      "  --dir DIR         the same as --data\n"
      "  --listen ADDRESS  address of the command listener (default 0.0.0.0)\n"
      "  --port N          port of the command listener (default 7111; 0 picks a free port)\n"
      "  --port-file FILE  write the listening port into FILE once the listener is up\n"
      "  --web-listen ADDRESS  address of the web interface (default 0.0.0.0)\n"
      "  --web-port N      port of the web interface (default 7115; 0 picks a free port)\n"
      "  --web-port-file FILE  write the web interface's port into FILE once it listens\n"
      "  --no-web          serve no web interface\n"
      "  --module-dir DIR  load the plug-in modules (kmx*.so) from DIR (default: the program's\n"
      "                    folder when run from where it was built or unpacked; installed,\n"
      "                    lib/rallypoint beside the program's bin folder)\n"
      "  --help            show this text\n"
      "  --version         show the program's version\n"
      "\n"
      "Game control: commandpost drives the game servers that run on this machine on the same\n"
      "desktop (the same user and $RALLYPOINT_RUNTIME_DIR). It types into their windows and reads\n"
      "and writes their memory, which the kernel must allow: kernel.yama.ptrace_scope 0, or 1 when\n"
      "the games allow it or commandpost started them; 2 needs CAP_SYS_PTRACE; 3 forbids it. Windows\n"
      "games (.exe files that are not native programs) are started through the GameLauncher\n"
      "setting (RALLYPOINT_GAME_LAUNCHER, default wine). It joins the desktop with a hidden window\n"
      "titled \"OPX\" and acts on the games' \"Vantrel_Zarn23_Message\" after each game cycle.\n"
      "\n"
      "Environment:\n"
      "  COMMANDPOST_SAMPLE_PASSWORD  the sample administrator's password in a fresh\n"
      "                               commandpost.ini (default lemontreetop)\n"
      "  COMMANDPOST_WAIT_PERCENT     scales every fixed wait of game control (default 100)\n";
}

// The four flags choose the run mode in main; serve gathers the listener and folder settings that
// are handed unchanged to RunWindow or RunHeadless.
struct Args {
  bool headless = false, setup = false, help = false, window = false;
  rp::HeadlessOptions serve;
};

// Walks argv from index 1, stopping at the first problem with the message in error. A repeated
// option overwrites the earlier value, so "--port 1 --port 2" listens on 2.
bool ParseArgs(int argc, char** argv, Args& a, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument verbatim and advances i past it, so "--dir --headless" sets the
    // folder to "--headless" rather than reading a second option.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = "Missing value for " + arg + ".";
        return false;
      }
      out = argv[++i];
      return true;
    };
    // Holds a numeric option's text until it has been checked.
    std::string v;
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--headless") {
      a.headless = true;
    } else if (arg == "--window") {
      a.window = true;
    } else if (arg == "--setup") {
      a.setup = true;
    } else if (arg == "--dir") {
      if (!value(a.serve.dir)) return false;
    } else if (arg == "--listen") {
      if (!value(a.serve.listen)) return false;
    } else if (arg == "--port-file") {
      if (!value(a.serve.portFile)) return false;
    } else if (arg == "--module-dir") {
      if (!value(a.serve.moduleDir)) return false;
      // Checked while parsing, so a wrong folder ends with the usage code before anything is
      // started.
      if (!rp::platform::DirectoryExists(a.serve.moduleDir)) {
        error = "Module folder not found: " + a.serve.moduleDir + ".";
        return false;
      }
    } else if (arg == "--web-listen") {
      if (!value(a.serve.webListen)) return false;
    } else if (arg == "--web-port-file") {
      if (!value(a.serve.webPortFile)) return false;
    } else if (arg == "--no-web") {
      a.serve.web = false;
    } else if (arg == "--web-port") {
      if (!value(v)) return false;
      int32_t p = -1;
      // The text must convert and lie within 0..65535; 0 is accepted and means a free port.
      // "70000" or "abc" both give "Invalid port: ...".
      if (!rp::platform::TryStrToInt(v, p) || p < 0 || p > 65535) {
        error = "Invalid port: " + v + ".";
        return false;
      }
      a.serve.webPort = p;
    } else if (arg == "--port") {
      if (!value(v)) return false;
      int32_t p = -1;
      if (!rp::platform::TryStrToInt(v, p) || p < 0 || p > 65535) {
        error = "Invalid port: " + v + ".";
        return false;
      }
      a.serve.port = p;
    } else {
      error = "Unknown option: " + arg + ".";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  Args args;
  std::string error;
  // Parse errors go to stderr with a hint and end the program before any CommandPost is built.
  if (!ParseArgs(argc, argv, args, error)) {
    std::cerr << error << "\nTry \"commandpost --help\".\n";
    return kExitUsage;
  }
  if (args.help) {
    PrintHelp();
    return 0;
  }
  rp::CommandPostOptions options;
  options.directory = args.serve.dir;
  // Only a set, non-empty variable replaces the default password; an empty value leaves it
  // unchanged.
  if (const char* pw = std::getenv("COMMANDPOST_SAMPLE_PASSWORD"); pw && *pw) options.samplePassword = pw;
  try {
    // The setup run is built before logToStdout is set, so only the window and headless runs log
    // to standard output.
    if (args.setup) {
      rp::CommandPost post(options);
      return rp::RunTerminalSetup(post);
    }
    options.logToStdout = true;
    // --headless always wins; --window opens the window even without a display; with neither, the
    // presence of a display decides.
    if (!args.headless && (args.window || rp::HasDisplay())) {
      rp::CommandPost post(options);
      return rp::RunWindow(post, args.serve, argc, argv);
    }
    // Each branch builds its own CommandPost in its own scope, so it is destroyed before main
    // returns, also when an exception leaves the run.
    rp::CommandPost post(options);
    return rp::RunHeadless(post, args.serve);
  } catch (const std::exception& e) {
    std::cerr << "commandpost: " << e.what() << "\n";
    return 1;
  }
}
