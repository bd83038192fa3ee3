/*
 * Runs a connector against a helper program as a real child process and checks what comes back
 * through the pipes, how failures read as text, and what is left once the child is stopped. The
 * helper's argument picks its behaviour: echoing records, echoing one and ending, ending at once,
 * or reporting a descriptor count. Child processes are state shared by the whole test process, so
 * a test that leaves one behind would upset the later checks that no child remains.
 */
#include "AppConnector.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "RecordLayout.h"
#include "RecordType.h"

namespace {

const char* const kChild = APP_CONNECTOR_TEST_CHILD;
const uint32_t kRecordSize = record::FrameSyncRecordSize(sizeof(int16_t), 160);
// An upper bound for a slow machine, not a delay: a read returns as soon as bytes arrive.
const uint32_t kWaitMs = 5000;

// The type word overwrites the first bytes of the fill, so records with different fills differ
// only in their payload.
std::vector<char> record(char fill) {
  std::vector<char> r(kRecordSize, fill);
  record::WriteTypeWord(record::kRecordData, record::kLittle, r.data());
  return r;
}

// Reads until bytes arrive, a bounded number of polls.
int readWithin(AppConnector& connector, char* buffer, uint32_t size) {
  return connector.read(buffer, size, kWaitMs);
}

// Only the connector's own error type is caught; anything else escapes and fails the test. A call
// that does not throw gives "no error", which then shows up in the failed comparison.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppConnectorError& e) {
    return e.what();
  }
  return "no error";
}

// With WNOHANG, waitpid gives 0 while a child still runs and a process id for one that ended
// unreaped. Only -1 with ECHILD means that none is left, neither running nor zombie.
bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(AppConnector, EchoesRecordsAndPollsWithoutWaiting) {
  AppConnector connector;
  EXPECT_TRUE(connector.initialize());
  EXPECT_FALSE(connector.isOpen());
  connector.launch(kChild, "echo");
  EXPECT_TRUE(connector.isOpen());

  // The fill shows that a read which finds nothing leaves the buffer untouched.
  std::vector<char> buffer(kRecordSize, 'u');
  EXPECT_EQ(connector.read(buffer.data(), kRecordSize, 0), 1);
  EXPECT_EQ(buffer, std::vector<char>(kRecordSize, 'u'));

  for (char fill : {'a', 'b'}) {
    const std::vector<char> sent = record(fill);
    EXPECT_EQ(connector.write(sent.data(), kRecordSize), 0);
    ASSERT_EQ(readWithin(connector, buffer.data(), kRecordSize), 0);
    EXPECT_EQ(buffer, sent);
  }

  EXPECT_TRUE(connector.finalize());
  EXPECT_FALSE(connector.isOpen());
  // A second finalize, with nothing left to stop, must succeed as well.
  EXPECT_TRUE(connector.finalize());
  EXPECT_TRUE(noChildLeft());
}

TEST(AppConnector, ReadSomeGivesTheByteCount) {
  AppConnector connector;
  connector.launch(kChild, "echo");
  std::vector<char> buffer(2 * kRecordSize);
  // Starts nonzero so that the 0 expected below has to come from readSome.
  uint32_t count = 7;
  EXPECT_EQ(connector.readSome(buffer.data(), kRecordSize, 0, count), 1);
  EXPECT_EQ(count, 0u);
  const std::vector<char> sent = record('a');
  ASSERT_EQ(connector.write(sent.data(), kRecordSize), 0);
  uint32_t total = 0;
  for (int reads = 0; reads < 10 && total < kRecordSize; ++reads) {
    // Each piece lands behind the ones before it. The size offered reaches past one record, so
    // surplus bytes would push the total over kRecordSize and fail the check after the loop.
    ASSERT_EQ(connector.readSome(buffer.data() + total, 2 * kRecordSize - total, kWaitMs, count),
              0);
    total += count;
  }
  EXPECT_EQ(total, kRecordSize);
  EXPECT_TRUE(connector.finalize());
}

TEST(AppConnector, FinalizeWithoutLaunchDoesNothing) {
  AppConnector connector;
  EXPECT_TRUE(connector.finalize());
  EXPECT_TRUE(connector.finalize());
  EXPECT_FALSE(connector.isOpen());
}

TEST(AppConnector, ReadAndWriteWithoutAChildFail) {
  AppConnector connector;
  char buffer[4];
  EXPECT_EQ(errorOf([&] { connector.read(buffer, sizeof(buffer), 0); }),
            "[AppConnectorError] Pipe select failed. error : Bad file descriptor");
  EXPECT_EQ(errorOf([&] { connector.write(buffer, sizeof(buffer)); }),
            "[AppConnectorError] Pipe write failed. error : Bad file descriptor");
}

// A child that ends, whether it never ran or ran and stopped, shows up as a
// read failure at the end of its output and a write failure afterwards.
struct Child {
  const char* name;
  const char* program;
  const char* argument;
};

// Listings show the case's name, not the addresses of its strings.
void PrintTo(const Child& child, std::ostream* out) { *out << child.name; }

class EndedChild : public ::testing::TestWithParam<Child> {};

TEST_P(EndedChild, EndOfOutputAndWriteAfterEndAreErrors) {
  // By default SIGPIPE ends a process that writes to a pipe without a reader. Starting from that
  // default shows that the connector itself turns the signal into the "Broken pipe" error expected
  // below.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  AppConnector connector;
  connector.launch(GetParam().program, GetParam().argument);
  EXPECT_TRUE(connector.isOpen());

  std::vector<char> buffer(kRecordSize);
  const std::vector<char> sent = record('e');
  std::string how;
  if (std::string(GetParam().argument) == "echo-once") {
    // This child waits for a record before it ends, so it is sure to be alive here; the other two
    // may already be gone.
    EXPECT_FALSE(connector.hasEnded(how));
    connector.write(sent.data(), kRecordSize);
    ASSERT_EQ(readWithin(connector, buffer.data(), kRecordSize), 0);
    EXPECT_EQ(buffer, sent);
  }
  EXPECT_EQ(errorOf([&] { readWithin(connector, buffer.data(), kRecordSize); }),
            "[AppConnectorError] Pipe read failed. error : end of stream");
  // The end of its output can be seen a moment before the child has let go
  // of its input; once it is a zombie, both are closed. It is not reaped here.
  siginfo_t info;
  ASSERT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
  // Seen as ended, and still left for finalize to collect.
  EXPECT_TRUE(connector.hasEnded(how));
  // The three cases share this text, including the program that cannot be run.
  EXPECT_EQ(how, "exit status 0");
  EXPECT_EQ(errorOf([&] { connector.write(sent.data(), kRecordSize); }),
            "[AppConnectorError] Pipe write failed. error : Broken pipe");

  EXPECT_TRUE(connector.finalize());
  EXPECT_TRUE(noChildLeft());
}

INSTANTIATE_TEST_SUITE_P(Children, EndedChild,
                         ::testing::Values(Child{"NoSuchProgram", "/nonexistent/Kavrel",
                                                 "settings.ini"},
                                           Child{"EndsAtOnce", kChild, "exit"},
                                           Child{"EchoesOnceThenEnds", kChild, "echo-once"}),
                         [](const ::testing::TestParamInfo<Child>& info) {
                           // The name becomes part of the test's name, where GoogleTest takes only
                           // letters, digits and underscores, without duplicates.
                           return std::string(info.param.name);
                         });

// An empty handler is needed: the default action of SIGALRM would end the process, and an ignored
// signal would not interrupt the wait.
void ignoreAlarm(int) {}

TEST(AppConnector, SignalDuringTheWaitIsNothingArrived) {
  AppConnector connector;
  connector.launch(kChild, "echo");
  struct sigaction alarm_action = {};
  alarm_action.sa_handler = ignoreAlarm;  // no SA_RESTART: the wait is cut short
  struct sigaction saved;
  ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &saved), 0);
  // Fires once, after 50000 microseconds, well inside the 5000 ms wait; the zero interval keeps it
  // from repeating.
  const struct itimerval in_50ms = {{0, 0}, {0, 50000}};
  setitimer(ITIMER_REAL, &in_50ms, nullptr);
  char buffer[kRecordSize];
  EXPECT_EQ(connector.read(buffer, kRecordSize, kWaitMs), 1);
  sigaction(SIGALRM, &saved, nullptr);
  connector.finalize();
}

TEST(AppConnector, RelaunchStopsTheOldChildFirst) {
  AppConnector connector;
  connector.launch(kChild, "echo");
  connector.launch(kChild, "echo");
  // Only the new child may be left: the old one was stopped and reaped.
  connector.finalize();
  EXPECT_TRUE(noChildLeft());
}

// The child reports how many descriptors it has open. The count taken with no other connector open
// must not grow while an earlier child's pipes exist: a later child holding a copy of their write
// end would keep the earlier one from seeing the end of its input.
TEST(AppConnector, LaterChildDoesNotInheritEarlierPipes) {
  auto descriptorsSeenByChild = [](AppConnector& connector) {
    connector.launch(kChild, "fds");
    int count = -1;
    EXPECT_EQ(connector.read(reinterpret_cast<char*>(&count), sizeof(count), kWaitMs), 0);
    connector.finalize();
    return count;
  };
  AppConnector alone;
  const int baseline = descriptorsSeenByChild(alone);
  EXPECT_GE(baseline, 3);

  AppConnector earlier;
  earlier.launch(kChild, "echo");
  AppConnector later;
  EXPECT_EQ(descriptorsSeenByChild(later), baseline);
  earlier.finalize();
}

TEST(AppConnector, DestructorStopsTheChild) {
  {
    // The inner scope drops the last owner without a finalize, so stopping and reaping the child
    // is left to the destructor.
    AppConnectorPtr connector = std::make_shared<AppConnector>();
    connector->launch(kChild, "echo");
  }
  EXPECT_TRUE(noChildLeft());
}

}  // namespace
