// Test support for the engine modules: a temporary directory for option and
// model files, and a harness that delivers one event to a module and collects
// what it put, draining the event store.
#ifndef KAVREL_MODULES_MODULETESTSUPPORT_H_
#define KAVREL_MODULES_MODULETESTSUPPORT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ModuleTable.h"
#include "QIROevent2.h"
#include "QIROoptions.h"

namespace module_test {

// The data address of a module of the engine's table; -1 for a name it does not have.
inline int DataAddressOf(const std::string& name) {
  const ModuleTableEntry* entry = FindModule(DefaultModuleTable(), name);
  return entry != nullptr ? entry->dataAddress : -1;
}

// Where the engine's table sends the output of a module class; -1 when the table does not make it.
template <class Module>
int OutputAddressOf() {
  for (const ModuleTableEntry& entry : DefaultModuleTable()) {
    if (entry.create == &CreateModule<Module>) return OutputAddress(DefaultModuleTable(), entry);
  }
  return -1;
}

// Option text as one line: line feeds shown as "\n", so that test listings
// stay one line a case.
inline std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  return line;
}

// Names a parameterised case after what it prints (its PrintTo), as
// "3_QIROmmse_FilterBankOrder_0": the index keeps names unique, the text
// says what the case is, instead of the bytes of the struct.
struct PrintedCaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    const std::string printed = ::testing::PrintToString(info.param);
    std::string name = std::to_string(info.index) + "_";
    for (char c : printed) {
      const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
      if (word) {
        name += c;
      } else if (name.back() != '_') {
        name += '_';
      }
      if (name.size() >= 60) break;
    }
    while (name.back() == '_') name.pop_back();
    return name;
  }
};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qiro_module_XXXXXX";
    const char* made = mkdtemp(pattern);
    dir_ = made != nullptr ? made : "/tmp";
  }
  ~TempDir() {
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(dir_.c_str());
  }
  // Writes a file in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    files_.push_back(path);
    return path;
  }
  // Writes an option file under a name of its own and returns its path.
  std::string WriteConfig(const std::string& text) {
    return Write("modules" + std::to_string(files_.size()) + ".conf", text);
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// A diagonal model file: every mixture's mean is `mean`, every variance 1.
inline std::string ModelText(int dimension, int mixtures, double mean) {
  std::string text = std::to_string(dimension) + "\n" + std::to_string(mixtures) + "\n";
  for (int m = 0; m < mixtures; ++m) {
    text += std::to_string(1.0 / mixtures) + "\n";
    for (int i = 0; i < dimension; ++i) text += std::to_string(mean) + " 1.0\n";
  }
  return text;
}

// One event the module put; a data record's elements in `values`.
template <class Element>
struct RecordPut {
  int address;
  int type;
  std::vector<Element> values;
};
using Put = RecordPut<float>;
using SamplePut = RecordPut<short>;

// One module with its own event store and options object; `Element` is the
// element type of the module's output records.
template <class Module, class Element = float>
class Harness {
 public:
  using Puts = std::vector<RecordPut<Element>>;

  // The module puts its output where the engine's table sends it.
  Harness() : module_(events_.get(), &options_, OutputAddressOf<Module>()) {}

  int Initialize(const std::string& configPath) {
    std::string program = "dummy";
    std::string config = "-config=" + configPath;
    char* argv[] = {program.data(), config.data(), nullptr};
    return module_.Initialize(2, argv);
  }

  // Initialize with the error stream captured into *err.
  int InitializeQuietly(const std::string& configPath, std::string* err) {
    testing::internal::CaptureStderr();
    const int result = Initialize(configPath);
    *err = testing::internal::GetCapturedStderr();
    return result;
  }

  // Delivers one event (a data event when `record` is given) and returns the puts.
  Puts Deliver(int type, QIRO_Event* record = nullptr) {
    QIRO_Event event = {type, record};
    module_.Execute(0, &event);
    Puts puts;
    QIRO_Event* got = nullptr;
    for (int address = events_->GetEvent(&got); address != -1; address = events_->GetEvent(&got)) {
      RecordPut<Element> put = {address, got->value, {}};
      if (got->data != nullptr) {
        const auto* data = static_cast<const QIRO_Event*>(got->data);
        const auto* elements = static_cast<const Element*>(data->data);
        put.values.assign(elements, elements + data->value);
      }
      puts.push_back(put);
    }
    return puts;
  }

  Puts DeliverFloats(std::vector<float> values) {
    QIRO_Event record = {static_cast<int>(values.size()), values.data()};
    return Deliver(EPV_DATA, &record);
  }

  Puts DeliverSamples(std::vector<short> samples) {
    QIRO_Event record = {static_cast<int>(samples.size()), samples.data()};
    return Deliver(EPV_DATA, &record);
  }

  // GetDataParam's input type and dimension, output type and dimension.
  std::vector<int> DataParams() {
    int inType = 0, inDim = 0, outType = 0, outDim = 0;
    module_.GetDataParam(&inType, &inDim, &outType, &outDim);
    return {inType, inDim, outType, outDim};
  }

  Module& module() { return module_; }

 private:
  std::unique_ptr<QIROevent2> events_ = std::make_unique<QIROevent2>();
  QIROoptions options_;
  Module module_;
};

template <class Element>
void Append(std::vector<RecordPut<Element>>& all, const std::vector<RecordPut<Element>>& more) {
  all.insert(all.end(), more.begin(), more.end());
}

// The event types of the puts, data as 1.
template <class Element>
std::vector<int> Types(const std::vector<RecordPut<Element>>& puts) {
  std::vector<int> types;
  for (const RecordPut<Element>& put : puts) types.push_back(put.type);
  return types;
}

}  // namespace module_test

#endif  // KAVREL_MODULES_MODULETESTSUPPORT_H_
