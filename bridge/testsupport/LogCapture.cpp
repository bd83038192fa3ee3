/*
 * Points the logger's shared stream and level at a temporary file and puts the saved values back
 * before closing it, so nested captures must end in reverse order.
 */
#include "LogCapture.h"

LogCapture::LogCapture()
    : file_(std::tmpfile()),
      saved_stream_(Output2FILE::Stream()),
      saved_level_(FILELog::ReportingLevel()) {
  Output2FILE::Stream() = file_;
  FILELog::ReportingLevel() = logDEBUG4;
}

LogCapture::~LogCapture() {
  Output2FILE::Stream() = saved_stream_;
  FILELog::ReportingLevel() = saved_level_;
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

std::string LogCapture::text() const {
  std::string result;
  if (file_ == nullptr) {
    return result;
  }
  std::fflush(file_);
  std::rewind(file_);
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) {
    result.append(buffer, got);
  }
  // Later log lines then append after the text just read.
  std::fseek(file_, 0, SEEK_END);
  return result;
}
