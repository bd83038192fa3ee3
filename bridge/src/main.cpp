#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <iostream>
#include <string>

#include "Application.h"
#include "BridgeCommandLine.h"
#include "CpuAffinity.h"
#include "WriteWithoutSigpipe.h"
#include "log.h"

namespace {

// The sound port's address as dotted quad: the text itself when it is one,
// else the first IPv4 address of that host name. False when it is neither.
bool resolveIPv4(const std::string& name, std::string& dotted) {
  in_addr address{};
  if (inet_pton(AF_INET, name.c_str(), &address) == 1) {
    dotted = name;
    return true;
  }
  // Digits and dots alone are a mistyped address, not a name to look up.
  if (name.find_first_not_of("0123456789.") == std::string::npos) {
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(found);
  dotted = text;
  return ok;
}

// "--version" alone prints the release; it is not one of the parser's
// options, so the usage text stays as it is.
bool versionRequested(int argc, char* argv[]) {
  return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

// The command line, then the address of the sound port, found now and not
// as endless connection failures later, then the CPU chosen, taken now while
// the bridge has one thread and no engine. kRunBridge, or the status to exit
// with; the reason is already on standard error.
int readSettings(int argc, char* argv[], BridgeSettings& settings) {
  if (versionRequested(argc, argv)) {
    std::cout << "Brevan " << KAVREL_PROJECT_VERSION << std::endl;
    return kExitStopped;
  }
  const int command_line = readCommandLine(argc, argv, settings, std::cerr);
  if (command_line != kRunBridge) {
    return command_line;
  }
  const std::string ipaddr = settings.ipaddr;
  if (!resolveIPv4(ipaddr, settings.ipaddr)) {
    std::cerr << "Invalid ipaddr: " << ipaddr
              << " is neither an IPv4 address nor a host name with one." << std::endl;
    return kExitBadCommandLine;
  }
  if (settings.cpu != -1 && !keepOnCpu(settings.cpu)) {
    std::cerr << "Invalid cpu: " << settings.cpu << " is not a CPU this process may run on."
              << std::endl;
    return kExitBadCommandLine;
  }
  return kRunBridge;
}

// The application of the current life of the bridge.
ApplicationPtr app;

// Only records the request: stopping engines and closing sockets is not
// safe inside a handler, so the main loop does it.
void handler(int /*signum*/) { Application::requestStop(); }

// Stops the current application; a failure to stop is reported, not thrown,
// since the program ends either way.
void finalizeApplication() {
  if (!app) {
    return;
  }
  try {
    app->finalize();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

}  // namespace

// The reason for every end is on standard error; the status tells a stop
// (0) from a failure (1) and from a wrong command line (2).
int main(int argc, char* argv[]) {
  BridgeSettings settings;
  const int command_line = readSettings(argc, argv, settings);
  if (command_line != kRunBridge) {
    return command_line;
  }
  // No restart after the handler: a write or wait that the interrupt cuts
  // short returns, so the loop sees the request even when a peer has stopped
  // reading.
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(SIGINT, &action, nullptr) != 0) {
    FILE_LOG(logERROR) << "Signal handler register failed.";
    return kExitFailed;
  }
  // Every record goes through a pipe write: a broken pipe is an error
  // returned by the write, without a signal to hold back around each one.
  ignoreSigpipe();

  try {
    // A connection failure makes run return: the next life starts with new
    // engines and new connections. The ROS node's link is not one of them:
    // its standard input goes on, and the robot may still be playing sound.
    ROSConnectorPtr ros_link;
    while (!Application::stopRequested()) {
      app = std::make_shared<Application>();
      app->initialize(settings.binary, settings.mmse, settings.vad, settings.ipaddr,
                      settings.client_port, settings.server_port, ros_link);
      ros_link = app->rosConnector();
      app->run();
      app->finalize();
    }
  } catch (const ROSConnectorEndOfInput&) {
    // The ROS node closed our standard input: its normal way to stop us.
    if (!Application::stopRequested()) {
      FILE_LOG(logERROR) << "Terminate application.";
    }
    finalizeApplication();
    return kExitStopped;
  } catch (...) {
    if (Application::stopRequested()) {
      finalizeApplication();
      return kExitStopped;
    }
    FILE_LOG(logERROR) << "Terminate application.";
    finalizeApplication();
    return kExitFailed;
  }
  // Interrupted: both engines stopped and the data connection closed above.
  return kExitStopped;
}
