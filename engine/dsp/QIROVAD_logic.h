#ifndef KAVREL_DSP_QIROVAD_LOGIC_H
#define KAVREL_DSP_QIROVAD_LOGIC_H

#include <vector>

#include "block_queue.h"

// Utterance end-pointing: five stages that each turn a sequence of per-frame
// speech (true) / non-speech (false) decisions into another one, and `VAD`,
// their chain. Every stage yields exactly one output per input once flushed;
// a flush leaves the stage in its reset state. Lengths are in frames.

// The longest stage length (about 46 hours of 10 ms frames): the stages and the
// chain add lengths up, and the sums must stay within an int.
constexpr int kMaxEndPointerLength = 1 << 24;

// The output queue every stage shares.
class DECISION_STAGE {
 public:
  virtual ~DECISION_STAGE() = default;

  // Removes and returns everything queued.
  std::vector<bool> output();
  // Hands every queued decision, oldest first, to take(bool) and empties the
  // queue: a chain passes decisions on without copying them.
  template <typename Take>
  void drain(Take take) {
    for (const bool speech : queue_) take(speech);
    queue_.clear();
  }
  int size() const { return static_cast<int>(queue_.size()); }

 protected:
  std::vector<bool> queue_;
};

// Output n is the AND of inputs n - a .. n + a, inputs outside the stream
// counting as non-speech; delayed by a frames.
class CONT : public DECISION_STAGE {
 public:
  // Throws std::invalid_argument when a is negative or above kMaxEndPointerLength.
  explicit CONT(int a);
  void input(bool speech);
  void input(const std::vector<bool>& decisions);
  std::vector<bool> flush();
  void reset();

 private:
  int width_;   // 2a + 1
  int half_;    // a
  int filled_;  // values in the window, at most width_
  int run_;     // newest consecutive speech values in the window, at most width_
};

// Non-speech runs of at most b frames between two speech frames become speech.
class GAP : public DECISION_STAGE {
 public:
  // Throws std::invalid_argument when b is negative or above kMaxEndPointerLength.
  explicit GAP(int b);
  void input(bool speech);
  void input(const std::vector<bool>& decisions);
  std::vector<bool> flush2();
  void reset();

 private:
  int limit_;    // b + 1
  int counter_;  // held non-speech frames; limit_ or more once they are released
};

// Speech runs of at most c frames become non-speech.
class DUR : public DECISION_STAGE {
 public:
  // Throws std::invalid_argument when c is negative or above kMaxEndPointerLength.
  explicit DUR(int c);
  void input(bool speech);
  void input(const std::vector<bool>& decisions);
  // A run still held at the end is too short: it comes out as non-speech.
  std::vector<bool> flush();
  void reset();

 private:
  int minimum_;  // c
  int counter_;  // length of the current speech run, at most c + 1
};

// Up to d frames before each speech frame become speech; delayed by up to d.
class START : public DECISION_STAGE {
 public:
  // Throws std::invalid_argument when d is negative or above kMaxEndPointerLength.
  explicit START(int d);
  void input(bool speech);
  void input(const std::vector<bool>& decisions);
  std::vector<bool> flush();
  void reset();

 private:
  void emit_held(bool as_speech);

  int preroll_;  // d
  // The delay buffer is always one optional speech value followed by
  // non-speech values, so its length and first value describe it.
  int held_ = 0;
  bool first_held_is_speech_ = false;
};

// The e frames after each speech run become speech; no delay.
class END : public DECISION_STAGE {
 public:
  // Throws std::invalid_argument when e is negative or above kMaxEndPointerLength.
  explicit END(int e);
  void input(bool speech);
  void input(const std::vector<bool>& decisions);
  std::vector<bool> flush();
  void reset();

 private:
  int afterroll_;  // e
  int counter_;    // frames since the last speech frame, at most e
};

// Settings of the end-pointer, in frames, with the voice-activity module's
// option names beside them.
struct VadOptions {
  int consecutive = 3;         // "ConsecutiveLength": CONT's a
  int maximum_gap = 30;        // "MaximumGapLength": GAP's b
  int minimum_utterance = 20;  // "MinimumUtteranceLength": DUR's c
  int preroll = 30;            // "PrerollLength": START's d
  int afterroll = 30;          // "AfterrollLength": END's e
};

// The end-pointer: CONT, GAP, DUR, START and END in series.
class VAD {
 public:
  explicit VAD(const VadOptions& options);
  virtual ~VAD() = default;

  void in(bool speech);
  // Pushes every held decision through the chain; afterwards there has been
  // one decision per in() and all stages are reset.
  void flush();
  int outnum() const { return queue_.size(); }
  // Oldest final decision; throws std::out_of_range when none is ready.
  bool out();
  // Resets every stage; queued final decisions stay.
  void reset();

 private:
  void append(const std::vector<bool>& decisions);

  CONT cont_;
  GAP gap_;
  DUR dur_;
  START start_;
  END end_;
  BlockQueue<char> queue_;
};

#endif  // KAVREL_DSP_QIROVAD_LOGIC_H
