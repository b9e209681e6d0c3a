// commandpost: the command and control server. Without a window it runs as a service: it
// serves the command protocol, logs to commandpost.log and to standard output, and stops
// cleanly on SIGTERM or SIGINT.
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "commandpost/command_post.h"
#include "commandpost/command_server.h"
#include "commandpost/game_commands.h"
#include "commandpost/main_loop.h"
#include "commandpost/setup_rules.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitSampleAdmin = 3;
constexpr int kExitListen = 2;

void PrintHelp() {
  std::cout <<
      "Usage: commandpost [options]\n"
      "\n"
      "The command and control server: answers the administration client on TCP port 7111.\n"
      "\n"
      "Options:\n"
      "  --headless        run as a service without a window (also when no display is present)\n"
      "  --setup           set the administrator account, password and command key on the\n"
      "                    terminal, then exit\n"
      "  --dir DIR         folder of commandpost.ini, commandpost.log and the stock message files\n"
      "                    (default: the program's folder)\n"
      "  --listen ADDRESS  address of the command listener (default 0.0.0.0)\n"
      "  --port N          port of the command listener (default 7111; 0 picks a free port)\n"
      "  --port-file FILE  write the listening port into FILE once the listener is up\n"
      "  --help            show this text\n"
      "\n"
      "Environment:\n"
      "  COMMANDPOST_SAMPLE_PASSWORD  the sample administrator's password in a fresh\n"
      "                               commandpost.ini (default lemontreetop)\n";
}

struct Args {
  bool headless = false, setup = false, help = false;
  std::string dir, listen = "0.0.0.0", portFile;
  int port = rp::CommandPort;
};

bool ParseArgs(int argc, char** argv, Args& a, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = "Missing value for " + arg + ".";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--headless") {
      a.headless = true;
    } else if (arg == "--setup") {
      a.setup = true;
    } else if (arg == "--dir") {
      if (!value(a.dir)) return false;
    } else if (arg == "--listen") {
      if (!value(a.listen)) return false;
    } else if (arg == "--port-file") {
      if (!value(a.portFile)) return false;
    } else if (arg == "--port") {
      if (!value(v)) return false;
      int32_t p = -1;
      if (!rp::platform::TryStrToInt(v, p) || p < 0 || p > 65535) {
        error = "Invalid port: " + v + ".";
        return false;
      }
      a.port = p;
    } else {
      error = "Unknown option: " + arg + ".";
      return false;
    }
  }
  return true;
}

// Reads one line; false at end of input.
bool Prompt(const std::string& text, std::string& line, bool hidden = false) {
  std::cout << text << std::flush;
  termios old{};
  bool tty = hidden && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cout << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The terminal speaks UTF-8; the ini file holds Windows-1252.
  line = rp::platform::Utf8ToCp1252(line);
  return ok;
}

int RunSetup(rp::CommandPost& post) {
  if (post.WriteSampleIniIfMissing()) std::cout << "Wrote the sample configuration " << post.IniPath() << "\n";
  std::string oldName = post.SampleAdministratorPresent() ? rp::SampleUserName : post.PickAdministrator().first;
  rp::CommandPostSetup setup(post);
  setup.Load();
  setup.SetAccount(oldName);
  setup.SetCommandKey(post.CommandKey());
  std::cout << "Command and Control Server Setup\n"
               "Please change the default username and password for this server prior to using it, and\n"
               "confirm the key that brings up the command window in the game.\n";
  for (;;) {
    std::string line;
    if (!Prompt("Administrator Account [" + setup.Account() + "]: ", line)) break;
    if (!rp::platform::Trim(line).empty()) setup.SetAccount(line);
    if (!Prompt("Administrator Password: ", line, true)) break;
    setup.SetPassword(line);
    std::string again;
    if (!Prompt("Confirm Password: ", again, true)) break;
    std::string key = rp::platform::Cp1252ToUtf8(setup.CommandKey());
    if (!Prompt("Confirm Command Key [" + key + "]: ", line)) break;
    if (!line.empty()) setup.SetCommandKey(line);
    std::string error = setup.Validate();
    if (error.empty() && rp::platform::Trim(again) != setup.Password()) error = "Passwords do not match.";
    if (error.empty()) error = setup.Confirm();
    if (!error.empty()) {
      std::cout << error << "\n";
      continue;
    }
    post.ApplyAdministrator(oldName, setup.Account(), setup.Password(), setup.CommandKey());
    std::cout << "Administrator " << setup.Account() << " saved in " << post.IniPath() << ".\n";
    return 0;
  }
  std::cerr << "Setup cancelled; nothing was changed.\n";
  return 1;
}

void RaiseOpenFileLimit() {
  // One descriptor per connection: let the server use what the system allows.
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

int Serve(rp::CommandPost& post, const Args& args) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  // Blocked before any thread starts, so only sigwait below receives them.
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  post.Log("", "", "*****COMMANDPOST STARTUP*****");
  if (post.WriteSampleIniIfMissing()) std::cout << "Wrote the sample configuration " << post.IniPath() << "\n";
  if (post.SampleAdministratorPresent()) {
    std::string text = std::string("Refusing to serve: the sample administrator \"") + rp::SampleUserName +
                       "\" is still in " + post.IniPath() +
                       ". Run \"commandpost --setup" + (args.dir.empty() ? "" : " --dir " + args.dir) +
                       "\" to choose the administrator account, password and command key, or replace that entry "
                       "in [Users] by hand.";
    post.Log("", "", text);
    std::cerr << text << "\n";
    return kExitSampleAdmin;
  }
  RaiseOpenFileLimit();
  rp::CommandServerOptions options;
  options.address = args.listen;
  options.port = static_cast<uint16_t>(args.port);
  rp::CommandServer server(post, options);
  rp::PlatformGameDesk desk;
  rp::GameControl control(desk, post);
  rp::RegisterGameCommands(server, control);
  try {
    server.Start();
  } catch (const std::exception& e) {
    post.Log("", "", std::string("ERROR: ") + e.what());
    std::cerr << e.what() << "\n";
    return kExitListen;
  }
  std::cout << "Listening on " << args.listen << ":" << server.Port() << std::endl;
  if (!args.portFile.empty()) rp::platform::WriteFileAtomic(args.portFile, std::to_string(server.Port()) + "\n");

  // The main thread runs the loop that later parts hand their main-thread work to; a small thread
  // waits for the stop signals.
  rp::MainLoop loop;
  loop.SetErrorHandler([&post](const std::string& e) { post.Log("", "", "ERROR: " + e); });
  int sig = 0;
  std::thread signalWaiter([&] {
    while (::sigwait(&stopSignals, &sig) != 0) {
    }
    loop.Stop();
  });
  loop.Run();
  signalWaiter.join();
  server.Stop();
  std::cout << "Stopped on signal " << sig << "." << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, args, error)) {
    std::cerr << error << "\nTry \"commandpost --help\".\n";
    return kExitUsage;
  }
  if (args.help) {
    PrintHelp();
    return 0;
  }
  rp::CommandPostOptions options;
  options.directory = args.dir;
  if (const char* pw = std::getenv("COMMANDPOST_SAMPLE_PASSWORD"); pw && *pw) options.samplePassword = pw;
  try {
    if (args.setup) {
      rp::CommandPost post(options);
      return RunSetup(post);
    }
    bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!args.headless && display) {
      std::cout << "This build has no window yet; running headless." << std::endl;
    }
    options.logToStdout = true;
    rp::CommandPost post(options);
    return Serve(post, args);
  } catch (const std::exception& e) {
    std::cerr << "commandpost: " << e.what() << "\n";
    return 1;
  }
}
