/*
 * Declares the options with their defaults, parses argv, copies the values into the caller's
 * BridgeSettings and sets the global log level. The level name is looked up last, so `settings` is
 * already filled when an unknown level is refused, but untouched when parsing fails or help is
 * asked for.
 */
#include "BridgeCommandLine.h"

#include <map>

#include "cmdline.h"
#include "log.h"

namespace {

typedef std::map<std::string, int> LogLevelMap;

// Names match exactly, case included: "warn" is found, "WARN" and "warning" are refused.
const LogLevelMap log_map = {
    {"err", logERROR}, {"warn", logWARNING}, {"info", logINFO}, {"debug", logDEBUG}};

}  // namespace

int readCommandLine(int argc, char* argv[], BridgeSettings& settings, std::ostream& err) {
  cmdline::parser parser;
  parser.add("help", 'h', "print help");
  parser.add<std::string>("ipaddr", 'i', "voice server ip addr", false, "127.0.0.1");
  parser.add<std::string>("mmse", 'm', "mmse setting file", false, "./Kavrel.mmse.ini");
  parser.add<std::string>("vad", 'v', "vad setting file", false, "./Kavrel.vad.ini");
  parser.add<std::string>("binary", 'b', "Brevan binary dir", false, "./Kavrel");
  parser.add<std::string>("log_level", 'l', "loglevel (err, warn, info, debug)", false, "info");
  parser.add<unsigned short>("client_port", 'c', "voice server client port", false, 5002);
  parser.add<unsigned short>("server_port", 's', "voice server server port", false, 16001);
  // The short name 0 means that this option has only its long form.
  parser.add<int>("cpu", 0, "keep the bridge and its engines on this CPU (-1: anywhere)", false,
                  -1);

  const bool parsed = parser.parse(argc, argv);
  // A failed parse outranks help: --help beside an unknown option still yields
  // kExitBadCommandLine. For plain help the error text is empty, so just the usage is written.
  if (!parsed || parser.exist("help")) {
    err << parser.error_full() << parser.usage();
    return parsed ? kExitStopped : kExitBadCommandLine;
  }

  settings.ipaddr = parser.get<std::string>("ipaddr");
  settings.mmse = parser.get<std::string>("mmse");
  settings.vad = parser.get<std::string>("vad");
  settings.binary = parser.get<std::string>("binary");
  const std::string log_level = parser.get<std::string>("log_level");
  settings.server_port = parser.get<unsigned short>("server_port");
  settings.client_port = parser.get<unsigned short>("client_port");
  settings.cpu = parser.get<int>("cpu");

  const auto level = log_map.find(log_level);
  if (level == log_map.end()) {
    err << "Invalid log level." << std::endl;
    return kExitBadCommandLine;
  }
  FILELog::ReportingLevel() = static_cast<TLogLevel>(level->second);
  return kRunBridge;
}
