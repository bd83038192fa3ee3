#include "FbankFeatures.h"

#include <algorithm>
#include <stdexcept>

namespace {

int samples(double ms, int smpfreq) { return static_cast<int>(ms * smpfreq * 0.001 + 0.5); }

FBANK make_fbank(const FbankSettings& s) {
  const int winlen = samples(s.frame_ms, s.sampling_frequency);
  const int shiftlen = samples(s.shift_ms, s.sampling_frequency);
  return FBANK(s.channels, (winlen - shiftlen) / 2, winlen, shiftlen, s.sampling_frequency,
               s.low_cutoff, s.high_cutoff, s.preemphasis);
}

}  // namespace

FbankFeatures::FbankFeatures(const FbankSettings& settings)
    : fbank_(make_fbank(settings)),
      block_(fbank_.get_shiftlen()),
      frame_(fbank_.get_veclen() + 1) {}

void FbankFeatures::add_signal(const std::vector<short>& samples, FrameSet& out) {
  if (out.dim != dim())
    throw std::invalid_argument("frame set dimension differs from the channel count");
  fbank_.clear();
  const std::size_t shift = block_.size();
  auto drain = [&] {
    while (fbank_.outnum() > 0) {
      fbank_.out(frame_.data());
      out.append(frame_.data());
    }
  };
  for (std::size_t pos = 0; pos < samples.size(); pos += shift) {
    const std::size_t n = std::min(shift, samples.size() - pos);
    std::fill(block_.begin(), block_.end(), 0);
    std::copy(samples.begin() + pos, samples.begin() + pos + n, block_.begin());
    fbank_.in(block_.data());
    drain();
  }
  fbank_.flush();
  drain();
}
