// Trains a diagonal-covariance Gaussian mixture for the engine: from clean
// speech WAVs (the noise suppressor's log filter-bank channels) or from a
// stream of float frame-sync records reduced to a feature kind (the
// voice-activity models).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AudioConvert.h"
#include "FbankFeatures.h"
#include "GmmTrainer.h"
#include "GmmWriter.h"
#include "RecordFeatures.h"
#include "WavFile.h"

namespace {

// The usage text is in two parts because print_usage() prints the filter-bank defaults between
// them.
const char kUsageHead[] =
    "usage: gmm-train (--wav-list | --records | --records-list) FILE [options] --out MODEL\n"
    "input:\n"
    "  --wav-list FILE      16-bit mono WAVs, one path a line; vectors are the\n"
    "                       noise suppressor's log filter-bank channels\n"
    "  --records FILE       float frame-sync records ('-': standard input)\n"
    "  --records-list FILE  record files, one a line, each optionally followed by\n"
    "                       blanks and its known speech ranges in samples\n"
    "                       (b-e,b-e,...; data record k covers samples\n"
    "                       k*shift .. (k+1)*shift-1); without ranges the\n"
    "                       file's start/end marks decide\n"
    "  --heldout-list FILE, --heldout-records FILE, --heldout-records-list FILE\n"
    "                       data scored, not trained on: its log-likelihood\n"
    "                       per frame is printed\n"
    "filter bank (--wav-list), the suppressor module's defaults:\n";
// The defaults here are plain text, so a changed default in Arguments or GmmTrainOptions has to be
// changed here too.
const char kUsageTail[] =
    "records (--records, --records-list):\n"
    "  --ceplen 12 --source-kind pow+cep+dpow+dcep --target-kind cep+dpow+dcep\n"
    "  --select all|speech|nonspeech   data records inside/outside speech\n"
    "  --shift-samples 160             samples per record for speech ranges\n"
    "  --big                           most significant byte first\n"
    "training:\n"
    "  --mixtures 32 --split-iterations 4 --iterations 30 --tolerance 1e-4\n"
    "  --variance-floor 0.01 (fraction of the data's variance per dimension)\n"
    "The log-likelihood per frame of every EM pass goes to standard error.\n";

// The usage text, with the filter-bank defaults taken from FbankOptions.
void print_usage() {
  const FbankOptions d;
  std::fputs(kUsageHead, stderr);
  std::fprintf(stderr,
               "  --channels %d --frame-ms %g --shift-ms %g --rate %d\n"
               "  --low %g --high %g --preemphasis %g\n",
               d.channels, d.frame_length_ms, d.frame_shift_ms, d.sampling_frequency, d.low_cutoff,
               d.high_cutoff, d.preemphasis);
  std::fputs(kUsageTail, stderr);
}

// Holds the settings of one run, with members starting at their defaults. An empty path means that
// the option was not given.
struct Arguments {
  std::string wav_list, records, records_list, heldout_list, heldout_records, heldout_records_list,
      out;
  int shift_samples = 160;
  FbankOptions fbank;
  int ceplen = 12;
  std::string source_kind = "pow+cep+dpow+dcep";
  std::string target_kind = "cep+dpow+dcep";
  FrameSelection select = FrameSelection::All;
  record::ByteOrder order = record::kLittle;
  GmmTrainOptions train;
};

// Looks each option up in a table of setters that write straight into *a. Returns false for an
// unknown option, a missing value, a bad --select word, or a set of options that run() cannot work
// with. When an option is repeated, the last value wins, and *a may be partly filled on failure.
bool parse(int argc, char** argv, Arguments* a) {
  using Setter = std::function<bool(const std::string&)>;
  auto text = [](std::string* to) {
    // The comma expression stores the value and then yields true, so these setters accept whatever
    // text they get.
    return Setter([to](const std::string& v) { return *to = v, true; });
  };
  auto integer = [](int* to) {
    return Setter([to](const std::string& v) { return *to = std::atoi(v.c_str()), true; });
  };
  auto real = [](double* to) {
    return Setter([to](const std::string& v) { return *to = std::atof(v.c_str()), true; });
  };
  const std::map<std::string, Setter> options = {
      {"--wav-list", text(&a->wav_list)},
      {"--records", text(&a->records)},
      {"--records-list", text(&a->records_list)},
      {"--heldout-list", text(&a->heldout_list)},
      {"--heldout-records", text(&a->heldout_records)},
      {"--heldout-records-list", text(&a->heldout_records_list)},
      {"--out", text(&a->out)},
      {"--channels", integer(&a->fbank.channels)},
      {"--frame-ms", real(&a->fbank.frame_length_ms)},
      {"--shift-ms", real(&a->fbank.frame_shift_ms)},
      {"--rate", integer(&a->fbank.sampling_frequency)},
      {"--low", real(&a->fbank.low_cutoff)},
      {"--high", real(&a->fbank.high_cutoff)},
      {"--preemphasis", real(&a->fbank.preemphasis)},
      {"--ceplen", integer(&a->ceplen)},
      {"--source-kind", text(&a->source_kind)},
      {"--target-kind", text(&a->target_kind)},
      {"--shift-samples", integer(&a->shift_samples)},
      {"--mixtures", integer(&a->train.mixtures)},
      {"--split-iterations", integer(&a->train.split_iterations)},
      {"--iterations", integer(&a->train.final_iterations)},
      {"--tolerance", real(&a->train.tolerance)},
      {"--variance-floor", real(&a->train.variance_floor)},
      {"--select",
       [a](const std::string& v) {
         // The one setter that can refuse its value, which makes parse() fail.
         if (v == "all")
           a->select = FrameSelection::All;
         else if (v == "speech")
           a->select = FrameSelection::Speech;
         else if (v == "nonspeech")
           a->select = FrameSelection::NonSpeech;
         else
           return false;
         return true;
       }},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The only option without a value, so it is handled before the table lookup, which takes the
    // next argument as well.
    if (arg == "--big") {
      a->order = record::kBig;
      continue;
    }
    const auto option = options.find(arg);
    // The order of the tests matters: the option must exist and a further argument must follow
    // before ++i steps onto it. The value is taken as it stands, so "--records -" works although
    // it begins with a dash.
    if (option == options.end() || i + 1 >= argc || !option->second(argv[++i])) return false;
  }
  // Each test counts as 0 or 1, so the sum is the number of training inputs given, and exactly one
  // is allowed. Held-out inputs are optional and not counted.
  const int inputs = !a->wav_list.empty() + !a->records.empty() + !a->records_list.empty();
  return inputs == 1 && a->shift_samples >= 1 && !a->out.empty();
}

// Features of every WAV named in a list file, one path a line.
void load_wav_list(const std::string& list, int rate, FbankFeatures& features, FrameSet& frames) {
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot open " + list);
  std::string path;
  // The whole line is the path, so blanks within it are kept, unlike in a list of record files.
  while (std::getline(in, path)) {
    if (path.empty()) continue;
    WavAudio audio;
    std::string error;
    if (!read_wav_file(path, audio, &error)) throw std::runtime_error(path + ": " + error);
    // The features object was set up for one sampling frequency, so a file at another rate stops
    // the run rather than being mixed in.
    if (audio.sampling_frequency != rate) {
      throw std::runtime_error(path + ": sampling frequency is not " + std::to_string(rate));
    }
    features.add_signal(audio.samples, frames);
  }
}

// Appends the selected vectors of one record file. For "-" the file object stays unopened and
// standard input is read in its place.
void load_records(const std::string& path, RecordFeatures& features, FrameSet& frames) {
  std::ifstream file;
  if (path != "-") {
    // Binary mode keeps the record bytes unchanged on platforms that translate line ends in text
    // files.
    file.open(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path);
  }
  std::string error;
  if (!features.read(path == "-" ? std::cin : file, frames, &error)) {
    throw std::runtime_error(path + ": " + error);
  }
}

// Record files named in a list file, each with its speech ranges if given.
void load_records_list(const std::string& list, int shift, RecordFeatures& features,
                       FrameSet& frames) {
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot open " + list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string path, ranges_text;
    // The path ends at the first blank, so it cannot contain one itself. Lines with nothing but
    // blanks are skipped.
    if (!(fields >> path)) continue;
    // When the line has no second field, the text stays empty and the marks in the file decide
    // what is speech.
    fields >> ranges_text;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::string error;
    bool whole;
    if (ranges_text.empty()) {
      whole = features.read(file, frames, &error);
    } else {
      std::vector<SampleRange> ranges;
      if (!parse_ranges(ranges_text, &ranges)) {
        throw std::runtime_error(list + ": bad speech ranges for " + path);
      }
      // Frame counting restarts with every read() call, so the ranges count samples from the start
      // of their own file, not from the start of the list.
      whole = features.read(file, ranges, shift, frames, &error);
    }
    if (!whole) throw std::runtime_error(path + ": " + error);
  }
}

// Loads the data, trains, writes the model and then scores it. Progress goes to standard error and
// the final figures to standard output as "name value" lines, so a script can read them apart.
// Failures leave as exceptions for main() to report.
int run(const Arguments& a) {
  // The dimension is known only once a features object exists, so both sets start at 0 and are
  // replaced in the branch taken. One features object fills both, which gives training and
  // held-out vectors the same layout.
  FrameSet train(0), heldout(0);
  if (!a.wav_list.empty()) {
    FbankFeatures features(a.fbank);
    train = FrameSet(features.dim());
    heldout = FrameSet(features.dim());
    load_wav_list(a.wav_list, a.fbank.sampling_frequency, features, train);
    // Held-out WAV lists are read only in this branch, and held-out records only in the other one.
    if (!a.heldout_list.empty()) {
      load_wav_list(a.heldout_list, a.fbank.sampling_frequency, features, heldout);
    }
  } else {
    const KIND source(a.ceplen, a.source_kind), target(a.ceplen, a.target_kind);
    // Compares the number of components in each kind with the number of names in its text, so a
    // name that did not become a component stops the run before any record is read.
    if (source.size() != static_cast<int>(KIND::split(a.source_kind).size()) ||
        target.size() != static_cast<int>(KIND::split(a.target_kind).size())) {
      throw std::runtime_error("unknown component name in a feature kind");
    }
    RecordFeatures features(source, target, a.order, a.select);
    train = FrameSet(features.dim());
    heldout = FrameSet(features.dim());
    // parse() lets through just one training input, so only one of these two loads runs. The
    // held-out pair below has no such limit, and giving both joins their frames.
    if (!a.records.empty()) load_records(a.records, features, train);
    if (!a.records_list.empty()) {
      load_records_list(a.records_list, a.shift_samples, features, train);
    }
    if (!a.heldout_records.empty()) load_records(a.heldout_records, features, heldout);
    if (!a.heldout_records_list.empty()) {
      load_records_list(a.heldout_records_list, a.shift_samples, features, heldout);
    }
  }
  std::fprintf(stderr, "gmm-train: %zu frames of dimension %d\n", train.size(), train.dim);

  // The trainer keeps a reference to the frames, so the set must outlive it and stay unchanged. A
  // selection that kept no frames, or fewer than the mixture count, ends here with an exception.
  GmmTrainer trainer(train, a.train);
  const GMM model = trainer.train([](const EmIteration& e) {
    std::fprintf(stderr, "mixtures %d iteration %d loglik %.6f\n", e.mixtures, e.iteration,
                 e.log_likelihood);
  });
  std::ofstream out(a.out);
  write_gmm(model, out);
  // Closing first flushes what is still buffered, so the single test after it covers a failed
  // open, a failed write and a failed flush.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + a.out);

  // This scores the finished model, whereas each reported pass gives the likelihood before its own
  // update, so the figure need not equal the last one reported.
  std::printf("mixtures %d\ntrain_frames %zu\ntrain_loglik %.6f\n", model.get_mixnum(),
              train.size(), GmmTrainer::average_log_likelihood(model, train));
  if (heldout.size() > 0) {
    std::printf("heldout_frames %zu\nheldout_loglik %.6f\n", heldout.size(),
                GmmTrainer::average_log_likelihood(model, heldout));
  }
  return 0;
}

}  // namespace

// Exits with 0 after a finished run, 2 with the usage text for bad arguments, and 1 with a message
// when loading, training or writing throws.
int main(int argc, char** argv) {
  Arguments a;
  if (!parse(argc, argv, &a)) {
    print_usage();
    return 2;
  }
  try {
    return run(a);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gmm-train: %s\n", e.what());
    return 1;
  }
}
