#ifndef KAVREL_MODULES_QIROMMSE_MAIN_H_
#define KAVREL_MODULES_QIROMMSE_MAIN_H_

#include <memory>
#include <string>
#include <vector>

#include "QIROMMSE_mmse.h"
#include "QIROevent2.h"
#include "RecordPool.h"

class ModuleOptionReader;
class QIROoptions;

// Engine module "QIROmmse": MMSE noise suppression of 16-bit sample frames of
// one frame shift. Frames and marks go on to the data address of QIROmfcc.
class QIROmmse {
 public:
  // The block of defaults handed to the option library, written from MmseOptions.
  static const std::string& DefaultsText();

  QIROmmse(QIROevent2* events, QIROoptions* options);
  virtual ~QIROmmse();
  QIROmmse(const QIROmmse&) = delete;
  QIROmmse& operator=(const QIROmmse&) = delete;

  // Reads the options ("dummy", "-config=<path>"), builds the suppressor and
  // the output-record pool; 0, or 1 after a message.
  int Initialize(int argc, char** argv);
  // Samples in and out: type 1, one frame shift of them.
  void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const;
  void Execute(int address, QIRO_Event* event);
  // The next output record of this call; null after a message when none can be allocated.
  QIRO_Event* GetLocalEvent() { return pool_.Next(); }
  void Terminate(int unused);

  int FrameLengthSamples() const { return frameLength_; }
  int FrameShiftSamples() const { return frameShift_; }
  int InitialNoiseFrames() const { return initialNoiseFrames_; }

 private:
  bool DeriveCounts(const ModuleOptionReader& read);
  // Puts every block the suppressor has ready.
  void PutFrames();

  QIROevent2* events_;
  QIROoptions* options_;
  int optionsId_ = 0;

  MmseOptions config_;

  int frameLength_ = 0;
  int frameShift_ = 0;
  int initialNoiseFrames_ = 0;

  std::unique_ptr<MMSE> mmse_;
  std::vector<short> block_;  // a short input record completed with silence
  RecordPool<short> pool_{"QIROmmse_execute: "};
};

#endif  // KAVREL_MODULES_QIROMMSE_MAIN_H_
