/*
 * Keeps option sets in memory and serves them through two cursors: the current set and, within it,
 * the current option. Creating or selecting moves a cursor, and the set and get calls then act
 * where the cursors stand, so a create or select call has to come first. Text goes out as a
 * pointer into the store or as an allocated copy. Sets and options live in linked lists, so
 * cursors and the name index stay valid while more are added.
 */
#include "OptionsDbase.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "QIROutil_alloc.h"

namespace {

// Hands out a stored string: a fresh copy with copy 1, else a pointer into the store.
// text null stands for a missing string.
int handOut(const std::string* text, char** out, int copy, OptionsDbase& db) {
  if (out == nullptr) return 0;
  // A missing string is a success with a null *out; failure means there was no out pointer or the
  // copy could not be allocated.
  if (text == nullptr) {
    *out = nullptr;
    return 1;
  }
  if (copy == 1) {
    *out = db.strSaveArea(text->c_str());
    return *out != nullptr ? 1 : 0;
  }
  *out = const_cast<char*>(text->c_str());
  return 1;
}

const std::string* textOf(const std::optional<std::string>& text) {
  return text ? &*text : nullptr;
}

// Names match with ASCII letters folded to upper case, and only those.
std::string foldedName(const char* name) {
  std::string folded(name);
  for (char& c : folded) {
    // The range test does not depend on the locale: 'f' becomes 'F' (102 - 97 + 65 = 70), while
    // digits and bytes above 127 stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

}  // namespace

OptionsDbase::~OptionsDbase() { DestroyDB(); }

int OptionsDbase::createNewParse() {
  try {
    sets_.emplace_front();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "OptionsDbase::createNewParse() : memory allocate error.\n");
    return 0;
  }
  current_ = &sets_.front();
  current_->id = ++setCount_;
  // currentOption compares this cursor with end(), which a default-constructed iterator does not
  // allow, so it has to start there.
  current_->current = current_->options.end();
  return current_->id;
}

int OptionsDbase::setStackParseId(int id) {
  for (ParseRecord& set : sets_) {
    if (set.id == id) {
      current_ = &set;
      return 1;
    }
  }
  std::fprintf(stderr,
               "OptionsDbase::setStackParseId() : I don't know about this option's ID. "
               "optionsId=%d\n",
               id);
  return 0;
}

int OptionsDbase::setGroupName(const char* name) {
  if (current_ == nullptr) return 0;
  if (name == nullptr) {
    current_->groupName.reset();
  } else {
    current_->groupName = name;
  }
  return 1;
}

int OptionsDbase::getGroupName(char** out, int copy) {
  if (current_ == nullptr) return 0;
  return handOut(textOf(current_->groupName), out, copy, *this);
}

int OptionsDbase::setOrigAddr(const char* text) {
  if (current_ == nullptr) return 0;
  if (text == nullptr) {
    current_->origAddr.reset();
  } else {
    current_->origAddr = text;
  }
  return 1;
}

const char* OptionsDbase::getOrigAddr() const {
  if (current_ == nullptr || !current_->origAddr) return nullptr;
  return current_->origAddr->c_str();
}

// Does not look for an existing option of that name. A second one goes in front and takes over the
// index entry, so lookups find the newest while the walk still visits the older one.
int OptionsDbase::createNewOption(const char* name) {
  if (current_ == nullptr || name == nullptr) return 0;
  try {
    current_->options.emplace_front();
    current_->options.front().name = name;
    current_->byName[foldedName(name)] = current_->options.begin();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "OptionsDbase::createNewOption() : memory allocate error.\n");
    return 0;
  }
  current_->current = current_->options.begin();
  return 1;
}

int OptionsDbase::setStackOptData(int id, const char* name) {
  if (name == nullptr || !setStackParseId(id)) return 0;
  const auto found = current_->byName.find(foldedName(name));
  // The set stays selected although the name was not found, so a caller can follow a miss with
  // createNewOption.
  if (found == current_->byName.end()) return 0;
  current_->current = found->second;
  return 1;
}

QIROargument* OptionsDbase::currentOption() const {
  if (current_ == nullptr || current_->current == current_->options.end()) return nullptr;
  return &*current_->current;
}

int OptionsDbase::setValue(const char* value) {
  QIROargument* option = currentOption();
  if (option == nullptr) return 0;
  if (value == nullptr) {
    option->value.reset();
  } else {
    option->value = value;
  }
  // Applies to a null value too: an option written without "=" still counts as set.
  option->state = 2;
  return 1;
}

int OptionsDbase::setDefValue(const char* value) {
  QIROargument* option = currentOption();
  if (option == nullptr) return 0;
  if (value == nullptr) {
    option->defValue.reset();
  } else {
    option->defValue = value;
  }
  // Replaces the state setValue gave, so a caller that stores both must set the default last for
  // the option to count as holding only a default.
  option->state = -1;
  return 1;
}

int OptionsDbase::getValue(char** out, int copy) {
  QIROargument* option = currentOption();
  // The state changes only after the hand-out succeeded; a failed copy leaves it as it was.
  if (option == nullptr || !handOut(textOf(option->value), out, copy, *this)) return 0;
  option->state = 1;
  return 1;
}

int OptionsDbase::getDefValue(char** out, int copy) {
  QIROargument* option = currentOption();
  if (option == nullptr) return 0;
  return handOut(textOf(option->defValue), out, copy, *this);
}

int OptionsDbase::getName(char** out, int copy) {
  QIROargument* option = currentOption();
  if (option == nullptr) return 0;
  return handOut(&option->name, out, copy, *this);
}

int OptionsDbase::alreadyread() const {
  QIROargument* option = currentOption();
  return option != nullptr ? option->state : 0;
}

bool OptionsDbase::hasOptions() const { return current_ != nullptr && !current_->options.empty(); }

int OptionsDbase::reSetStackOptData() {
  if (current_ == nullptr || current_->options.empty()) {
    std::fprintf(stderr, "OptionsDbase::reSetStackOptData() : can't find options data base.\n");
    return 0;
  }
  current_->current = current_->options.begin();
  return 1;
}

int OptionsDbase::pushStackOptData() {
  if (current_ == nullptr || current_->current == current_->options.end()) {
    std::fprintf(stderr, "OptionsDbase::pushStackOptData() : can't find options data base.\n");
    return 0;
  }
  // Stepping past the last option ends the walk with 0 and no message; a further call from there
  // is an error.
  ++current_->current;
  return current_->current != current_->options.end() ? 1 : 0;
}

char* OptionsDbase::strSaveArea(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char* copy = nullptr;
  // The bound keeps length + 1 within int: the longest accepted text has INT32_MAX - 1 bytes.
  if (length < static_cast<size_t>(INT32_MAX)) {
    copy = static_cast<char*>(QIROutil_calloc(static_cast<int>(length) + 1, 1));
  }
  if (copy == nullptr) {
    std::fprintf(stderr, "OptionsDbase::strSaveArea():\n");
    return nullptr;
  }
  // Copies no terminator: it relies on the extra last byte arriving zeroed from the allocation.
  std::memcpy(copy, text, length);
  return copy;
}

void OptionsDbase::DestroyDB() {
  // Ends the life of pointers handed out with copy 0. setCount_ stays, so an old id cannot select
  // a newer set.
  sets_.clear();
  current_ = nullptr;
}
