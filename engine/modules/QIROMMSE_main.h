#ifndef KAVREL_MODULES_QIROMMSE_MAIN_H_
#define KAVREL_MODULES_QIROMMSE_MAIN_H_

#include <memory>
#include <string>
#include <vector>

#include "PooledModule.h"
#include "QIROMMSE_mmse.h"

class ModuleOptionReader;
class QIROoptions;

// Engine module "QIROmmse": MMSE noise suppression of 16-bit sample frames of
// one frame shift. Frames and marks go on to the next stage.
class QIROmmse final : public PooledModule<short> {
 public:
  // The block of defaults handed to the option library, written from MmseOptions.
  static const std::string& DefaultsText();

  QIROmmse(QIROevent2* events, QIROoptions* options, int outputAddress);

  // Reads the options ("dummy", "-config=<path>"), builds the suppressor and
  // the output-record pool; 0, or 1 after a message.
  int Initialize(int argc, char** argv) override;
  // Samples in and out: type 1, one frame shift of them.
  void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const override;
  void Terminate(int unused) override;

  int FrameLengthSamples() const { return frameLength_; }
  int FrameShiftSamples() const { return frameShift_; }
  int InitialNoiseFrames() const { return initialNoiseFrames_; }

 private:
  bool DeriveCounts(const ModuleOptionReader& read);
  bool Built() const override { return mmse_ != nullptr; }
  void OnData(const QIRO_Event& record) override;
  void OnEnd() override;
  void OnTof() override;
  // Puts every block the suppressor has ready.
  void PutFrames();

  MmseOptions config_;

  int frameLength_ = 0;
  int frameShift_ = 0;
  int initialNoiseFrames_ = 0;

  std::unique_ptr<MMSE> mmse_;
  std::vector<short> block_;  // a short input record completed with silence
};

#endif  // KAVREL_MODULES_QIROMMSE_MAIN_H_
