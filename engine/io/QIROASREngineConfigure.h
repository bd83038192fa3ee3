// The engine's settings file: what the input and output are, their formats and byte orders, the
// chain of modules and the modules' own settings file.
#ifndef KAVREL_ENGINE_QIROASRENGINECONFIGURE_H_
#define KAVREL_ENGINE_QIROASRENGINECONFIGURE_H_

#include <string>
#include <vector>

#include "ByteOrder.h"
#include "RecordLayout.h"

class QIROASREngineConfigure {
 public:
  QIROASREngineConfigure() = default;
  virtual ~QIROASREngineConfigure() = default;

  // Reads and checks the settings file. On the first problem writes its message to standard
  // error and returns false. Writes the routing table line once the input format is known.
  bool ReadIniFile(const char* path);

  // Module number of a routing-table name; -1 after a message for an unknown name.
  int ModuleName2ModuleNo(const std::string& name);

  bool TimeStampOn() const { return timeStamp_; }
  bool UseMemoryOn() const { return useMemory_; }
  // Format codes of RecordLayout.h and byte orders.
  unsigned char InputFormat() const { return inputFormat_; }
  record::ByteOrder InputByteOrder() const { return inputByteOrder_; }
  unsigned char OutputFormat() const { return outputFormat_; }
  record::ByteOrder OutputByteOrder() const { return outputByteOrder_; }
  const std::string& InputFile() const { return inputFile_; }
  const std::string& OutputFile() const { return outputFile_; }
  const std::string& SignalProcessingConfigFile() const { return signalProcessingConfigFile_; }
  const std::string& DecoderConfigFile() const { return decoderConfigFile_; }
  const std::string& FilterConfigFile() const { return filterConfigFile_; }
  const std::vector<int>& FeatureOrder() const { return featureOrder_; }
  const std::vector<unsigned char>& ModuleRoutingTable() const { return moduleRoutingTable_; }

 private:
  // The format and byte-order values as written, before the checks turn them into codes.
  struct RawValues {
    std::string inputFormat;
    std::string inputByteOrder;
    std::string outputFormat;
    std::string outputByteOrder;
  };

  bool ReadLines(const char* path, RawValues& raw);
  void ApplyLine(const std::string& line, RawValues& raw);
  void SetRoutingTable(const std::string& value);
  void SetFeatureOrder(const std::string& value);
  void PrintRoutingTable() const;
  bool CheckSettings(RawValues& raw);

  bool timeStamp_ = false;
  bool useMemory_ = false;
  unsigned char inputFormat_ = record::kFrameSync;
  record::ByteOrder inputByteOrder_ = record::kBig;
  unsigned char outputFormat_ = record::kFrameSync;
  record::ByteOrder outputByteOrder_ = record::kBig;
  std::string inputFile_ = "stdin";
  std::string outputFile_ = "stdout";
  std::string signalProcessingConfigFile_;
  std::string decoderConfigFile_;
  std::string filterConfigFile_;
  std::vector<int> featureOrder_;
  std::vector<unsigned char> moduleRoutingTable_;
};

#endif  // KAVREL_ENGINE_QIROASRENGINECONFIGURE_H_
