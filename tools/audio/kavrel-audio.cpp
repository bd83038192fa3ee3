// Converts between WAV files and frame-sync record streams of 16-bit samples.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "AudioConvert.h"
#include "WavFile.h"

namespace {

const char kUsage[] =
    "usage: kavrel-audio wav2fs [--big] [--samples N] [--speech b-e,...] IN.wav OUT.fs\n"
    "       kavrel-audio fs2wav [--big] [--samples N] [--rate HZ] IN.fs OUT.wav\n"
    "  wav2fs  writes tof, one data record per N samples (default 160), eof; with\n"
    "          --speech, start/end records around the records overlapping those\n"
    "          sample ranges\n"
    "  fs2wav  writes the samples of the data records (other records are skipped)\n"
    "  --big   most significant byte first (default: least significant first)\n"
    "  IN/OUT  '-' for standard input/output\n";

// Exit status 2 marks a wrong command line, apart from the 1 that failed conversions return.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Settings shared by both commands. The parser accepts each option for either one, and a command
// ignores those it has no use for: `rate` matters only to fs2wav, `speech` only to wav2fs.
struct Arguments {
  record::ByteOrder order = record::kLittle;
  int samples = 160;
  int rate = 16000;
  std::vector<SampleRange> speech;
  std::vector<std::string> files;
};

bool parse(int argc, char** argv, Arguments* a) {
  // argv[1] is the command name, which main examines, so options start at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last fails its own test and falls through to the
    // unknown-option branch, which rejects it.
    const bool has_value = i + 1 < argc;
    if (arg == "--big") {
      a->order = record::kBig;
    } else if (arg == "--samples" && has_value) {
      // atoi gives 0 for text without a number, so the check below rejects that as well as zero
      // and negative counts.
      a->samples = std::atoi(argv[++i]);
      if (a->samples < 1) return false;
    } else if (arg == "--rate" && has_value) {
      a->rate = std::atoi(argv[++i]);
      if (a->rate < 1) return false;
    } else if (arg == "--speech" && has_value) {
      if (!parse_ranges(argv[++i], &a->speech)) return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is one character long and so passes on as a file name.
      return false;
    } else {
      a->files.push_back(arg);
    }
  }
  // Exactly two names, input first and output second.
  return a->files.size() == 2;
}

// Opens a file, or takes the standard stream for "-".
template <typename Stream>
struct Endpoint {
  // Stays closed when the path is "-"; the caller then picks std::cin or std::cout itself.
  Stream file;
  bool open(const std::string& path, std::ios::openmode mode) {
    if (path == "-") return true;
    file.open(path, mode | std::ios::binary);
    return file.is_open();
  }
};

// 0 when the output was written whole; otherwise 1, and an output file is
// removed rather than left half written. Only a regular file: a device or a
// pipe given as output is never removed.
int finish(Endpoint<std::ofstream>& out, const std::string& path, const std::ostream& os) {
  // The stream state shows a failed write only once the buffer has gone out, so callers flush
  // before they come here.
  if (os) return 0;
  std::fprintf(stderr, "kavrel-audio: cannot write %s\n", path.c_str());
  if (path != "-") {
    out.file.close();
    std::error_code error;
    // symlink_status does not follow links, so an output reached through a symbolic link is left
    // in place too.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
      std::remove(path.c_str());
    }
  }
  return 1;
}

int wav2fs(const Arguments& a) {
  Endpoint<std::ifstream> in;
  if (!in.open(a.files[0], std::ios::in)) {
    std::fprintf(stderr, "kavrel-audio: cannot open %s\n", a.files[0].c_str());
    return 1;
  }
  WavAudio audio;
  std::string error;
  if (!read_wav(a.files[0] == "-" ? std::cin : in.file, audio, &error)) {
    std::fprintf(stderr, "kavrel-audio: %s: %s\n", a.files[0].c_str(), error.c_str());
    return 1;
  }
  // The output is opened only after the whole input has been read and accepted; opening it earlier
  // would empty an existing file even when the input is bad.
  Endpoint<std::ofstream> out;
  if (!out.open(a.files[1], std::ios::out)) {
    std::fprintf(stderr, "kavrel-audio: cannot write %s\n", a.files[1].c_str());
    return 1;
  }
  std::ostream& os = a.files[1] == "-" ? std::cout : out.file;
  samples_to_framesync(audio.samples, a.samples, a.order, a.speech, os);
  os.flush();
  return finish(out, a.files[1], os);
}

int fs2wav(const Arguments& a) {
  Endpoint<std::ifstream> in;
  if (!in.open(a.files[0], std::ios::in)) {
    std::fprintf(stderr, "kavrel-audio: cannot open %s\n", a.files[0].c_str());
    return 1;
  }
  WavAudio audio;
  // Record streams hold no sampling frequency, so the one written to the WAV header comes from the
  // command line.
  audio.sampling_frequency = a.rate;
  std::string error;
  // `samples` must equal the value the stream was written with, or the type words are looked for
  // in the wrong places.
  const bool whole = framesync_to_samples(a.files[0] == "-" ? std::cin : in.file, a.samples,
                                          a.order, audio.samples, &error);
  if (!whole) {
    // No output at all: a partial file would pass for a whole one.
    std::fprintf(stderr, "kavrel-audio: %s: %s\n", a.files[0].c_str(), error.c_str());
    return 1;
  }
  Endpoint<std::ofstream> out;
  if (!out.open(a.files[1], std::ios::out)) {
    std::fprintf(stderr, "kavrel-audio: cannot write %s\n", a.files[1].c_str());
    return 1;
  }
  std::ostream& os = a.files[1] == "-" ? std::cout : out.file;
  write_wav(os, audio);
  os.flush();
  return finish(out, a.files[1], os);
}

}  // namespace

// The options are parsed before the command name is looked at, so a bad option gives the usage
// text whichever command was named.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Arguments a;
  if (!parse(argc, argv, &a)) return usage();
  if (std::strcmp(argv[1], "wav2fs") == 0) return wav2fs(a);
  if (std::strcmp(argv[1], "fs2wav") == 0) return fs2wav(a);
  return usage();
}
