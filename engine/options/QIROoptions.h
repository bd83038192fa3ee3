// The option object that programs and engine modules read their settings through.
//
// A module's Initialize typically does:
//
//   static const char kDefaults[] = "FrameLength=20.0\nFrameShift=10.0\n";
//   if (!options_->ReadMain(argc, argv, &optionsId_, "QIROmmse", kDefaults, 24)) { ... }
//   char* value = nullptr;
//   if (!options_->GetOptValue(optionsId_, "FrameLength", &value)) { ... }  // option unknown
//   QIROutil_string owned(value);  // null when written without "="
//
// with argv = {"dummy", "-config=<settings path>"}. Values come from the arguments first, then the
// settings file, then the defaults block.
#ifndef KAVREL_OPTIONS_QIROOPTIONS_H
#define KAVREL_OPTIONS_QIROOPTIONS_H

#include <cstdio>
#include <string>

#include "OptionsParse.h"
#include "QIROutil_alloc.h"

class QIROoptions : public OptionsParse {
 public:
  // Bits of the fixed options in the results of ReadMain and fixOptParse.
  static constexpr int kFoundBit = 1;
  static constexpr int kHelpBit = 2;
  static constexpr int kVersionBit = 4;
  static constexpr int kOptionsListBit = 8;
  static constexpr int kConfigBit = 16;

  // Report mask bits of ReadMain.
  static constexpr int kReportUsage = 2;        // usage on standard error for -help
  static constexpr int kReportDefaults = 4;     // default warning on standard error
  static constexpr int kReportOptionList = 24;  // option list to the -optionsList target

  QIROoptions() = default;
  ~QIROoptions() override;

  // Reads one option set from the arguments, the defaults block and the file named by -config=
  // ("stdin" for standard input). *id is 0 for a new set (it then receives the new id) or an
  // existing set id; id may be null. Returns the fixed-option bits found (always with bit 1) on
  // success, 0 on failure after a message on standard error. With -help or -version it returns at
  // once (bits & 7), writing the usage for -help when flags has bit 2.
  int ReadMain(int argc, char** argv, int* id, const char* group, const char* defaults, int flags);
  // ReadMain, and the first time for this object also a check of every program and option name in
  // the settings file and the arguments. Failures after the arguments were read return the bits
  // without bit 1 instead of 0.
  int ReadMainWithOptionNameCheck(int argc, char** argv, int* id, const char* group,
                                  const char* defaults, int flags);

  // Parses the arguments (when there are any) into the set *id; 1 plus the bit of every fixed
  // option the set holds, or 0 on a parse failure.
  int fixOptParse(int* id, const char* group, int argc, char** argv);
  // The value of "config" / "optionsList" in *out (caller frees), 1; null and 0 for id 0.
  int fixGetConfFile(int id, char** out);
  int fixGetOptFile(int id, char** out);

  // Typed getters; 1 on success. An option that does not exist gives 0 without a message.
  // optGetInt reads decimal, 0x hexadecimal or 0 octal; values outside int are refused.
  int optGetInt(int id, const char* name, int* out);
  int optGetDouble(int id, const char* name, double* out);
  // on/true/1 and off/false/0 (any case); an option written bare gives the opposite of its
  // default.
  int optGetBool(int id, const char* name, int* out);
  // 1 when every word of words (split at any character of separators, a blank when null) equals,
  // ignoring ASCII case, a word of the option's value split the same way.
  int optIsMember(int id, const char* name, const char* words, const char* separators);

  // 1 and a null-terminated array of copies of the set's option names, newest first; the caller
  // frees it with QIROutil_free2d. 0 when the set is unknown or empty.
  int OptsNameList(int id, char*** out);

  // Reports; 1 on success.
  int optPrOptsList(FILE* out, int id, const char* group);
  int optPrWarnUseDef(FILE* out, int id, const char* group, const char* program);
  int fixOptPrUsage(FILE* out, int id, const char* program);

  // The current local time as ctime writes it (with its line feed), or
  // "??? ??? ?? ??:??:?? ????" when the clock cannot be read.
  static std::string timeStamp();

  // Cuts the next token of text at any character of separators (skipping leading ones): returns
  // it with its end replaced by NUL and sets *rest after it (null when it ended the text); null
  // when no token is left.
  static char* local_strtok(char* text, const char* separators, char** rest);

 private:
  int readMain(int argc, char** argv, int* id, const char* group, const char* defaults, int flags,
               bool checkNames);
  bool isFixedOption(const char* name) const;
  static int local_strcmp(const char* a, const char* b);
  static int strFindCombine(const char* word, const char* value, const char* separators);
  static int MemberChkMember(const char* value, const char* words, const char* separators);

  struct FixedOption {
    int bit;
    const char* name;
    const char* defaultText;
  };
  static constexpr int kFixedOptionCount = 4;
  static const FixedOption kFixedOptions[kFixedOptionCount];

  bool namesChecked_ = false;
};

#endif  // KAVREL_OPTIONS_QIROOPTIONS_H
