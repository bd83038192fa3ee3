#include <signal.h>

#include <iostream>
#include <string>

#include "Application.h"
#include "BridgeCommandLine.h"
#include "log.h"

namespace {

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
  if (!readCommandLine(argc, argv, settings, std::cerr)) {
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
