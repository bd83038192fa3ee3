#include "ROSConnector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "log.h"

namespace {

// Puts pipes in place of standard input and output, and the log into a
// temporary file, so the connector runs against a scripted ROS node.
class ROSConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fflush(stdout);
    saved_stdin_ = dup(STDIN_FILENO);
    saved_stdout_ = dup(STDOUT_FILENO);
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    node_writes_ = in[1];
    dup2(out[1], STDOUT_FILENO);
    close(out[1]);
    node_reads_ = out[0];
    fcntl(node_reads_, F_SETFL, O_NONBLOCK);

    saved_log_stream_ = Output2FILE::Stream();
    saved_log_level_ = FILELog::ReportingLevel();
    log_ = tmpfile();
    Output2FILE::Stream() = log_;
    FILELog::ReportingLevel() = logDEBUG;
    connector_.initialize();
  }

  void TearDown() override {
    fflush(stdout);
    dup2(saved_stdin_, STDIN_FILENO);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdin_);
    close(saved_stdout_);
    if (node_writes_ >= 0) close(node_writes_);
    if (node_reads_ >= 0) close(node_reads_);
    Output2FILE::Stream() = saved_log_stream_;
    FILELog::ReportingLevel() = saved_log_level_;
    fclose(log_);
  }

  void nodeSays(const std::string& text) {
    ASSERT_EQ(write(node_writes_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  std::string nodeReceived() {
    std::string received;
    char buffer[512];
    ssize_t n;
    while ((n = read(node_reads_, buffer, sizeof(buffer))) > 0) received.append(buffer, n);
    return received;
  }

  // The log lines without their time stamps.
  std::string logLines() {
    std::string text;
    rewind(log_);
    int c;
    while ((c = fgetc(log_)) != EOF) text.push_back(static_cast<char>(c));
    return std::regex_replace(text, std::regex("- \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "), "");
  }

  std::string processError() {
    try {
      connector_.process();
    } catch (const ROSConnectorError& e) {
      return e.what();
    }
    return "no error";
  }

  ROSConnector connector_;
  int node_writes_ = -1;
  int node_reads_ = -1;

 private:
  int saved_stdin_ = -1;
  int saved_stdout_ = -1;
  FILE* saved_log_stream_ = nullptr;
  TLogLevel saved_log_level_ = logDEBUG4;
  FILE* log_ = nullptr;
};

TEST_F(ROSConnectorTest, PlaySoundOnIsLoggedAndSet) {
  nodeSays("play_sound_on\n");
  connector_.process();
  EXPECT_TRUE(connector_.getPlaySoundState());
  EXPECT_EQ(logLines(),
            "DEBUG: ros connector receive :play_sound_on\n"
            "INFO: play sound state from ros node is on.\n");
}

TEST_F(ROSConnectorTest, WordsOfOneReadDecideInOrder) {
  const struct {
    const char* input;
    bool state;
  } cases[] = {
      {"play_sound_on play_sound_off", false},
      {"\tplay_sound_off\r\nplay_sound_on  ", true},
      {"PLAY_SOUND_OFF hello\n", true},  // unknown words leave the state alone
      {"play_sound_off", false},
  };
  for (const auto& c : cases) {
    nodeSays(c.input);
    connector_.process();
    EXPECT_EQ(connector_.getPlaySoundState(), c.state) << c.input;
  }
  EXPECT_NE(logLines().find("DEBUG: ros connector receive :PLAY_SOUND_OFF\n"
                            "DEBUG: ros connector receive :hello\n"),
            std::string::npos);
}

TEST_F(ROSConnectorTest, WordSplitAcrossReadsWaitsForItsEnd) {
  // Cut by the timing of the node's writes, and by the 256-byte read: one
  // write of 17 words of 15 bytes and then play_sound_on arrives as 256
  // bytes ending in "p", then "lay_sound_on\n".
  std::string burst;
  for (int i = 0; i < 17; ++i) burst += "play_sound_off\n";
  burst += "play_sound_on\n";
  const struct {
    std::vector<std::string> writes;
    int calls;
    bool state;
  } cases[] = {
      {{"play_so", "und_on\n"}, 2, true},
      {{"play_sound_o", "", "n\n"}, 3, true},  // a call with nothing new keeps the piece
      {{"play_sound_on\tplay_sound_of", "f "}, 2, false},
      {{burst}, 2, true},
  };
  for (const auto& c : cases) {
    connector_.initialize();
    for (const std::string& part : c.writes) {
      if (!part.empty()) nodeSays(part);
      connector_.process();
    }
    for (int call = static_cast<int>(c.writes.size()); call < c.calls; ++call) {
      connector_.process();
    }
    EXPECT_EQ(connector_.getPlaySoundState(), c.state) << c.writes.front();
  }
  // Each piece is one word in the log, never two halves.
  const std::string log = logLines();
  EXPECT_EQ(log.find("receive :play_so\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("receive :p\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("receive :lay_sound_on\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG: ros connector receive :play_sound_off\n"
                     "INFO: play sound state from ros node is off.\n"
                     "DEBUG: ros connector receive :play_sound_on\n"
                     "INFO: play sound state from ros node is on.\n"),
            std::string::npos)
      << log;
}

TEST_F(ROSConnectorTest, PartialWordIsBounded) {
  // A word that never ends is not kept without limit: past 256 bytes what
  // is held is taken as a word of its own, and the state stays as it was.
  const std::string endless(1000, 'x');
  nodeSays("play_sound_on\n");
  connector_.process();
  nodeSays(endless);
  for (int call = 0; call < 5; ++call) connector_.process();
  EXPECT_TRUE(connector_.getPlaySoundState());
  const std::string log = logLines();
  EXPECT_NE(log.find("receive :" + std::string(256, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(257, 'x')), std::string::npos);
  // The rest is still taken once its end arrives, and a word after it counts.
  nodeSays(" play_sound_off\n");
  connector_.process();
  EXPECT_FALSE(connector_.getPlaySoundState());
}

TEST_F(ROSConnectorTest, TakesAtMost256BytesPerCall) {
  // 300 bytes: a filler word filling the first 256, the command in the last 44.
  const std::string first(std::string(255, 'x') + " ");
  const std::string second("play_sound_on" + std::string(31, ' '));
  ASSERT_EQ(first.size() + second.size(), 300u);
  nodeSays(first + second);
  connector_.process();
  EXPECT_FALSE(connector_.getPlaySoundState());
  connector_.process();
  EXPECT_TRUE(connector_.getPlaySoundState());
}

TEST_F(ROSConnectorTest, QueuedBlocksLeaveInOrderWithoutWaitingForInput) {
  const ReceiveData blocks[] = {{'a', '\0', 'b'}, {}, {'\n', 'c'}, {'d'}};
  for (const auto& block : blocks) connector_.addSendData(block);
  connector_.process();
  EXPECT_EQ(nodeReceived(), std::string("a\0b\ncd", 6));
  connector_.process();
  EXPECT_EQ(nodeReceived(), "");
}

TEST_F(ROSConnectorTest, ClosedStandardInputIsAReadFailure) {
  close(node_writes_);
  node_writes_ = -1;
  EXPECT_EQ(processError(), "[ROSConnectorError] ROS connector read failed.");
}

TEST_F(ROSConnectorTest, GoneReaderIsAWriteFailureAndTheBlockStaysQueued) {
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  close(node_reads_);
  node_reads_ = -1;
  connector_.addSendData({'x', 'y'});
  EXPECT_EQ(processError(), "[ROSConnectorError] Stdout write failed. error : Broken pipe");

  // A new reader gets the block that failed.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  dup2(out[1], STDOUT_FILENO);
  close(out[1]);
  node_reads_ = out[0];
  fcntl(node_reads_, F_SETFL, O_NONBLOCK);
  connector_.process();
  EXPECT_EQ(nodeReceived(), "xy");
}

TEST_F(ROSConnectorTest, InitializeForgetsStateAndQueue) {
  nodeSays("play_sound_on");
  connector_.process();
  connector_.addSendData({'z'});
  connector_.initialize();
  EXPECT_FALSE(connector_.getPlaySoundState());
  connector_.process();
  EXPECT_EQ(nodeReceived(), "");
}

}  // namespace
