// The option parser: fills the option sets of OptionsDbase from settings files, defaults blocks and
// command-line style arguments, and hands values back by name.
//
// Grammar of a source: tokens separated by tabs and line feeds; blanks inside a token are ordinary
// characters; "\" takes the next character literally; single and double quotes group (and are
// dropped); a "#" where a token could start comments out the rest of the line. A token is
// [group:]name[=value]. In files, a line that begins with "#" is removed and $NAME is replaced by
// the environment variable NAME. Tokens, variable names and values have no length limit.
//
// Results of the parse operations: bit 0 (1) means success; 32 is added when at least one token
// was meant for another group and skipped.
#ifndef KAVREL_OPTIONS_OPTIONSPARSE_H
#define KAVREL_OPTIONS_OPTIONSPARSE_H

#include <cstdio>
#include <string>

#include "OptionsDbase.h"

class OptionsParse {
 public:
  OptionsParse() = default;
  virtual ~OptionsParse();
  OptionsParse(const OptionsParse&) = delete;
  OptionsParse& operator=(const OptionsParse&) = delete;

  // Selects the set *id, or creates one and stores its id in *id when *id is 0; sets its group
  // name; reads the file (when given) and then the arguments (when argc > 0). Every argument that
  // begins with "-" is an option token; one that begins with "=" is a format error.
  int Parse(FILE* file, int* id, const char* group, int argc, char** argv);
  // Loads a defaults block (lines of name=value): its options hold the value as their default
  // too. Creates the set as Parse does. An empty or null text gives 0.
  int SetDefOpts(int* id, const char* group, const char* text);

  // 1 and a copy of the option's value in *out (null for an option written without "="; the
  // caller frees it with QIROutil_free), and the option is marked read; 0 when it does not exist.
  int GetOptValue(int id, const char* name, char** out);
  // The same for the default value, without marking the option read.
  int GetOptDefValue(int id, const char* name, char** out);
  // -1 when the option holds only a default, 0 when set and unread (or new, or missing), 1 when
  // read.
  int CheckReadAlready(int id, const char* name);

  // Name check against the known program and option tables: 1 when every program and option name
  // in the settings file and the arguments is known; otherwise writes the unknown names and gives
  // 0. A null or empty path skips the file.
  int checkAllOptionNames(const char* path, int argc, char** argv);
  // Append "  Invalid <kind> name: <name> (<file>:<line>)\n" lines to the error texts; 0, or -1
  // when the file cannot be opened.
  int checkConfigFile(const char* path, std::string* programErrors, std::string* optionErrors);
  // The same for the arguments after the first, with "(argument)" as the place.
  int checkArgument(int argc, char** argv, std::string* programErrors, std::string* optionErrors);
  static bool checkProgramName(const char* name);
  static bool checkOptionName(const char* name);

 protected:
  OptionsDbase db_;

 private:
  enum Token { kEnd = 0, kLine = 1, kComment = 2, kOption = 3 };

  int fileParse(FILE* file, int id);
  // Reads every token of a file (file non-null) or of a string source (text) into the set id.
  int readOption(int id, FILE* file, const char* text, int mode);
  int argParse(int argc, char** argv, int id);
  int optionSetDB(int id, const std::string& token, int mode);
  Token streamParse(FILE* file);

  // Character sources below the tokenizer. file null means the string source.
  int my_getc(FILE* file);
  void my_ungetc(int c, FILE* file);
  int v_getc(FILE* file);
  void v_ungetc(int c, FILE* file);
  void reset_MyStream(const char* text);

  // The tokenizer of the name check: raw bytes, a blank also ends a token, line feeds counted.
  Token streamParseForCheck(FILE* file, long* line, long* tokenLine);
  void checkToken(const std::string& token, const std::string& place, std::string* programErrors,
                  std::string* optionErrors);

  std::string token_;

  // String source.
  std::string stringText_;
  size_t stringPos_ = 0;
  bool stringEnded_ = false;

  // File source.
  int pushedBack_ = EOF;
  bool pushedBackValid_ = false;
  bool lineStart_ = true;

  // Environment value being delivered in place of $NAME.
  std::string envValue_;
  size_t envPos_ = 0;
  bool envActive_ = false;
};

#endif  // KAVREL_OPTIONS_OPTIONSPARSE_H
