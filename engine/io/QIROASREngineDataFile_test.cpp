/*
 * Exercises a data channel through its public calls against real descriptors: temporary files, a
 * named pipe, redirected standard input and loopback TCP sockets. Helpers build records, feed them
 * in small pieces and play the remote peer, while the fixture removes the temporary files
 * afterwards. Blocking counterparts run on a second thread, because opening a pipe or accepting a
 * connection waits for the other side. Tests that need exact messages capture standard error
 * around the call and compare the text whole. Records are built in host order and compared
 * unchanged on kLittle channels, so those comparisons expect a little-endian host.
 */
#include "QIROASREngineDataFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ByteOrder.h"
#include "RecordLayout.h"
#include "RecordType.h"

namespace {

using namespace record;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr int kSamples = 160;
// The 4 bytes are the record's leading code, so a record is 4 + 320 = 324 bytes; the literal 324
// in expected messages depends on this value.
constexpr int kRecord = 4 + 2 * kSamples;  // FrameSync record of 160 16-bit samples

// The process id keeps test processes that run at the same time from sharing a file.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "datafile_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty string, so a comparison with expected bytes fails
// instead of the helper.
std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A FrameSync record of the given code whose samples count up from first.
std::string MakeRecord(int32_t code, int16_t first) {
  std::string record(kRecord, '\0');
  std::memcpy(&record[0], &code, 4);
  for (int i = 0; i < kSamples; ++i) {
    // The sum is computed as int and narrowed, so a start value near the top of the range would
    // wrap to negative samples.
    const int16_t sample = static_cast<int16_t>(first + i);
    std::memcpy(&record[4 + 2 * i], &sample, 2);
  }
  return record;
}

// Writes all of bytes to fd in pieces of at most piece bytes, pausing between them.
void WriteInPieces(int fd, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t length = std::min(piece, bytes.size() - at);
    ASSERT_EQ(write(fd, bytes.data() + at, length), static_cast<ssize_t>(length));
    // The pause makes it likely that the reader sees separate short transfers instead of one
    // merged block, which is what the piecewise tests are after.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Stops early at end of stream or on an error and returns only what came, so callers see a loss as
// a shorter string. It does not wait for the sender to close once length bytes are in.
std::string ReadFully(int fd, size_t length) {
  std::string bytes(length, '\0');
  size_t done = 0;
  while (done < length) {
    const ssize_t got = read(fd, &bytes[done], length - done);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// Asking for the descriptor flags fails on a closed descriptor and changes nothing on an open one.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A loopback port that nobody listens on at the moment.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is still 0 here, which asks the system to choose a free port; getsockname then
  // tells which one it chose.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A listening loopback socket on a free port.
int Listen(int* port) {
  // The backlog lets a client's connect complete before accept is called. Tests rely on that: they
  // open the client channel and accept its connection one after the other on the same thread.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

// Connects to a loopback port, retrying for up to 30 s while the server gets ready.
int ConnectWithRetry(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The loop has no step expression; the pause at its end paces the attempts.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline;) {
    // Each attempt takes a new socket, since the state of one whose connect failed is not portably
    // usable for another try.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Remembers the paths a test asks for and deletes them in TearDown, which also runs when an ASSERT
// has ended the test body early.
class DataFileTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  // The path is registered before any file exists, so a test that fails halfway is still cleaned
  // up; removing a path that was never created has no effect. The result is a copy, because a
  // later call may move the vector's elements.
  std::string Path(const std::string& name) {
    paths_.push_back(TempPath(name));
    return paths_.back();
  }

 private:
  std::vector<std::string> paths_;
};

TEST_F(DataFileTest, RecordSizeAndBufferFollowTheFormat) {
  // The record column is size times count, plus 4 for kFrameSync: 2 * 160 + 4 = 324 and 4 * 25 + 4
  // = 104. kNoHeader and kWavFile add nothing, and the two text formats give 0 and therefore no
  // buffer.
  const struct {
    unsigned char format;
    int size, count, record;
  } cases[] = {{kFrameSync, 2, 160, 324}, {kFrameSync, 4, 25, 104}, {kNoHeader, 8, 10, 80},
               {kWavFile, 2, 160, 320},   {kNbest, 4, 25, 0},       {kText, 2, 160, 0}};
  for (const auto& c : cases) {
    QIROASREngineDataFile channel;
    // Opening standard output needs no file, and the channel's destructor leaves it open for the
    // next case.
    ASSERT_TRUE(channel.OpenFile(true, "stdout", c.format, c.size, c.count, kLittle));
    EXPECT_EQ(channel.RecordSize(), c.record);
    EXPECT_EQ(channel.Buffer() == nullptr, c.record == 0);
    if (c.record > 0) {
      // The spare bytes beyond the record are part of the buffer and start zeroed.
      EXPECT_EQ(std::string(channel.Buffer(), c.record + 10), std::string(c.record + 10, '\0'));
    }
  }
}

TEST_F(DataFileTest, OutputFileIsCreatedWith0644OrTruncated) {
  const std::string path = Path("out.raw");
  // With the mask cleared, the file shows exactly the mode passed to open; a mask such as 077
  // would turn 0644 into 0600. The mask belongs to the whole process, so it is put back right
  // after the file is created.
  const mode_t oldMask = umask(0);
  {
    QIROASREngineDataFile channel;
    ASSERT_TRUE(channel.OpenFile(true, path.c_str(), kFrameSync, 2, kSamples, kLittle));
  }
  umask(oldMask);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // The old content is longer than one record: without truncation, 676 of the 1000 bytes would
  // remain behind the 324 written.
  WriteWhole(path, std::string(1000, 'x'));
  QIROASREngineDataFile channel;
  ASSERT_TRUE(channel.OpenFile(true, path.c_str(), kFrameSync, 2, kSamples, kLittle));
  std::string record = MakeRecord(kRecordData, 7);
  std::memcpy(channel.Buffer(), record.data(), kRecord);
  EXPECT_EQ(channel.WriteRecord(), kRecord);
  channel.CloseFile();
  EXPECT_EQ(ReadWhole(path), record);
}

TEST_F(DataFileTest, FileRecordsReadWholeUntilATruncatedLastRecord) {
  const std::string path = Path("in.raw");
  const std::string first = MakeRecord(kRecordTof, 0), second = MakeRecord(kRecordData, 100);
  // The file holds 324 + 324 + 100 = 748 bytes, which fits in one read-ahead, so the records are
  // cut out of memory and not fetched one by one.
  WriteWhole(path, first + second + second.substr(0, 100));
  QIROASREngineDataFile channel;
  ASSERT_TRUE(channel.OpenFile(false, path.c_str(), kFrameSync, 2, kSamples, kLittle));
  ASSERT_EQ(channel.ReadRecord(), kRecord);
  EXPECT_EQ(std::string(channel.Buffer(), kRecord), first);
  ASSERT_EQ(channel.ReadRecord(), kRecord);
  EXPECT_EQ(std::string(channel.Buffer(), kRecord), second);
  // The lost piece is said once.
  CaptureStderr();
  // The first call copies the 100 leftover bytes, then meets the end of the file and reports them.
  // The second starts with nothing read ahead and no bytes copied, so it returns -1 silently.
  EXPECT_EQ(channel.ReadRecord(), -1);
  EXPECT_EQ(channel.ReadRecord(), -1);
  EXPECT_EQ(GetCapturedStderr(), "The input ended inside a record: its 100 bytes of 324 were dropped.\n");
}

// "Big" channels hold most significant byte first on the wire and host order in the buffer.
TEST_F(DataFileTest, BigEndianChannelsSwapOnBothSides) {
  const std::string path = Path("big.raw");
  // The two bytes of 0x0102 differ, so a swap is visible: a little-endian host stores 02 01, and
  // the channel must write 01 02, followed by 01 03 for the next sample.
  const std::string host = MakeRecord(kRecordData, 0x0102);
  {
    QIROASREngineDataFile out;
    ASSERT_TRUE(out.OpenFile(true, path.c_str(), kFrameSync, 2, kSamples, kBig));
    std::string record = host;
    ASSERT_EQ(out.WriteData(kRecord, &record[0]), kRecord);
    // The caller's record is left converted.
    EXPECT_EQ(record.substr(0, 6), std::string("\0\0\0\0\x01\x02", 6));
  }
  const std::string wire = ReadWhole(path);
  ASSERT_EQ(wire.size(), static_cast<size_t>(kRecord));
  // The comparison starts at offset 4 to skip the record code and look at the first two samples.
  EXPECT_EQ(wire.substr(4, 4), std::string("\x01\x02\x01\x03", 4));

  // Reading with the same byte order swaps a second time, which must restore the host-order record
  // exactly.
  QIROASREngineDataFile in;
  ASSERT_TRUE(in.OpenFile(false, path.c_str(), kFrameSync, 2, kSamples, kBig));
  ASSERT_EQ(in.ReadRecord(), kRecord);
  EXPECT_EQ(std::string(in.Buffer(), kRecord), host);
}

TEST_F(DataFileTest, WaveHeaderIsSkippedOnlyForNamedFiles) {
  const std::string path = Path("in.wav");
  // The header is filler without any valid fields, which works because the channel skips 44 bytes
  // without parsing them.
  std::string header(44, 'H'), samples;
  // The 320 sample bytes count up and start again at 0 after 255, so a record read from the wrong
  // offset would not match.
  for (int i = 0; i < 2 * kSamples; ++i) samples.push_back(static_cast<char>(i));
  WriteWhole(path, header + samples);
  {
    QIROASREngineDataFile channel;
    ASSERT_TRUE(channel.OpenFile(false, path.c_str(), kWavFile, 2, kSamples, kLittle));
    ASSERT_EQ(channel.ReadRecord(), 2 * kSamples);
    EXPECT_EQ(std::string(channel.Buffer(), 2 * kSamples), samples);
    EXPECT_EQ(channel.ReadRecord(), -1);
  }
  {
    // On standard input the header bytes are samples.
    const int saved = dup(STDIN_FILENO);
    const int file = open(path.c_str(), O_RDONLY);
    // Descriptor 0 now refers to the file. The original is kept in saved and must be restored, or
    // later tests would inherit this input.
    dup2(file, STDIN_FILENO);
    close(file);
    QIROASREngineDataFile channel;
    ASSERT_TRUE(channel.OpenFile(false, "stdin", kWavFile, 2, kSamples, kLittle));
    ASSERT_EQ(channel.ReadRecord(), 2 * kSamples);
    // One 320-byte record here is the 44 header bytes followed by the first 276 sample bytes.
    EXPECT_EQ(std::string(channel.Buffer(), 2 * kSamples), (header + samples).substr(0, 320));
    dup2(saved, STDIN_FILENO);
    close(saved);
  }
  {
    // With only 20 of the 44 header bytes present, opening still succeeds because the result of
    // the header read is ignored; the missing data shows at the first record.
    WriteWhole(path, header.substr(0, 20));
    QIROASREngineDataFile channel;
    ASSERT_TRUE(channel.OpenFile(false, path.c_str(), kWavFile, 2, kSamples, kLittle));
    EXPECT_EQ(channel.ReadRecord(), -1);
  }
}

TEST_F(DataFileTest, RecordArrivingInPiecesOnAPipeIsReadWhole) {
  const std::string path = Path("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string record = MakeRecord(kRecordStart, -5);
  // Opening a pipe blocks until the other end is opened too, so the writer needs its own thread.
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    // The 334 bytes go out as 110, 110, 110 and 4. The record ends at byte 324, inside the third
    // piece, so the start of the next one must be held over; the 10 extra bytes never become a
    // record.
    WriteInPieces(fd, record + record.substr(0, 10), 110);
    close(fd);
  });
  QIROASREngineDataFile channel;
  const bool opened = channel.OpenFile(false, path.c_str(), kFrameSync, 2, kSamples, kLittle);
  EXPECT_TRUE(opened);
  // A failed open must not leave the test early: destroying a thread that was not joined
  // terminates the program.
  if (opened) {
    EXPECT_EQ(channel.ReadRecord(), kRecord);
    EXPECT_EQ(std::string(channel.Buffer(), kRecord), record);
    EXPECT_EQ(channel.ReadRecord(), -1);
  } else {
    close(open(path.c_str(), O_RDONLY));  // lets the writer's open end
  }
  writer.join();
}

TEST_F(DataFileTest, StandardStreamsAreNeverClosed) {
  for (const bool output : {false, true}) {
    const int fd = output ? STDOUT_FILENO : STDIN_FILENO;
    {
      QIROASREngineDataFile channel;
      ASSERT_TRUE(channel.OpenFile(output, output ? "stdout" : "stdin", kNoHeader, 2, 1, kBig));
      // The descriptor is checked after the explicit close and again after the destructor, since
      // both go through CloseFile.
      channel.CloseFile();
      EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_TRUE(IsOpen(fd));
  }
}

TEST_F(DataFileTest, CloseFileClosesNamedFiles) {
  const std::string path = Path("closed.raw");
  QIROASREngineDataFile channel;
  ASSERT_TRUE(channel.OpenFile(true, path.c_str(), kNoHeader, 2, 1, kBig));
  channel.CloseFile();
  char sample[2] = {1, 2};
  // Closing reset the descriptor to -1, so the write fails at once instead of reaching an
  // unrelated file that reused the number.
  EXPECT_EQ(channel.WriteData(2, sample), -1);
  // A repeated close returns early because of that -1; the destructor makes one more such call.
  channel.CloseFile();
}

struct OpenFailure {
  bool output;
  const char* path;
  // Varies only for the buffer case, where a count of -1 must make the record size negative after
  // the channel itself has opened.
  int count;
  const char* message;
};

TEST_F(DataFileTest, OpenFailuresSayWhy) {
  // TempPath is used directly because nothing gets created here that would need removal.
  const std::string missingDir = TempPath("no_such_dir/file.raw");
  const std::string refused = "socket(127.0.0.1:" + std::to_string(FreePort()) + ")";
  const std::string refusedByName = "socket(localhost:" + std::to_string(FreePort()) + ")";
  const OpenFailure cases[] = {
      {true, "stdin", 160, "There is an output file specification error.\n"},
      {false, "stdout", 160, "There is an input file specification error.\n"},
      {false, "stderr", 160, "Stderr could not be assigned to the input/output file(s) \n"},
      {true, "stderr", 160, "Stderr could not be assigned to the input/output file(s) \n"},
      {false, missingDir.c_str(), 160, "The input file could not be opened.\n"},
      {true, missingDir.c_str(), 160, "The output file could not be opened.\n"},
      {false, "socket(5000", 160, "There is a socket specification error.\n"},
      {false, "socket(127.0.0.1:5000", 160, "There is a socket specification error.\n"},
      {false, "socket(70000)", 160, "There is a socket specification error.\n"},
      // Without a port number the server would listen on any free port, which no peer knows.
      {false, "socket(abc)", 160, "There is a socket specification error.\n"},
      {false, "socket()", 160, "There is a socket specification error.\n"},
      {false, "socket(0)", 160, "There is a socket specification error.\n"},
      {true, "socket(127.0.0.1:abc)", 160, "There is a socket specification error.\n"},
      {false, "/", 160, "The input file could not be opened.\n/ is a directory.\n"},
      {true, "socket(127.0.0.1:-1)", 160, "There is a socket specification error.\n"},
      {false, "socket(:5000)", 160, "The host name is incorrect.\n"},
      {false, refused.c_str(), 160, "Could not connect to the socket.\n"},
      {true, refusedByName.c_str(), 160, "Could not connect to the socket.\n"},
      {true, "stdout", -1, "The input/output buffer could not be created.\n"},
  };
  for (const OpenFailure& c : cases) {
    // A single accept attempt limits the wait to about 100 ms should a malformed server address
    // get as far as listening.
    QIROASREngineDataFile channel(1);
    CaptureStderr();
    EXPECT_FALSE(channel.OpenFile(c.output, c.path, kFrameSync, 2, c.count, kLittle)) << c.path;
    EXPECT_EQ(GetCapturedStderr(), c.message) << c.path;
  }
}

// An interrupt that clears the running flag ends a read in the middle of a record whose rest
// never comes; without the flag the read waited for the peer for ever.
TEST_F(DataFileTest, ClearedRunningFlagEndsAReadInsideARecord) {
  const int port = FreePort();
  const std::string path = "socket(" + std::to_string(port) + ")";
  // Carries the connected descriptor out of the peer thread, so the test can send half a record
  // and then stay silent with the connection open.
  std::promise<int> connected;
  std::thread peer([&] { connected.set_value(ConnectWithRetry(port)); });
  QIROASREngineDataFile channel(50);
  CaptureStderr();
  const bool opened = channel.OpenFile(false, path.c_str(), kFrameSync, 2, kSamples, kLittle);
  GetCapturedStderr();
  // Joining comes before the assertions, which may return from the test while a thread object must
  // not still be joinable.
  peer.join();
  const int fd = connected.get_future().get();
  ASSERT_TRUE(opened);
  ASSERT_GE(fd, 0);
  volatile std::sig_atomic_t running = 1;
  channel.SetRunningFlag(&running);
  // Half a record is 162 bytes, enough to leave the read inside a record with the rest
  // outstanding.
  const std::string half = MakeRecord(kRecordData, 5).substr(0, kRecord / 2);
  ASSERT_EQ(write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  auto read = std::async(std::launch::async, [&] { return channel.ReadRecord(); });
  // Whether the read has taken the half yet or not, clearing the flag must end it.
  running = 0;
  // The limit is generous: on a socket the read looks at the flag again after waits of about 10
  // ms, so only a read that ignores the flag takes 20 s.
  const bool ended = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  close(fd);  // lets a read that missed the flag end, so that no thread outlives the test
  EXPECT_TRUE(ended);
  EXPECT_EQ(read.get(), -1);
}

TEST_F(DataFileTest, ServerSocketGivesUpAfterItsAcceptWindow) {
  // Three looks of 100 ms each make the channel give up after roughly 0.3 s instead of the default
  // 30 s.
  QIROASREngineDataFile channel(3);
  const std::string path = "socket(" + std::to_string(FreePort()) + ")";
  CaptureStderr();
  EXPECT_FALSE(channel.OpenFile(false, path.c_str(), kFrameSync, 2, kSamples, kLittle));
  EXPECT_EQ(GetCapturedStderr(),
            "Waiting for connection.\n"
            "Could not establish a connection within the specified length of time.\n");
}

TEST_F(DataFileTest, ServerSocketOnAPortInUseCannotBeCreated) {
  int port = 0;
  // The listener keeps the port busy, so the channel's bind fails. The expected text therefore
  // lacks the waiting message, which is printed only after listen succeeds.
  const int listener = Listen(&port);
  QIROASREngineDataFile channel(1);
  const std::string path = "socket(" + std::to_string(port) + ")";
  CaptureStderr();
  EXPECT_FALSE(channel.OpenFile(false, path.c_str(), kFrameSync, 2, kSamples, kLittle));
  EXPECT_EQ(GetCapturedStderr(), "The socket could not be created.\n");
  close(listener);
}

// The server channel reads records that the peer sends in pieces, until the peer closes.
TEST_F(DataFileTest, ServerSocketInputReadsWholeRecords) {
  const int port = FreePort();
  const std::string path = "socket(" + std::to_string(port) + ")";
  const std::string records = MakeRecord(kRecordTof, 0) + MakeRecord(kRecordData, 9);
  std::thread peer([&] {
    const int fd = ConnectWithRetry(port);
    ASSERT_GE(fd, 0);
    // The 698 bytes go out in pieces of 100, so the first record ends inside the fourth piece and
    // the bytes after it belong to the second. The last 50 bytes are an incomplete record that
    // ends the input.
    WriteInPieces(fd, records + records.substr(0, 50), 100);
    close(fd);
  });
  QIROASREngineDataFile channel(50);
  CaptureStderr();
  const bool opened = channel.OpenFile(false, path.c_str(), kFrameSync, 2, kSamples, kLittle);
  // A non-fatal check, as is the one on opened at the end, so that the peer thread is joined on
  // either outcome.
  EXPECT_EQ(GetCapturedStderr(), "Waiting for connection.\nConnection established.\n");
  if (opened) {
    EXPECT_EQ(channel.ReadRecord(), kRecord);
    EXPECT_EQ(std::string(channel.Buffer(), kRecord), records.substr(0, kRecord));
    EXPECT_EQ(channel.ReadRecord(), kRecord);
    EXPECT_EQ(std::string(channel.Buffer(), kRecord), records.substr(kRecord));
    EXPECT_EQ(channel.ReadRecord(), -1);
  }
  peer.join();
  EXPECT_TRUE(opened);
}

TEST_F(DataFileTest, ServerSocketOutputWritesToItsConnection) {
  const int port = FreePort();
  const std::string path = "socket(" + std::to_string(port) + ")";
  const std::string record = MakeRecord(kRecordEnd, 3);
  // The future from std::async waits for its thread when destroyed, so the assertion below may
  // return without a join.
  auto received = std::async(std::launch::async, [&] {
    const int fd = ConnectWithRetry(port);
    // Reading stops after exactly one record; waiting for the end of the stream would hang, since
    // the channel stays open until the test is over.
    const std::string bytes = fd < 0 ? "" : ReadFully(fd, kRecord);
    if (fd >= 0) close(fd);
    return bytes;
  });
  QIROASREngineDataFile channel(50);
  CaptureStderr();
  const bool opened = channel.OpenFile(true, path.c_str(), kFrameSync, 2, kSamples, kLittle);
  GetCapturedStderr();
  ASSERT_TRUE(opened);
  std::memcpy(channel.Buffer(), record.data(), kRecord);
  EXPECT_EQ(channel.WriteRecord(), kRecord);
  EXPECT_EQ(received.get(), record);
}

// A record far larger than the socket buffers reaches a slow reader whole.
TEST_F(DataFileTest, ClientSocketOutputSurvivesASlowReader) {
  int port = 0;
  const int listener = Listen(&port);
  const int count = 1 << 20;  // 2 MiB of samples
  const std::string path = "socket(localhost:" + std::to_string(port) + ")";
  QIROASREngineDataFile channel;
  ASSERT_TRUE(channel.OpenFile(true, path.c_str(), kNoHeader, 2, count, kBig));
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The index is cut to 16 bits, so the samples repeat every 65536 elements.
  for (int i = 0; i < count; ++i) {
    const int16_t sample = static_cast<int16_t>(i);
    std::memcpy(channel.Buffer() + 2 * i, &sample, 2);
  }
  auto received = std::async(std::launch::async, [&] {
    // The late start lets the sender fill the socket buffers before anything is taken out of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ReadFully(peer, 2 * static_cast<size_t>(count));
  });
  // Has to run while the other thread reads: 2,097,152 bytes are not expected to fit in the
  // buffers, so the write can finish only as they are drained.
  EXPECT_EQ(channel.WriteRecord(), 2 * count);
  const std::string bytes = received.get();
  // Fatal on purpose, because the loop below indexes up to the last byte.
  ASSERT_EQ(bytes.size(), 2u * count);
  // The indexes cover both bytes: 1 is sent as 00 01, 255 as 00 FF, and count - 1 = 1048575 keeps
  // its low 16 bits, FF FF.
  for (int i : {0, 1, 255, count - 1}) {  // most significant byte first
    EXPECT_EQ(static_cast<unsigned char>(bytes[2 * i]), (i >> 8) & 0xFF) << i;
    EXPECT_EQ(static_cast<unsigned char>(bytes[2 * i + 1]), i & 0xFF) << i;
  }
  close(peer);
  close(listener);
}

TEST_F(DataFileTest, ClientSocketInputEndsWhenThePeerCloses) {
  int port = 0;
  const int listener = Listen(&port);
  const std::string path = "socket(127.0.0.1:" + std::to_string(port) + ")";
  QIROASREngineDataFile channel;
  ASSERT_TRUE(channel.OpenFile(false, path.c_str(), kFrameSync, 4, 25, kLittle));
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // Nothing ready yet: one transfer waits 10 ms and moves nothing.
  char byte;
  EXPECT_EQ(channel.ReadDataCore(1, &byte), 0);
  // Its 104 bytes are 4 + 4 * 25, one whole record for this channel.
  const std::string record(104, '\x11');
  WriteInPieces(peer, record, 30);
  // The peer closes before the first record is read; bytes already sent are still delivered, and
  // the end of input appears only after them.
  close(peer);
  EXPECT_EQ(channel.ReadRecord(), 104);
  EXPECT_EQ(std::string(channel.Buffer(), 104), record);
  // The input ends exactly between records, so this is a plain end without lost bytes.
  EXPECT_EQ(channel.ReadRecord(), -1);
  close(listener);
}

}  // namespace
