#include "gmm.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "addlog.h"

namespace {

// ln(2*pi) as the model files were made with; kept rounded on purpose.
const double kLog2Pi = 1.83787706640935;
const double kLogFloor = -1000000.0;

const char kOpenFailure[] = "@QIROvad_init ERROR : GMM definition file open failure.\n";
const char kReadFailure[] = "ERR: GMM definition file reading failure.";

// Splits a model file into lines. Only lines ending with a line feed count;
// whatever follows the last line feed reads as an empty line. The tokens are
// views into the text: a model of a few hundred thousand values is read
// without a string per value.
class LineReader {
 public:
  // Up to kKept tokens of a line are kept, all of them counted: no line of a
  // model file has more, so a longer one is refused by its count alone.
  static constexpr int kKept = 2;
  struct Line {
    int count = 0;
    std::string_view token[kKept];
  };

  explicit LineReader(const std::string& text) : text_(text) {}

  // Tokens of the next line, separated by blanks, tabs, CR and LF.
  Line next() {
    Line line;
    const std::size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) {
      pos_ = text_.size();
      return line;
    }
    std::size_t i = pos_;
    while (i < end) {
      while (i < end && is_separator(text_[i])) ++i;
      std::size_t start = i;
      while (i < end && !is_separator(text_[i])) ++i;
      if (i > start) {
        if (line.count < kKept) line.token[line.count] = text_.substr(start, i - start);
        ++line.count;
      }
    }
    pos_ = end + 1;
    return line;
  }

 private:
  static bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A positive count that fits in an int, read like strtol in base 10.
bool parse_count(std::string_view token, int* value) {
  const std::string text(token);
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v <= 0 || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// The value strtod reads from the token. A plain decimal number, the whole
// token, is read by from_chars, which rounds correctly as strtod does, so
// both give the same double; anything else (a sign, a hexadecimal number,
// trailing characters, a value out of range) goes to strtod itself.
double parse_real(std::string_view token) {
  double value = 0.0;
  const char* end = token.data() + token.size();
  const std::from_chars_result read = std::from_chars(token.data(), end, value);
  if (read.ec == std::errc() && read.ptr == end) return value;
  return std::strtod(std::string(token).c_str(), nullptr);
}

}  // namespace

double calc_gconst(int veclen, const double* variance) {
  double g = veclen * kLog2Pi;
  for (int i = 0; i < veclen; ++i) g += std::log(variance[i]);
  return g;
}

GMM::GMM(int veclen, int mixnum)
    : veclen_(veclen),
      mixnum_(mixnum),
      logweight_(mixnum, std::log(1.0 / mixnum)),
      mean_(static_cast<std::size_t>(mixnum) * veclen, 0.0),
      variance_(static_cast<std::size_t>(mixnum) * veclen, 1.0),
      gconst_(mixnum, veclen * kLog2Pi) {}

GMM::GMM(const std::string& path) {
  const ReadResult result = read(path);
  if (!result.ok) {
    std::fputs(result.message.c_str(), stderr);
    std::exit(1);
  }
}

GMM::ReadResult GMM::read(const std::string& path) {
  // Only a regular file has an end: a device or a pipe could be read for ever.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {false, kOpenFailure};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {false, kOpenFailure};
  // In blocks rather than a character at a time.
  std::string text;
  char block[1 << 16];
  while (file.read(block, sizeof block) || file.gcount() > 0) text.append(block, file.gcount());
  if (file.bad()) return {false, kReadFailure};

  LineReader lines(text);
  LineReader::Line tokens = lines.next();
  int veclen = 0;
  if (tokens.count != 1 || !parse_count(tokens.token[0], &veclen)) return {false, kReadFailure};
  tokens = lines.next();
  int mixnum = 0;
  if (tokens.count != 1 || !parse_count(tokens.token[0], &mixnum)) return {false, kReadFailure};

  // Grown line by line so that a header promising more than the file holds
  // cannot make us allocate beyond the file's size.
  GMM model(0, 0);
  double weightSum = 0.0;
  for (int m = 0; m < mixnum; ++m) {
    tokens = lines.next();
    if (tokens.count != 1) return {false, kReadFailure};
    const double weight = parse_real(tokens.token[0]);
    if (!(weight >= 0.0 && std::isfinite(weight))) return {false, kReadFailure};
    weightSum += weight;
    model.logweight_.push_back(std::log(weight));
    for (int i = 0; i < veclen; ++i) {
      tokens = lines.next();
      if (tokens.count != 2) return {false, kReadFailure};
      const double mean = parse_real(tokens.token[0]);
      const double variance = parse_real(tokens.token[1]);
      // A non-finite mean, or a variance whose logarithm or reciprocal is not finite, would
      // make every score NaN or infinite.
      if (!std::isfinite(mean) || !(variance > 0.0 && std::isnormal(variance))) {
        return {false, kReadFailure};
      }
      model.mean_.push_back(mean);
      model.variance_.push_back(variance);
    }
    model.gconst_.push_back(
        calc_gconst(veclen, &model.variance_[static_cast<std::size_t>(m) * veclen]));
  }
  // Weights are used as written, but without one positive weight nothing ever scores.
  if (!(weightSum > 0.0 && std::isfinite(weightSum))) return {false, kReadFailure};
  model.veclen_ = veclen;
  model.mixnum_ = mixnum;
  *this = std::move(model);
  return {true, std::string()};
}

namespace {

void check_length(const std::vector<double>& values, int veclen, const char* what) {
  if (static_cast<int>(values.size()) < veclen) throw std::invalid_argument(what);
}

}  // namespace

void GMM::set_mean(int m, const std::vector<double>& mean) {
  check_length(mean, veclen_, "GMM::set_mean: vector shorter than the model's");
  set_mean(m, mean.data());
}

void GMM::set_mean(int m, const double* mean) {
  std::copy(mean, mean + veclen_, mean_.begin() + offset(m));
}

void GMM::set_variance(int m, const std::vector<double>& variance) {
  check_length(variance, veclen_, "GMM::set_variance: vector shorter than the model's");
  set_variance(m, variance.data());
}

void GMM::set_variance(int m, const double* variance) {
  std::copy(variance, variance + veclen_, variance_.begin() + offset(m));
  gconst_[m] = calc_gconst(veclen_, variance);
}

double GMM::calc_prob(int m, const double* x) const {
  const double* mean = &mean_[offset(m)];
  const double* variance = &variance_[offset(m)];
  double sum = 0.0;
  for (int i = 0; i < veclen_; ++i) {
    const double diff = x[i] - mean[i];
    sum += diff * diff / variance[i];
  }
  return logweight_[m] - 0.5 * (gconst_[m] + sum);
}

double GMM::calc_prob(const double* x) const {
  double total = kLogFloor;
  for (int m = 0; m < mixnum_; ++m) total = addlog(total, calc_prob(m, x));
  return total;
}
