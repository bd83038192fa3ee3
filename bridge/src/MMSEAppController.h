#ifndef BREVAN_MMSE_APP_CONTROLLER_H
#define BREVAN_MMSE_APP_CONTROLLER_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "AppController.h"
#include "BinaryUtil.h"
#include "common.h"

// The engine pair behind a nine-frame delay line, with a running noise model:
// non-speech frames handed to the ROS node are collected in ten-frame blocks,
// and every 500th frame, when the last ten were non-speech, both engines are
// restarted on a stream that begins with the averaged noise, from which the
// new suppressor takes its noise estimate.
class MMSEAppController {
 public:
  MMSEAppController();
  // The pair controller makes its engine connectors with `make_connector`.
  explicit MMSEAppController(AppController::ConnectorFactory make_connector);
  MMSEAppController(const MMSEAppController&) = delete;
  MMSEAppController& operator=(const MMSEAppController&) = delete;
  virtual ~MMSEAppController() = default;

  bool initialize(const std::string& app_dir, const std::string& mmse_setting,
                  const std::string& vad_setting);
  bool launch();
  bool finalize();
  bool process();
  // The engines' output descriptors (AppController::outputDescriptors).
  std::array<int, 2> outputDescriptors() const { return app_->outputDescriptors(); }
  // AppController::checkEngines.
  void checkEngines() { app_->checkEngines(); }
  // Puts one input frame into the delay line; what falls out goes to the
  // engines. A frame whose type word is none of data, start, end, tof and eof
  // is dropped here with a WARNING line. Data outside a stream (before the
  // first tof, or after an eof) get a tof of the bridge's own in front of
  // them, reported once; an eof outside a stream is dropped, as the engines
  // would drop it.
  void addReceiveData(const ReceiveData& data);
  // False while the engines have enough input waiting (AppController::canTakeInput).
  bool canTakeInput() const { return app_->canTakeInput(); }
  bool getMMSEData(ReceiveData& data);
  // The next frame for the ROS node, counted into the noise model, which may
  // renew it. Throws AppControllerError.
  bool getServerData(ReceiveData& data);
  void clearProcessData();
  // Drops every queued frame of the engine pair and the noise model; the delay
  // line and the frame count stay.
  void clearData();

  // Noise-model bookkeeping for one frame going to the ROS node. Throws
  // AppControllerError for an unknown header word.
  void addVADData(const ReceiveData& data);
  // Keeps the last ten frames handed to the ROS node.
  void addSendData(const ReceiveData& data);
  // Collects one non-speech frame into the block being filled.
  void addNoiseData(const ReceiveData& data);
  // True when the last ten frames handed to the ROS node are all data frames.
  bool checkBufferFrame() const;
  // Ten frames, each the sample-by-sample mean (truncated toward zero) of that
  // frame of the collected noise blocks.
  ReceiveQueue createAverageNoise() const;
  // Restarts both engines on a stream of eof, tof and the averaged noise
  // ahead of every input frame the old engines had not returned yet; the
  // delay line stays as it is. The averaged noise and the two marks are the
  // engines' alone: neither the service nor the ROS node gets them.
  void renewNoiseModel();
  // A 324-byte frame: the header word `header`, then silence.
  static ReceiveData createNullFrame(int header);

 private:
  uint32_t frame_count_ = 0;
  AppControllerPtr app_;
  // Finished noise blocks of ten frames, oldest first; only the newest ones
  // that averaging uses are kept.
  NoiseQueue noise_que_;
  ReceiveQueue send_buffer_;
  ReceiveQueue noise_tmp_;
  uint32_t header_state_ = framesync::HEADER_TOF;
  ReceiveQueue send_que_;
  // Whether the last frame given to the engines left a stream open (after a
  // tof, until an eof).
  bool stream_open_ = false;
  bool tofless_reported_ = false;

  // Gives one frame that left the delay line to the engines.
  void forward(const ReceiveData& data);
};

typedef std::shared_ptr<MMSEAppController> MMSEAppControllerPtr;

#endif  // BREVAN_MMSE_APP_CONTROLLER_H
