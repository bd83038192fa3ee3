/*
 * Feeds byte strings to the processor and compares the records drained from it with expected ones
 * built by separate helpers. feed appends and parses in one step, drain empties the queue and
 * decodes each record, and control, data and dataRecords build what should come out, zero padding
 * included. The tests cover single packets, one session cut at different points, broken headers, a
 * reset and the limits of both buffers. trickyPayload fills payloads with keyword text, so a
 * parser that looked for packets inside a payload would give wrong records.
 */
#include "SoundClientProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Reaches the buffers, so tests can tell how much memory input holds on to.
class InspectableProcessor : public SoundClientProcessor {
 public:
  std::size_t pendingBytes() const { return recv_data_.size(); }
  std::size_t queuedRecords() const { return send_que_.size(); }
};

struct Record {
  int type;
  std::string payload;  // the 320 payload bytes
  bool operator==(const Record& other) const {
    return type == other.type && payload == other.payload;
  }
};

// GoogleTest finds this by its name and argument types when a comparison fails; it prints the
// payload's size rather than 320 raw bytes.
void PrintTo(const Record& record, std::ostream* os) {
  *os << "{type " << record.type << ", " << record.payload.size() << " payload bytes}";
}

Record control(int type) { return {type, std::string(320, '\0')}; }

Record data(const std::string& piece) {
  std::string payload = piece;
  payload.resize(320, '\0');
  return {0, payload};
}

// The records a payload is cut into.
std::vector<Record> dataRecords(const std::string& payload) {
  std::vector<Record> records;
  for (std::size_t at = 0; at < payload.size(); at += 320) {
    records.push_back(data(payload.substr(at, 320)));
  }
  return records;
}

std::vector<Record> drain(SoundClientProcessor& processor) {
  std::vector<Record> records;
  ReceiveData record;
  while (processor.getSendData(record)) {
    EXPECT_EQ(record.size(), 324u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
    const int type = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    records.push_back({type, std::string(record.begin() + 4, record.end())});
  }
  return records;
}

void feed(SoundClientProcessor& processor, const std::string& bytes) {
  processor.addReceiveData(ReceiveData(bytes.begin(), bytes.end()));
  processor.process();
}

std::vector<Record> concat(std::vector<std::vector<Record>> parts) {
  std::vector<Record> all;
  for (auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Payload bytes that look like packets, line feeds and zero bytes included.
std::string trickyPayload(std::size_t size) {
  // The zero byte is added as its own string because a plain literal would end at it. The pattern
  // is 31 bytes long, so a payload of 700 ends in "DATA 5", a header start right up against
  // whatever packet follows.
  const std::string pattern =
      "END\n\nBEGIN\n\nDATA 5\n\nEPD_OFF\n\n" + std::string(1, '\0') + "\xff";
  std::string payload;
  while (payload.size() < size) {
    payload += pattern;
  }
  payload.resize(size);
  return payload;
}

struct PacketCase {
  const char* name;
  std::string bytes;
  std::vector<Record> records;
  // The state after the bytes, from a processor that starts with detection on; the "epd on" case
  // therefore switches it off first.
  bool epd_state;
};

TEST(SoundClientProcessorTest, TurnsEachPacketIntoItsRecords) {
  const std::string p640 = trickyPayload(640);
  const std::string p700 = trickyPayload(700);
  const std::vector<PacketCase> cases = {
      {"begin", "BEGIN\n\n", {control(9), control(1)}, true},
      {"end", "END\n\n", {control(2), control(10)}, true},
      {"cancel", "CANCEL\n\n", {control(2), control(10)}, true},
      {"data 640", "DATA 640\n\n" + p640, dataRecords(p640), true},
      {"data 700", "DATA 700\n\n" + p700, dataRecords(p700), true},
      {"data 1", "DATA 1\n\nx", {data("x")}, true},
      {"data 0", "DATA 0\n\n", {}, true},
      {"epd off", "EPD_OFF\n\n", {}, false},
      {"epd on", "EPD_OFF\n\nEPD_ON\n\n", {}, true},
      {"noise before end", "\x01garbage\n\nEND\n\n", {control(2), control(10)}, true},
      {"no keyword", "hello\n\n", {}, true},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    SoundClientProcessor processor;
    feed(processor, c.bytes);
    EXPECT_EQ(drain(processor), c.records);
    EXPECT_EQ(processor.getEpdState(), c.epd_state);
  }
  EXPECT_EQ(dataRecords(p700).back(), data(p700.substr(640)));  // 60 bytes, then zeros
}

// One session with packets sent back to back, nothing between them.
class SoundSessionTest : public ::testing::Test {
 protected:
  // Must stay declared before stream_ and expected_, which read it while the members are
  // initialized in declaration order.
  const std::string payload_ = trickyPayload(700);
  const std::string stream_ = "BEGIN\n\nDATA 700\n\n" + payload_ +
                              "EPD_OFF\n\nCANCEL\n\nEPD_ON\n\nBEGIN\n\nDATA 3\n\nabcEND\n\n"
                              "EPD_OFF\n\n";
  // The EPD packets add nothing here. Their effect is the final state, off, which differs from the
  // starting one, so a lost last packet would be noticed.
  const std::vector<Record> expected_ = concat(
      {{control(9), control(1)},
       dataRecords(payload_),
       {control(2), control(10), control(9), control(1), data("abc"), control(2), control(10)}});
};

TEST_F(SoundSessionTest, WholeStreamGivesEveryRecord) {
  SoundClientProcessor processor;
  feed(processor, stream_);
  EXPECT_EQ(drain(processor), expected_);
  EXPECT_FALSE(processor.getEpdState());
}

TEST_F(SoundSessionTest, StreamSplitAtAnyByteGivesTheSameRecords) {
  // Both ends are included, so one half can be empty. Cuts fall inside keywords, lengths, line
  // feeds and payloads.
  for (std::size_t split = 0; split <= stream_.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    InspectableProcessor processor;
    feed(processor, stream_.substr(0, split));
    feed(processor, stream_.substr(split));
    ASSERT_EQ(drain(processor), expected_);
    EXPECT_FALSE(processor.getEpdState());
    // At most the line feeds of a command taken before they arrived.
    EXPECT_LE(processor.pendingBytes(), 2u);
  }
}

TEST_F(SoundSessionTest, StreamArrivingByteByByteGivesTheSameRecords) {
  SoundClientProcessor processor;
  // Each command is taken at its last letter and its line feeds then pass as noise, while a data
  // header is parsed again for every byte until the payload is complete.
  for (char byte : stream_) {
    feed(processor, std::string(1, byte));
  }
  EXPECT_EQ(drain(processor), expected_);
  EXPECT_FALSE(processor.getEpdState());
}

TEST(SoundClientProcessorTest, IncompletePayloadWaitsAndLosesNothing) {
  const std::string payload = trickyPayload(640);
  SoundClientProcessor processor;
  // 19 patterns are 589 bytes, so the cut at 600 falls between the two line feeds of a BEGIN
  // inside the payload. The first full 320 bytes must not be released early either.
  feed(processor, "DATA 640\n\n" + payload.substr(0, 600));
  EXPECT_TRUE(drain(processor).empty());
  feed(processor, payload.substr(600) + "BEGIN\n\n");
  EXPECT_EQ(drain(processor), concat({dataRecords(payload), {control(9), control(1)}}));
}

TEST(SoundClientProcessorTest, InitializeDropsBuffersAndTurnsDetectionOn) {
  InspectableProcessor processor;
  // Leaves all three kinds of state set: detection off, two records queued and a 12-byte
  // unfinished packet.
  feed(processor, "EPD_OFF\n\nBEGIN\n\nDATA 10\n\nabc");
  EXPECT_FALSE(processor.getEpdState());
  EXPECT_GT(processor.pendingBytes(), 0u);
  EXPECT_TRUE(processor.initialize());
  EXPECT_TRUE(processor.getEpdState());
  EXPECT_EQ(processor.pendingBytes(), 0u);
  EXPECT_TRUE(drain(processor).empty());
  // Had "abc" been kept, these seven letters would complete the payload of ten and a data record
  // would come first.
  feed(processor, "defghijEND\n\n");  // the cut packet is gone
  EXPECT_EQ(drain(processor), (std::vector<Record>{control(2), control(10)}));
}

TEST(SoundClientProcessorTest, BrokenDataHeaderIsSkippedAndLaterPacketsAreTaken) {
  // The last header is given up after 28 of its 40 blanks, where the scan reaches 32 bytes with
  // more still buffered.
  const std::vector<std::string> headers = {
      "DATA xyz\n\n",
      "DATA -5\n\n",
      "DATAX 5\n\n",
      "DATA 4294967295\n\n",   // 4 GB that will never arrive
      "DATA 4294967296\n\n",   // beyond 32 bits
      "DATA 99999999999\n\n",  // beyond ten digits
      "DATA 1048577\n\n",      // one byte over the payload limit
      "DATA" + std::string(40, ' ') + "5\n\n",
  };
  for (const std::string& header : headers) {
    SCOPED_TRACE(header);
    InspectableProcessor processor;
    // The packets behind the header must survive its skipping; the last one ends the buffer, so no
    // bytes remain.
    feed(processor, header + "BEGIN\n\nEPD_OFF\n\n");
    EXPECT_EQ(drain(processor), (std::vector<Record>{control(9), control(1)}));
    EXPECT_FALSE(processor.getEpdState());
    EXPECT_EQ(processor.pendingBytes(), 0u);
  }
}

TEST(SoundClientProcessorTest, LargestPayloadIsTakenWithBoundedMemory) {
  InspectableProcessor processor;
  const uint32_t size = SoundClientProcessor::MAX_PAYLOAD_SIZE;
  feed(processor, "DATA " + std::to_string(size) + "\n\n");
  // E is how END and the EPD keywords begin, and 1024 of these chunks make up the payload exactly.
  const std::string chunk(1024, 'E');
  for (uint32_t sent = 0; sent < size; sent += 1024) {
    EXPECT_TRUE(drain(processor).empty());
    feed(processor, chunk);
  }
  EXPECT_EQ(processor.pendingBytes(), 0u);
  // 3277 records were built; only the newest are kept.
  const std::vector<Record> records = drain(processor);
  EXPECT_EQ(records.size(), SoundClientProcessor::MAX_QUEUED_RECORDS);
  // 1048576 % 320 is 256, so the last record is 256 letters and 64 zeros.
  EXPECT_EQ(records.back(), data(std::string(size % 320, 'E')));
}

TEST(SoundClientProcessorTest, RecordQueueKeepsTheNewestRecords) {
  InspectableProcessor processor;
  // Each BEGIN builds two records, so 2000 pass through a queue of 1000 before END adds its pair.
  for (std::size_t i = 0; i < SoundClientProcessor::MAX_QUEUED_RECORDS; ++i) {
    feed(processor, "BEGIN\n\n");
  }
  feed(processor, "END\n\n");
  EXPECT_EQ(processor.queuedRecords(), SoundClientProcessor::MAX_QUEUED_RECORDS);
  const std::vector<Record> records = drain(processor);
  EXPECT_EQ(records[records.size() - 2], control(2));
  EXPECT_EQ(records.back(), control(10));
}

// Random bytes mixed with packet pieces: nothing crashes (the sanitizer
// build watches every access) and neither buffer grows past its bound.
TEST(SoundClientProcessorTest, RandomBytesKeepMemoryBounded) {
  const std::vector<std::string> pieces = {
      "DATA",         " ",          "\n",    "\n\n",
      "END",          "CANCEL",     "BEGIN", "EPD_O",
      "EPD_ON",       "N",          "FF",    "4294967295",
      "1024",         "7",          "0",     "DATA 1048576\n\n",
      "DATA 300\n\n", "EPD_OFF\n\n"};
  // A fixed seed makes a failing run repeat exactly.
  std::mt19937 random(12345);
  InspectableProcessor processor;
  // A waiting data packet holds at most 32 header bytes, two line feeds and 1048576 payload bytes,
  // 1048610 in all; 64 leaves room above that.
  const std::size_t bound = SoundClientProcessor::MAX_PAYLOAD_SIZE + 64;
  std::size_t fed = 0;
  while (fed < (4u << 20)) {
    std::string chunk;
    const std::size_t chunk_size = 1 + random() % 1024;
    while (chunk.size() < chunk_size) {
      if (random() % 4 == 0) {
        chunk += pieces[random() % pieces.size()];
      } else {
        chunk += static_cast<char>(random());
      }
    }
    feed(processor, chunk);
    fed += chunk.size();
    ASSERT_LE(processor.pendingBytes(), bound);
    ASSERT_LE(processor.queuedRecords(), SoundClientProcessor::MAX_QUEUED_RECORDS);
  }
  for (const Record& record : drain(processor)) {
    // Data, start, end, tof and eof, the only types the processor writes; at most the newest 1000
    // records are seen here.
    const std::vector<int> types = {0, 1, 2, 9, 10};
    EXPECT_NE(std::find(types.begin(), types.end(), record.type), types.end());
  }
}

}  // namespace
