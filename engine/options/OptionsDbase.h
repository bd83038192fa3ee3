// The option store: one option set per reader (a program or an engine module), each a list of
// named options with a value and a default value. Most operations work on the current set and its
// current option. Int results are 1 for success and 0 for failure unless said otherwise.
#ifndef KAVREL_OPTIONS_OPTIONSDBASE_H
#define KAVREL_OPTIONS_OPTIONSDBASE_H

#include <list>
#include <optional>
#include <string>
#include <unordered_map>

// One option of a set.
struct QIROargument {
  // -1: holds only a default; 2: set from a file or an argument, not yet read; 1: read by the
  // reader; 0 after creation.
  int state = 0;
  std::string name;                  // as first written; lookups ignore ASCII case
  std::optional<std::string> value;  // empty when the option was written without "="
  std::optional<std::string> defValue;
};

// One reader's option set.
struct ParseRecord {
  int id = 0;
  std::optional<std::string> groupName;
  std::optional<std::string> origAddr;        // the defaults block, once defaults have been loaded
  std::list<QIROargument> options;            // newest first
  std::list<QIROargument>::iterator current;  // options.end() when none
  // The newest option of each name, by its name in upper case, so that reading a long settings
  // file takes time in proportion to its length.
  std::unordered_map<std::string, std::list<QIROargument>::iterator> byName;
};

class OptionsDbase {
 public:
  OptionsDbase() = default;
  virtual ~OptionsDbase();
  OptionsDbase(const OptionsDbase&) = delete;
  OptionsDbase& operator=(const OptionsDbase&) = delete;

  // Makes a new set current and returns its id (1, 2, 3, ...), or 0 after
  // "OptionsDbase::createNewParse() : memory allocate error.\n".
  int createNewParse();
  // Makes the set with that id current; an unknown id writes
  // "OptionsDbase::setStackParseId() : I don't know about this option's ID. optionsId=%d\n".
  int setStackParseId(int id);

  // The current set's group name (null clears it) and defaults mark. With copy 1 *out receives a
  // fresh copy from QIROutil_calloc that the caller frees; with copy 0 it points into the store.
  int setGroupName(const char* name);
  int getGroupName(char** out, int copy);
  int setOrigAddr(const char* text);
  const char* getOrigAddr() const;  // null while the set has no defaults

  // Prepends a new option to the current set and makes it current.
  int createNewOption(const char* name);
  // Selects the set, then makes the option with that name (ASCII case ignored) current; 0 when
  // the set or the option does not exist.
  int setStackOptData(int id, const char* name);

  // On the current option. setValue gives state 2, setDefValue state -1, getValue state 1.
  // A null value gives a null *out.
  int setValue(const char* value);
  int setDefValue(const char* value);
  int getValue(char** out, int copy);
  int getDefValue(char** out, int copy);
  int getName(char** out, int copy);
  int alreadyread() const;  // the current option's state (0 without one)

  // Whether the current set holds any option (no message when it does not).
  bool hasOptions() const;
  // Walk the current set: first option, then the next one; 0 at the end or without a set.
  int reSetStackOptData();
  int pushStackOptData();

  // A copy from QIROutil_calloc that the caller frees; null (after
  // "OptionsDbase::strSaveArea():\n") when the allocation fails or text is null.
  char* strSaveArea(const char* text);

  // Removes every set; ids keep counting from where they were.
  void DestroyDB();

 private:
  QIROargument* currentOption() const;

  std::list<ParseRecord> sets_;  // newest first
  ParseRecord* current_ = nullptr;
  int setCount_ = 0;
};

#endif  // KAVREL_OPTIONS_OPTIONSDBASE_H
