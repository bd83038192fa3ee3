/*
 * Turns option text into checked numbers and flags or, for a reader built on a string, writes the
 * current values out as the defaults block. Both modes share the same calls and part in Raw, which
 * either appends a line or fetches the text. When reading, a typed read assigns its output only
 * after its own checks pass. ReadFbankOptions chains such reads and stops at the first failure;
 * CheckFrameCounts needs their results, so it must run afterwards.
 */
#include "ModuleOptionReader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "QIROoptions.h"
#include "QIROutil_alloc.h"

bool ReadModuleOptions(QIROoptions& options, int argc, char** argv, const char* module,
                       const char* defaults, int* id) {
  if (options.ReadMain(argc, argv, id, module, defaults, QIROoptions::kReportOptionList)) {
    return true;
  }
  std::fprintf(stderr, "@%s ERROR: Invalid argument.\n", module);
  return false;
}

std::string RealText(double x) {
  // The largest double has 309 digits before the point; with sign, point, 17 decimals and
  // terminator that makes 329 characters, so no text is cut.
  char text[400];
  // Stops at the first text that reads back exactly: 0.98 fails as "1.0" and passes as "0.98". A
  // value such as 1e-20 is still all zeros at 17 decimals and falls through to %.17g.
  for (int decimals = 1; decimals <= 17; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    if (std::strtod(text, nullptr) == x) return text;
  }
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

ModuleOptionReader::ModuleOptionReader(QIROoptions& options, int id, const char* module,
                                       OptionMessageQuirks quirks)
    : options_(&options), id_(id), module_(module), quirks_(quirks) {}

ModuleOptionReader::ModuleOptionReader(std::string* defaults) : defaults_(defaults) {}

bool ModuleOptionReader::Raw(const char* name, std::string& value) {
  if (defaults_ != nullptr) {
    *defaults_ += std::string(name) + "=" + value + "\n";
    return true;
  }
  char* raw = nullptr;
  if (!options_->GetOptValue(id_, name, &raw)) {
    const bool t = quirks_.samplingFrequencyStrayT && std::strcmp(name, "SamplingFrequency") == 0;
    std::fprintf(stderr, "%s_init: OPTIONLIB error in %s%s\n", module_.c_str(), name, t ? "t" : "");
    return false;
  }
  QIROutil_string owned(raw);
  // A null result becomes an empty string, which Raw accepts and Value rejects as not set.
  value = raw != nullptr ? raw : "";
  return true;
}

bool ModuleOptionReader::Value(const char* name, std::string& value) {
  if (defaults_ != nullptr) return Raw(name, value);  // an empty default stays empty
  if (!Raw(name, value)) return false;
  if (value.empty()) {
    Report(name, "is not setting.");
    return false;
  }
  return true;
}

bool ModuleOptionReader::Int(const char* name, long minimum, int& out, long maximum) {
  std::string value = std::to_string(out);
  if (!Value(name, value)) return false;
  // The defaults writer stops before the range test, so the bounds apply to read text alone.
  if (defaults_ != nullptr) return true;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || errno == ERANGE || number < minimum || number > maximum) {
    OutOfRange(name);
    return false;
  }
  // Loses nothing as long as the caller's bounds lie within int.
  out = static_cast<int>(number);
  return true;
}

bool ModuleOptionReader::Int(const char* name, long minimum, double& out, long maximum) {
  if (defaults_ != nullptr) {
    // RealText keeps the decimal in the defaults block, "25.0" where the int overload would write
    // "25".
    std::string value = RealText(out);
    return Raw(name, value);
  }
  int whole = 0;
  if (!Int(name, minimum, whole, maximum)) return false;
  out = whole;
  return true;
}

bool ModuleOptionReader::Word(const char* name, const char* first, const char* second, bool& out) {
  std::string value = out ? first : second;
  if (!Value(name, value)) return false;
  if (value != first && value != second) {
    Report(name, "is different");
    return false;
  }
  out = value == first;
  return true;
}

bool ModuleOptionReader::Real(const char* name, bool (*accepted)(double), double& out) {
  std::string value = RealText(out);
  if (!Value(name, value)) return false;
  if (defaults_ != nullptr) return true;
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  // Text too large for a double, such as "1e999", reads as infinity and is caught by isfinite.
  // That test comes before accepted, so the predicates see finite numbers only.
  if (end == value.c_str() || !std::isfinite(number) || !accepted(number)) {
    OutOfRange(name);
    return false;
  }
  out = number;
  return true;
}

void ModuleOptionReader::Report(const char* name, const char* text) const {
  if (defaults_ != nullptr) return;  // DefaultsBlock fails instead
  std::fprintf(stderr, "@%s_init ERROR : OPTION %s %s\n", module_.c_str(), name, text);
}

void ModuleOptionReader::OutOfRange(const char* name) const {
  if (defaults_ != nullptr) return;
  // The null test must come first, since strcmp cannot take a null pointer.
  const bool misspelt = quirks_.outOrRange != nullptr && std::strcmp(name, quirks_.outOrRange) == 0;
  Report(name, misspelt ? "is out or range." : "is out of range.");
}

void ThrowBadDefaults() { throw std::logic_error("a module option's default fails its own check"); }

bool ReadFbankOptions(ModuleOptionReader& read, FbankOptions& options, double* zeroPadMs) {
  // The order of these reads is also the order of lines in the defaults block. With zeroPadMs
  // null, ZeroPadLength is neither read nor written.
  if (!read.Int("FilterBankOrder", 1, options.channels, kMaxChannels) ||
      !read.Real("FrameLength", Positive, options.frame_length_ms) ||
      !read.Real("FrameShift", Positive, options.frame_shift_ms) ||
      (zeroPadMs != nullptr && !read.Real("ZeroPadLength", NotNegative, *zeroPadMs)) ||
      !read.Int("SamplingFrequency", 1, options.sampling_frequency, kMaxSamplingFrequency) ||
      !read.Real("CutoffHighFrequency", NotNegative, options.high_cutoff) ||
      !read.Real("CutoffLowFrequency", NotNegative, options.low_cutoff)) {
    return false;
  }
  // The channels lie between the two cut-offs: none fit when they meet or cross.
  if (options.low_cutoff >= options.high_cutoff) {
    read.OutOfRange("CutoffLowFrequency");
    return false;
  }
  return read.Real("Preemphasis", AnyReal, options.preemphasis);
}

bool CheckFrameCounts(const ModuleOptionReader& read, const FbankOptions& options) {
  // The analysis needs at least one sample per frame and per shift.
  const int length = options.WindowSize();
  // A length that passes Positive can still be under one sample: 0.01 ms at 16000 Hz is 0.16 of a
  // sample.
  if (length < 1 || length > kMaxFrameSamples) {
    read.OutOfRange("FrameLength");
    return false;
  }
  const int shift = options.WindowShift();
  if (shift < 1 || shift > kMaxFrameSamples) {
    read.OutOfRange("FrameShift");
    return false;
  }
  return true;
}

bool Positive(double x) { return x > 0; }
bool NotNegative(double x) { return x >= 0; }
bool AnyReal(double) { return true; }
