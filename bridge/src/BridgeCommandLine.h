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
};

// Parses the bridge's command line and sets the log level. False when the
// program is to end at once: usage requested or wrong, or an unknown log
// level; the reason has then been written to `err`.
bool readCommandLine(int argc, char* argv[], BridgeSettings& settings, std::ostream& err);

#endif  // BREVAN_BRIDGE_COMMAND_LINE_H
