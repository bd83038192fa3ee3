// Stand-in engine for the connector tests. Its one argument picks the
// behaviour:
//   echo       copy every 324-byte record from stdin to stdout until EOF
//   echo-once  copy one record, then end
//   exit       end at once
//   fds        write the number of open descriptors as a 4-byte int, then
//              wait for the end of stdin
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "RecordLayout.h"

namespace {

const int kRecordSize = record::FrameSyncRecordSize(sizeof(int16_t), 160);

bool readRecord(char* record) {
  int have = 0;
  while (have < kRecordSize) {
    const ssize_t n = read(STDIN_FILENO, record + have, kRecordSize - have);
    if (n <= 0) return false;
    have += static_cast<int>(n);
  }
  return true;
}

int openDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  const char* mode = argv[1];
  char record[kRecordSize];
  if (strcmp(mode, "echo") == 0 || strcmp(mode, "echo-once") == 0) {
    const bool once = strcmp(mode, "echo-once") == 0;
    while (readRecord(record)) {
      if (write(STDOUT_FILENO, record, kRecordSize) != kRecordSize) return 1;
      if (once) return 0;
    }
    return 0;
  }
  if (strcmp(mode, "fds") == 0) {
    const int count = openDescriptorCount();
    if (write(STDOUT_FILENO, &count, sizeof(count)) != sizeof(count)) return 1;
    while (read(STDIN_FILENO, record, sizeof(record)) > 0) {
    }
    return 0;
  }
  return 0;
}
