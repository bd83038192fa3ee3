/*
 * Turns settings text and arguments into entries of the option store, and checks names against
 * tables of known ones. For loading, readOption draws tokens from streamParse, whose characters
 * come through v_getc (environment values) and my_getc (string or file, whole-line comments), and
 * optionSetDB stores each token; arguments go to optionSetDB directly. The name check is a
 * separate path with its own tokenizer and leaves the store untouched. Both tokenizers write to
 * token_, so a parser object can run only one at a time.
 */
#include "OptionsParse.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "KnownNames.h"
#include "QIROutil_misc.h"

namespace {

constexpr int kSkipped = 32;

bool isNameCharacter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where a token names a group: a ":" with no "=" before it.
size_t groupSeparator(const std::string& token) {
  // In "app:x=1" the colon at 3 comes before the "=" at 5 and names a group; in "path=a:b" it
  // belongs to the value.
  size_t colon = token.find(':');
  size_t equals = token.find('=');
  if (colon != std::string::npos && (equals == std::string::npos || equals > colon)) return colon;
  return std::string::npos;
}

bool inTable(const char* const* table, int count, const char* name) {
  for (int i = 0; i < count; ++i) {
    if (QIROstrcasecmp(reinterpret_cast<const unsigned char*>(table[i]), name) == 0) return true;
  }
  return false;
}

void appendNameError(std::string* errors, const char* kind, const std::string& name,
                     const std::string& place) {
  *errors += "  Invalid ";
  *errors += kind;
  *errors += " name: ";
  *errors += name;
  *errors += " (";
  *errors += place;
  *errors += ")\n";
}

}  // namespace

OptionsParse::~OptionsParse() = default;

int OptionsParse::Parse(FILE* file, int* id, const char* group, int argc, char** argv) {
  if (id == nullptr) return 0;
  if (*id == 0) {
    int created = db_.createNewParse();
    if (created == 0) return 0;
    *id = created;
  } else if (!db_.setStackParseId(*id)) {
    return 0;
  }
  // Has to precede the reading, since optionSetDB decides by this name which group tokens to skip.
  if (!db_.setGroupName(group)) return 0;

  int fileResult = 0;
  if (file != nullptr) {
    fileResult = fileParse(file, *id);
    if (fileResult == 0) return 0;
  }
  // Arguments are stored after the file, and a later value replaces an earlier one, so they win
  // over it.
  if (argc > 0) return fileResult | argParse(argc, argv, *id);
  return fileResult;
}

int OptionsParse::SetDefOpts(int* id, const char* group, const char* text) {
  if (id == nullptr || text == nullptr || *text == '\0') return 0;
  if (*id == 0) {
    int created = db_.createNewParse();
    if (created == 0) return 0;
    *id = created;
    if (!db_.setGroupName(group)) return 0;
  } else if (!db_.setStackParseId(*id)) {
    return 0;
  }
  int result = readOption(*id, nullptr, text, 2);
  // Recorded after the reading: while a set has no defaults block on record, optionSetDB stores a
  // token that names a group as a value only, even in mode 2.
  if (!db_.setStackParseId(*id) || !db_.setOrigAddr(text)) return 0;
  return result;
}

int OptionsParse::GetOptValue(int id, const char* name, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (!db_.setStackOptData(id, name)) return 0;
  return db_.getValue(out, 1);
}

int OptionsParse::GetOptDefValue(int id, const char* name, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (!db_.setStackOptData(id, name)) return 0;
  return db_.getDefValue(out, 1);
}

int OptionsParse::CheckReadAlready(int id, const char* name) {
  if (!db_.setStackOptData(id, name)) return 0;
  int state = db_.alreadyread();
  return state == 2 ? 0 : state;
}

int OptionsParse::fileParse(FILE* file, int id) { return readOption(id, file, nullptr, 1); }

// Mode 1 stores values only, mode 2 stores each value as the default too. A token that fails
// clears bit 0 of the result but does not stop the reading, so the others are still stored.
int OptionsParse::readOption(int id, FILE* file, const char* text, int mode) {
  if (file == nullptr) {
    reset_MyStream(text);
  } else {
    // Drops what an earlier file left behind; lineStart_ is true so that a "#" as the very first
    // character begins a comment line.
    lineStart_ = true;
    pushedBackValid_ = false;
    envActive_ = false;
  }
  bool failed = false;
  int skipped = 0;
  for (Token kind = streamParse(file); kind != kEnd; kind = streamParse(file)) {
    if (kind != kOption) continue;
    int result = optionSetDB(id, token_, mode);
    if (result == kSkipped) {
      skipped = kSkipped;
    } else if ((result & 1) == 0) {
      failed = true;
    }
  }
  if (file == nullptr) reset_MyStream(nullptr);
  return (failed ? 0 : 1) | skipped;
}

// Arguments bypass the tokenizer, so quotes, backslashes and $NAME in them are not interpreted.
// Those that begin with neither "-" nor "=" are ignored.
int OptionsParse::argParse(int argc, char** argv, int id) {
  bool failed = false;
  int skipped = 0;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument == nullptr) continue;
    if (argument[0] == '-') {
      int result = optionSetDB(id, argument + 1, 1);
      if (result == kSkipped) {
        skipped = kSkipped;
      } else if ((result & 1) == 0) {
        failed = true;
      }
    } else if (argument[0] == '=') {
      std::fprintf(stderr, "argParse() : format error. SPACES around the '='\n");
      failed = true;
    }
  }
  return (failed ? 0 : 1) | skipped;
}

int OptionsParse::optionSetDB(int id, const std::string& token, int mode) {
  if (!db_.setStackParseId(id)) {
    std::fprintf(stderr, "optionSetDB() : optparseId=%d\n", id);
    return 0;
  }
  std::string option = token;
  size_t colon = groupSeparator(token);
  if (colon != std::string::npos) {
    char* group = nullptr;
    db_.getGroupName(&group, 0);
    if (group == nullptr || *group == '\0') return kSkipped;
    // "app:" has its colon at 3 and a length of 4, so no name follows. This comes before the group
    // comparison and is an error for another group's token too.
    if (colon + 1 == token.size()) {
      std::fprintf(stderr, "OptionsParse::optionSetDB() : option format error. : %s\n",
                   token.c_str());
      return 0;
    }
    if (token.compare(0, std::strlen(group), group) != 0) return kSkipped;
    option = token.substr(colon + 1);
    if (db_.getOrigAddr() == nullptr) mode = 1;
  }

  std::string name = option;
  std::optional<std::string> value;
  // Only the first "=" splits: "a=b=c" is name a with value "b=c". Without one the value is stored
  // as null, which differs from the empty value of "a=".
  size_t equals = option.find('=');
  if (equals != std::string::npos) {
    name = option.substr(0, equals);
    value = option.substr(equals + 1);
    // The tokenizer drops plain quotes, but an argument can still carry two literal quote
    // characters, which stand for an empty value.
    if (*value == "\"\"") value->clear();
  }
  // A known name is reused, so a repeated option overwrites its value, and in mode 1 keeps its
  // default. A failed lookup has already selected the set that createNewOption adds to.
  if (!db_.setStackOptData(id, name.c_str()) && !db_.createNewOption(name.c_str())) return 0;
  const char* text = value ? value->c_str() : nullptr;
  if (!db_.setValue(text)) return 0;
  // Must follow setValue: it turns state 2 into -1, which marks the option as holding only a
  // default.
  if (mode == 2 && !db_.setDefValue(text)) return 0;
  return 1;
}

// Blanks do not end a token: "a=1 b=2" on one line is a single token, name a with value "1 b=2". A
// quote left open runs on to the end of the source.
OptionsParse::Token OptionsParse::streamParse(FILE* file) {
  token_.clear();
  int c = v_getc(file);
  while (c == ' ' || c == '\t') c = v_getc(file);
  if (c == '\n') return kLine;
  if (c == EOF) return kEnd;
  if (c == '#') {
    while (c != EOF && c != '\n') c = v_getc(file);
    return kComment;
  }
  bool singleQuoted = false;
  bool doubleQuoted = false;
  for (; c != EOF; c = v_getc(file)) {
    if (c == '\\') {
      c = v_getc(file);
      if (c == EOF) break;
      token_ += static_cast<char>(c);
      continue;
    }
    if (c == '\'' && !doubleQuoted) {
      singleQuoted = !singleQuoted;
      continue;
    }
    if (c == '"' && !singleQuoted) {
      doubleQuoted = !doubleQuoted;
      continue;
    }
    bool quoted = singleQuoted || doubleQuoted;
    // A quoted value may span lines; the line feeds are dropped and the pieces joined.
    if (c == '\n' && quoted) continue;
    if (c == '\n' || (c == '\t' && !quoted)) {
      // In a string source the next call meets this character again, giving kLine for a line feed
      // and skipping a tab.
      v_ungetc(c, file);
      break;
    }
    token_ += static_cast<char>(c);
  }
  return kOption;
}

int OptionsParse::my_getc(FILE* file) {
  if (file == nullptr) {
    if (stringEnded_ || stringPos_ >= stringText_.size()) {
      stringEnded_ = true;
      return EOF;
    }
    return static_cast<unsigned char>(stringText_[stringPos_++]);
  }
  if (pushedBackValid_) {
    pushedBackValid_ = false;
    return pushedBack_;
  }
  int c = std::getc(file);
  // Removes whole comment lines with their line feeds, several in a row if need be. It works below
  // the tokenizer, so it also applies to lines within a quoted value.
  while (c == '#' && lineStart_) {
    while (c != EOF && c != '\n') c = std::getc(file);
    if (c == EOF) return EOF;
    c = std::getc(file);
  }
  lineStart_ = (c == '\n');
  return c;
}

void OptionsParse::my_ungetc(int c, FILE* file) {
  if (c == EOF) return;
  if (file == nullptr) {
    if (stringPos_ > 0) {
      --stringPos_;
      stringEnded_ = false;
    }
    return;
  }
  pushedBack_ = c;
  pushedBackValid_ = true;
}

int OptionsParse::v_getc(FILE* file) {
  for (;;) {
    // The value is used up before the source is read further, so the character pushed back after
    // the name follows it: with A set to "dir", "$A/x" gives "dir/x".
    if (envActive_) {
      if (envPos_ < envValue_.size()) return static_cast<unsigned char>(envValue_[envPos_++]);
      envActive_ = false;
    }
    int c = my_getc(file);
    // Only files expand variables. Characters of a value are returned above without this test, so
    // a "$" in them is not expanded again, though the tokenizer still acts on their quotes and
    // tabs.
    if (file == nullptr || c != '$') return c;

    std::string name;
    int next = my_getc(file);
    while (isNameCharacter(next)) {
      name += static_cast<char>(next);
      next = my_getc(file);
    }
    my_ungetc(next, file);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
      std::fprintf(stderr, "@optionslib ERROR: env '%s' is not set\n", name.c_str());
      // An unset variable is replaced by nothing, and reading goes on after its name.
      continue;
    }
    envValue_ = value;
    envPos_ = 0;
    envActive_ = true;
  }
}

void OptionsParse::v_ungetc(int c, FILE* file) {
  // A file source delivers its characters through comment removal and environment expansion and
  // does not take them back; the character that ends a token is consumed.
  if (file == nullptr) my_ungetc(c, file);
}

void OptionsParse::reset_MyStream(const char* text) {
  stringText_ = text != nullptr ? text : "";
  stringPos_ = 0;
  stringEnded_ = false;
}

bool OptionsParse::checkProgramName(const char* name) {
  return inTable(kKnownProgramNames, kKnownProgramNameCount, name);
}

bool OptionsParse::checkOptionName(const char* name) {
  return inTable(kKnownOptionNames, kKnownOptionNameCount, name);
}

// Both checks run before the results are judged, so one call lists the unknown names of file and
// arguments together. A -1 from either gives only the general error.
int OptionsParse::checkAllOptionNames(const char* path, int argc, char** argv) {
  std::string programErrors;
  std::string optionErrors;
  int fileResult = checkConfigFile(path, &programErrors, &optionErrors);
  int argumentResult = checkArgument(argc, argv, &programErrors, &optionErrors);
  if (fileResult == -1 || argumentResult == -1) {
    std::fprintf(stderr, "Error: Option check error.\n");
    return 0;
  }
  if (!programErrors.empty()) {
    std::fprintf(stderr, "Option Wrong: Invalid program name specified as below;\n%s\n",
                 programErrors.c_str());
  }
  if (!optionErrors.empty()) {
    std::fprintf(stderr, "Option Wrong: Invalid option name specified as below;\n%s\n",
                 optionErrors.c_str());
  }
  return programErrors.empty() && optionErrors.empty() ? 1 : 0;
}

int OptionsParse::checkConfigFile(const char* path, std::string* programErrors,
                                  std::string* optionErrors) {
  if (path == nullptr || *path == '\0') return 0;
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  const char* slash = std::strrchr(path, '/');
  const char* fileName = slash != nullptr ? slash + 1 : path;
  int result = 0;
  // Turns a failed allocation into -1 here so that the file still gets closed.
  try {
    long line = 1;
    long tokenLine = 1;
    for (Token kind = streamParseForCheck(file, &line, &tokenLine); kind != kEnd;
         kind = streamParseForCheck(file, &line, &tokenLine)) {
      if (kind != kOption) continue;
      checkToken(token_, std::string(fileName) + ":" + std::to_string(tokenLine), programErrors,
                 optionErrors);
    }
  } catch (const std::bad_alloc&) {
    result = -1;
  }
  std::fclose(file);
  return result;
}

int OptionsParse::checkArgument(int argc, char** argv, std::string* programErrors,
                                std::string* optionErrors) {
  try {
    for (int i = 1; i < argc; ++i) {
      if (argv[i] != nullptr && argv[i][0] == '-') {
        checkToken(argv[i] + 1, "argument", programErrors, optionErrors);
      }
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

void OptionsParse::checkToken(const std::string& token, const std::string& place,
                              std::string* programErrors, std::string* optionErrors) {
  std::string option = token;
  size_t colon = groupSeparator(token);
  if (colon != std::string::npos) {
    std::string program = token.substr(0, colon);
    if (!checkProgramName(program.c_str())) {
      appendNameError(programErrors, "program", program, place);
    }
    option = token.substr(colon + 1);
  }
  // "app:x=1" leaves the name x; without "=" the whole text is the name. An unknown program does
  // not end the check, so one token can add to both error texts.
  std::string name = option.substr(0, option.find('='));
  if (name.empty()) {
    appendNameError(optionErrors, "option", "no option name.", place);
  } else if (!checkOptionName(name.c_str())) {
    appendNameError(optionErrors, "option", name, place);
  }
}

// Works on the file's own bytes, so $NAME is not expanded. A blank ends a token here: "a=1 b=2" is
// checked as the two names a and b. A token that spans lines is reported at the line where it
// began.
OptionsParse::Token OptionsParse::streamParseForCheck(FILE* file, long* line, long* tokenLine) {
  token_.clear();
  int c = std::getc(file);
  while (c == ' ' || c == '\t') c = std::getc(file);
  if (c == EOF) return kEnd;
  if (c == '\n') {
    ++*line;
    return kLine;
  }
  if (c == '#') {
    while (c != EOF && c != '\n') c = std::getc(file);
    if (c == '\n') ++*line;
    return kComment;
  }
  *tokenLine = *line;
  bool singleQuoted = false;
  bool doubleQuoted = false;
  for (; c != EOF; c = std::getc(file)) {
    // Counted ahead of the quote rules, so line feeds inside quotes count too. The one that ends a
    // token is consumed with it and must be counted here.
    if (c == '\n') ++*line;
    if (c == '\\') {
      c = std::getc(file);
      if (c == EOF) break;
      if (c == '\n') ++*line;
      token_ += static_cast<char>(c);
      continue;
    }
    if (c == '\'' && !doubleQuoted) {
      singleQuoted = !singleQuoted;
      continue;
    }
    if (c == '"' && !singleQuoted) {
      doubleQuoted = !doubleQuoted;
      continue;
    }
    bool quoted = singleQuoted || doubleQuoted;
    if (c == '\n' && quoted) continue;
    if (c == '\n' || ((c == ' ' || c == '\t') && !quoted)) break;
    token_ += static_cast<char>(c);
  }
  return kOption;
}
