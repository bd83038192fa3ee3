/*
 * Creates a uniquely named directory under the system's temporary directory and deletes its whole
 * tree on destruction, so that tests running side by side do not share files.
 */
#include "FilterTestDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

FilterTestDir::FilterTestDir() {
  const std::string pattern =
      (std::filesystem::temp_directory_path() / "kavrel-filter-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated copy
  // of the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

FilterTestDir::~FilterTestDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string FilterTestDir::Write(const std::string& name, const std::string& contents) const {
  const std::string path = Path(name);
  std::ofstream out(path, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string FilterTestDir::Path(const std::string& name) const { return path_ + "/" + name; }
