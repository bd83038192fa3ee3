#ifndef BREVAN_LOG_H
#define BREVAN_LOG_H

#include <cstdio>
#include <sstream>
#include <string>

// Severity of a log line, most severe first.
enum TLogLevel {
  logERROR,
  logWARNING,
  logINFO,
  logDEBUG,
  logDEBUG1,
  logDEBUG2,
  logDEBUG3,
  logDEBUG4
};

// One log line: built in the object's stream, written by the output policy
// when the object ends.
template <typename OutputPolicy>
class Log {
 public:
  Log() = default;
  virtual ~Log();

  // Starts the line ("- HH:MM:SS.mmm LEVEL: " and the debug indentation).
  std::ostringstream& Get(TLogLevel level = logINFO);

  // Program-wide threshold: lines above it are not built.
  static TLogLevel& ReportingLevel();
  static std::string ToString(TLogLevel level);

 protected:
  std::ostringstream os;

 private:
  Log(const Log&);
  Log& operator=(const Log&);
};

// Writes finished lines to a stream that starts as standard error.
class Output2FILE {
 public:
  static FILE*& Stream();
  static void Output(const std::string& msg);
};

extern template class Log<Output2FILE>;

class FILELog : public Log<Output2FILE> {};

// Builds and writes a line only when `level` is admitted, so the insertions
// after the macro are not evaluated otherwise.
#define FILE_LOG(level)                                                          \
  if ((level) > FILELog::ReportingLevel() || Output2FILE::Stream() == nullptr) { \
  } else                                                                         \
    FILELog().Get(level)

#endif  // BREVAN_LOG_H
