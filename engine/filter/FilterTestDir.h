#ifndef KAVREL_ENGINE_FILTER_FILTERTESTDIR_H_
#define KAVREL_ENGINE_FILTER_FILTERTESTDIR_H_

#include <string>

// A fresh directory for the files of one test, removed with everything in it at the end.
class FilterTestDir {
 public:
  FilterTestDir();
  ~FilterTestDir();
  FilterTestDir(const FilterTestDir&) = delete;
  FilterTestDir& operator=(const FilterTestDir&) = delete;

  // Writes `contents` to the file `name` in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& contents) const;
  std::string Path(const std::string& name) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif  // KAVREL_ENGINE_FILTER_FILTERTESTDIR_H_
