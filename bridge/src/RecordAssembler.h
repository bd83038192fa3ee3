#ifndef BREVAN_RECORD_ASSEMBLER_H
#define BREVAN_RECORD_ASSEMBLER_H

#include <cstddef>

#include "BinaryUtil.h"

// Puts whole records of one size together from the pieces a pipe or a
// socket hands out. A record is handed on only when whole, so a record that
// arrives split never shifts the records after it.
//
//   const ssize_t got = read(fd, assembler.space(), assembler.missing());
//   if (got > 0 && assembler.add(got)) use(assembler.record());
class RecordAssembler {
 public:
  explicit RecordAssembler(std::size_t record_size) : record_(record_size, 0) {}

  // Where the next bytes read go, and how many the record still lacks.
  char* space() { return record_.data() + filled_; }
  std::size_t missing() const { return record_.size() - filled_; }
  // `count` bytes were read into space(). True when that made the record
  // whole: record() holds it until the next bytes are read into space().
  bool add(std::size_t count) {
    filled_ += count;
    if (filled_ < record_.size()) {
      return false;
    }
    filled_ = 0;
    return true;
  }
  const ReceiveData& record() const { return record_; }
  // Drops the part put together so far: its stream has ended or been replaced.
  void clear() { filled_ = 0; }

 private:
  ReceiveData record_;
  std::size_t filled_ = 0;
};

#endif  // BREVAN_RECORD_ASSEMBLER_H
