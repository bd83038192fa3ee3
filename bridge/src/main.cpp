#include <signal.h>

#include <iostream>
#include <map>
#include <string>

#include "Application.h"
#include "cmdline.h"
#include "log.h"

namespace {

typedef std::map<std::string, int> LogLevelMap;

const LogLevelMap log_map = {
    {"err", logERROR}, {"warn", logWARNING}, {"info", logINFO}, {"debug", logDEBUG}};

// What the command line chooses for the application.
struct BridgeSettings {
  std::string ipaddr;
  std::string mmse;
  std::string vad;
  std::string binary;
  unsigned short client_port = 0;
  unsigned short server_port = 0;
};

// Parses the command line and sets the log level. False when the program is
// to end at once: usage requested or wrong, or an unknown log level; the
// reason is already on standard error.
bool readCommandLine(int argc, char* argv[], BridgeSettings& settings) {
  cmdline::parser parser;
  parser.add("help", 'h', "print help");
  parser.add<std::string>("ipaddr", 'i', "voice server ip addr", false, "127.0.0.1");
  parser.add<std::string>("mmse", 'm', "mmse setting file", false, "./Kavrel.mmse.ini");
  parser.add<std::string>("vad", 'v', "vad setting file", false, "./Kavrel.vad.ini");
  parser.add<std::string>("binary", 'b', "Brevan binary dir", false, "./Kavrel");
  parser.add<std::string>("log_level", 'l', "loglevel (err, warn, info, debug)", false, "info");
  parser.add<unsigned short>("client_port", 'c', "voice server client port", false, 5002);
  parser.add<unsigned short>("server_port", 's', "voice server server port", false, 16001);

  if (!parser.parse(argc, argv) || parser.exist("help")) {
    std::cerr << parser.error_full() << parser.usage();
    return false;
  }

  settings.ipaddr = parser.get<std::string>("ipaddr");
  settings.mmse = parser.get<std::string>("mmse");
  settings.vad = parser.get<std::string>("vad");
  settings.binary = parser.get<std::string>("binary");
  const std::string log_level = parser.get<std::string>("log_level");
  settings.server_port = parser.get<unsigned short>("server_port");
  settings.client_port = parser.get<unsigned short>("client_port");

  const auto level = log_map.find(log_level);
  if (level == log_map.end()) {
    std::cerr << "Invalid log level." << std::endl;
    return false;
  }
  FILELog::ReportingLevel() = static_cast<TLogLevel>(level->second);
  return true;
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

// Every path ends with status 0: the ROS node that starts the bridge reads
// the reason from standard error.
int main(int argc, char* argv[]) {
  BridgeSettings settings;
  if (!readCommandLine(argc, argv, settings)) {
    return 0;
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
    return 0;
  }

  try {
    // A connection failure makes run return: the next life starts with new
    // engines and new connections.
    while (!Application::stopRequested()) {
      app = std::make_shared<Application>();
      app->initialize(settings.binary, settings.mmse, settings.vad, settings.ipaddr,
                      settings.client_port, settings.server_port);
      app->run();
      app->finalize();
    }
  } catch (...) {
    if (!Application::stopRequested()) {
      FILE_LOG(logERROR) << "Terminate application.";
    }
    finalizeApplication();
    return 0;
  }
  // Interrupted: both engines stopped and the data connection closed above.
  return 0;
}
