/*
 * Builds a log line in a stream and writes it when the Log object ends. Get puts time, level and
 * indentation in front of the caller's text; the destructor adds the line feed and hands the line
 * to the output policy. Threshold and target are function statics, changed through the references
 * returned.
 */
#include "log.h"

#include <sys/time.h>

#include <ctime>

namespace {

// Local time of day with milliseconds, e.g. "14:03:27.045".
std::string NowTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  localtime_r(&tv.tv_sec, &local);
  char time_of_day[11];
  if (strftime(time_of_day, sizeof(time_of_day), "%X", &local) == 0) {
    time_of_day[0] = '\0';
  }
  char result[100];
  // Cuts microseconds to milliseconds: 45999 becomes "045".
  snprintf(result, sizeof(result), "%s.%03ld", time_of_day, static_cast<long>(tv.tv_usec) / 1000);
  return result;
}

}  // namespace

template <typename OutputPolicy>
Log<OutputPolicy>::~Log() {
  os << '\n';
  OutputPolicy::Output(os.str());
}

template <typename OutputPolicy>
std::ostringstream& Log<OutputPolicy>::Get(TLogLevel level) {
  os << "- " << NowTime();
  os << " " << ToString(level) << ": ";
  if (level > logDEBUG) {
    // One tab per level beyond logDEBUG, so logDEBUG2 gets two.
    os << std::string(level - logDEBUG, '\t');
  }
  return os;
}

template <typename OutputPolicy>
TLogLevel& Log<OutputPolicy>::ReportingLevel() {
  static TLogLevel reporting_level = logDEBUG4;
  return reporting_level;
}

template <typename OutputPolicy>
std::string Log<OutputPolicy>::ToString(TLogLevel level) {
  static const char* const names[] = {"ERROR",  "WARNING", "INFO",   "DEBUG",
                                      "DEBUG1", "DEBUG2",  "DEBUG3", "DEBUG4"};
  if (level < logERROR || level > logDEBUG4) {
    return "UNKNOWN";
  }
  return names[level];
}

// The member bodies are defined here, so another policy needs its own instantiation.
template class Log<Output2FILE>;

FILE*& Output2FILE::Stream() {
  static FILE* stream = stderr;
  return stream;
}

void Output2FILE::Output(const std::string& msg) {
  FILE* stream = Stream();
  if (stream == nullptr) {
    return;
  }
  fprintf(stream, "%s", msg.c_str());
  fflush(stream);
}
