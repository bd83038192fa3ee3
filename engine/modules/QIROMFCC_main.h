#ifndef KAVREL_MODULES_QIROMFCC_MAIN_H_
#define KAVREL_MODULES_QIROMFCC_MAIN_H_

#include <memory>
#include <string>
#include <vector>

#include "PooledModule.h"
#include "QIROMFCC_mfcc.h"
#include "block_queue.h"

class DELTA;
class ModuleOptionReader;
class QIROoptions;

// Engine module "QIROmfcc": 16-bit sample blocks of one frame shift in, float
// feature vectors out to the next stage, assembled in the order of the "Parameter"
// kind from the static cepstrum and one or two delta stages.
class QIROmfcc final : public PooledModule<float> {
 public:
  // The module's options; their defaults are the module's defaults.
  struct Options {
    MfccOptions mfcc;
    int delta_window = 2;                         // "DeltaCepstrumWindow", frames on each side
    std::string parameter = "pow+cep+dpow+dcep";  // "Parameter": the output kind
  };
  // The block of defaults handed to the option library, written from Options.
  static const std::string& DefaultsText();

  QIROmfcc(QIROevent2* events, QIROoptions* options, int outputAddress);
  ~QIROmfcc() override;

  // Reads the options ("dummy", "-config=<path>"), builds the analysis chain
  // and the output-record pool; 0, or 1 after a message.
  int Initialize(int argc, char** argv) override;
  // Samples (type 1, one frame shift) in, floats (type 2) of the output dimension out.
  void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const override;
  void Terminate(int unused) override;

  int OutputDimension() const { return outputDimension_; }
  // Delta stages built: 0, 1 or 2.
  int DeltaStages() const;
  int FrameShiftSamples() const { return frameShift_; }

 private:
  bool DeriveCounts(const ModuleOptionReader& read);
  void ReadParameter();
  bool Built() const override { return mfcc_ != nullptr; }
  void OnData(const QIRO_Event& record) override;
  void OnEnd() override;
  void OnTof() override;

  // The analysis chain: one block in, the end of an utterance, a new stream.
  void in(const short* block);
  void flush();
  void clear();
  int outnum() const;
  // Writes the next output vector to `out` (OutputDimension() floats).
  void out(float* vector);
  // Moves what each stage has ready into the next stage and its queue.
  void MoveStatic();
  void MoveFirstDelta();
  void MoveSecondDelta();
  void PutVectors();

  Options config_;
  std::vector<std::string> components_;
  // The output vector's pieces in order, worked out once from components_: so
  // many values from this place of a vector of the static (0), first-delta (1)
  // or second-delta (2) queue.
  struct Piece {
    int stage;
    int from;
    int count;
  };
  std::vector<Piece> layout_;

  int frameShift_ = 0;
  int outputDimension_ = 0;

  std::unique_ptr<MFCC> mfcc_;
  std::unique_ptr<DELTA> delta1_;
  std::unique_ptr<DELTA> delta2_;
  std::vector<short> block_;  // a short input record completed with silence
  // Static vectors and the outputs of each delta stage, awaiting assembly.
  BlockQueue<double> static_{0};
  BlockQueue<double> first_{0};
  BlockQueue<double> second_{0};
};

#endif  // KAVREL_MODULES_QIROMFCC_MAIN_H_
