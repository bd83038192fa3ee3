/*
 * Builds the option structs for feature extraction tests from lengths given in samples.
 * MfccInSamples() and MmseInSamples() both fill their filter bank part through FbankInSamples(),
 * and the lengths are converted by SampleMs(). Fields not set here keep the defaults of their
 * struct.
 */
#ifndef KAVREL_DSP_DSPTESTSUPPORT_H
#define KAVREL_DSP_DSPTESTSUPPORT_H

#include <string>

#include "QIROMFCC_mfcc.h"
#include "QIROMMSE_mmse.h"
#include "fbank.h"

// Options for lengths the tests state in samples: each length becomes the
// milliseconds that convert back to exactly that many samples.
inline double SampleMs(int samples, int smpfreq) {
  // 400 samples at 16000 Hz give 25.0 ms. A rate of 0 or less would make the division meaningless,
  // so the sample count is then returned as it is.
  return smpfreq > 0 ? samples * 1000.0 / smpfreq : samples;
}

inline FbankOptions FbankInSamples(int channels, int winlen, int shiftlen, int smpfreq,
                                   double lowcutoff, double highcutoff, double preemp) {
  FbankOptions options(channels);
  options.frame_length_ms = SampleMs(winlen, smpfreq);
  options.frame_shift_ms = SampleMs(shiftlen, smpfreq);
  options.sampling_frequency = smpfreq;
  options.low_cutoff = lowcutoff;
  options.high_cutoff = highcutoff;
  options.preemphasis = preemp;
  return options;
}

inline MfccOptions MfccInSamples(int ceplen, int fbanklen, int zeropad, int winlen, int shiftlen,
                                 int smpfreq, double lowcutoff, double highcutoff, double preemp) {
  MfccOptions options;
  options.fbank =
      FbankInSamples(fbanklen, winlen, shiftlen, smpfreq, lowcutoff, highcutoff, preemp);
  options.zero_pad_ms = SampleMs(zeropad, smpfreq);
  options.cepstrum_order = ceplen;
  return options;
}

// The initial noise as `initnum` frame shifts.
inline MmseOptions MmseInSamples(int Q, int W, int S, int smpfreq, double lowcutoff,
                                 double highcutoff, double preemp, int initnum,
                                 const std::string& model_path) {
  MmseOptions options;
  options.fbank = FbankInSamples(Q, W, S, smpfreq, lowcutoff, highcutoff, preemp);
  options.clean_speech_gmm = model_path;
  // With initnum 10 and S 160 at 16000 Hz this is 1600 samples, or 100 ms.
  options.initial_noise_ms = SampleMs(initnum * S, smpfreq);
  return options;
}

#endif  // KAVREL_DSP_DSPTESTSUPPORT_H
