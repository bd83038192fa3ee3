/*
 * Tests the parser through its public interface, mostly by a table of command lines with their
 * full outcome. The helper parse declares a small set of options on a new parser, runs it and
 * copies the results into Parsed, which the table loop compares field by field. Separate tests
 * cover required options, ambiguous letters, a custom reader, the exceptions for program errors
 * and the exact layout of the usage text.
 */
#include "cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses `args` (after the program name) with a bridge-like option table.
struct Parsed {
  bool ok;
  std::string errors;
  bool help;
  std::string ipaddr;
  unsigned short client_port;
  std::vector<std::string> rest;
};

// One option of each kind the table needs: a flag, a string that accepts any text and a number
// with a limited range. The program-error test declares the same set.
void declare(cmdline::parser& p) {
  p.add("help", 'h', "print help");
  p.add<std::string>("ipaddr", 'i', "voice server ip addr", false, "127.0.0.1");
  p.add<unsigned short>("client_port", 'c', "voice server client port", false, 5002);
}

// Each call uses its own parser, so no value carries over from one row to the next.
Parsed parse(const std::vector<std::string>& args) {
  cmdline::parser p;
  declare(p);
  std::vector<const char*> argv = {"prog"};
  // Only pointers are stored; they stay valid because args outlives the parse.
  for (const auto& a : args) argv.push_back(a.c_str());
  Parsed r;
  r.ok = p.parse(static_cast<int>(argv.size()), argv.data());
  // The results are copied, as the parser and all it refers to end with this function.
  r.errors = p.error_full();
  r.help = p.exist("help");
  r.ipaddr = p.get<std::string>("ipaddr");
  r.client_port = p.get<unsigned short>("client_port");
  r.rest = p.rest();
  return r;
}

// One row: the arguments and everything expected from them. The parse should succeed exactly when
// errors is empty, so there is no field for that.
struct ArgumentCase {
  std::vector<std::string> args;
  std::string errors;
  bool help;
  std::string ipaddr;
  unsigned short client_port;
  std::vector<std::string> rest;
};

TEST(CmdlineParse, TableOfArgumentCases) {
  const std::string ip = "127.0.0.1";
  // A refused value leaves the one before it in force: after --client_port=7 and --client_port=x
  // the port is 7 with one message. Since a short option takes no attached value, -c5002 is read
  // as five letters and gives five messages: a missing value for c, then 5, 0, 0 and 2 as
  // undefined. An option that awaits a value takes "-x" as that value, and a lone dash is dropped
  // without a message.
  const ArgumentCase cases[] = {
      {{}, "", false, ip, 5002, {}},
      {{"--ipaddr=10.0.0.1", "--client_port=6000"}, "", false, "10.0.0.1", 6000, {}},
      {{"--ipaddr", "10.0.0.2", "--client_port", "6001"}, "", false, "10.0.0.2", 6001, {}},
      {{"--ipaddr="}, "", false, "", 5002, {}},
      {{"--ipaddr=a=b"}, "", false, "a=b", 5002, {}},
      {{"--client_port="}, "option value is invalid: --client_port=\n", false, ip, 5002, {}},
      {{"--client_port=5002x"},
       "option value is invalid: --client_port=5002x\n",
       false,
       ip,
       5002,
       {}},
      {{"--client_port=70000"},
       "option value is invalid: --client_port=70000\n",
       false,
       ip,
       5002,
       {}},
      {{"--client_port=-1"}, "option value is invalid: --client_port=-1\n", false, ip, 5002, {}},
      {{"--client_port=17 "}, "option value is invalid: --client_port=17 \n", false, ip, 5002, {}},
      {{"--client_port= 17"}, "", false, ip, 17, {}},
      {{"--client_port=7", "--client_port=x"},
       "option value is invalid: --client_port=x\n",
       false,
       ip,
       7,
       {}},
      {{"--client_port=1", "-c", "2"}, "", false, ip, 2, {}},
      {{"--ipaddr"}, "option needs value: --ipaddr\n", false, ip, 5002, {}},
      {{"--ipaddr", "-x"}, "", false, "-x", 5002, {}},
      {{"--help=1"}, "option value is invalid: --help=1\n", false, ip, 5002, {}},
      {{"--help", "--help"}, "", true, ip, 5002, {}},
      {{"-h"}, "", true, ip, 5002, {}},
      {{"-hc", "6002"}, "", true, ip, 6002, {}},
      {{"-ch"}, "option needs value: --client_port\n", true, ip, 5002, {}},
      {{"-c"}, "option needs value: --client_port\n", false, ip, 5002, {}},
      {{"-c5002"},
       "option needs value: --client_port\nundefined short option: -5\n"
       "undefined short option: -0\nundefined short option: -0\nundefined short option: -2\n",
       false,
       ip,
       5002,
       {}},
      {{"--foo", "-x", "--client_port=9"},
       "undefined option: --foo\nundefined short option: -x\n",
       false,
       ip,
       9,
       {}},
      {{"--foo=1"}, "undefined option: --foo\n", false, ip, 5002, {}},
      {{"--"}, "undefined option: --\n", false, ip, 5002, {}},
      {{"-", "word", "-h", "more"}, "", true, ip, 5002, {"word", "more"}},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Labels a failure with the row's arguments, for example [--ipaddr][-x]; the brackets make
    // blanks and empty arguments visible.
    for (const auto& a : c.args) joined += "[" + a + "]";
    const Parsed r = parse(c.args);
    EXPECT_EQ(r.ok, c.errors.empty()) << joined;
    EXPECT_EQ(r.errors, c.errors) << joined;
    EXPECT_EQ(r.help, c.help) << joined;
    EXPECT_EQ(r.ipaddr, c.ipaddr) << joined;
    EXPECT_EQ(r.client_port, c.client_port) << joined;
    EXPECT_EQ(r.rest, c.rest) << joined;
  }
}

// Here -n 3 satisfies count, which leaves mode as the only missing option.
TEST(CmdlineParse, RequiredOptionAndNoArgumentsAtAll) {
  cmdline::parser p;
  p.add<std::string>("mode", 'm', "run mode", true, "");
  p.add<int>("count", 'n', "how many", true, 0);
  const char* argv[] = {"prog", "-n", "3"};
  EXPECT_FALSE(p.parse(3, argv));
  EXPECT_EQ(p.error_full(), "need option: --mode\n");
  EXPECT_TRUE(p.exist("count"));
  EXPECT_FALSE(p.exist("mode"));

  // With a count of 0 the parse returns before it checks required options, and the message of the
  // first run has been cleared, so a single line remains.
  EXPECT_FALSE(p.parse(0, argv));
  EXPECT_EQ(p.error_full(), "argument number must be longer than 0\n");
}

// The undefined --foo is there to show that no argument is read: only the ambiguity is reported.
TEST(CmdlineParse, AmbiguousShortNameStopsAtOnce) {
  cmdline::parser p;
  p.add("verbose", 'v', "talk");
  p.add<std::string>("vad", 'v', "vad setting file", false, "x");
  const char* argv[] = {"prog", "--foo"};
  EXPECT_FALSE(p.parse(2, argv));
  EXPECT_EQ(p.error_full(), "short option 'v' is ambiguous\n");
}

TEST(CmdlineParse, ReaderDecidesTheConversion) {
  cmdline::parser p;
  // For 5 the remainder is 1, so the reader throws; the option turns that into a refusal and keeps
  // the 4 read before.
  p.add<int>("even", 'e', "an even number", false, 0, [](const std::string& text) {
    const int value = cmdline::detail::lexical_cast<int>(text);
    if (value % 2 != 0) throw std::invalid_argument("odd");
    return value;
  });
  const char* argv[] = {"prog", "--even=4", "--even=5"};
  EXPECT_FALSE(p.parse(3, argv));
  EXPECT_EQ(p.error_full(), "option value is invalid: --even=5\n");
  EXPECT_EQ(p.get<int>("even"), 4);
}

TEST(CmdlineProgramErrors, ThrowWithTheirTexts) {
  cmdline::parser p;
  declare(p);
  // Returns the text of the cmdline_error that the call throws, or "no error" when it returns
  // normally.
  auto message = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const cmdline::cmdline_error& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { p.add("help", 'x', "again"); }), "multiple definition: help");
  // Names are unique whatever the type or letter, so declaring ipaddr again as an int is refused
  // too.
  EXPECT_EQ(message([&] { p.add<int>("ipaddr", 0, "again", false, 1); }),
            "multiple definition: ipaddr");
  EXPECT_EQ(message([&] { p.exist("nope"); }), "there is no flag: --nope");
  EXPECT_EQ(message([&] { p.get<std::string>("nope"); }), "there is no flag: --nope");
  // A flag holds no value, so get fails on it for a type that other options do use.
  EXPECT_EQ(message([&] { p.get<std::string>("help"); }), "type mismatch flag 'help'");
  // The value 5002 would fit an int, but the option was declared as unsigned short and no
  // conversion is made.
  EXPECT_EQ(message([&] { p.get<int>("client_port"); }), "type mismatch flag 'client_port'");
}

// The longest name, client_port, has 11 letters, so each description starts 15 columns after the
// two dashes. The first line names the required options in order of declaration, input before
// gain, and the default 1.5 of gain is left out because gain is required.
TEST(CmdlineUsage, ColumnsRequiredOptionsAndFooter) {
  cmdline::parser p;
  p.add("help", 'h', "print help");
  p.add<std::string>("input", 0, "input file", true, "");
  p.add<unsigned short>("client_port", 'c', "voice server client port", false, 5002);
  p.add<double>("gain", 'g', "gain", true, 1.5);
  p.set_program_name("tool");
  p.footer("files...");
  EXPECT_EQ(p.usage(),
            "usage: tool --input=string --gain=double [options] ... files...\n"
            "options:\n"
            "  -h, --help           print help\n"
            "      --input          input file (string)\n"
            "  -c, --client_port    voice server client port (unsigned short [=5002])\n"
            "  -g, --gain           gain (double)\n");
}

// No name was set, so parse takes it from argv[0]. With an empty footer the first line ends in a
// blank.
TEST(CmdlineUsage, ProgramNameComesFromTheFirstArgument) {
  cmdline::parser p;
  p.add<std::string>("ipaddr", 'i', "voice server ip addr", false, "x");
  const char* argv[] = {"./Brevan"};
  EXPECT_TRUE(p.parse(1, argv));
  EXPECT_EQ(p.usage(),
            "usage: ./Brevan [options] ... \n"
            "options:\n"
            "  -i, --ipaddr    voice server ip addr (string [=x])\n");
}

}  // namespace
