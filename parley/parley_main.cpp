// parley: the chat program. "/host" runs the chat server headless until stopped; otherwise it is a
// terminal chat client (lines typed are said in the channel).
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "parley/chat_program.h"
#include "parley/unitChatClient.h"
#include "platform/event_loop.h"
#include "parley/unitChatServer.h"
#include "parley/ui/formChatContainerMain.h"
#include "platform/common_options.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Set by the signal handler and polled by RunHost's loop, RunClient's loop and the window.
std::atomic<bool> gStop{false};

bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* s = std::getenv(v); s && *s) return true;
  return false;
}
void OnSignal(int) { gStop = true; }

const char* kHelp =
    "Usage: parley [--terminal] [/host [--headless] [/bind:address]] [/s:ip[:port]] [/d:name] [/c:channel] [/jp:password] [/cp:password] [linkfile]\n"
    "\n"
    "Rallypoint Chat. With a display it opens the chat window; without one, or with --terminal,\n"
    "it is a terminal chat client.\n"
    "  /host           run the chat server; the configuration is parley.ini in the data folder,\n"
    "                  else commandpost.ini there; it prints the address, port and channels it serves\n"
    "                  on. With a display the window opens and connects as \"host\"; with --headless\n"
    "                  (or without a display) it runs until SIGTERM or SIGINT\n"
    "  /bind:address   host mode: serve on this IPv4 address only (default: every address)\n"
    "  --terminal      the terminal client even when a display is there\n"
    "  --headless      with /host: the server alone, no window\n"
    "  /s:ip[:port]    chat server to connect to (port 7116 when omitted)\n"
    "  /d:name         display name\n"
    "  /c:channel      channel to enter (the Lobby when omitted or unknown)\n"
    "  /jp:password    the server's join password\n"
    "  /cp:password    the channel's password\n"
    "  linkfile        a .zarn23chat link file ([Chat] Server, JoinPassword, ChannelName, ChannelPassword)\n"
    "  --data DIR      the data folder: parley.ini, parley.ban, parley.log, chathelp.txt (default:\n"
    "                  the program's folder when run from where it was built or unpacked;\n"
    "                  installed, $STATE_DIRECTORY under systemd, else ~/.local/share/rallypoint/parley)\n"
    "  --help          this text\n"
    "  --version       the program's version\n"
    "\n"
    "As a terminal client, each line typed is said in the channel; \"/w name text\" sends a private message,\n"
    "\"/quit\" (or end of input) leaves.\n";

// Text is made printable in Windows-1252 first, then converted to UTF-8 for the terminal.
void Print(const std::string& s) {
  // Names and lines come from other users: no escape sequences reach the terminal.
  std::cout << rp::platform::Cp1252ToUtf8(rp::TerminalText(s)) << std::endl;
}

int RunHost(const rp::ChatStartParams& params) {
  rp::ChatServerOptions options;
  // An address that does not resolve ends with exit code 2, before any configuration is read.
  if (!params.bindAddress.empty() && !rp::platform::ResolveIPv4(params.bindAddress, options.listenAddress)) {
    std::cerr << "parley: /bind:" << params.bindAddress << " is not an IPv4 address of this machine" << std::endl;
    return 2;
  }
  try {
    // FindHostConfiguration picks the configuration in the data folder.
    std::string config = rp::FindHostConfiguration(rp::platform::DataFolder(), rp::platform::ProgramName());
    rp::TChatServer server(config, options);
    server.Start();
    malloc_trim(0);  // start-up garbage need not stay resident in a long-running service
    for (auto* inst : server.Instances())
      std::cout << "Rallypoint Chat serves on UDP " << rp::platform::Cp1252ToUtf8(inst->ServingText()) << std::endl;
    while (!gStop) ::usleep(200 * 1000);  // no pause(): a signal just before it would be missed
    server.Stop();
    return 0;
  } catch (const std::exception& e) {
    // The chat's own text, then the cause on a line of its own.
    std::string text = e.what();
    // Only the first newline splits; anything after it goes on one indented line.
    size_t nl = text.find('\n');
    std::cerr << "parley: " << text.substr(0, nl) << "\n";
    if (nl != std::string::npos) std::cerr << "  " << text.substr(nl + 1) << "\n";
    std::cerr << std::flush;
    return 1;
  }
}

int RunClient(rp::ChatStartParams params) {
  // Checked before ApplyChatSettings stores them, so a typing error is not remembered.
  std::string refusal = rp::CheckChatStartParams(params);
  if (refusal.empty()) {
    rp::ApplyChatSettings(params);
    refusal = rp::CheckRememberedChatServer(params.chatServer);
  }
  if (!refusal.empty()) {
    // The chat's own text, then the cause on a line of its own.
    size_t nl = refusal.find('\n');
    std::cerr << "parley: " << rp::platform::Cp1252ToUtf8(refusal.substr(0, nl)) << "\n";
    if (nl != std::string::npos) std::cerr << "  " << rp::platform::Cp1252ToUtf8(refusal.substr(nl + 1)) << "\n";
    std::cerr << std::flush;
    return 2;
  }
  if (params.chatServer.empty() || params.displayName.empty()) {
    std::cerr << "parley: give a chat server (/s:ip:port) and a display name (/d:name); see --help" << std::endl;
    return 2;
  }
  rp::platform::EventLoop loop;
  int exitCode = -1;
  std::unique_ptr<rp::TChatClient> client;
  try {
    // A missing port gets the default before the client is built; a failure to create it exits
    // with 1.
    client = std::make_unique<rp::TChatClient>(params.channelPassword, params.channelName, params.joinPassword,
                                               params.displayName, rp::WithDefaultChatPort(params.chatServer));
  } catch (const std::exception& e) {
    std::cerr << "parley: " << e.what() << std::endl;
    return 1;
  }
  // Client events are posted to the loop, so every handler below runs on this thread inside
  // RunPending.
  client->SetDispatcher([&loop](std::function<void()> fn) { loop.Post(std::move(fn)); });
  client->OnMessage = [&](const rp::ChatClientEvent& e) {
    if (e.from.empty()) Print(e.text);
    else Print((e.isPrivate ? "*" + e.from + "*" : e.from + ">") + " " + e.text);
  };
  client->OnStatus = [](const rp::ChatClientEvent& e) { Print(e.text); };
  // Example: "<USERS>\tbob\tamy\t</USERS>" prints "Users: bob, amy" in the server's order. The
  // last element has no closing tab and is skipped.
  client->OnUsers = [](const rp::ChatClientEvent& e) {
    std::string list = e.text;
    size_t tab = list.find('\t');
    std::string names;
    while (tab != std::string::npos) {
      size_t next = list.find('\t', tab + 1);
      if (next == std::string::npos) break;
      if (!names.empty()) names += ", ";
      names += list.substr(tab + 1, next - tab - 1);
      tab = next;
    }
    Print("Users: " + names);
  };
  // Either refusal sets exitCode, which ends the input loop.
  client->OnServerRefused = [&](const rp::ChatClientEvent&) {
    Print("Connection refused, server password incorrect or unspecified.");
    exitCode = 1;
  };
  client->OnChannelRefused = [&](const rp::ChatClientEvent&) {
    Print("Connection refused, channel password incorrect or unspecified.");
    exitCode = 1;
  };
  bool leaving = false;
  client->OnTerminate = [&](const rp::ChatClientEvent&) {
    // `leaving` tells our own Terminate at the end apart from a dropped connection; only the drop
    // gives 1.
    if (exitCode < 0 && !leaving) exitCode = 1;  // the connection ended by itself
  };
  client->Start();

  std::string pending;
  bool inputOpen = true;
  // Runs until a signal, /quit or an event sets exitCode.
  while (!gStop && exitCode < 0) {
    loop.RunPending();
    // Typed lines wait until the server has given us our id; before that they would be ignored.
    if (client->UserId() <= 0) {
      loop.RunPending(std::chrono::milliseconds(50));
      continue;
    }
    pollfd p{0, POLLIN, 0};
    // A 100 ms wait on stdin keeps events flowing between lines. A signal interrupts poll, which
    // then returns -1 and lets the loop see gStop.
    if (!inputOpen || ::poll(&p, 1, 100) <= 0) {
      if (!inputOpen) loop.RunPending(std::chrono::milliseconds(100));
      continue;
    }
    char buf[4096];
    ssize_t n = ::read(0, buf, sizeof buf);
    // End of input or a read error leaves with the code set so far.
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    // A partial line stays in `pending` until its newline arrives.
    while ((nl = pending.find('\n')) != std::string::npos) {
      // UTF-8 from the terminal is converted to the chat's Windows-1252 and trimmed.
      std::string line = rp::platform::Trim(rp::platform::Utf8ToCp1252(pending.substr(0, nl)));
      pending.erase(0, nl + 1);
      if (line.empty()) continue;
      try {
        if (line == "/quit") {
          // Ends the outer loop too, since it checks gStop.
          gStop = true;
          break;
        }
        if (line.rfind("/w ", 0) == 0) {
          std::string rest = rp::platform::Trim(line.substr(3));
          size_t sp = rest.find(' ');
          // "/w name" without text sends nothing.
          if (sp != std::string::npos) client->SendPrivate(rest.substr(0, sp), rp::platform::Trim(rest.substr(sp + 1)));
          continue;
        }
        client->Say(line);
      } catch (const std::exception& e) {
        std::cerr << "parley: " << e.what() << std::endl;
      }
    }
  }
  // Set before Terminate so the OnTerminate it causes does not turn a normal exit into 1.
  leaving = true;
  client->Terminate();
  client->WaitFor();
  // Delivers the events the client posted while stopping.
  loop.RunPending();
  return exitCode < 0 ? 0 : exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    // Help is answered before any signals or settings are touched.
    if (a == "--help" || a == "-h" || a == "/?") {
      std::cout << kHelp;
      return 0;
    }
  }
  // Without SA_RESTART a signal interrupts the blocking waits, so the loops notice gStop at once.
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a closed pipe or socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  rp::RegisterChatProgram(rp::platform::ExecutablePath());
  bool terminal = false, headless = false;
  std::vector<std::string> chatArgs;
  // The two switches are taken out here; every other argument goes to ParseChatCommandLine.
  for (const auto& a : args) {
    if (a == "--terminal") terminal = true;
    else if (a == "--headless") headless = true;
    else chatArgs.push_back(a);
  }
  rp::ChatStartParams params;
  rp::ParseChatCommandLine(chatArgs, params);
  // Example: "/host --headless" runs the headless server even with a display, and without a
  // display "/host" alone does too.
  bool window = HasDisplay() && !terminal && !(params.hostMode && headless);
  if (!window) return params.hostMode ? RunHost(params) : RunClient(params);
  if (!params.hostMode) {
    std::string refusal = rp::CheckChatStartParams(params);
    if (!refusal.empty()) {
      std::cerr << "parley: " << rp::platform::Cp1252ToUtf8(refusal) << std::endl;
      return 2;
    }
  }
  // Host mode always connects; otherwise ApplyChatSettings decides.
  bool autoConnect = params.hostMode || rp::ApplyChatSettings(params);
  // The last argument lets the window read gStop, so SIGINT and SIGTERM reach it too.
  return rp::RunChatWindow(argc, argv, params, autoConnect, [] { return gStop.load(); });
}
