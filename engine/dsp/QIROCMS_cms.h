#ifndef KAVREL_DSP_QIROCMS_CMS_H
#define KAVREL_DSP_QIROCMS_CMS_H

#include <memory>
#include <string>
#include <vector>

#include "block_queue.h"

// Settings of the normalisation, in the units of the normalisation module's
// options named beside each.
struct CmsOptions {
  int cepstrum_order = 12;                      // "CepstrumOrder"
  std::string parameter = "pow+cep+dpow+dcep";  // "Parameter": the kind of the vectors
  std::string type = "2pass";                   // "CMSType": 1pass, 2pass, online or average
  double att_rate = 0.9;                        // "AttRate": 1pass weight of each new utterance
  std::string init_mean;                        // "InitMean": online's initial-mean file
  int delay = 90;          // "Delay": frames the online initial mean weighs like
  int average_frames = 0;  // "AverageFrames": average's window in frames, 0 for all
};

// Cepstral mean normalisation. Only the static cepstrum ("c0" and the values
// of "cep") is normalised; every other component passes through unchanged.
// tof() begins a stream, eof() ends an utterance.
class CMS {
 public:
  // Throws std::invalid_argument for a name that is not a feature component.
  CMS(int ceplen, const std::vector<std::string>& kind);
  virtual ~CMS() = default;

  virtual void tof() = 0;
  virtual void eof() = 0;
  // Accepts the first get_veclen() values; throws std::invalid_argument when
  // x is shorter.
  virtual void in(const std::vector<double>& x) = 0;
  virtual int outnum() const;
  // Removes the oldest normalised vector into y[0 .. get_veclen() - 1];
  // throws std::out_of_range when none is ready.
  virtual void out(double* y);

  int get_ceplen() const { return ceplen_; }
  const std::vector<std::string>& get_kind() const { return kind_; }
  int get_veclen() const { return veclen_; }

 protected:
  void check_length(const std::vector<double>& x) const;
  // Queues x (first veclen values) with mean subtracted from the masked values.
  void queue_normalised(const double* x, const std::vector<double>& mean);
  // Mean of the masked values of vectors whose masked sums are in sum.
  void masked_mean(const std::vector<double>& sum, long count, std::vector<double>& mean) const;

  int ceplen_;
  std::vector<std::string> kind_;
  int veclen_ = 0;
  std::vector<char> mask_;  // per value: 1 if normalised (bytes, not bits: the loops vectorise)
  // The values from span_begin_ to span_end_ hold every normalised one: a
  // mean outside them is never used (both 0 when none is normalised).
  int span_begin_ = 0;
  int span_end_ = 0;
  BlockQueue<double> ready_;
};

// Per-utterance mean: vectors are held until eof() and normalised with the
// mean of every vector since tof().
class CMS_2PASS : public CMS {
 public:
  CMS_2PASS(int ceplen, const std::vector<std::string>& kind);

  void tof() override;
  // Queues every vector since tof(), so a second eof() repeats the earlier
  // ones, normalised with the mean of all of them.
  void eof() override;
  void in(const std::vector<double>& x) override;

 private:
  BlockQueue<double> buffer_;
  std::vector<double> sum_;
  std::vector<double> mean_;
};

// The first utterance is held and normalised with its own mean; afterwards
// vectors come out at once, normalised with a mean carried across utterances
// and streams and updated at every eof(): carried = (1 - a) carried + a u.
// An eof() with no vector since tof() leaves everything unchanged.
class CMS_1PASS : public CMS {
 public:
  CMS_1PASS(int ceplen, const std::vector<std::string>& kind, double attrate);

  void tof() override;
  void eof() override;
  void in(const std::vector<double>& x) override;

  double get_attrate() const { return attrate_; }

 private:
  double attrate_;
  bool first_utterance_ = true;
  BlockQueue<double> held_;  // the first utterance, until its eof()
  std::vector<double> sum_;  // masked sums since tof()
  long count_ = 0;           // vectors since tof()
  std::vector<double> carried_;
  std::vector<double> mean_;
};

// Running mean from an initial mean that weighs like delay frames; every
// vector comes out at once, normalised with the mean including itself.
class CMS_ONLINE : public CMS {
 public:
  // Throws std::invalid_argument when initcepmean holds fewer than
  // get_veclen() values or delay is negative.
  CMS_ONLINE(int ceplen, const std::vector<std::string>& kind,
             const std::vector<double>& initcepmean, int delay);

  void tof() override;
  void eof() override {}
  void in(const std::vector<double>& x) override;

  const std::vector<double>& get_initcepmean() const { return initcepmean_; }
  int get_delay() const { return delay_; }

 private:
  std::vector<double> initcepmean_;
  int delay_;
  std::vector<double> mean_;
  long frames_ = 0;
};

// Mean of the earlier frames of the stream: the last `frames` of them, or all
// when frames is 0. The first vector of a stream comes out unchanged.
class CMS_AVERAGE : public CMS {
 public:
  // Throws std::invalid_argument when frames is negative.
  CMS_AVERAGE(int ceplen, const std::vector<std::string>& kind, int frames);

  void tof() override;
  void eof() override {}
  void in(const std::vector<double>& x) override;

  int get_frames() const { return frames_; }

 private:
  // Ring slot of the window, its storage grown on first use so that a long
  // window costs memory only for the frames a stream has really had.
  double* window_slot(int slot);

  int frames_;  // window length, 0 for unlimited
  std::vector<double> mean_;
  // Ring of the newest vectors, their values of the span only (the others'
  // means are never used).
  std::vector<double> window_;
  int window_head_ = 0;         // ring slot of the oldest vector
  int window_count_ = 0;
  long counter_ = 0;
  // Running sum of the window as an unevaluated pair high + low (each add
  // keeps its rounding error in low), so that values leaving the window leave
  // nothing behind; re-summed from the window, oldest first, once every window
  // length all the same, so that nothing can drift.
  // `v` holds the span's values.
  void add_to_sum(const double* v, double sign);
  std::vector<double> sum_;
  std::vector<double> sum_low_;
  int since_resum_ = 0;
};

// The normaliser options.type names for vectors of options.parameter, the
// online one with its initial mean read from options.init_mean. Null after
// CMS_read_initmean's message when that file cannot be used. Throws
// std::invalid_argument for an unknown type or component name.
std::unique_ptr<CMS> CMS_make(const CmsOptions& options);

// Reads an initial-mean file: whitespace-separated numbers (read like strtod),
// in file order; a last line without a line feed is not read. On failure
// writes a message to standard error and returns false: when the file cannot
// be opened, or when it holds fewer than veclen values.
bool CMS_read_initmean(const std::string& path, int veclen, std::vector<double>& mean);

#endif  // KAVREL_DSP_QIROCMS_CMS_H
