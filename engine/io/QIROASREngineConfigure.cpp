/*
 * Turns a text file of key=value lines into checked engine settings. ReadIniFile runs two stages:
 * ReadLines passes each kept line to ApplyLine, which stores most values straight into members and
 * parks the format and byte-order strings in a RawValues, and CheckSettings then turns those
 * strings into codes and tests the whole. The checks wait for the end of the file because they
 * compare settings whose lines may come in either order. Nothing is reset at the start of a read,
 * so a second read on the same object builds on what the first one left.
 */
#include "QIROASREngineConfigure.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "ModuleTable.h"

using namespace record;

namespace {

enum class Key {
  kInputFormat,
  kInputByteOrder,
  kOutputFormat,
  kOutputByteOrder,
  kInputFd,
  kOutputFd,
  kSignalProcessingConfigFile,
  kDecoderConfigFile,
  kFilterConfigFile,
  kTimeStamp,
  kUseMemory,
  kConvertFeatureOrder,
  kModuleRoutingTable,
};

// The text includes the equals sign, so a space before it in the file keeps the line from
// matching.
struct KeyName {
  const char* text;
  Key key;
};

// Matched in this order; the first key that is a prefix of the line wins.
const KeyName kKeys[] = {
    {"inputFormat=", Key::kInputFormat},
    {"inputByteOrder=", Key::kInputByteOrder},
    {"outputFormat=", Key::kOutputFormat},
    {"outputByteOrder=", Key::kOutputByteOrder},
    {"inputFd=", Key::kInputFd},
    {"outputFd=", Key::kOutputFd},
    {"SignalProcessingConfigFile=", Key::kSignalProcessingConfigFile},
    {"DecoderConfigFile=", Key::kDecoderConfigFile},
    {"FilterConfigFile=", Key::kFilterConfigFile},
    {"TimeStamp=", Key::kTimeStamp},
    {"UseMemory=", Key::kUseMemory},
    {"convertFeatureOrder=", Key::kConvertFeatureOrder},
    {"ModuleRoutingTable=", Key::kModuleRoutingTable},
};

// The non-empty pieces of value between commas.
std::vector<std::string> SplitAtCommas(const std::string& value) {
  std::vector<std::string> pieces;
  std::string::size_type begin = 0;
  while (begin <= value.size()) {
    std::string::size_type end = value.find(',', begin);
    if (end == std::string::npos) end = value.size();
    if (end > begin) pieces.push_back(value.substr(begin, end - begin));
    // For "3,,1" begin takes the values 0, 2, 3 and 5: the pass at 2 finds a comma at once and
    // adds nothing, and 5 exceeds the size of 4 and ends the loop.
    begin = end + 1;
  }
  return pieces;
}

// Always returns false, so a check can report and leave in one statement.
bool Fail(const char* message) {
  std::fputs(message, stderr);
  return false;
}

}  // namespace

bool QIROASREngineConfigure::ReadIniFile(const char* path) {
  RawValues raw;
  if (!ReadLines(path, raw)) return Fail("The settings file could not be opened.\n");
  return CheckSettings(raw);
}

// SetRoutingTable tests for the negative result, since 0 is a real module number and the table's
// unsigned char entries cannot hold -1.
int QIROASREngineConfigure::ModuleName2ModuleNo(const std::string& name) {
  const ModuleTableEntry* module = FindModule(DefaultModuleTable(), name);
  if (module != nullptr) return module->number;
  std::fprintf(stderr, "There is an module specification error[%s].\n", name.c_str());
  return -1;
}

// Lines are read in full whatever their length, so a long value is never cut into pieces. A file
// that opens but cannot be read (a directory) counts as one that could not be opened.
bool QIROASREngineConfigure::ReadLines(const char* path, RawValues& raw) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // getline allocates this buffer and enlarges it as needed, so one free after the loop releases
  // it.
  char* text = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&text, &capacity, file)) >= 0) {
    // Built from the returned length, so a zero byte inside a line does not cut it short.
    std::string line(text, static_cast<size_t>(length));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // A file written with CR LF line ends reads as one written with LF alone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    ApplyLine(line, raw);
  }
  // getline returns -1 both at the end of the file and on an error; only ferror tells them apart,
  // and it has to be asked before fclose.
  const bool readWhole = !std::ferror(file);
  std::free(text);
  std::fclose(file);
  return readWhole;
}

// Stores the value exactly as written, spaces included. A line that matches no key is ignored
// without a message, and a repeated key goes through the same case again.
void QIROASREngineConfigure::ApplyLine(const std::string& line, RawValues& raw) {
  for (const KeyName& key : kKeys) {
    const std::string::size_type length = std::char_traits<char>::length(key.text);
    if (line.compare(0, length, key.text) != 0) continue;
    const std::string value = line.substr(length);
    switch (key.key) {
      case Key::kInputFormat:
        raw.inputFormat = value;
        break;
      case Key::kInputByteOrder:
        raw.inputByteOrder = value;
        break;
      case Key::kOutputFormat:
        raw.outputFormat = value;
        break;
      case Key::kOutputByteOrder:
        raw.outputByteOrder = value;
        break;
      case Key::kInputFd:
        // A bare "inputFd=" replaces the default "stdin" with an empty name, which CheckSettings
        // then refuses.
        inputFile_ = value;
        break;
      case Key::kOutputFd:
        outputFile_ = value;
        break;
      case Key::kSignalProcessingConfigFile:
        signalProcessingConfigFile_ = value;
        break;
      case Key::kDecoderConfigFile:
        decoderConfigFile_ = value;
        break;
      case Key::kFilterConfigFile:
        filterConfigFile_ = value;
        break;
      case Key::kTimeStamp:
        // Only the exact text "ON" counts; other values leave the flag as it was, so they do not
        // switch it off.
        if (value == "ON") timeStamp_ = true;
        break;
      case Key::kUseMemory:
        if (value == "ON") useMemory_ = true;
        break;
      case Key::kConvertFeatureOrder:
        SetFeatureOrder(value);
        break;
      case Key::kModuleRoutingTable:
        SetRoutingTable(value);
        break;
    }
    return;
  }
}

void QIROASREngineConfigure::SetRoutingTable(const std::string& value) {
  // A later line replaces the whole chain instead of adding to it.
  moduleRoutingTable_.clear();
  for (const std::string& name : SplitAtCommas(value)) {
    const int number = ModuleName2ModuleNo(name);
    // An unknown name has already been reported and is left out; the names around it keep their
    // order.
    if (number >= 0) moduleRoutingTable_.push_back(static_cast<unsigned char>(number));
  }
}

void QIROASREngineConfigure::SetFeatureOrder(const std::string& value) {
  featureOrder_.clear();
  for (const std::string& piece : SplitAtCommas(value)) {
    // A number beyond the range of int is held at its end rather than wrapped.
    long number = std::strtol(piece.c_str(), nullptr, 10);
    // This matters where long is wider than int: 99999999999 then fits in a long and becomes
    // 2147483647 here. Where both have the same width, strtol has already limited the number.
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    featureOrder_.push_back(static_cast<int>(number));
  }
}

void QIROASREngineConfigure::PrintRoutingTable() const {
  std::fputs("ModuleRoutingTable: input->", stderr);
  for (unsigned char module : moduleRoutingTable_) std::fprintf(stderr, "[%d]->", module);
  std::fputs("output\n", stderr);
}

// Stops at the first problem, so codes set before it stay changed when the result is false.
bool QIROASREngineConfigure::CheckSettings(RawValues& raw) {
  if (raw.inputFormat.empty() || raw.inputFormat == "FrameSync") {
    inputFormat_ = kFrameSync;
  } else if (raw.inputFormat == "NoHeader") {
    inputFormat_ = kNoHeader;
  } else if (raw.inputFormat == "WavFile") {
    inputFormat_ = kWavFile;
  } else {
    return Fail("There is an input data format specification error.\n");
  }

  // Printed ahead of the empty check, so an empty chain still shows up as "input->output".
  PrintRoutingTable();
  // Has to come before front() below, which is undefined on an empty vector.
  if (moduleRoutingTable_.empty()) return Fail("The module routing table is empty.\n");
  // Every number in the routing table came from a module's name, so the first one has an entry.
  const ModuleTableEntry* first = FindModule(DefaultModuleTable(), moduleRoutingTable_.front());

  if (inputFormat_ == kWavFile) {
    // Wave files hold samples: a chain that starts on features cannot take them.
    if (first == nullptr || !first->takesSamples) {
      return Fail("There is an input module and input data format compatibility error.\n");
    }
    // Wave data is little-endian, so this overrides whatever the file said, even a misspelt order.
    // It must stand before the byte-order check that reads it.
    raw.inputByteOrder = "Little";
  }

  if (raw.inputByteOrder.empty() || raw.inputByteOrder == "Big") {
    inputByteOrder_ = kBig;
  } else if (raw.inputByteOrder == "Little") {
    inputByteOrder_ = kLittle;
  } else {
    return Fail("There is a input byte order specification error.\n");
  }

  if (raw.outputFormat.empty()) {
    outputFormat_ = kFrameSync;
  } else if (raw.outputFormat == "FrameSync") {
    outputFormat_ = kFrameSync;
  } else if (raw.outputFormat == "NoHeader") {
    outputFormat_ = kNoHeader;
  } else if (raw.outputFormat == "Nbest") {
    outputFormat_ = kNbest;
  } else if (raw.outputFormat == "Text") {
    outputFormat_ = kText;
  } else if (raw.outputFormat == "Plimsa") {
    outputFormat_ = kPlimsa;
  } else {
    return Fail("There is a output data format specification error.\n");
  }

  // A known name that is not a record format gets the compatibility message below, while an
  // unknown name has already failed with the specification message.
  const bool textOutput = !IsRecordFormat(outputFormat_);
  // Text needs a recognition decoder, which this engine does not have.
  if (textOutput) {
    return Fail("There is an output module and output data format compatibility error.\n");
  }

  if (raw.outputByteOrder.empty() || raw.outputByteOrder == "Big") {
    outputByteOrder_ = kBig;
  } else if (raw.outputByteOrder == "Little") {
    outputByteOrder_ = kLittle;
  } else {
    return Fail("There is an output byte order specification error.\n");
  }

  if (inputFile_.empty()) return Fail("The input file is not specified.\n");
  // Refuses the standard streams that cannot serve as input. Any other name passes, as nothing is
  // opened here.
  if (inputFile_ == "stdout" || inputFile_ == "stderr") {
    return Fail("There is an input file specification error.\n");
  }
  if (outputFile_.empty()) return Fail("The output file is not specified.\n");
  if (outputFile_ == "stdin" || outputFile_ == "stderr") {
    return Fail("There is an output file specification error.\n");
  }

  // This setting has no default, so the file must name it; the decoder and filter files may stay
  // empty.
  if (signalProcessingConfigFile_.empty()) {
    return Fail("The file for acoustic analysis settings is not specified.\n");
  }
  return true;
}
