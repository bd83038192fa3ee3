#ifndef KAVREL_MODULES_QIROVAD_MAIN_H_
#define KAVREL_MODULES_QIROVAD_MAIN_H_

#include <memory>
#include <string>
#include <vector>

#include "PooledModule.h"
#include "QIROVAD_logic.h"
#include "block_queue.h"

class FRAME_VAD_GMM;
class FRAME_VAD_POW;
class KIND;
class KIND_CONV;
class ModuleOptionReader;
class QIROoptions;

// Engine module "QIROvad", the last stage: float feature vectors in, vectors
// of the output kind out to the host's output. With "Vad" on, frames are judged by
// power and by mixture posterior, the decisions smoothed into utterances, and
// start and end marks written around them.
class QIROvad final : public PooledModule<float> {
 public:
  // The module's options; their defaults are the module's defaults.
  struct Options {
    bool vad = false;                                   // "Vad": on/off
    double frame_length_ms = 20.0;                      // "FrameLength"
    double frame_shift_ms = 10.0;                       // "FrameShift"
    int sampling_frequency = 16000;                     // "SamplingFrequency", Hz
    int cepstrum_order = 12;                            // "CepstrumOrder"
    std::string input_parameter = "pow+cep+dpow+dcep";  // "InputParameter": kind taken in
    std::string output_parameter = "cep+dpow+dcep";     // "OutputParameter": kind handed on
    std::string pow_parameter = "pow";                  // "PowParameter": the power component
    double initial_power_ms = 100.0;              // "InitialPowerLength": first noise level's span
    double power_threshold = 8.0;                 // "PowerThreshold", dB above the noise level
    std::string gmm_parameter = "cep+dpow+dcep";  // "GMMParameter": kind the models score
    std::string noisy_gmm;                        // "NoisyGMM": speech-in-noise model
    std::string noise_gmm;                        // "NoiseGMM": noise model
    double posterior_threshold = 0.8;             // "PosteriorThreshold"
    VadOptions end_pointer;                       // "ConsecutiveLength" .. "AfterrollLength"
    bool send_speech_only = true;                 // "SendSpeechOnly": yes/no
    bool tof_start_mark = true;                   // "Tof_eq_StartMark": on/off
    bool sequential_noise = false;                // "PowerNoiseSequentialEstimation": on/off
    int noise_buffer_length = 200;                // "PowerNoiseBufferLength": noise powers averaged
    bool median_noise = false;                    // "PowerNoiseStatistic": median/mean of them
  };
  // The block of defaults handed to the option library, written from Options.
  static const std::string& DefaultsText();

  QIROvad(QIROevent2* events, QIROoptions* options, int outputAddress);
  ~QIROvad() override;

  // Reads the options ("dummy", "-config=<path>") and the two models, builds
  // the deciders and the output-record pool; 0, or 1 after a message. A
  // malformed model file ends the process.
  int Initialize(int argc, char** argv) override;
  // Floats (type 2) of the input kind's length in, of the output kind's out.
  void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const override;
  void Terminate(int unused) override;

  // Samples per frame (N) and frames of the initial noise level (L).
  int FrameLengthSamples() const { return frameLength_; }
  int InitialPowerFrames() const { return initialPowerFrames_; }

 private:
  bool DeriveCounts(const ModuleOptionReader& read);
  bool Build();
  bool Built() const override { return endPointer_ != nullptr; }

  // With "Vad" off every frame goes on converted to the output kind and every mark as PassOn
  // says; with it on the end-pointer decides frames and marks.
  void OnData(const QIRO_Event& record) override;
  void OnMark(int type) override;

  // A record shorter than the input kind leaves the rest of the input vector 0.
  void PassThrough(const QIRO_Event& record);
  void Data(const QIRO_Event& record);
  void TopOfStream();
  void EndOfStream();
  double Power() const;
  // Feeds the paired frame decisions to the end-pointer.
  void Decide(bool renewNoise);
  // Writes every queued frame whose utterance decision has come, with marks.
  void Output();
  void PutFrame(const double* vector);

  Options config_;

  int frameLength_ = 0;
  double logFrameLength_ = 0.0;  // ln frameLength_, taken once
  int initialPowerFrames_ = 0;

  std::unique_ptr<KIND> inputKind_;
  std::unique_ptr<KIND> outputKind_;
  std::unique_ptr<KIND> powerKind_;
  std::unique_ptr<KIND> mixtureKind_;
  std::unique_ptr<KIND_CONV> toPower_;
  std::unique_ptr<KIND_CONV> toMixture_;
  std::unique_ptr<KIND_CONV> toOutput_;
  std::unique_ptr<FRAME_VAD_POW> powerVad_;
  std::unique_ptr<FRAME_VAD_GMM> mixtureVad_;
  std::unique_ptr<VAD> endPointer_;

  std::vector<double> input_;                    // the current input vector
  std::vector<double> mixture_;                  // its mixture-kind values
  std::vector<double> output_;                   // its output-kind values (Vad off)
  std::unique_ptr<BlockQueue<double>> waiting_;  // output vectors awaiting their decision

  bool streamOpen_ = false;
  bool previousSpeech_ = false;
  bool tofStart_ = false;
};

#endif  // KAVREL_MODULES_QIROVAD_MAIN_H_
