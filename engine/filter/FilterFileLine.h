#ifndef KAVREL_ENGINE_FILTER_FILTERFILELINE_H_
#define KAVREL_ENGINE_FILTER_FILTERFILELINE_H_

#include <cstddef>
#include <string>

// How the result filter's settings and table readers treat one line of their files.
enum class FilterLineKind {
  kSkipped,  // empty, or starting with a blank or '#'
  kContent,
  kTooLong,  // content longer than kFilterMaxLineLength: rejected, never split or cut
};

// The longest content line the settings and table files may hold.
constexpr std::size_t kFilterMaxLineLength = 999;

FilterLineKind ClassifyFilterLine(const std::string& line);

#endif  // KAVREL_ENGINE_FILTER_FILTERFILELINE_H_
