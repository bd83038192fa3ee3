// Test support for the engine modules: a temporary directory for option and
// model files, and a harness that delivers one event to a module and collects
// what it put, draining the event store.
#ifndef KAVREL_MODULES_MODULETESTSUPPORT_H_
#define KAVREL_MODULES_MODULETESTSUPPORT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QIROevent2.h"
#include "QIROoptions.h"

namespace module_test {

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

struct Put {
  int address;
  int type;
  std::vector<float> values;  // a data record's floats
};

template <class Module>
class Harness {
 public:
  Harness() : module_(events_.get(), &options_) {}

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
  std::vector<Put> Deliver(int type, QIRO_Event* record = nullptr) {
    QIRO_Event event = {type, record};
    module_.Execute(0, &event);
    std::vector<Put> puts;
    QIRO_Event* got = nullptr;
    for (int address = events_->GetEvent(&got); address != -1; address = events_->GetEvent(&got)) {
      Put put = {address, got->value, {}};
      if (got->data != nullptr) {
        const auto* data = static_cast<const QIRO_Event*>(got->data);
        const auto* f = static_cast<const float*>(data->data);
        put.values.assign(f, f + data->value);
      }
      puts.push_back(put);
    }
    return puts;
  }

  std::vector<Put> DeliverFloats(std::vector<float> values) {
    QIRO_Event record = {static_cast<int>(values.size()), values.data()};
    return Deliver(EPV_DATA, &record);
  }

  std::vector<Put> DeliverSamples(std::vector<short> samples) {
    QIRO_Event record = {static_cast<int>(samples.size()), samples.data()};
    return Deliver(EPV_DATA, &record);
  }

  Module& module() { return module_; }

 private:
  std::unique_ptr<QIROevent2> events_ = std::make_unique<QIROevent2>();
  QIROoptions options_;
  Module module_;
};

inline void Append(std::vector<Put>& all, const std::vector<Put>& more) {
  all.insert(all.end(), more.begin(), more.end());
}

// The event types of the puts, data as 1.
inline std::vector<int> Types(const std::vector<Put>& puts) {
  std::vector<int> types;
  for (const Put& put : puts) types.push_back(put.type);
  return types;
}

}  // namespace module_test

#endif  // KAVREL_MODULES_MODULETESTSUPPORT_H_
