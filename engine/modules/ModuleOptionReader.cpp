#include "ModuleOptionReader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

ModuleOptionReader::ModuleOptionReader(QIROoptions& options, int id, const char* module,
                                       OptionMessageQuirks quirks)
    : options_(options), id_(id), module_(module), quirks_(quirks) {}

bool ModuleOptionReader::Raw(const char* name, std::string& value) {
  char* raw = nullptr;
  if (!options_.GetOptValue(id_, name, &raw)) {
    const bool t = quirks_.samplingFrequencyStrayT && std::strcmp(name, "SamplingFrequency") == 0;
    std::fprintf(stderr, "%s_init: OPTIONLIB error in %s%s\n", module_.c_str(), name, t ? "t" : "");
    return false;
  }
  QIROutil_string owned(raw);
  value = raw != nullptr ? raw : "";
  return true;
}

bool ModuleOptionReader::Value(const char* name, std::string& value) {
  if (!Raw(name, value)) return false;
  if (value.empty()) {
    Report(name, "is not setting.");
    return false;
  }
  return true;
}

bool ModuleOptionReader::Int(const char* name, long minimum, int& out, long maximum) {
  std::string value;
  if (!Value(name, value)) return false;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || errno == ERANGE || number < minimum || number > maximum) {
    OutOfRange(name);
    return false;
  }
  out = static_cast<int>(number);
  return true;
}

bool ModuleOptionReader::Real(const char* name, bool (*accepted)(double), double& out) {
  std::string value;
  if (!Value(name, value)) return false;
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  if (end == value.c_str() || !std::isfinite(number) || !accepted(number)) {
    OutOfRange(name);
    return false;
  }
  out = number;
  return true;
}

void ModuleOptionReader::Report(const char* name, const char* text) const {
  std::fprintf(stderr, "@%s_init ERROR : OPTION %s %s\n", module_.c_str(), name, text);
}

void ModuleOptionReader::OutOfRange(const char* name) const {
  const bool misspelt = quirks_.outOrRange != nullptr && std::strcmp(name, quirks_.outOrRange) == 0;
  Report(name, misspelt ? "is out or range." : "is out of range.");
}

bool MillisecondsToSamples(double milliseconds, int rate, int& out) {
  const double rounded = milliseconds * (rate * 0.001) + 0.5;
  if (!(rounded >= 0 && rounded < static_cast<double>(INT_MAX))) return false;
  out = static_cast<int>(rounded);
  return true;
}

bool Positive(double x) { return x > 0; }
bool NotNegative(double x) { return x >= 0; }
bool AnyReal(double) { return true; }
