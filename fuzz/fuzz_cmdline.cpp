// The bridge's command line: the input is the argument words after the program name, separated
// by NUL bytes, read by the same function as Brevan's main.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "BridgeCommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Each word is its own allocation, so a read past a word's end is caught.
  std::vector<std::vector<char>> words;
  words.push_back({'B', 'r', 'e', 'v', 'a', 'n', '\0'});
  std::vector<char> word;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\0') {
      word.push_back('\0');
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<char*> argv;
  for (std::vector<char>& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  BridgeSettings settings;
  std::ostringstream err;
  if (readCommandLine(static_cast<int>(words.size()), argv.data(), settings, err) == kRunBridge) {
    // An accepted line gives a usable configuration and says nothing.
    if (!err.str().empty()) __builtin_trap();
  } else if (err.str().empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
