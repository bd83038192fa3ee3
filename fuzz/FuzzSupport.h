// Helpers shared by the fuzz targets: parsers that read a named file get the input through a
// private temporary file, and inputs that carry several parts are cut at a separator line.
#ifndef KAVREL_FUZZ_FUZZSUPPORT_H_
#define KAVREL_FUZZ_FUZZSUPPORT_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// A directory of this process under TMPDIR (or /tmp), removed with its files at exit.
inline const std::string& PrivateDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/kavrel-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string removeAtExit;
    removeAtExit = pattern;
    std::atexit([] { std::system(("rm -rf '" + removeAtExit + "'").c_str()); });
    return pattern;
  }();
  return dir;
}

// Writes bytes to the file `name` of the private directory and returns its path.
inline std::string WriteFile(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string path = PrivateDir() + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

inline std::string WriteFile(const std::string& name, const std::string& text) {
  return WriteFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The parts of an input between lines that hold only `separator`; always `count` parts (missing
// ones empty, the last one takes the rest).
inline std::vector<std::string> SplitParts(const uint8_t* data, std::size_t size,
                                           const std::string& separator, std::size_t count) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string cut = "\n" + separator + "\n";
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (parts.size() + 1 < count) {
    const std::size_t end = text.find(cut, begin);
    if (end == std::string::npos) break;
    parts.push_back(text.substr(begin, end - begin + 1));  // keeps the part's last line feed
    begin = end + cut.size();
  }
  parts.push_back(begin <= text.size() ? text.substr(begin) : std::string());
  parts.resize(count);
  return parts;
}

}  // namespace fuzz

#endif  // KAVREL_FUZZ_FUZZSUPPORT_H_
