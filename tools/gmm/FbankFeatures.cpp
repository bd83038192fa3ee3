/*
 * Feeds a signal to the filter bank one frame shift at a time and appends each finished vector to
 * a FrameSet. Every call to add_signal clears the bank first, so signals do not run into each
 * other.
 */
#include "FbankFeatures.h"

#include <algorithm>
#include <stdexcept>

FbankFeatures::FbankFeatures(const FbankOptions& options)
    : fbank_(options, options.CentredZeroPad()),
      block_(fbank_.get_shiftlen()),
      frame_(fbank_.get_veclen() + 1) {}

void FbankFeatures::add_signal(const std::vector<short>& samples, FrameSet& out) {
  if (out.dim != dim())
    throw std::invalid_argument("frame set dimension differs from the channel count");
  fbank_.clear();
  const std::size_t shift = block_.size();
  auto drain = [&] {
    while (fbank_.outnum() > 0) {
      // The bank writes dim() + 1 values; append copies the first dim() and so drops the last.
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
  // Brings out the frames that were still waiting for later input.
  fbank_.flush();
  drain();
}
