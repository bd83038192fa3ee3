#include "FilterFileLine.h"

FilterLineKind ClassifyFilterLine(const std::string& line) {
  // A comment may be of any length: skipping it whole cannot produce a wrong value.
  if (line.empty() || line[0] == ' ' || line[0] == '#') return FilterLineKind::kSkipped;
  if (line.size() > kFilterMaxLineLength) return FilterLineKind::kTooLong;
  return FilterLineKind::kContent;
}
