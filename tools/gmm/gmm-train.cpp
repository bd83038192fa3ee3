// Trains a diagonal-covariance Gaussian mixture for the engine: from clean
// speech WAVs (the noise suppressor's log filter-bank channels) or from a
// stream of float frame-sync records reduced to a feature kind (the
// voice-activity models).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FbankFeatures.h"
#include "GmmTrainer.h"
#include "GmmWriter.h"
#include "RecordFeatures.h"
#include "WavFile.h"

namespace {

const char kUsage[] =
    "usage: gmm-train (--wav-list FILE | --records FILE) [options] --out MODEL\n"
    "input:\n"
    "  --wav-list FILE      16-bit mono WAVs, one path a line; vectors are the\n"
    "                       noise suppressor's log filter-bank channels\n"
    "  --records FILE       float frame-sync records ('-': standard input)\n"
    "  --heldout-list FILE, --heldout-records FILE\n"
    "                       data scored, not trained on: its log-likelihood\n"
    "                       per frame is printed\n"
    "filter bank (--wav-list), the suppressor module's defaults:\n"
    "  --channels 24 --frame-ms 20 --shift-ms 10 --rate 16000\n"
    "  --low 0 --high 8000 --preemphasis 0.98\n"
    "records (--records):\n"
    "  --ceplen 12 --source-kind pow+cep+dpow+dcep --target-kind cep+dpow+dcep\n"
    "  --select all|speech|nonspeech   data records inside/outside start..end\n"
    "  --big                           most significant byte first\n"
    "training:\n"
    "  --mixtures 32 --split-iterations 4 --iterations 30 --tolerance 1e-4\n"
    "  --variance-floor 0.01 (fraction of the data's variance per dimension)\n"
    "The log-likelihood per frame of every EM pass goes to standard error.\n";

struct Arguments {
  std::string wav_list, records, heldout_list, heldout_records, out;
  FbankSettings fbank;
  int ceplen = 12;
  std::string source_kind = "pow+cep+dpow+dcep";
  std::string target_kind = "cep+dpow+dcep";
  FrameSelection select = FrameSelection::All;
  ByteOrder order = ByteOrder::Little;
  GmmTrainOptions train;
};

bool parse(int argc, char** argv, Arguments* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--big") {
      a->order = ByteOrder::Big;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    const double number = std::atof(v.c_str());
    if (arg == "--wav-list")
      a->wav_list = v;
    else if (arg == "--records")
      a->records = v;
    else if (arg == "--heldout-list")
      a->heldout_list = v;
    else if (arg == "--heldout-records")
      a->heldout_records = v;
    else if (arg == "--out")
      a->out = v;
    else if (arg == "--channels")
      a->fbank.channels = std::atoi(v.c_str());
    else if (arg == "--frame-ms")
      a->fbank.frame_ms = number;
    else if (arg == "--shift-ms")
      a->fbank.shift_ms = number;
    else if (arg == "--rate")
      a->fbank.sampling_frequency = std::atoi(v.c_str());
    else if (arg == "--low")
      a->fbank.low_cutoff = number;
    else if (arg == "--high")
      a->fbank.high_cutoff = number;
    else if (arg == "--preemphasis")
      a->fbank.preemphasis = number;
    else if (arg == "--ceplen")
      a->ceplen = std::atoi(v.c_str());
    else if (arg == "--source-kind")
      a->source_kind = v;
    else if (arg == "--target-kind")
      a->target_kind = v;
    else if (arg == "--mixtures")
      a->train.mixtures = std::atoi(v.c_str());
    else if (arg == "--split-iterations")
      a->train.split_iterations = std::atoi(v.c_str());
    else if (arg == "--iterations")
      a->train.final_iterations = std::atoi(v.c_str());
    else if (arg == "--tolerance")
      a->train.tolerance = number;
    else if (arg == "--variance-floor")
      a->train.variance_floor = number;
    else if (arg == "--select") {
      if (v == "all")
        a->select = FrameSelection::All;
      else if (v == "speech")
        a->select = FrameSelection::Speech;
      else if (v == "nonspeech")
        a->select = FrameSelection::NonSpeech;
      else
        return false;
    } else {
      return false;
    }
  }
  return (a->wav_list.empty() != a->records.empty()) && !a->out.empty();
}

// Features of every WAV named in a list file, one path a line.
void load_wav_list(const std::string& list, int rate, FbankFeatures& features, FrameSet& frames) {
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot open " + list);
  std::string path;
  while (std::getline(in, path)) {
    if (path.empty()) continue;
    WavAudio audio;
    std::string error;
    if (!read_wav_file(path, audio, &error)) throw std::runtime_error(path + ": " + error);
    if (audio.sampling_frequency != rate) {
      throw std::runtime_error(path + ": sampling frequency is not " + std::to_string(rate));
    }
    features.add_signal(audio.samples, frames);
  }
}

void load_records(const std::string& path, RecordFeatures& features, FrameSet& frames) {
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path);
  }
  std::string error;
  if (!features.read(path == "-" ? std::cin : file, frames, &error)) {
    throw std::runtime_error(path + ": " + error);
  }
}

int run(const Arguments& a) {
  FrameSet train(0), heldout(0);
  if (!a.wav_list.empty()) {
    FbankFeatures features(a.fbank);
    train = FrameSet(features.dim());
    heldout = FrameSet(features.dim());
    load_wav_list(a.wav_list, a.fbank.sampling_frequency, features, train);
    if (!a.heldout_list.empty()) {
      load_wav_list(a.heldout_list, a.fbank.sampling_frequency, features, heldout);
    }
  } else {
    const KIND source(a.ceplen, a.source_kind), target(a.ceplen, a.target_kind);
    if (source.size() != static_cast<int>(KIND::split(a.source_kind).size()) ||
        target.size() != static_cast<int>(KIND::split(a.target_kind).size())) {
      throw std::runtime_error("unknown component name in a feature kind");
    }
    RecordFeatures features(source, target, a.order, a.select);
    train = FrameSet(features.dim());
    heldout = FrameSet(features.dim());
    load_records(a.records, features, train);
    if (!a.heldout_records.empty()) {
      RecordFeatures held(source, target, a.order, a.select);
      load_records(a.heldout_records, held, heldout);
    }
  }
  std::fprintf(stderr, "gmm-train: %zu frames of dimension %d\n", train.size(), train.dim);

  GmmTrainer trainer(train, a.train);
  const GMM model = trainer.train([](const EmIteration& e) {
    std::fprintf(stderr, "mixtures %d iteration %d loglik %.6f\n", e.mixtures, e.iteration,
                 e.log_likelihood);
  });
  std::ofstream out(a.out);
  write_gmm(model, out);
  out.close();
  if (!out) throw std::runtime_error("cannot write " + a.out);

  std::printf("mixtures %d\ntrain_frames %zu\ntrain_loglik %.6f\n", model.get_mixnum(),
              train.size(), GmmTrainer::average_log_likelihood(model, train));
  if (heldout.size() > 0) {
    std::printf("heldout_frames %zu\nheldout_loglik %.6f\n", heldout.size(),
                GmmTrainer::average_log_likelihood(model, heldout));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  if (!parse(argc, argv, &a)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    return run(a);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gmm-train: %s\n", e.what());
    return 1;
  }
}
