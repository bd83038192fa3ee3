/*
 * Drives one module in two ways: directly, through a harness that hands it events and collects its
 * puts, and as the first stage of the engine program run as a separate process. The direct tests
 * write a settings file, initialize, feed samples and deliver end, which is when the buffered
 * samples go to an external command as a wave stream and the command's "FF" lines come back as
 * frames. Many of the commands are small shell scripts that print something checkable about their
 * own input. Initialize has to come before the first Feed, which asks the module for its block
 * size.
 */
#include "QIROofe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleTestSupport.h"
#include "RecordLayout.h"
#include "RecordType.h"

namespace {

using record::kRecordData;
using record::kRecordEnd;
using record::kRecordEof;
using record::kRecordStart;
using record::kRecordTof;

using module_test::DataAddressOf;
using module_test::Harness;
using module_test::Put;
using module_test::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// One module with its own event store and settings file. Every command runs under a time limit
// of 20 s unless a test sets another, so that no test can hang.
class OfeTest : public ::testing::Test {
 protected:
  // Returns the module's own result, 0 on success and -1 on failure. The 20 s line comes first, so
  // a later Timeout line in `settings` replaces it, as the cases with 600 and 0 show.
  int Initialize(const std::string& settings) {
    return h_.Initialize(dir_.Write("analysis.conf", "QIROofe:Timeout=20\n" + settings));
  }

  // Feeds `count` samples, value i % 1000 - 500, in blocks of the block size.
  void Feed(int count) {
    std::vector<short> block(h_.DataParams()[1]);  // one block of the block size
    // The count is rounded up to whole blocks, as i moves on only in the inner loop: 300 samples
    // in blocks of 100 are three deliveries. The block size has to be above 0, or i would never
    // move. Values run from -500 at i = 0 to 499 at i = 999 and then start over. A delivery of
    // samples may put nothing, because frames are due at end.
    for (int i = 0; i < count;) {
      for (short& s : block) s = static_cast<short>(i++ % 1000 - 500);
      EXPECT_TRUE(h_.DeliverSamples(block).empty());
    }
  }

  // Ends the utterance; the puts, with the messages in *err.
  std::vector<Put> End(std::string* err) {
    // The capture works on the file descriptor, so lines written by child processes land in *err
    // as well. googletest allows one stderr capture at a time, so a test has to close its own
    // before it calls End.
    testing::internal::CaptureStderr();
    std::vector<Put> puts = h_.Deliver(EPV_END);
    *err = testing::internal::GetCapturedStderr();
    return puts;
  }

  // The frames of the puts, which must all go to QIROvad and close with end.
  static std::vector<std::vector<float>> Frames(const std::vector<Put>& puts) {
    std::vector<std::vector<float>> frames;
    for (const Put& put : puts) {
      EXPECT_EQ(put.address, DataAddressOf("QIROvad"));
      if (put.type == EPV_DATA) frames.push_back(put.values);
    }
    // ASSERT cannot be used in a function that returns a value, so a failed check here is recorded
    // and the function goes on. back() on an empty vector is undefined, which is why the emptiness
    // test is repeated as an if.
    EXPECT_FALSE(puts.empty());
    if (!puts.empty()) {
      EXPECT_EQ(puts.back().type, EPV_END);
    }
    return frames;
  }

  // The order of these members matters: module_ is bound to the module inside h_, so h_ has to be
  // constructed first, and the directory outlives the harness because members are destroyed in
  // reverse.
  TempDir dir_;
  Harness<QIROofe> h_;
  QIROofe& module_ = h_.module();
};

// ---- Settings --------------------------------------------------------------------------------

struct SettingsCase {
  const char* lines;
  int blockSize;
  int dim;
  const char* commandLine;
  const char* message;
};

// googletest finds this overload by argument-dependent lookup when it prints a parameter, and uses
// it in place of a dump of the struct's bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << module_test::OneLine(c.lines); }

class OfeSettingsTest : public OfeTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(OfeSettingsTest, KeysAreTakenOrIgnoredAsWritten) {
  const SettingsCase& c = GetParam();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Initialize(c.lines), 0);
  // The captured text is compared whole, so the cases without a message also prove that ignored
  // lines stay silent.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  // The block size stands at index 1 and dim at index 3, the places that Feed and other tests
  // read.
  EXPECT_EQ(h_.DataParams(), (std::vector<int>{1, c.blockSize, 2, c.dim}));
  EXPECT_EQ(module_.CommandLine(), c.commandLine);
}

const char kDefaultLine[] = "/usr/bin/timeout 20 /bin/echo";

// The Timeout cases cover three ranges: 7 and 20 are used as they are, 600 is cut to 300, and 0 or
// -4 drop the timeout program from the command line altogether.
INSTANTIATE_TEST_SUITE_P(
    Lines, OfeSettingsTest,
    ::testing::Values(
        SettingsCase{"", 160, 39, kDefaultLine, ""},
        SettingsCase{"QIROofe:BlockSize=80\nQIROofe:dim=13\n", 80, 13, kDefaultLine, ""},
        SettingsCase{" \t QIROofe:dim=5\n", 160, 5, kDefaultLine, ""},
        // Comments, other modules, other keys and values not above 0 change nothing.
        SettingsCase{"#QIROofe:dim=5\nQIROmmse:dim=5\nQIROofe:x:dim=5\nQIROofe:Dim=5\n"
                     "QIROofe:dim=0\nQIROofe:BlockSize=-3\nQIROofe:BlockSize=abc\n"
                     "QIROofe:Unknown=1\nFrameLength=20\n\n",
                     160, 39, kDefaultLine, ""},
        SettingsCase{"QIROofe:Timeout=600\n", 160, 39, "/usr/bin/timeout 300 /bin/echo", ""},
        SettingsCase{"QIROofe:Timeout=0\n", 160, 39, "/bin/echo", ""},
        SettingsCase{"QIROofe:Timeout=-4\n", 160, 39, "/bin/echo", ""},
        SettingsCase{"QIROofe:Timeout_cmd=/opt/limit\nQIROofe:Timeout=7\n", 160, 39,
                     "/opt/limit 7 /bin/echo", ""},
        // The value is the rest of the line: a command may hold "=".
        SettingsCase{"QIROofe:Command=extract --rate=16000 -o x=y\n", 160, 39,
                     "/usr/bin/timeout 20 extract --rate=16000 -o x=y", ""},
        // A key line without a value is reported and skipped; the lines after it still count.
        SettingsCase{"QIROofe:dim\nQIROofe:Command\nQIROofe:BlockSize=40\n", 40, 39, kDefaultLine,
                     "ERR: [QIROofe] no value for key[dim]\n"
                     "ERR: [QIROofe] no value for key[Command]\n"}),
    module_test::PrintedCaseName());

TEST_F(OfeTest, InitializeFailsWithoutAReadableSettingsFile) {
  std::string program = "dummy";
  std::string missing = "-config=/nonexistent/analysis.conf";
  std::string noValue = "-config";
  // Counts of 1 and 3 must both fail, as the module wants one argument after the program name.
  // argv points into the strings above, which have to outlive it.
  char* argv[] = {program.data(), missing.data(), nullptr};
  EXPECT_EQ(module_.Initialize(1, argv), -1);
  EXPECT_EQ(module_.Initialize(3, argv), -1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(module_.Initialize(2, argv), -1);
  argv[1] = noValue.data();
  EXPECT_EQ(module_.Initialize(2, argv), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERR: [QIROofe] file open error[/nonexistent/analysis.conf]\n"
            "ERR: [QIROofe] file open error[]\n");

  // A path holding "=" is used whole.
  std::string withEquals = "-config=" + dir_.Write("a=b.conf", "QIROofe:dim=7\n");
  // The name a=b.conf adds a second "=" to the argument, so a split at the last one would look for
  // a file called b.conf.
  argv[1] = withEquals.data();
  EXPECT_EQ(module_.Initialize(2, argv), 0);
  EXPECT_EQ(h_.DataParams()[3], 7);
}

// Sizes far beyond any use are refused before they size a record.
TEST_F(OfeTest, RecordSizesBeyondTheLimitAreRefused) {
  // For dim the limit lies between 65536, which is taken below, and 65537, which is refused. The
  // 20-digit number does not fit in 64 bits, so it has to be caught as out of range and not wrap
  // round to some smaller value.
  const char* cases[][2] = {
      {"QIROofe:BlockSize=2147483647\n", "ERR: [QIROofe] value out of range for key[BlockSize]\n"},
      {"QIROofe:dim=65537\n", "ERR: [QIROofe] value out of range for key[dim]\n"},
      {"QIROofe:dim=99999999999999999999\n", "ERR: [QIROofe] value out of range for key[dim]\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Initialize(c[0]), -1) << c[0];
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c[1]);
  }
  EXPECT_EQ(Initialize("QIROofe:BlockSize=65536\nQIROofe:dim=65536\n"), 0);
  EXPECT_EQ(h_.DataParams(), (std::vector<int>{1, 65536, 2, 65536}));
}

// ---- Wave data to the command ----------------------------------------------------------------

TEST_F(OfeTest, HeaderOfOneSecondStatesItsSizes) {
  // Multi-byte fields are little-endian: 0x24, 0x7d is 0x7d24 = 32036, which is 32000 bytes for
  // 16000 two-byte samples plus the 36 header bytes that follow this field. The last field counts
  // the 32000 alone.
  const unsigned char expected[44] = {
      'R',  'I',  'F', 'F', 0x24, 0x7d, 0,   0,  // 32036
      'W',  'A',  'V', 'E', 'f',  'm',  't', ' ', 16,   0,    0, 0,
      1,    0,    1,   0,   0x80, 0x3e, 0,   0,                       // 16000 samples per second
      0x00, 0x7d, 0,   0,                                             // 32000 bytes per second
      2,    0,    16,  0,   'd',  'a',  't', 'a', 0x00, 0x7d, 0, 0};  // 32000
  EXPECT_THAT(module_.WaveHeader(16000), ElementsAreArray(expected));

  // The command receives the same bytes ahead of the samples.
  ASSERT_EQ(Initialize("QIROofe:dim=44\nQIROofe:Command=sh -c '"
                       "od -An -v -tu1 -N44 -w44 | sed \"s/^/FF/\"; cat >/dev/null'\n"),
            0);
  // od turns the first 44 bytes into one line of decimals and sed puts FF in front, so a single
  // frame of dim 44 holds the whole header. The cat then drains the samples; left unread, they
  // could make the module's write fail, and err would not stay empty.
  Feed(16000);
  std::string err;
  const auto frames = Frames(End(&err));
  EXPECT_EQ(err, "");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_THAT(frames[0], ElementsAreArray(std::vector<float>(expected, expected + 44)));
}

TEST_F(OfeTest, SamplesReachTheCommandInOrderAndTheBufferEmptiesAtEnd) {
  // od skips the 44 header bytes and prints one sample per line, so 300 samples give 300 frames of
  // one value, from -500 to -201. Timeout=0 runs this pipeline without a limit.
  ASSERT_EQ(Initialize("QIROofe:dim=1\nQIROofe:BlockSize=100\nQIROofe:Command="
                       "od -An -v -td2 -w2 -j44 | sed 's/^/FF/'\nQIROofe:Timeout=0\n"),
            0);
  // Samples left over from the first utterance would make the second one return 600 frames.
  for (int utterance = 0; utterance < 2; ++utterance) {
    Feed(300);
    std::string err;
    const auto frames = Frames(End(&err));
    EXPECT_EQ(err, "");
    ASSERT_EQ(frames.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(frames[i][0], i % 1000 - 500) << i;
  }
}

TEST_F(OfeTest, ACommandThatWritesMuchBeforeReadingItsInputDoesNotBlockTheEngine) {
  // 150 KB of output before the command reads 96 KB of input: both exceed a pipe's buffer. The
  // last line counts the bytes received.
  ASSERT_EQ(
      Initialize("QIROofe:dim=2\nQIROofe:Command=sh -c '"
                 "yes \"FF 1 2 3 4 5 6 7 8\" | head -n 9000; printf \"FF %s\\n\" $(wc -c)'\n"),
      0);
  // 48000 samples are 96000 bytes. An engine that wrote them all before it read anything would
  // wait for the command to take its input, while the command waits for room in its output pipe,
  // until the time limit ends both waits.
  Feed(48000);
  std::string err;
  const auto frames = Frames(End(&err));
  EXPECT_EQ(err, "");
  // The 9000 lines and the count line stay below the limit of 9999 frames. The eight values of a
  // repeated line are cut to dim 2; the count line has one value, 44 + 96000 = 96044, and is
  // padded with 0.
  ASSERT_EQ(frames.size(), 9001u);
  EXPECT_THAT(frames.front(), ElementsAre(1, 2));
  EXPECT_THAT(frames.back(), ElementsAre(44 + 2 * 48000, 0));
}

TEST_F(OfeTest, AnUtteranceKeepsAtMostItsCapOfSamples) {
  ASSERT_EQ(Initialize("QIROofe:dim=1\nQIROofe:BlockSize=1600\nQIROofe:Command=sh -c '"
                       "printf \"FF %d\\n\" $(( ($(wc -c) - 44) / 2 ))'\n"),
            0);
  testing::internal::CaptureStderr();
  // This feeds 6002 blocks of 1600, of which 6000 fill the cap. The two blocks beyond it must give
  // one message between them, not one each, and the message comes while feeding, before End starts
  // its own capture.
  Feed(static_cast<int>(QIROofe::kMaxUtteranceSamples) + 3200);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERR: [QIROofe] wav input over 9600000 samples, the rest dropped\n");
  std::string err;
  // wc counts the header too, so the script takes off 44 and halves the rest to get samples.
  // 9600000 is below 2^24, so a float holds it exactly.
  EXPECT_THAT(Frames(End(&err)), ElementsAre(ElementsAre(9600000.0f)));
}

// ---- Feature lines from the command ----------------------------------------------------------

struct OutputCase {
  const char* output;  // what the command prints after reading its input
  std::vector<std::vector<float>> frames;
};

// All cases run through one module in order, so records reused from a longer frame must come
// back padded with zeros.
TEST_F(OfeTest, FeatureLinesBecomeFramesOfDimValues) {
  // The path goes into the command once and each case then rewrites the file, so the module is
  // initialized a single time and keeps its records across the cases.
  const std::string output = dir_.Write("output.txt", "");
  ASSERT_EQ(
      Initialize("QIROofe:dim=3\nQIROofe:Command=sh -c 'cat >/dev/null; cat " + output + "'\n"), 0);
  // A token that is no number is skipped without taking a place, so "FF 4 x 5" gives 4, 5 and a
  // padded 0. Tabs, repeated spaces and a carriage return do not disturb the values. The lines of
  // the fifth case give no frame: lower case, no space after FF, no values, and a space ahead of
  // FF.
  const OutputCase cases[] = {
      {"FF 1 2 3 4 5\n", {{1, 2, 3}}},
      {"FF 1 2 3\nnoise\nFF 4 x 5\n", {{1, 2, 3}, {4, 5, 0}}},
      {"FF 1.5\r\nFF\t-2e3  3\n", {{1.5f, 0, 0}, {-2000, 3, 0}}},
      {"FF 7\nFF 8", {{7, 0, 0}}},  // text after the last line end is not used
      {"ff 1\nFF1 2\nFF\n FF 3\n", {}},
      {"", {}},
  };
  // After the second case the first record holds 1, 2, 3. The third case puts just 1.5 in it, so a
  // missing clear would show up as 1.5, 2, 3.
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.output);
    dir_.Write("output.txt", c.output);
    Feed(160);
    std::string err;
    EXPECT_EQ(Frames(End(&err)), c.frames);
    EXPECT_EQ(err, c.frames.empty() ? "ERR: [QIROofe] no feature input\n" : "");
  }
}

TEST_F(OfeTest, FramesBeyondWhatTheEventStoreTakesAreDroppedAndEndStillArrives) {
  ASSERT_EQ(Initialize("QIROofe:dim=1\nQIROofe:Command=sh -c 'cat >/dev/null; "
                       "yes \"FF 1\" | head -n 10005'\n"),
            0);
  Feed(160);
  std::string err;
  const auto frames = Frames(End(&err));
  // Of 10005 lines the first 9999 become frames and the other 6 are dropped under a single
  // message. Frames also checks that the last put is end, so the surplus must not cost the
  // utterance its end.
  EXPECT_EQ(frames.size(), QIROofe::kMaxFrames);
  EXPECT_EQ(err, "ERR: [QIROofe] more than 9999 feature lines, the rest dropped\n");
}

TEST_F(OfeTest, AnOverlongLineIsDroppedWhole) {
  // The long line is "FF 1 " and 1100000 digits, 1100005 bytes against the limit of 1048576. Cut
  // short instead of dropped, it would still give a frame of 1, so the lone frame of 5 shows that
  // it went as a whole. The backslashes before the 0 are halved by the C++ literal and again by
  // the inner shell's double quotes, which leaves tr the \0 it needs.
  ASSERT_EQ(Initialize("QIROofe:dim=1\nQIROofe:Command=sh -c 'cat >/dev/null; printf \"FF 1 \"; "
                       "head -c 1100000 /dev/zero | tr \"\\\\0\" 2; printf \"\\nFF 5\\n\"'\n"),
            0);
  Feed(160);
  std::string err;
  EXPECT_THAT(Frames(End(&err)), ElementsAre(ElementsAre(5)));
  EXPECT_EQ(err, "ERR: [QIROofe] feature line over 1048576 bytes dropped\n");
}

// ---- Events and failures ---------------------------------------------------------------------

TEST_F(OfeTest, TheDefaultCommandGivesNoFeaturesAndOnlyMarksReachTheNextStage) {
  ASSERT_EQ(Initialize(""), 0);
  std::vector<int> types;
  // Tof and start are passed on; init, the two status requests and the unknown type 12345 must
  // produce no put.
  const int delivered[] = {EPV_INIT, EPV_TOF, EPV_START, EPV_STATUS_REQUEST1, EPV_STATUS_REQUEST2,
                           12345};
  for (int type : delivered) {
    for (const Put& put : h_.Deliver(type)) {
      EXPECT_EQ(put.address, DataAddressOf("QIROvad"));
      types.push_back(put.type);
    }
  }
  // Without arguments /bin/echo prints an empty line, which is no feature line, so end follows
  // start with no data between them.
  Feed(1600);
  std::string err;
  for (const Put& put : End(&err)) types.push_back(put.type);
  for (const Put& put : h_.Deliver(EPV_EOF)) types.push_back(put.type);
  EXPECT_THAT(types, ElementsAre(EPV_TOF, EPV_START, EPV_END, EPV_EOF));
  // /bin/echo may exit before it was given the samples; the write failure is then reported too.
  EXPECT_THAT(err, HasSubstr("ERR: [QIROofe] no feature input\n"));
}

TEST_F(OfeTest, AnEndWithoutSamplesStillPutsEnd) {
  ASSERT_EQ(Initialize(""), 0);
  std::string err;
  EXPECT_TRUE(Frames(End(&err)).empty());
  // An empty buffer has a message of its own, and the exact match rules out that the one about
  // missing features comes with it.
  EXPECT_EQ(err, "ERR: [QIROofe] no wav input\n");

  Feed(160);
  EXPECT_EQ(h_.Deliver(EPV_TOF).size(), 1u);  // tof empties the buffer
  EXPECT_TRUE(Frames(End(&err)).empty());
  EXPECT_EQ(err, "ERR: [QIROofe] no wav input\n");
}

TEST_F(OfeTest, CommandsThatFailGiveAnUtteranceWithoutFeatures) {
  // The first command cannot be started; the second reads all its input and then exits with 3. In
  // both cases no feature line arrives, and end must still be put.
  const char* commands[] = {"/nonexistent/extract", "sh -c 'cat >/dev/null; exit 3'"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ASSERT_EQ(Initialize(std::string("QIROofe:Command=") + command + "\n"), 0);
    Feed(160);
    std::string err;
    EXPECT_TRUE(Frames(End(&err)).empty());
    // A substring is enough here, since the timeout program also writes to stderr when it cannot
    // start a command.
    EXPECT_THAT(err, HasSubstr("ERR: [QIROofe] no feature input\n"));
  }
}

TEST_F(OfeTest, TheTimeLimitEndsACommandThatHangs) {
  ASSERT_EQ(Initialize("QIROofe:Timeout=1\nQIROofe:Command=sleep 60\n"), 0);
  // One block is 44 + 320 = 364 bytes with the header, little enough to fit in the pipe although
  // sleep never reads it, so the exact message below can expect no write failure.
  Feed(160);
  const auto start = std::chrono::steady_clock::now();
  std::string err;
  EXPECT_TRUE(Frames(End(&err)).empty());
  // 30 s lies between the limit of 1 s and the 60 s the command would take by itself, which leaves
  // a slow machine room without hiding a limit that does not work.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(err, "ERR: [QIROofe] no feature input\n");
}

TEST_F(OfeTest, DebugReportsTheCommandLineAndCounts) {
  ASSERT_EQ(Initialize("QIROofe:_debug=1\nQIROofe:Timeout=600\n"
                       "QIROofe:Command=sh -c 'cat >/dev/null; echo FF 1'\n"),
            0);
  Feed(320);
  std::string err;
  EXPECT_EQ(Frames(End(&err)).size(), 1u);
  // The reported line is the one after the limit was applied, so the 600 of the settings appears
  // as 300. The 320 samples below are the two blocks fed.
  EXPECT_THAT(err, HasSubstr("INFO: [QIROofe::popen2] cmd=\"sh /usr/bin/timeout 300 sh -c "
                             "'cat >/dev/null; echo FF 1'\"\n"));
  EXPECT_THAT(err, HasSubstr("INFO: [QIROofe] wave_sample_length: 320\n"
                             "INFO: [QIROofe] feat_size: 1\n"));
}

TEST_F(OfeTest, AFailedExecEndsTheChildAtOnce) {
  ASSERT_EQ(Initialize("QIROofe:_debug=1\n"), 0);
  Feed(160);
  // The pointer from getenv may become invalid once setenv changes the variable, hence the copy.
  // PATH belongs to the whole process, so it is put back straight after End, before a failed
  // ASSERT could leave the test.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);  // no shell to be found
  std::string err;
  const auto puts = End(&err);
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(Frames(puts).empty());
  // Reported once, by the child, which then ended instead of running on as a copy of this test.
  const std::string failed = "ERR: [QIROofe::popen2] no.4 \"No such file or directory\"(2)\n";
  // This has to be an ASSERT: without a match, find returns npos and the substr below would start
  // at a meaningless position. The search then goes on behind the first match, so a second report
  // would be noticed.
  ASSERT_THAT(err, HasSubstr(failed));
  EXPECT_THAT(err.substr(err.find(failed) + failed.size()), Not(HasSubstr(failed)));
  EXPECT_THAT(err, HasSubstr("ERR: [QIROofe] no feature input\n"));
}

TEST_F(OfeTest, SigpipeIsIgnoredOnlyByTheEngineAndOnlyDuringTheExchange) {
  // The command reports whether SIGPIPE (bit 12 of SigIgn) is ignored in its own process.
  ASSERT_EQ(Initialize("QIROofe:dim=1\nQIROofe:Command=sh -c 'cat >/dev/null; printf \"FF %d\\n\" "
                       "$(( 0x$(sed -n \"s/^SigIgn:[[:space:]]*//p\" /proc/self/status) >> 12 & 1"
                       " ))'\n"),
            0);
  Feed(160);
  std::string err;
  // Signal n is bit n - 1 of the mask, so SIGPIPE, number 13, is bit 12: a mask of 1000 hex would
  // give 1. An ignored signal stays ignored across exec, so the engine's own setting would reach
  // the command unless it is undone in the child.
  EXPECT_THAT(Frames(End(&err)), ElementsAre(ElementsAre(0)));
  struct sigaction now = {};
  // With a null second argument sigaction changes nothing and only reports the present
  // disposition.
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// ---- Through the engine ----------------------------------------------------------------------

// Kavrel with the routing table QIROofe,QIROvad on frame-sync files; QIROvad with "Vad" off
// reduces each 26-value frame (pow+cep+dpow+dcep) to 25 values (cep+dpow+dcep).
class OfeEngineTest : public ::testing::Test {
 protected:
  // Runs the engine on `records` with the module keys `ofeKeys`; its output, messages in *err.
  std::string Run(const std::string& ofeKeys, const std::string& records, std::string* err) {
    // The keys of the test come after the fixed ones. dim is 26 because QIROvad takes one value
    // off each frame, which leaves the 25 that its models and the output records use.
    const std::string models = std::string(KAVREL_SOURCE_DIR) + "/data/models/";
    const std::string modules = dir_.Write(
        "modules.conf", "QIROofe:dim=26\nQIROofe:Timeout=20\n" + ofeKeys +
                            "QIROvad:Vad=off\nQIROvad:NoisyGMM=" + models +
                            "vad_noisy_speech_25dim.gmm\nQIROvad:NoiseGMM=" + models +
                            "vad_noise_25dim.gmm\n");
    const std::string input = dir_.Write("in.raw", records);
    const std::string output = dir_.Write("out.raw", "");
    const std::string messages = dir_.Write("err.txt", "");
    const std::string settings =
        dir_.Write("engine.ini",
                   "inputFormat=FrameSync\ninputByteOrder=Little\noutputFormat=FrameSync\n"
                   "outputByteOrder=Little\ninputFd=" +
                       input + "\noutputFd=" + output + "\nSignalProcessingConfigFile=" + modules +
                       "\nModuleRoutingTable=QIROofe,QIROvad\n");
    // The timeout program ends a stuck engine with a non-zero status, which the check on system
    // turns into a failure. The engine's stderr goes to a file, so no capture is needed here.
    const std::string command = "timeout 60 " + std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel " +
                                settings + " 2>" + messages;
    EXPECT_EQ(std::system(command.c_str()), 0);
    *err = ReadWhole(messages);
    return ReadWhole(output);
  }

  static std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // A 324-byte record of 160 samples.
  static std::string Record(int32_t code) {
    // The size is 4 bytes of code and 160 two-byte samples. Filling with 0x01 makes each sample
    // 257. memcpy writes the code in the host's byte order, which has to agree with the Little in
    // the settings.
    std::string record(record::FrameSyncRecordSize(sizeof(short), 160), '\x01');
    std::memcpy(&record[0], &code, 4);
    return record;
  }

  // The record codes of 104-byte output records; data records' values go to *frames.
  static std::vector<int32_t> Codes(const std::string& output,
                                    std::vector<std::vector<float>>* frames) {
    std::vector<int32_t> codes;
    // A record is 4 bytes of code and 25 floats, 104 in all. The remainder check records a failure
    // but does not stop, so the loop condition keeps the copies from running past a partial
    // record. Values are appended to *frames, which is not cleared.
    const std::size_t size = record::FrameSyncRecordSize(sizeof(float), 25);
    EXPECT_EQ(output.size() % size, 0u);
    for (std::size_t at = 0; at + size <= output.size(); at += size) {
      int32_t code = 0;
      std::memcpy(&code, &output[at], 4);
      codes.push_back(code);
      std::vector<float> values(25);
      std::memcpy(values.data(), &output[at + 4], 100);
      if (code == kRecordData) frames->push_back(values);
    }
    return codes;
  }

  TempDir dir_;
};

TEST_F(OfeEngineTest, EachUtteranceRunsTheCommandAndItsFramesGoOnToTheOutput) {
  const std::string utterance = Record(kRecordStart) + Record(kRecordData) + Record(kRecordData) +
                                Record(kRecordData) + Record(kRecordEnd);
  std::string err;
  // One run of the command prints two lines of 26 values, i and then 1 to 25; echo joins the lines
  // of seq with spaces. QIROvad drops the first value, so the frames come out alike whatever i is.
  // The data records that come out follow the command's two lines, not the three records that went
  // in.
  const std::string output = Run(
      "QIROofe:Command=sh -c 'cat >/dev/null; for i in 0 1; do echo FF $i $(seq 1 25); done'\n",
      Record(kRecordTof) + utterance + utterance + Record(kRecordEnd) + Record(kRecordEof), &err);
  std::vector<std::vector<float>> frames;
  EXPECT_THAT(
      Codes(output, &frames),
      ElementsAre(kRecordTof, kRecordStart, kRecordData, kRecordData, kRecordEnd, kRecordStart,
                  kRecordData, kRecordData, kRecordEnd, kRecordEnd, kRecordEof));
  std::vector<float> expected(25);
  for (int i = 0; i < 25; ++i) expected[i] = i + 1.0f;
  // Each also passes on an empty list, so it is the codes checked above that prove there are four
  // frames.
  EXPECT_THAT(frames, ::testing::Each(expected));
  // The third end came without samples.
  EXPECT_THAT(err, HasSubstr("ERR: [QIROofe] no wav input\n"));
  EXPECT_THAT(err, Not(HasSubstr("no feature input")));
}

TEST_F(OfeEngineTest, TheDefaultCommandGivesNoFeatures) {
  std::string err;
  const std::string input = Record(kRecordTof) + Record(kRecordStart) + Record(kRecordData) +
                            Record(kRecordEnd) + Record(kRecordEof);
  const std::string output = Run("", input, &err);
  std::vector<std::vector<float>> frames;
  // The data record is consumed without a frame in return, so the marks alone reach the output.
  EXPECT_THAT(Codes(output, &frames),
              ElementsAre(kRecordTof, kRecordStart, kRecordEnd, kRecordEof));
  EXPECT_THAT(err, HasSubstr("ERR: [QIROofe] no feature input\n"));
}

}  // namespace
