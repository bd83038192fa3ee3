#ifndef KAVREL_DSP_FFT_H
#define KAVREL_DSP_FFT_H

#include <vector>

// Discrete Fourier transform of real input of a power-of-two length n,
// computed as an n/2-point complex transform (radix 2, then radix-4 steps)
// followed by the split step that separates the spectra of the even and odd
// samples. All tables are built by the constructor; `forward` neither
// allocates nor builds any. The butterflies run on separate real and
// imaginary arrays with each stage's twiddles contiguous, so that they
// vectorise (vector_path.h).
// Not thread-safe: one transform keeps its own scratch.
class FFT {
 public:
  // Throws std::invalid_argument unless n is a power of two.
  explicit FFT(int n);
  virtual ~FFT() = default;

  int size() const { return n_; }

  // In place over n values. On return, for 0 < k < n/2, data[2k] and
  // data[2k+1] hold the real and imaginary parts of X[k] = sum x[t] e^(-2 pi i k t / n);
  // data[0] holds X[0] and data[1] holds X[n/2] (both real). For n = 1 the
  // single value is its own transform.
  void forward(double* data) const;

  // power[k] = |X[k]|^2 for 0 <= k < n/2, the same values as re^2 + im^2
  // taken from forward's output; `data` (n values) is left as it was. The
  // split step goes straight to the powers, without the interleaved spectrum.
  void power(const double* data, double* power) const;

 private:
  // The n/2-point complex transform of data into re_ and im_.
  void transform(const double* data) const;

  int n_;
  int half_;                     // points of the complex transform
  std::vector<int> bitrev_;      // bit-reversed index of every complex point
  // For half_ >= 16, the group of four outputs of the first two stages that
  // complex point j < half_/4 starts: bit-reversed over log2(half_) - 2 bits.
  std::vector<int> group_;
  std::vector<double> twiddle_;  // cos, sin of 2 pi k / half_, k < half_/2
  std::vector<double> split_;    // cos, sin of 2 pi k / n, k <= half_/2
  std::vector<double> split_cos_;  // the same cosines alone, and the sines negated
  std::vector<double> split_sin_;
  // Per stage of half length 2^s (s >= 1), its twiddles cos and -sin, k < 2^s,
  // from twiddle_ (the same values): stage s at offset 2^s - 2.
  std::vector<double> stage_cos_;
  std::vector<double> stage_sin_;
  // At the same offsets, the cubes of the first half of each stage's
  // twiddles (cos and -sin of 3 * 2 pi k / 2^(s+1)), for the radix-4 steps.
  std::vector<double> cube_cos_;
  std::vector<double> cube_sin_;
  mutable std::vector<double> re_;  // half_ values each
  mutable std::vector<double> im_;
};

#endif  // KAVREL_DSP_FFT_H
