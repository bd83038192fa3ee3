#ifndef KAVREL_MODULES_MODULEOPTIONREADER_H_
#define KAVREL_MODULES_MODULEOPTIONREADER_H_

#include <climits>
#include <string>

#include "fbank.h"

class QIROoptions;

// Reads a module's option set from its argument vector ("dummy",
// "-config=<path>") with its block of defaults and keeps the set's handle in
// *id; false after "@<module> ERROR: Invalid argument.\n".
bool ReadModuleOptions(QIROoptions& options, int argc, char** argv, const char* module,
                       const char* defaults, int* id);

// Texts that some modules have always written differently; scripts match them.
struct OptionMessageQuirks {
  // The library message for SamplingFrequency ends in "SamplingFrequencyt".
  bool samplingFrequencyStrayT = false;
  // The option whose range message reads "is out or range." (none when null).
  const char* outOrRange = nullptr;
};

// Typed reads of one module's options, after ReadModuleOptions, with the
// module's own messages on standard error. Every read returns false after
// writing its message.
//
// The same reading code also writes the module's block of defaults: a reader
// built on a string reads nothing, and each read appends "<name>=<value>\n"
// for the value its output already holds, so reading into a default-built
// options struct gives the defaults, named and ordered as they are read.
class ModuleOptionReader {
 public:
  // `module` is the module's name ("QIROmfcc").
  ModuleOptionReader(QIROoptions& options, int id, const char* module,
                     OptionMessageQuirks quirks = {});
  // Writes the defaults block into *defaults; every read succeeds.
  explicit ModuleOptionReader(std::string* defaults);

  // The raw value, possibly empty; fails only when the library cannot deliver it.
  bool Raw(const char* name, std::string& value);
  // A value that is present and not empty.
  bool Value(const char* name, std::string& value);
  // Decimal integer (strtol, base 10) from `minimum` to `maximum`. Text after the number is
  // ignored ("80 junk" reads as 80); a value that does not begin with a number is out of range.
  bool Int(const char* name, long minimum, int& out, long maximum = INT_MAX);
  // The same whole number kept in a real, for an option whose default is written as a real.
  bool Int(const char* name, long minimum, double& out, long maximum = INT_MAX);
  // One of two words, exactly: `first` gives true, `second` false; another word "is different".
  bool Word(const char* name, const char* first, const char* second, bool& out);
  // Finite real (strtod) for which `accepted` holds, read as tolerantly as Int; "nan", "inf" and
  // a value that does not begin with a number are out of range.
  bool Real(const char* name, bool (*accepted)(double), double& out);

  // "@<module>_init ERROR : OPTION <name> <text>\n".
  void Report(const char* name, const char* text) const;
  void OutOfRange(const char* name) const;

 private:
  QIROoptions* options_ = nullptr;
  int id_ = 0;
  std::string module_;
  OptionMessageQuirks quirks_;
  std::string* defaults_ = nullptr;  // set when writing the defaults block
};

// A real as the defaults block writes it: the shortest decimal text with at least one decimal
// that reads back as x ("20.0", "0.98").
std::string RealText(double x);

[[noreturn]] void ThrowBadDefaults();

// Runs a module's reading code over default-built options and returns the block of defaults
// it names. Throws std::logic_error if the reading fails: a default that fails its own check.
template <class Options>
std::string DefaultsBlock(bool (*read)(ModuleOptionReader&, Options&)) {
  std::string text;
  ModuleOptionReader writer(&text);
  Options defaults;
  if (!read(writer, defaults)) ThrowBadDefaults();
  return text;
}

// The filter-bank options, as the suppressor and the feature module read them:
// "FilterBankOrder", "FrameLength", "FrameShift", then "ZeroPadLength" into
// *zeroPadMs when that is given, "SamplingFrequency", "CutoffHighFrequency",
// "CutoffLowFrequency" (which must lie below the high cut-off) and "Preemphasis".
bool ReadFbankOptions(ModuleOptionReader& read, FbankOptions& options, double* zeroPadMs);
// The frame length and shift in samples must come to 1 .. kMaxFrameSamples; false after the
// option's range message.
bool CheckFrameCounts(const ModuleOptionReader& read, const FbankOptions& options);

// Upper bounds of the options that size buffers or hold frames back. Each lies far above any
// useful setting and low enough that the buffers stay small, sums of them cannot overflow, and
// the frames one event releases fit the event store.
constexpr long kMaxSamplingFrequency = 1000000;  // Hz
constexpr int kMaxFrameSamples = 65536;          // frame length, shift and zero pad, in samples
constexpr long kMaxChannels = 1024;              // filter-bank channels
constexpr long kMaxCepstrumOrder = 1024;
constexpr long kMaxDeltaWindow = 1000;   // frames on each side
constexpr long kMaxHeldFrames = 100000;  // frames held back or averaged: 1000 s at 10 ms

bool Positive(double x);
bool NotNegative(double x);
bool AnyReal(double x);

#endif  // KAVREL_MODULES_MODULEOPTIONREADER_H_
