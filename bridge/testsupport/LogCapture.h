#ifndef BREVAN_LOG_CAPTURE_H
#define BREVAN_LOG_CAPTURE_H

#include <cstdio>
#include <string>

#include "log.h"

// For tests: while it lives, log lines of every level go to a temporary file
// instead of standard error.
class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  // Everything logged so far.
  std::string text() const;

 private:
  FILE* file_;
  FILE* saved_stream_;
  TLogLevel saved_level_;
};

#endif  // BREVAN_LOG_CAPTURE_H
