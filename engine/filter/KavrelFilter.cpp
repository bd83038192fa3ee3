// KavrelFilter: formats decoder result lines with the result filter, outside the engine.
//
// usage: KavrelFilter Nbest|Text|Plimsa [filter-settings-file]
//
// Reads one decoder result per line on standard input (whitespace-separated word tokens with
// the marks <s>, </s> and |||SENT-START-END||||) and writes for each line:
//   Nbest   its n-best block ("UTTERANCE=" number, ..., "ORDER=1 WORDS=... wordids=... times=..."),
//           or the line "UTTERANCE=ERROR-UTTERANCE-" number when it has no words;
//   Text    one line of display text (an empty line for a result without words);
//   Plimsa  the line unchanged.
// Utterances are numbered from 1 in input order. Without a settings file the default marks are
// used. Number-table paths inside the settings file are opened as written, so relative ones are
// taken from the working directory (the shipped data/filter/filter.conf: the repository root).
//
// Exit status: 0 at the end of the input; 1 when the settings file is rejected (after its
// message) or the output cannot be written; 2 on a usage error.
//
// Example, from the repository root:
//   echo '<s> what time is it </s>' | KavrelFilter Text data/filter/filter.conf

#include <cstdio>
#include <iostream>
#include <string>

#include "QIROFilter.h"

namespace {

const char kUsage[] = "usage: KavrelFilter Nbest|Text|Plimsa [filter-settings-file]\n";

bool ParseMode(const std::string& name, unsigned char& mode) {
  if (name == "Nbest") {
    mode = QIROFilter::kNbest;
  } else if (name == "Text") {
    mode = QIROFilter::kText;
  } else if (name == "Plimsa") {
    mode = QIROFilter::kPlimsa;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned char mode = 0;
  if (argc < 2 || argc > 3 || !ParseMode(argv[1], mode)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  QIROFilter filter;
  if (filter.Initialize(mode, argc == 3 ? argv[2] : "") != 0) return 1;

  std::string line;
  while (std::cout && std::getline(std::cin, line)) {
    filter.ApplyFilter(line);
    // An n-best block ends in its own line feed; text and raw lines do not.
    if (mode == QIROFilter::kNbest) {
      std::cout << line;
    } else {
      std::cout << line << '\n';
    }
  }
  std::cout.flush();
  if (!std::cout) {
    std::fputs("KavrelFilter: the output could not be written.\n", stderr);
    return 1;
  }
  return 0;
}
