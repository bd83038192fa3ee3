#ifndef BREVAN_BRIDGE_COMMAND_LINE_H
#define BREVAN_BRIDGE_COMMAND_LINE_H

#include <ostream>
#include <string>

// What the command line chooses for the application.
struct BridgeSettings {
  std::string ipaddr;
  std::string mmse;
  std::string vad;
  std::string binary;
  unsigned short client_port = 0;
  unsigned short server_port = 0;
  int cpu = -1;  // the one CPU of the bridge and its engines; -1: wherever the system puts them
};

// Exit statuses of the bridge: a supervisor restarts it after a failure but
// not after a stop, and does not retry a wrong command line.
constexpr int kExitStopped = 0;         // interrupt, end of standard input, help, version
constexpr int kExitFailed = 1;          // an engine, ROS-link or unknown error ended it
constexpr int kExitBadCommandLine = 2;  // unknown option, bad option value

// readCommandLine's result when the bridge is to run.
constexpr int kRunBridge = -1;

// Parses the bridge's command line and sets the log level. kRunBridge when
// the bridge is to run; otherwise the status to exit with at once: usage
// requested (kExitStopped) or wrong, or an unknown log level
// (kExitBadCommandLine); the reason has then been written to `err`.
int readCommandLine(int argc, char* argv[], BridgeSettings& settings, std::ostream& err);

#endif  // BREVAN_BRIDGE_COMMAND_LINE_H
