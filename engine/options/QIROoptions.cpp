/*
 * Turns a program's arguments, a settings file and a block of default text into one option set,
 * and offers typed reads and reports on it. Both ReadMain variants go through readMain, which
 * parses the arguments once to find fixed options such as the settings path, applies the defaults,
 * then parses the file together with the arguments. The getters look a value up by set id and
 * convert it. OptsNameList and optPrWarnUseDef walk db_ instead, whose selected set and current
 * option are shared state, so they select the set and rewind before walking.
 */
#include "QIROoptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "QIROutil_misc.h"

const QIROoptions::FixedOption QIROoptions::kFixedOptions[kFixedOptionCount] = {
    {kOptionsListBit, "optionsList", "path/fileName"},
    {kConfigBit, "config", "path/fileName"},
    {kHelpBit, "help", "off"},
    {kVersionBit, "Version", "off"},
};

namespace {

// Closes a settings or list file unless it is one of the standard streams.
struct StreamCloser {
  void operator()(FILE* file) const {
    if (file != nullptr && file != stdin && file != stdout && file != stderr) std::fclose(file);
  }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

const char* orBlank(const char* group) { return group != nullptr && *group != '\0' ? group : " "; }

bool hasGroup(const char* group) { return group != nullptr && *group != '\0'; }

bool isOneOf(const char* value, const char* a, const char* b, const char* c) {
  const unsigned char* v = reinterpret_cast<const unsigned char*>(value);
  return QIROstrcasecmp(v, a) == 0 || QIROstrcasecmp(v, b) == 0 || QIROstrcasecmp(v, c) == 0;
}

bool isTrueWord(const char* value) { return isOneOf(value, "on", "true", "1"); }
bool isFalseWord(const char* value) { return isOneOf(value, "off", "false", "0"); }

const char* programName(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return "";
  const char* slash = std::strrchr(argv[0], '/');
  return slash != nullptr ? slash + 1 : argv[0];
}

}  // namespace

QIROoptions::~QIROoptions() = default;

int QIROoptions::ReadMain(int argc, char** argv, int* id, const char* group, const char* defaults,
                          int flags) {
  return readMain(argc, argv, id, group, defaults, flags, false);
}

int QIROoptions::ReadMainWithOptionNameCheck(int argc, char** argv, int* id, const char* group,
                                             const char* defaults, int flags) {
  return readMain(argc, argv, id, group, defaults, flags, true);
}

int QIROoptions::readMain(int argc, char** argv, int* id, const char* group, const char* defaults,
                          int flags, bool checkNames) {
  const char* program = programName(argc, argv);
  // Work is done on a local id. The caller's *id is written at the very end, so after a failure,
  // -help or -version it still holds its old value.
  int setId = id != nullptr ? *id : 0;
  // This first pass reads no file, because the path of the file is itself an option. The bits come
  // from the whole set, so with an existing id a fixed option stored earlier counts too.
  int found = fixOptParse(&setId, group, argc, argv);
  if (found == 0) {
    std::fprintf(stderr, "QIROoptions::ReadMain(): fixOptParse():\n");
    return 0;
  }
  // Failures from here on: the checking variant still reports which fixed options it saw.
  const int failure = checkNames ? (found & 254) : 0;

  // Both requests end the call before any defaults or settings file are read. The mask 7 drops the
  // other bits: -help with -config gives 1 + 2 + 16 = 19, returned as 3.
  if (found & kHelpBit) {
    if (flags & kReportUsage) fixOptPrUsage(stderr, setId, program);
    return found & 7;
  }
  if (found & kVersionBit) return found & 7;

  QIROutil_string configPath;
  if (found & kConfigBit) {
    char* value = nullptr;
    fixGetConfFile(setId, &value);
    configPath.reset(value);
    if (configPath == nullptr || *configPath == '\0') {
      std::fprintf(stderr, "Configuration file is not specified.\n");
      return failure;
    }
  }
  QIROutil_string listTarget;
  if (found & kOptionsListBit) {
    char* value = nullptr;
    fixGetOptFile(setId, &value);
    listTarget.reset(value);
  }

  // Defaults have to go in before the Parse below, which lets the file and the arguments replace
  // them.
  if (defaults != nullptr && (SetDefOpts(&setId, group, defaults) & 1) == 0) {
    std::fprintf(stderr, "QIROoptions::ReadMain(): QIROoptions::SetDefOpts():\n");
    return failure;
  }

  const bool fromStdin = configPath != nullptr && std::strcmp(configPath.get(), "stdin") == 0;
  Stream settings;
  if (fromStdin) {
    settings.reset(stdin);
  } else if (configPath != nullptr) {
    settings.reset(std::fopen(configPath.get(), "r"));
    if (settings == nullptr) {
      std::fprintf(stderr, "QIROoptions::ReadMain(): can not open the OptionsConfigFile : %s\n",
                   configPath.get());
      return failure;
    }
  }
  // Without -config the stream is null and the arguments are the sole source. Parse applies them
  // after the file, so "-a=arg" beats "a=file".
  int parsed = Parse(settings.get(), &setId, group, argc, argv);
  settings.reset();
  // Bit 1 is tested because a skipped line of another group makes the result 33, which is still a
  // success.
  if ((parsed & 1) == 0) {
    std::fprintf(stderr, "QIROoptions::ReadMain(): QIROoptions::Parse():\n");
    return failure;
  }

  if (checkNames && !namesChecked_) {
    // The flag is set before the check runs, so later calls on this object skip it whether or not
    // it passed.
    namesChecked_ = true;
    // Standard input has been read already and cannot be checked a second time.
    if (!checkAllOptionNames(fromStdin ? nullptr : configPath.get(), argc, argv)) return failure;
  }

  if ((found & kOptionsListBit) && (flags & kReportOptionList)) {
    Stream list;
    // A bare -optionsList has a null target and goes to standard output. A named file is opened
    // for appending, so the lists of several calls can collect in it.
    if (listTarget == nullptr || std::strcmp(listTarget.get(), "stdout") == 0) {
      list.reset(stdout);
    } else if (std::strcmp(listTarget.get(), "stderr") == 0) {
      list.reset(stderr);
    } else {
      list.reset(std::fopen(listTarget.get(), "a"));
      if (list == nullptr) {
        std::fprintf(stderr, "QIROoptions::ReadMain(): can not open the OptionsListFile : %s\n",
                     listTarget.get());
        return failure;
      }
    }
    if (!optPrOptsList(list.get(), setId, group)) {
      std::fprintf(stderr, "QIROoptions::ReadMain() : optPrOptsList():\n");
      return failure;
    }
  }

  if ((flags & kReportDefaults) && !optPrWarnUseDef(stderr, setId, group, program)) {
    std::fprintf(stderr, "QIROoptions::ReadMain() : optPrWarnUseDef():\n");
    return failure;
  }

  if (id != nullptr) *id = setId;
  return found;
}

// Without arguments *id may still be 0; the result is then 1 with no option bits. Otherwise the
// bits add up: -config=a and -help give 1 + 16 + 2 = 19.
int QIROoptions::fixOptParse(int* id, const char* group, int argc, char** argv) {
  if (id == nullptr) return 0;
  if (argc > 0 && (Parse(nullptr, id, group, argc, argv) & 1) == 0) return 0;
  int found = kFoundBit;
  if (*id == 0) return found;
  for (const FixedOption& fixed : kFixedOptions) {
    if (db_.setStackOptData(*id, fixed.name)) found |= fixed.bit;
  }
  return found;
}

// *out is cleared before the id is looked at. readMain ignores the result and judges by the
// pointer, so null has to mean that there is no path.
int QIROoptions::fixGetConfFile(int id, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (id == 0) return 0;
  return GetOptValue(id, "config", out);
}

int QIROoptions::fixGetOptFile(int id, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (id == 0) return 0;
  return GetOptValue(id, "optionsList", out);
}

int QIROoptions::optGetInt(int id, const char* name, int* out) {
  char* raw = nullptr;
  if (!GetOptValue(id, name, &raw)) return 0;
  QIROutil_string value(raw);
  if (value == nullptr) {
    std::fprintf(stderr,
                 "QIROoptions::optGetInt() : I know about this option but I can not get its "
                 "value.  optionName = %s\n",
                 name);
    return 0;
  }
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number fail.
  errno = 0;
  // Base 0 lets the prefix choose: "0x1F" is 31 and "010" is 8, not 10.
  long number = std::strtol(value.get(), &end, 0);
  // A number outside int is refused rather than wrapped.
  bool fits = errno != ERANGE && number >= INT_MIN && number <= INT_MAX;
  // *out is written even when the call then fails: "12x" stores 12 and returns 0, and a value
  // above the range stores INT_MAX. Callers must go by the result.
  if (out != nullptr)
    *out = static_cast<int>(number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : number);
  if (*end != '\0' || !fits) {
    std::fprintf(stderr,
                 "QIROoptions::optGetInt() : You asked me to get an int but this is not an int.  "
                 "optionValueBox = %s\n",
                 value.get());
    return 0;
  }
  return 1;
}

int QIROoptions::optGetDouble(int id, const char* name, double* out) {
  char* raw = nullptr;
  if (!GetOptValue(id, name, &raw)) return 0;
  QIROutil_string value(raw);
  if (value == nullptr) {
    std::fprintf(stderr,
                 "QIROoptions::optGetDouble() : I know about this option but I can not get its "
                 "value.  optionName = %s\n",
                 name);
    return 0;
  }
  char* end = nullptr;
  double number = std::strtod(value.get(), &end);
  if (out != nullptr) *out = number;
  if (*end != '\0') {
    std::fprintf(stderr,
                 "QIROoptions::optGetDouble() : You asked me to get an double but this is not an "
                 "double.  optionValueBox = %s\n",
                 value.get());
    return 0;
  }
  return 1;
}

int QIROoptions::optGetBool(int id, const char* name, int* out) {
  char* raw = nullptr;
  if (!GetOptValue(id, name, &raw)) return 0;
  QIROutil_string value(raw);
  int result = 0;
  int ok = 0;
  if (value != nullptr) {
    if (isTrueWord(value.get())) {
      result = 1;
      ok = 1;
    } else if (isFalseWord(value.get())) {
      ok = 1;
    }
  } else {
    // Written bare: the switch is flipped from its default.
    char* rawDefault = nullptr;
    GetOptDefValue(id, name, &rawDefault);
    QIROutil_string defaultValue(rawDefault);
    // A default of "off" gives 1 and a default of "on" gives 0. A missing default is treated like
    // "on", so it gives 0 as well.
    if (defaultValue == nullptr || isTrueWord(defaultValue.get())) {
      ok = 1;
    } else if (isFalseWord(defaultValue.get())) {
      result = 1;
      ok = 1;
    }
  }
  if (out != nullptr) *out = result;
  return ok;
}

int QIROoptions::optIsMember(int id, const char* name, const char* words, const char* separators) {
  char* raw = nullptr;
  if (!GetOptValue(id, name, &raw)) return 0;
  QIROutil_string value(raw);
  if (value == nullptr) {
    std::fprintf(stderr,
                 "QIROoptions::optIsMember() : I know about this option but I can not get its "
                 "value.  optionName = %s\n",
                 name);
    return 0;
  }
  return MemberChkMember(value.get(), words, separators != nullptr ? separators : " ");
}

// Each word has to be found: for the value "E,D,A" split at ",", the words "a,e" give 1 and "a,z"
// give 0. An empty word list gives 0, which is why the words are counted.
int QIROoptions::MemberChkMember(const char* value, const char* words, const char* separators) {
  if (words == nullptr) return 0;
  std::string copy;
  try {
    copy = words;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "QIROoptions::MemberChkMember() :\n");
    return 0;
  }
  char* rest = copy.data();
  int wordCount = 0;
  for (char* word = local_strtok(rest, separators, &rest); word != nullptr;
       word = local_strtok(rest, separators, &rest)) {
    ++wordCount;
    if (!strFindCombine(word, value, separators)) return 0;
  }
  return wordCount > 0 ? 1 : 0;
}

// The value is copied anew for each word, since local_strtok writes NUL characters into its text
// and the previous search has cut up its own copy.
int QIROoptions::strFindCombine(const char* word, const char* value, const char* separators) {
  std::string copy;
  try {
    copy = value;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "QIROoptions::strFindCombine():\n");
    return 0;
  }
  char* rest = copy.data();
  for (char* candidate = local_strtok(rest, separators, &rest); candidate != nullptr;
       candidate = local_strtok(rest, separators, &rest)) {
    if (local_strcmp(word, candidate) == 0) return 1;
  }
  return 0;
}

int QIROoptions::local_strcmp(const char* a, const char* b) {
  return QIROstrcasecmp(reinterpret_cast<const unsigned char*>(a), b);
}

// Keeps no state between calls, so the nested loops of MemberChkMember and strFindCombine do not
// disturb each other as they would with strtok. For ",a,b" split at "," it returns "a" with *rest
// at "b", then "b" with *rest null; passing that null back ends the loop.
char* QIROoptions::local_strtok(char* text, const char* separators, char** rest) {
  if (text == nullptr) {
    if (rest != nullptr) *rest = nullptr;
    return nullptr;
  }
  text += std::strspn(text, separators);
  if (*text == '\0') {
    if (rest != nullptr) *rest = nullptr;
    return nullptr;
  }
  char* end = text + std::strcspn(text, separators);
  if (*end == '\0') {
    if (rest != nullptr) *rest = nullptr;
  } else {
    *end = '\0';
    if (rest != nullptr) *rest = end + 1;
  }
  return text;
}

int QIROoptions::OptsNameList(int id, char*** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (!db_.setStackParseId(id) || !db_.hasOptions()) return 0;
  db_.reSetStackOptData();
  // Starts at 1 because hasOptions has confirmed a first option, which the rewind makes current;
  // each successful push then adds one more.
  int count = 1;
  while (db_.pushStackOptData()) ++count;
  char** names = static_cast<char**>(QIROutil_calloc(count + 1, sizeof(char*)));
  if (names == nullptr) return 0;
  db_.reSetStackOptData();
  for (int i = 0; i < count; ++i, db_.pushStackOptData()) {
    if (!db_.getName(&names[i], 1)) {
      QIROutil_free2d(reinterpret_cast<void**>(names));
      return 0;
    }
  }
  *out = names;
  return 1;
}

bool QIROoptions::isFixedOption(const char* name) const {
  for (const FixedOption& fixed : kFixedOptions) {
    if (local_strcmp(name, fixed.name) == 0) return true;
  }
  return false;
}

// The output can be read back as a settings file: the heading starts with "#", bare options are
// written without "=", and the fixed options are left out. timeStamp brings the line feed that
// ends the heading.
int QIROoptions::optPrOptsList(FILE* out, int id, const char* group) {
  if (out == nullptr) return 0;
  char** raw = nullptr;
  if (!OptsNameList(id, &raw)) return 0;
  std::unique_ptr<char*, void (*)(char**)> names(
      raw, [](char** table) { QIROutil_free2d(reinterpret_cast<void**>(table)); });
  std::fprintf(out, "\n#%s config : %s", orBlank(group), timeStamp().c_str());
  for (char** name = names.get(); *name != nullptr; ++name) {
    if (isFixedOption(*name)) continue;
    char* rawValue = nullptr;
    if (!GetOptValue(id, *name, &rawValue)) return 0;
    QIROutil_string value(rawValue);
    std::fputc('\t', out);
    if (hasGroup(group)) std::fprintf(out, "%s:", group);
    if (value != nullptr) {
      std::fprintf(out, "%s=%s\n", *name, value.get());
    } else {
      std::fprintf(out, "%s\n", *name);
    }
  }
  std::fflush(out);
  return 1;
}

int QIROoptions::optPrWarnUseDef(FILE* out, int id, const char* group, const char* program) {
  if (out == nullptr) return 0;
  if (!db_.setStackParseId(id)) return 0;
  if (!db_.hasOptions()) return 1;  // nothing can be at its default
  db_.reSetStackOptData();
  bool any = false;
  do {
    // In a do-while, continue jumps to the condition, so the walk still advances. -1 marks an
    // option that is at its default and has not been read.
    if (db_.alreadyread() != -1) continue;
    if (!any) {
      std::fprintf(out, "\n\nwarning! use default options? : %s : %s : %s",
                   program != nullptr ? program : "", orBlank(group), timeStamp().c_str());
      any = true;
    }
    char* name = nullptr;
    db_.getName(&name, 0);
    std::fputc('\t', out);
    if (hasGroup(group)) std::fprintf(out, "%s:", group);
    std::fprintf(out, "%s\n", name);
  } while (db_.pushStackOptData());
  if (any) {
    std::fprintf(out, "<--- warning! default options : %s : END ---:\n\n", orBlank(group));
    std::fflush(out);
  }
  return 1;
}

int QIROoptions::fixOptPrUsage(FILE* out, int /*id*/, const char* program) {
  static const char* const kLines[] = {
      "Options can be specified using a configuration file or on the command line. ",
      "To specify options using a configuration file, do the following : ",
      "COMMAND -OptionsList=path/filename ",
      "    There are NO SPACES around the =. ",
      "    This will write a list of all options into the path/filename. ",
      "Edit the path/filename to set the options as you like, and then run COMMAND as: ",
      "COMMAND -config=path/filename ",
      "COMMAND -help ",
      "    Prints out a brief description of the usage, on stderr. ",
      "COMMAND -version ",
      "    Prints out a number of the version, on stderr. ",
      // One line, split for width.
      ("COMMAND -config=cfile -OptionsList=oFile "
       "[-[optionGroupName:]option[=value[,value2,value3...]]]... ... "),
      "    If OptionsList is not the only argument on the command line, ",
      "    it will print the options' values on path/outputFile as they ",
      "    are used at runtime, and will not exit. ",
  };
  if (out == nullptr) return 0;
  if (program == nullptr) program = "";
  std::fprintf(out, "Usage :: %s : [COMMAND == %s]\n", program, program);
  for (const char* line : kLines) std::fprintf(out, "%s\n", line);
  std::fputc('\n', out);
  std::fflush(out);
  return 1;
}

std::string QIROoptions::timeStamp() {
  std::time_t now = std::time(nullptr);
  char text[64];
  // ctime_r writes into the buffer it is given, which must hold at least 26 bytes, instead of the
  // static one that ctime shares between threads.
  if (now == static_cast<std::time_t>(-1) || ctime_r(&now, text) == nullptr) {
    return "??? ??? ?? ??:??:?? ????";
  }
  return text;
}
