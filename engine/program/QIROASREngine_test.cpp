// Runs the built Kavrel program and checks what it says and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; RunKavrel hands it to posix_spawn so that the
// child inherits the environment of the test.
extern char** environ;

namespace {

// What one run of the program left behind: its exit status and the full text of both output
// streams. The default status stays in place when the spawn fails or a signal ends the child, so
// it matches neither of the expected values 0 and 1.
struct Outcome {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Binary mode keeps the bytes as they were written. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs Kavrel with args, standard input from /dev/null; stopped if it runs longer than 60 s.
Outcome RunKavrel(const std::vector<std::string>& args) {
  const std::string binary = std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel";
  // The process id keeps test processes that run side by side apart. Runs within one process share
  // these names, which works because each run ends and removes its files before the next begins.
  const std::string base = testing::TempDir() + "kavrel_run_" + std::to_string(getpid());
  const std::string outPath = base + ".out", errPath = base + ".err";

  // Output goes to files, not pipes: the parent reads nothing until the child has ended, and a
  // full pipe would block the child until the deadline.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // posix_spawn takes an array of char* closed by a null pointer, hence the casts and the final
  // nullptr. The pointers refer to the strings in `binary` and `args`, which outlive the call. Two
  // arguments give four elements: program, "a.ini", "b.ini", null.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  Outcome outcome;
  pid_t pid = 0;
  // The result is an error number, with 0 for success; pid is used below only after a success.
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return outcome;
  }
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended, so
  // this polls about every 5 ms and can give up at the deadline.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This blocking wait reaps the killed child and sets wstatus to "ended by a signal". The
      // WIFEXITED test below is then false and the status remains -1.
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "Kavrel did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  // Read after the child has ended, so the files hold all it wrote, including what it flushed on
  // exit.
  outcome.out = ReadWhole(outPath);
  outcome.err = ReadWhole(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return outcome;
}

// Writes `text` unchanged to a settings file and returns its path; the caller removes it. Repeated
// calls in one process reuse the path and replace the content, so one file has to be finished with
// before the next is written.
std::string WriteSettings(const std::string& text) {
  const std::string path =
      testing::TempDir() + "kavrel_settings_" + std::to_string(getpid()) + ".ini";
  // The temporary stream closes at the end of this statement, so the content is on file before the
  // program is started.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

const char kRule[] = "-----------------------------------------------------------------\n";

// Line 2 carries the build date and time, as in "Kavrel [V2_201309_dev Dec 11 2014 15:38:10]".
void ExpectUsageBlock(const std::string& text) {
  const std::string versionLine = text.substr(std::string(kRule).size());
  const std::regex version(
      R"(Kavrel \[V2_201309_dev [A-Z][a-z]{2} [ 0-9][0-9] \d{4} \d\d:\d\d:\d\d\]
)");
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(versionLine, match, version, std::regex_constants::match_continuous))
      << text;
  // The matched line is put back into the expected text, since its date and time change with the
  // build. Everything else must be equal, and nothing may follow the closing rule.
  EXPECT_EQ(text, kRule + match.str() +
                      "usage： Kavrel <IniFileName>\n\n"
                      "  option：\n"
                      "   <IniFileName> : The settings file name is specified. \n" +
                      kRule);
}

// The message has to come first on standard error, and the rest is checked as a complete usage
// block. Standard output stays empty, unlike when help is asked for.
TEST(KavrelCommandLine, NoArgumentNamesTheMissingFileThenTheUsage) {
  const Outcome run = RunKavrel({});
  EXPECT_EQ(run.status, 1);
  const std::string first = "The settings file is not specified.\n";
  ASSERT_EQ(run.err.compare(0, first.size(), first), 0) << run.err;
  ExpectUsageBlock(run.err.substr(first.size()));
  EXPECT_EQ(run.out, "");
}

// The argument count is checked before a file is opened, so neither name needs to exist. The text
// must start with the rule, which rules out a message ahead of the usage.
TEST(KavrelCommandLine, TwoArgumentsGiveTheUsageAlone) {
  const Outcome run = RunKavrel({"a.ini", "b.ini"});
  EXPECT_EQ(run.status, 1);
  ExpectUsageBlock(run.err);
}

// Covers a file in a directory that does not exist and a path that is itself a directory; both
// must give the same single message, with no usage after it.
TEST(KavrelCommandLine, UnreadableSettingsFileEndsWithStatusOne) {
  for (const std::string& path :
       {testing::TempDir() + "no_such_dir/settings.ini", testing::TempDir()}) {
    const Outcome run = RunKavrel({path});
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_EQ(run.err, "The settings file could not be opened.\n") << path;
  }
}

// Asked for, help and version go to standard output and end with status 0.
TEST(KavrelCommandLine, HelpAndVersionOnStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    const Outcome run = RunKavrel({help});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.err, "") << help;
    ExpectUsageBlock(run.out);
  }
  const Outcome run = RunKavrel({"--version"});
  EXPECT_EQ(run.status, 0);
  // This is the project version, not the "V2_201309_dev" of the usage block.
  EXPECT_EQ(run.out, std::string("Kavrel ") + KAVREL_PROJECT_VERSION + "\n");
  EXPECT_EQ(run.err, "");
}

// The table is printed before the module option file is needed, so a file that does not exist is
// enough to see it and no input has to be processed. The three modules appear by number in the
// order given: QIROmfcc as 1, QIROcms as 2, QIROvad as 3.
TEST(KavrelCommandLine, ValidSettingsPrintTheRoutingTable) {
  const std::string path =
      WriteSettings("ModuleRoutingTable=QIROmfcc,QIROcms,QIROvad\nSignalProcessingConfigFile=" +
                    testing::TempDir() + "no_such_modules.conf\n");
  const Outcome run = RunKavrel({path});
  std::remove(path.c_str());
  EXPECT_EQ(run.status, 1);  // the module option file is missing
  const std::string table = "ModuleRoutingTable: input->[1]->[2]->[3]->output\n";
  // Only the start is compared, because the message about the missing option file follows.
  EXPECT_EQ(run.err.compare(0, table.size(), table), 0) << run.err;
}

// One faulty settings file with the complete standard error expected for it.
struct InvalidSettings {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  const char* text;
  // Includes the routing table line where the fault is found after the table is printed: an
  // unknown input format gives its message alone, an unknown output format gives the table first.
  const char* messages;
};

// Each file breaks one check; the program tells only that one and ends with status 1.
const InvalidSettings kInvalid[] = {
    {"UnknownInputFormat", "inputFormat=Wave\nModuleRoutingTable=QIROmmse\n",
     "There is an input data format specification error.\n"},
    // Values are compared whole: only a carriage return that ends the line is dropped.
    {"InputFormatWithTrailingBlank", "inputFormat=FrameSync \r\nModuleRoutingTable=QIROmmse\n",
     "There is an input data format specification error.\n"},
    {"NoRoutingTable", "SignalProcessingConfigFile=m.conf\n",
     "ModuleRoutingTable: input->output\nThe module routing table is empty.\n"},
    {"OnlyUnknownModules", "ModuleRoutingTable=mmse,QIROdec\nSignalProcessingConfigFile=m.conf\n",
     "There is an module specification error[mmse].\n"
     "There is an module specification error[QIROdec].\n"
     "ModuleRoutingTable: input->output\nThe module routing table is empty.\n"},
    {"WaveIntoMeanNormalisation", "inputFormat=WavFile\nModuleRoutingTable=QIROcms\n",
     "ModuleRoutingTable: input->[2]->output\n"
     "There is an input module and input data format compatibility error.\n"},
    {"WaveIntoVoiceActivity", "inputFormat=WavFile\nModuleRoutingTable=QIROvad,QIROmmse\n",
     "ModuleRoutingTable: input->[3]->[0]->output\n"
     "There is an input module and input data format compatibility error.\n"},
    {"LowerCaseInputByteOrder", "inputByteOrder=little\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\n"
     "There is a input byte order specification error.\n"},
    {"UnknownOutputFormat", "outputFormat=Wave\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\n"
     "There is a output data format specification error.\n"},
    {"TextOutput", "outputFormat=Text\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\n"
     "There is an output module and output data format compatibility error.\n"},
    {"NbestOutput", "outputFormat=Nbest\nModuleRoutingTable=QIROmfcc\n",
     "ModuleRoutingTable: input->[1]->output\n"
     "There is an output module and output data format compatibility error.\n"},
    {"PlimsaOutput", "outputFormat=Plimsa\nModuleRoutingTable=QIROvad\n",
     "ModuleRoutingTable: input->[3]->output\n"
     "There is an output module and output data format compatibility error.\n"},
    {"WaveOutput", "outputFormat=WavFile\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\n"
     "There is a output data format specification error.\n"},
    {"UnknownOutputByteOrder", "outputByteOrder=Big \nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\n"
     "There is an output byte order specification error.\n"},
    {"EmptyInputFile", "inputFd=\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\nThe input file is not specified.\n"},
    {"InputFromStdout", "inputFd=stdout\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\nThere is an input file specification error.\n"},
    {"InputFromStderr", "inputFd=stderr\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\nThere is an input file specification error.\n"},
    {"EmptyOutputFile", "outputFd=\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\nThe output file is not specified.\n"},
    {"OutputToStdin", "outputFd=stdin\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\nThere is an output file specification error.\n"},
    {"OutputToStderr", "outputFd=stderr\nModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\nThere is an output file specification error.\n"},
    {"NoAcousticAnalysisSettings", "ModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\n"
     "The file for acoustic analysis settings is not specified.\n"},
    {"IndentedAcousticAnalysisKey", "ModuleRoutingTable=QIROmmse\n SignalProcessingConfigFile=m\n",
     "ModuleRoutingTable: input->[0]->output\n"
     "The file for acoustic analysis settings is not specified.\n"},
    {"FirstFailureWins",
     "inputByteOrder=LE\noutputFormat=X\ninputFd=stdout\n"
     "ModuleRoutingTable=QIROmmse\n",
     "ModuleRoutingTable: input->[0]->output\n"
     "There is a input byte order specification error.\n"},
};

// Test listings show the case's name, not the bytes of the struct.
void PrintTo(const InvalidSettings& settings, std::ostream* out) { *out << settings.name; }

class KavrelInvalidSettings : public testing::TestWithParam<InvalidSettings> {};

// Standard error is compared whole, so a second message from a later check fails the test too. In
// "FirstFailureWins" four settings are wrong or absent, yet the byte order message alone may
// follow the table.
TEST_P(KavrelInvalidSettings, PrintsItsMessageAndEndsWithStatusOne) {
  const std::string path = WriteSettings(GetParam().text);
  const Outcome run = RunKavrel({path});
  std::remove(path.c_str());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, GetParam().messages);
  EXPECT_EQ(run.out, "");
}

// The generator names tests after their case, as in
// EachCheck/KavrelInvalidSettings.PrintsItsMessageAndEndsWithStatusOne/TextOutput, so one can be
// picked with a filter and keeps its name when rows are added.
INSTANTIATE_TEST_SUITE_P(EachCheck, KavrelInvalidSettings, testing::ValuesIn(kInvalid),
                         [](const testing::TestParamInfo<InvalidSettings>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
