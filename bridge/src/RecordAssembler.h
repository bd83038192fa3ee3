#ifndef BREVAN_RECORD_ASSEMBLER_H
#define BREVAN_RECORD_ASSEMBLER_H

#include <cstddef>
#include <cstring>
#include <vector>

// Puts whole records of one size together from the bytes a pipe or a socket
// hands out, in pieces of any size. A record is handed on only when whole,
// so a record that arrives split never shifts the records after it. One read
// may take up to `batch` records at once:
//
//   const ssize_t got = read(fd, records.space(), records.room());
//   if (got > 0) records.add(got);
//   while (const char* record = records.next()) use(record);
class RecordAssembler {
 public:
  RecordAssembler(std::size_t record_size, std::size_t batch)
      : size_(record_size), buffer_(record_size * batch) {}

  std::size_t recordSize() const { return size_; }
  // Where the next bytes read go, and how many fit there; once next() has
  // said that no whole record is left, at least one byte fits.
  char* space() { return buffer_.data() + end_; }
  std::size_t room() const { return buffer_.size() - end_; }
  // `count` bytes were read into space().
  void add(std::size_t count) { end_ += count; }
  // The whole records not taken yet, one after the other, and how many.
  const char* whole() const { return buffer_.data() + begin_; }
  std::size_t wholeCount() const { return (end_ - begin_) / size_; }
  // Takes the next whole record: nullptr when none is whole, and then the
  // part of one that is left moves to the front. A record taken stays valid
  // until bytes are next read into space().
  const char* next() {
    if (end_ - begin_ >= size_) {
      const char* record = buffer_.data() + begin_;
      begin_ += size_;
      return record;
    }
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    return nullptr;
  }
  // Drops what was read and not taken: its stream has ended or been replaced.
  void clear() { begin_ = end_ = 0; }

 private:
  std::size_t size_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

#endif  // BREVAN_RECORD_ASSEMBLER_H
