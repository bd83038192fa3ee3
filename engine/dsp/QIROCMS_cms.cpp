/*
 * Subtracts a mean from the static cepstrum of feature vectors and passes the other values
 * through. The base class turns the component names into a per-value mask and holds the queue of
 * finished vectors; the subclasses differ in which mean they use and when. Vectors enter by in(),
 * go through queue_normalised() into ready_ and leave by out(). CMS_2PASS, and CMS_1PASS for its
 * first utterance, hold vectors back until eof(). CMS_make() picks the subclass from the options.
 */
#include "QIROCMS_cms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "kind.h"

namespace {
// Length of a vector of the kind; throws for a name that is not a component.
int kind_length(int ceplen, const std::vector<std::string>& kind) {
  int veclen = 0;
  for (const std::string& name : kind) {
    const int n = KIND::component_size(name, ceplen);
    if (n == 0) throw std::invalid_argument("CMS: unknown feature component " + name);
    veclen += n;
  }
  return veclen;
}
}  // namespace

// Members are initialised in declaration order, so ready_ can take its width from veclen_. For
// pow, cep, dpow and dcep with ceplen 12, mask_ is 1 at indexes 1 to 12, which gives span_begin_ 1
// and span_end_ 13.
CMS::CMS(int ceplen, const std::vector<std::string>& kind)
    : ceplen_(ceplen), kind_(kind), veclen_(kind_length(ceplen, kind)), ready_(veclen_) {
  for (const std::string& name : kind_) {
    mask_.insert(mask_.end(), KIND::component_size(name, ceplen_),
                 static_cast<char>(name == "cep" || name == "c0"));
  }
  for (int i = 0; i < veclen_; ++i) {
    if (!mask_[i]) continue;
    if (span_end_ == 0) span_begin_ = i;
    span_end_ = i + 1;
  }
}

int CMS::outnum() const { return ready_.size(); }

void CMS::out(double* y) {
  if (ready_.empty()) throw std::out_of_range("CMS::out: no vector ready");
  std::copy(ready_.front(), ready_.front() + veclen_, y);
  ready_.pop_front();
}

// Each in() calls this before it touches its state, because the copies and loops after it read
// veclen_ values unchecked.
void CMS::check_length(const std::vector<double>& x) const {
  if (static_cast<int>(x.size()) < veclen_)
    throw std::invalid_argument("CMS::in: vector too short");
}

void CMS::queue_normalised(const double* x, const std::vector<double>& mean) {
  double* y = ready_.push_back();
  for (int i = 0; i < veclen_; ++i) y[i] = mask_[i] ? x[i] - mean[i] : x[i];
}

// count must not be 0: both eof() callers return early when they have no vectors. Unmasked entries
// become 0.
void CMS::masked_mean(const std::vector<double>& sum, long count, std::vector<double>& mean) const {
  for (int i = 0; i < veclen_; ++i) mean[i] = mask_[i] ? sum[i] / count : 0.0;
}

// ---------------------------------------------------------------------------

CMS_2PASS::CMS_2PASS(int ceplen, const std::vector<std::string>& kind)
    : CMS(ceplen, kind), buffer_(veclen_), sum_(veclen_), mean_(veclen_) {}

void CMS_2PASS::tof() {
  buffer_.clear();
  ready_.clear();
}

void CMS_2PASS::eof() {
  if (buffer_.empty()) return;
  std::fill(sum_.begin(), sum_.end(), 0.0);
  // The mean depends on the last vector too, so the sums must be complete before the first one is
  // queued. Masked values 1 and 3 give a mean of 2 and come out as -1 and 1.
  for (int t = 0; t < buffer_.size(); ++t) {
    const double* x = buffer_[t];
    for (int i = 0; i < veclen_; ++i) sum_[i] += x[i];
  }
  masked_mean(sum_, static_cast<long>(buffer_.size()), mean_);
  for (int t = 0; t < buffer_.size(); ++t) queue_normalised(buffer_[t], mean_);
}

void CMS_2PASS::in(const std::vector<double>& x) {
  check_length(x);
  std::copy(x.begin(), x.begin() + veclen_, buffer_.push_back());
}

// ---------------------------------------------------------------------------

CMS_1PASS::CMS_1PASS(int ceplen, const std::vector<std::string>& kind, double attrate)
    : CMS(ceplen, kind),
      attrate_(attrate),
      held_(veclen_),
      sum_(veclen_),
      carried_(veclen_),
      mean_(veclen_) {}

// Keeps carried_ and first_utterance_. Vectors held for a first utterance that never reached eof()
// are dropped, and the next utterance is then still treated as the first.
void CMS_1PASS::tof() {
  held_.clear();
  std::fill(sum_.begin(), sum_.end(), 0.0);
  count_ = 0;
  ready_.clear();
}

void CMS_1PASS::eof() {
  // The mean of no vectors is undefined: keep the carried mean and wait for a
  // first utterance that has vectors.
  if (count_ == 0) return;
  masked_mean(sum_, count_, mean_);
  if (first_utterance_) {
    for (int t = 0; t < held_.size(); ++t) queue_normalised(held_[t], mean_);
    held_.clear();
    carried_ = mean_;
    first_utterance_ = false;
  } else {
    // With attrate_ 0.25, a carried 2 and an utterance mean of 4 give 0.75 * 2 + 0.25 * 4 = 2.5.
    // sum_ and count_ are not reset here, so without a tof() the next mean also covers these
    // vectors.
    for (int i = 0; i < veclen_; ++i)
      carried_[i] = (1.0 - attrate_) * carried_[i] + attrate_ * mean_[i];
  }
}

void CMS_1PASS::in(const std::vector<double>& x) {
  check_length(x);
  for (int i = 0; i < veclen_; ++i) sum_[i] += x[i];
  ++count_;
  if (first_utterance_) {
    std::copy(x.begin(), x.begin() + veclen_, held_.push_back());
  } else {
    queue_normalised(x.data(), carried_);
  }
}

// ---------------------------------------------------------------------------

CMS_ONLINE::CMS_ONLINE(int ceplen, const std::vector<std::string>& kind,
                       const std::vector<double>& initcepmean, int delay)
    : CMS(ceplen, kind), delay_(delay) {
  if (static_cast<int>(initcepmean.size()) < veclen_) {
    throw std::invalid_argument("CMS_ONLINE: initial mean shorter than the vector");
  }
  if (delay < 0) throw std::invalid_argument("CMS_ONLINE: negative delay");
  initcepmean_.assign(initcepmean.begin(), initcepmean.begin() + veclen_);
  CMS_ONLINE::tof();
}

// Unlike tof() in the other three classes, this does not clear ready_, so vectors already queued
// can still be fetched.
void CMS_ONLINE::tof() {
  mean_ = initcepmean_;
  frames_ = 0;
}

void CMS_ONLINE::in(const std::vector<double>& x) {
  check_length(x);
  // The update comes before the queueing, so x counts in its own mean. With delay_ 3, a first
  // value of 5 against an initial 1 gives 0.75 * 1 + 5 / 4 = 2 and comes out as 3.
  const double k = static_cast<double>(delay_) + static_cast<double>(frames_);
  for (int i = 0; i < veclen_; ++i) {
    if (mask_[i]) mean_[i] = (k / (k + 1.0)) * mean_[i] + x[i] / (k + 1.0);
  }
  queue_normalised(x.data(), mean_);
  ++frames_;
}

// ---------------------------------------------------------------------------

CMS_AVERAGE::CMS_AVERAGE(int ceplen, const std::vector<std::string>& kind, int frames)
    : CMS(ceplen, kind), frames_(frames), mean_(veclen_), sum_(veclen_), sum_low_(veclen_) {
  if (frames < 0) throw std::invalid_argument("CMS_AVERAGE: negative window length");
  CMS_AVERAGE::tof();
}

void CMS_AVERAGE::tof() {
  std::fill(mean_.begin(), mean_.end(), 0.0);
  std::fill(sum_.begin(), sum_.end(), 0.0);
  std::fill(sum_low_.begin(), sum_low_.end(), 0.0);
  window_head_ = 0;
  window_count_ = 0;
  counter_ = 0;
  since_resum_ = 0;
  ready_.clear();
}

// Slots are first used in rising order, so the storage grows one slot at a time up to frames_
// slots. Growing can move it, which makes pointers from earlier calls invalid.
double* CMS_AVERAGE::window_slot(int slot) {
  const int width = span_end_ - span_begin_;
  if (width == 0) return window_.data();
  const std::size_t end = (static_cast<std::size_t>(slot) + 1) * width;
  if (window_.size() < end) window_.resize(end);
  return &window_[end - width];
}

void CMS_AVERAGE::in(const std::vector<double>& x) {
  check_length(x);
  // Queued before the mean is updated, so x is normalised by earlier frames only. With frames_ 2,
  // inputs 1, 3, 5, 7 meet the means 0, 1, 2, 4 and come out as 1, 2, 3, 3.
  queue_normalised(x.data(), mean_);
  if (frames_ > 0) {
    // A full window gives up its oldest vector first, because the new one is written into that
    // same slot.
    if (window_count_ == frames_) {
      add_to_sum(window_slot(window_head_), -1.0);
      window_head_ = (window_head_ + 1) % frames_;
      --window_count_;
    }
    double* slot = window_slot((window_head_ + window_count_) % frames_);
    std::copy(x.begin() + span_begin_, x.begin() + span_end_, slot);
    ++window_count_;
    if (++since_resum_ >= frames_) {
      since_resum_ = 0;
      std::fill(sum_.begin(), sum_.end(), 0.0);
      std::fill(sum_low_.begin(), sum_low_.end(), 0.0);
      for (int k = 0; k < window_count_; ++k) {
        add_to_sum(window_slot((window_head_ + k) % frames_), 1.0);
      }
    } else {
      add_to_sum(slot, 1.0);
    }
    // The span may also cover unmasked values; their means are computed, but queue_normalised()
    // ignores them.
    for (int i = span_begin_; i < span_end_; ++i) {
      mean_[i] = (sum_[i] + sum_low_[i]) / window_count_;
    }
  } else {
    const double k = static_cast<double>(counter_);
    for (int i = span_begin_; i < span_end_; ++i) mean_[i] = (mean_[i] * k + x[i]) / (k + 1.0);
  }
  ++counter_;
}

// Adds sign * v: the new high part is the rounded sum, and its exact rounding
// error (two-sum) goes to the low part.
void CMS_AVERAGE::add_to_sum(const double* v, double sign) {
  double* high = sum_.data() + span_begin_;
  double* low = sum_low_.data() + span_begin_;
  const int width = span_end_ - span_begin_;
  for (int i = 0; i < width; ++i) {
    // With a = 1e16 and b = 1, s stays 1e16 and the lost 1 goes to low; taking 1e16 off later
    // leaves 0 + 1. The error term is 0 in exact algebra, so arithmetic that is reassociated would
    // lose it.
    const double a = high[i], b = sign * v[i];
    const double s = a + b;
    const double bv = s - a;
    low[i] += (a - (s - bv)) + (b - bv);
    high[i] = s;
  }
}

// ---------------------------------------------------------------------------

bool CMS_read_initmean(const std::string& path, int veclen, std::vector<double>& mean) {
  // Only a regular file has an end: a device or a pipe could be read for ever.
  std::error_code error;
  std::ifstream file;
  if (std::filesystem::is_regular_file(path, error)) file.open(path, std::ios::binary);
  if (!file.is_open()) {
    std::fputs("@QIROcms_init ERROR : OPTION InitMean is file open error.\n", stderr);
    return false;
  }
  std::vector<double> values;
  std::string line;
  // getline also yields a last line without a line feed: only lines that
  // ended with one count, as in the other model files.
  while (std::getline(file, line) && !file.eof()) {
    const char* separators = " \t\r\n";
    std::string::size_type begin = line.find_first_not_of(separators);
    while (begin != std::string::npos) {
      std::string::size_type end = line.find_first_of(separators, begin);
      const std::string piece = line.substr(begin, end == std::string::npos ? end : end - begin);
      values.push_back(std::strtod(piece.c_str(), nullptr));
      // When the piece ran to the end of the line, end is npos; the search then returns npos and
      // the loop stops.
      begin = line.find_first_not_of(separators, end);
    }
  }
  // A NaN or infinite mean would turn every normalised value into NaN or infinity.
  for (int i = 0; i < veclen && i < static_cast<int>(values.size()); ++i) {
    if (!std::isfinite(values[i])) {
      std::fputs("@QIROcms_init ERROR : OPTION InitMean holds a value that is not a finite number.\n",
                 stderr);
      return false;
    }
  }
  if (static_cast<int>(values.size()) < veclen) {
    std::fputs(
        "@QIROcms_init ERROR : OPTION InitMean holds fewer values than the feature vector.\n",
        stderr);
    return false;
  }
  // mean is written only here, so a failed read leaves the caller's vector as it was. Values
  // beyond veclen are handed over too.
  mean = std::move(values);
  return true;
}

std::unique_ptr<CMS> CMS_make(const CmsOptions& options) {
  const int ceplen = options.cepstrum_order;
  const std::vector<std::string> kind = KIND::split(options.parameter);
  if (options.type == "2pass") return std::make_unique<CMS_2PASS>(ceplen, kind);
  if (options.type == "1pass") return std::make_unique<CMS_1PASS>(ceplen, kind, options.att_rate);
  if (options.type == "average") {
    return std::make_unique<CMS_AVERAGE>(ceplen, kind, options.average_frames);
  }
  if (options.type != "online") throw std::invalid_argument("CMS_make: unknown normalisation");
  // A file shorter than the vector is refused here rather than read past its end.
  std::vector<double> mean;
  // kind_length() runs before the call, so an unknown component name throws before the file is
  // opened.
  if (!CMS_read_initmean(options.init_mean, kind_length(ceplen, kind), mean)) return nullptr;
  return std::make_unique<CMS_ONLINE>(ceplen, kind, mean, options.delay);
}
