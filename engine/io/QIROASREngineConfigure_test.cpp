/*
 * Checks the settings reader from outside, by what its getters return and by the exact text it
 * writes to standard error. The fixture writes each text to a temporary file, reads it through
 * ReadIniFile while standard error is captured, and keeps the messages for comparison. Tests that
 * read twice do so on one settings object, so values carry over between those reads. The last test
 * reads the settings files in the source tree instead.
 */
#include "QIROASREngineConfigure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// GoogleTest builds a new fixture for each test, so each test starts with default settings and its
// own file name.
class ConfigureTest : public testing::Test {
 protected:
  // Reads a settings file holding text; the reader's messages land in messages.
  bool Read(const std::string& text) {
    {
      // Binary mode writes the CR and LF bytes of a test exactly as given. The inner block closes
      // the stream, which flushes the text to disk before the reader opens the file.
      std::ofstream file(path_, std::ios::binary | std::ios::trunc);
      file << text;
    }
    // GoogleTest allows one capture of standard error at a time, so each start needs its matching
    // GetCapturedStderr before the next one.
    CaptureStderr();
    const bool ok = settings.ReadIniFile(path_.c_str());
    messages = GetCapturedStderr();
    return ok;
  }

  void TearDown() override { std::remove(path_.c_str()); }

  QIROASREngineConfigure settings;
  std::string messages;

 private:
  // Taking the running test's name gives each test a separate file, so tests of this fixture
  // running side by side do not overwrite each other's.
  std::string path_ = testing::TempDir() + "configure_test_" +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
};

// The two keys a file cannot do without: an empty routing table and a missing signal processing
// file both fail the checks.
const std::string kRequired = "ModuleRoutingTable=QIROmmse\nSignalProcessingConfigFile=m.conf\n";

TEST_F(ConfigureTest, MinimalFileTakesTheDefaults) {
  ASSERT_TRUE(Read(kRequired));
  EXPECT_EQ(messages, "ModuleRoutingTable: input->[0]->output\n");
  EXPECT_EQ(settings.InputFormat(), record::kFrameSync);
  EXPECT_EQ(settings.OutputFormat(), record::kFrameSync);
  EXPECT_EQ(settings.InputByteOrder(), record::kBig);
  EXPECT_EQ(settings.OutputByteOrder(), record::kBig);
  EXPECT_EQ(settings.InputFile(), "stdin");
  EXPECT_EQ(settings.OutputFile(), "stdout");
  EXPECT_EQ(settings.SignalProcessingConfigFile(), "m.conf");
  EXPECT_EQ(settings.DecoderConfigFile(), "");
  EXPECT_EQ(settings.FilterConfigFile(), "");
  EXPECT_FALSE(settings.TimeStampOn());
  EXPECT_FALSE(settings.UseMemoryOn());
  EXPECT_TRUE(settings.FeatureOrder().empty());
  // The braces build a vector with one element of value 0, the number of QIROmmse, not an empty
  // one.
  EXPECT_EQ(settings.ModuleRoutingTable(), std::vector<unsigned char>{0});
}

TEST_F(ConfigureTest, EveryKeyIsReadVerbatim) {
  // The formats, byte orders and flags differ from their defaults, so a key that was not read
  // would show up below.
  ASSERT_TRUE(
      Read("inputFormat=NoHeader\n"
           "inputByteOrder=Little\n"
           "outputFormat=NoHeader\n"
           "outputByteOrder=Little\n"
           "inputFd=in\rfile\t.raw \r\n"
           "outputFd=socket(localhost:5000)\n"
           "SignalProcessingConfigFile= spaced.conf \n"
           "DecoderConfigFile=dec.conf\n"
           "FilterConfigFile=filter.conf\n"
           "TimeStamp=ON\n"
           "UseMemory=ON\n"
           "convertFeatureOrder=3,,1,x,12abc,-2,99999999999\n"
           "ModuleRoutingTable=QIROmfcc,QIROcms,QIROvad\n"));
  EXPECT_EQ(messages, "ModuleRoutingTable: input->[1]->[2]->[3]->output\n");
  EXPECT_EQ(settings.InputFormat(), record::kNoHeader);
  EXPECT_EQ(settings.OutputFormat(), record::kNoHeader);
  EXPECT_EQ(settings.InputByteOrder(), record::kLittle);
  EXPECT_EQ(settings.OutputByteOrder(), record::kLittle);
  // Only a carriage return that ends the line goes.
  EXPECT_EQ(settings.InputFile(), "in\rfile\t.raw ");
  EXPECT_EQ(settings.OutputFile(), "socket(localhost:5000)");
  EXPECT_EQ(settings.SignalProcessingConfigFile(), " spaced.conf ");
  EXPECT_EQ(settings.DecoderConfigFile(), "dec.conf");
  EXPECT_EQ(settings.FilterConfigFile(), "filter.conf");
  EXPECT_TRUE(settings.TimeStampOn());
  EXPECT_TRUE(settings.UseMemoryOn());
  // From "3,,1,x,12abc,-2,99999999999": the empty piece is dropped, "x" has no digits and gives 0,
  // "12abc" stops at 12, and the last number is held at the largest int.
  EXPECT_EQ(settings.FeatureOrder(), (std::vector<int>{3, 1, 0, 12, -2, 2147483647}));
  EXPECT_EQ(settings.ModuleRoutingTable(), (std::vector<unsigned char>{1, 2, 3}));
}

// A file saved with CR LF line ends reads as the same file with LF alone; before, every value
// kept its carriage return and the routing table named "[QIROmmse\r]".
TEST_F(ConfigureTest, CarriageReturnLineEndsReadAsLineFeeds) {
  // TimeStamp is a sharp case here: with a carriage return left on, the value would not equal "ON"
  // and the flag would stay off.
  ASSERT_TRUE(
      Read("inputFormat=NoHeader\r\ninputByteOrder=Little\r\noutputByteOrder=Little\r\n"
           "inputFd=in.raw\r\nTimeStamp=ON\r\nModuleRoutingTable=QIROmmse\r\n"
           "SignalProcessingConfigFile=m.conf\r\n"));
  EXPECT_EQ(messages, "ModuleRoutingTable: input->[0]->output\n");
  EXPECT_EQ(settings.InputFormat(), record::kNoHeader);
  EXPECT_EQ(settings.InputByteOrder(), record::kLittle);
  EXPECT_EQ(settings.OutputByteOrder(), record::kLittle);
  EXPECT_EQ(settings.InputFile(), "in.raw");
  EXPECT_TRUE(settings.TimeStampOn());
  EXPECT_EQ(settings.SignalProcessingConfigFile(), "m.conf");
}

TEST_F(ConfigureTest, SkippedAndUnknownLinesChangeNothing) {
  // The first line starts with a space and the second with "#", so both are skipped along with the
  // blank one. The next two miss the key by a capital letter and by a space before the equals
  // sign, and "on" is not "ON".
  ASSERT_TRUE(Read(kRequired + " inputFormat=NoHeader\n"
                               "#inputFormat=NoHeader\n"
                               "\n"
                               "InputFormat=NoHeader\n"
                               "inputFormat =NoHeader\n"
                               "TimeStamp=on\n"
                               "unknownKey=1\n"));
  EXPECT_EQ(settings.InputFormat(), record::kFrameSync);
  EXPECT_FALSE(settings.TimeStampOn());
}

TEST_F(ConfigureTest, LaterLinesReplaceEarlierOnesButNeverSwitchOff) {
  ASSERT_TRUE(
      Read("inputFd=first\ninputFd=second\n"
           "TimeStamp=ON\nTimeStamp=OFF\n"
           "convertFeatureOrder=1,2,3\nconvertFeatureOrder=4\n"
           "ModuleRoutingTable=QIROmfcc,QIROcms\nModuleRoutingTable=QIROmmse\n"
           "SignalProcessingConfigFile=m.conf\n"));
  EXPECT_EQ(settings.InputFile(), "second");
  EXPECT_TRUE(settings.TimeStampOn());
  // One element of value 4: the later list replaced 1,2,3 rather than extending it.
  EXPECT_EQ(settings.FeatureOrder(), std::vector<int>{4});
  EXPECT_EQ(settings.ModuleRoutingTable(), std::vector<unsigned char>{0});
}

TEST_F(ConfigureTest, UnknownModuleIsReportedAndLeftOut) {
  // The leading, doubled and trailing commas yield no names, so only QIROnone is reported. The
  // read still succeeds because two known modules remain.
  ASSERT_TRUE(
      Read("ModuleRoutingTable=,QIROmfcc,QIROnone,,QIROvad,\n"
           "SignalProcessingConfigFile=m.conf\n"));
  // The unknown name is reported while lines are being read, so its message comes before the
  // routing table line, which is printed during the checks.
  EXPECT_EQ(messages,
            "There is an module specification error[QIROnone].\n"
            "ModuleRoutingTable: input->[1]->[3]->output\n");
  EXPECT_EQ(settings.ModuleRoutingTable(), (std::vector<unsigned char>{1, 3}));
}

TEST_F(ConfigureTest, WaveInputIsAlwaysLittleEndian) {
  // Each of these modules has to accept samples when it stands first, or the wave format would be
  // refused. The explicit "Big" shows that the file's own byte order is overridden.
  for (const char* first : {"QIROmmse", "QIROmfcc", "QIROofe"}) {
    ASSERT_TRUE(Read(std::string("inputFormat=WavFile\ninputByteOrder=Big\n") +
                     "ModuleRoutingTable=" + first + "\nSignalProcessingConfigFile=m.conf\n"))
        << first << ": " << messages;
    EXPECT_EQ(settings.InputFormat(), record::kWavFile);
    EXPECT_EQ(settings.InputByteOrder(), record::kLittle);
  }
}

// Lines are not cut at any length: the tail of a long line is never read as a line of its own.
TEST_F(ConfigureTest, LongLinesAreReadWhole) {
  const std::string longPath(5000, 'p');
  // The "#" and 998 letters make 999 characters, so a reader working in pieces of that size would
  // take "inputFormat=Bad" as a line of its own and fail the read.
  ASSERT_TRUE(Read("#" + std::string(998, 'x') + "inputFormat=Bad\n" + "inputFd=" + longPath +
                   "\n" + kRequired));
  EXPECT_EQ(settings.InputFormat(), record::kFrameSync);
  EXPECT_EQ(settings.InputFile(), longPath);
}

TEST_F(ConfigureTest, ModuleNamesMatchWholeAndCaseSensitive) {
  // The failing names differ from a real one by case, by a missing last letter and by a trailing
  // space; the last one is empty.
  const struct {
    const char* name;
    int number;
  } cases[] = {{"QIROmmse", 0},  {"QIROmfcc", 1}, {"QIROcms", 2},    {"QIROvad", 3}, {"QIROofe", 5},
               {"QIROMMSE", -1}, {"QIROmms", -1}, {"QIROmmse ", -1}, {"", -1}};
  for (const auto& c : cases) {
    CaptureStderr();
    // EXPECT rather than ASSERT, so a mismatch still reaches the GetCapturedStderr that ends this
    // round's capture.
    EXPECT_EQ(settings.ModuleName2ModuleNo(c.name), c.number) << c.name;
    // A known name must print nothing at all.
    const std::string expected =
        c.number < 0 ? "There is an module specification error[" + std::string(c.name) + "].\n"
                     : "";
    EXPECT_EQ(GetCapturedStderr(), expected);
  }
}

// The engine settings shipped for the bridge.
TEST(ShippedSettings, BothEnginesUseLittleEndianFrameSyncOnTheStandardStreams) {
  const struct {
    const char* file;
    const char* modules;
    std::vector<unsigned char> table;
  } engines[] = {{"Kavrel.mmse.ini", "data/settings/mmse_modules.conf", {0}},
                 {"Kavrel.vad.ini", "data/settings/vad_modules.conf", {1, 2, 3}}};
  for (const auto& engine : engines) {
    // Declared inside the loop, so the second engine cannot pass on values left by the first.
    QIROASREngineConfigure settings;
    const std::string path = std::string(KAVREL_SOURCE_DIR) + "/data/settings/" + engine.file;
    CaptureStderr();
    const bool ok = settings.ReadIniFile(path.c_str());
    // The capture ends before the assertion, which leaves the test at once on failure and would
    // otherwise leave standard error captured.
    const std::string messages = GetCapturedStderr();
    ASSERT_TRUE(ok) << messages;
    EXPECT_EQ(settings.InputFormat(), record::kFrameSync);
    EXPECT_EQ(settings.OutputFormat(), record::kFrameSync);
    EXPECT_EQ(settings.InputByteOrder(), record::kLittle);
    EXPECT_EQ(settings.OutputByteOrder(), record::kLittle);
    EXPECT_EQ(settings.InputFile(), "stdin");
    EXPECT_EQ(settings.OutputFile(), "stdout");
    // Compared as text only; reading the settings does not open the modules' file.
    EXPECT_EQ(settings.SignalProcessingConfigFile(), engine.modules);
    EXPECT_EQ(settings.ModuleRoutingTable(), engine.table);
  }
}

}  // namespace
