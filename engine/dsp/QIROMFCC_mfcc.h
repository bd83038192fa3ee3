#ifndef KAVREL_DSP_QIROMFCC_MFCC_H
#define KAVREL_DSP_QIROMFCC_MFCC_H

#include <deque>
#include <memory>
#include <vector>

#include "fbank.h"

// Mel cepstrum of log filter-bank frames. Each frame holds fbanklen log
// channel values followed by the log frame energy; each output ("static")
// vector holds ceplen + 2 values: ln E, c0, c1 .. c<ceplen>. No liftering.
class MFCC {
 public:
  // Cepstra of 16-bit speech: builds its own filter bank,
  // FBANK(fbanklen, zeropad, winlen, shiftlen, smpfreq, lowcutoff, highcutoff,
  // preemp), which throws on unusable lengths. Throws std::invalid_argument
  // unless ceplen >= 0 and fbanklen >= 1.
  MFCC(int ceplen, int fbanklen, int zeropad, int winlen, int shiftlen, int smpfreq,
       double lowcutoff, double highcutoff, double preemp);
  // Cepstra of filter-bank frames computed elsewhere: no filter bank of its
  // own, so only the frame forms of in() may be used.
  MFCC(int ceplen, int fbanklen);
  virtual ~MFCC() = default;

  // Accepts one block of get_shiftlen() samples and converts every frame the
  // filter bank completes. Throws std::logic_error without an own filter
  // bank; the vector form throws std::invalid_argument when the block is
  // shorter than the frame shift.
  void in(short const* block);
  void in(const std::vector<short>& block);
  // Flushes the filter bank and converts the frames it still owed.
  void flush();

  // Converts one filter-bank frame of fbanklen + 1 values. The vector form
  // throws std::invalid_argument when the frame is shorter.
  void in(const double* fbank);
  void in(const std::vector<double>& fbank);
  // Clears the filter bank (if any) and empties the output queue.
  void clear();

  int outnum() const { return static_cast<int>(queue_.size()); }
  // Oldest static vector; throws std::out_of_range when none is ready.
  std::vector<double> out();

  int get_ceplen() const { return ceplen_; }
  int get_fbanklen() const { return fbanklen_; }
  int get_veclen() const { return ceplen_ + 2; }
  // Forwarded from the own filter bank; throw std::logic_error without one.
  int get_shiftlen() const { return own_fbank().get_shiftlen(); }
  int get_winlen() const { return own_fbank().get_winlen(); }
  int get_smpfreq() const { return own_fbank().get_smpfreq(); }
  double get_lowcutoff() const { return own_fbank().get_lowcutoff(); }
  double get_highcutoff() const { return own_fbank().get_highcutoff(); }
  double get_preemp() const { return own_fbank().get_preemp(); }

 private:
  FBANK& own_fbank() const;
  void convert_ready_frames();

  int ceplen_;
  int fbanklen_;
  double scale_;             // sqrt(2 / fbanklen)
  std::vector<double> cos_;  // ceplen x fbanklen DCT-II basis, row i-1 for c<i>
  std::unique_ptr<FBANK> fbank_;
  std::vector<double> frame_;  // one filter-bank frame taken from fbank_
  std::deque<std::vector<double>> queue_;
};

#endif  // KAVREL_DSP_QIROMFCC_MFCC_H
