/*
 * Reads filter settings and rewrites decoder lines as n-best blocks or display text. Initialize
 * passes the settings file line by line to the handler of the current section, which fills the
 * mark strings, the replacement and question sets and the inner filters. ApplyFilter then builds
 * the n-best block for a line, and text mode cuts the display words back out of that block. While
 * a block is built, the words since the last mark collect in a member list; the end mark is chosen
 * from that list, which is then cleared, so the order of these calls matters.
 */
#include "QIROFilter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FilterFileLine.h"

namespace {

const char kContentsError[] =
    "There is an error with the specified contents of the filter settings file.\n";
const char kOpenError[] = "The file specified for filter settings could not be opened.\n";
constexpr int kSettingsError = -11;

// The start id opens the id list and carries no separator; the end id follows other entries and
// brings its own "/".
const char kStartId[] = "|||UTT-START||||";
const char kEndId[] = "/|||UTT-END||||";
const char kSentenceId[] = "|||SENT-START-END||||";
const char kZeroTime[] = "0.000000";

// Character classes of the C locale, so that bytes of multi-byte text count as neither.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool BeginsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> SplitAtWhiteSpace(const std::string& line) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsAsciiSpace(line[pos])) ++pos;
    const std::size_t begin = pos;
    while (pos < line.size() && !IsAsciiSpace(line[pos])) ++pos;
    if (pos > begin) tokens.push_back(line.substr(begin, pos - begin));
  }
  return tokens;
}

// Splits at `separator`, dropping empty fields.
std::vector<std::string> SplitNonEmpty(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  // The bound includes the text size so that the step past a final separator ends the loop
  // normally; the empty rest it may visit adds no field.
  while (begin <= text.size()) {
    std::size_t end = text.find(separator, begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return fields;
}

}  // namespace

int QIROFilter::Initialize(unsigned char mode, const std::string& path) {
  mode_ = mode;
  if (path.empty()) return 0;
  // Only a regular file has an end: a device or a pipe could be read for ever.
  std::error_code error;
  std::ifstream in;
  if (std::filesystem::is_regular_file(path, error)) in.open(path);
  if (!in.is_open()) {
    std::fputs(kOpenError, stderr);
    return kSettingsError;
  }
  settings_dir_ = std::filesystem::path(path).parent_path().string();

  static const struct {
    const char* header;
    Section section;
  } kHeaders[] = {
      {"[setting]", Section::kSetting},           {"[replace_word-1]", Section::kReplace1},
      {"[replace_word-2]", Section::kReplace2},   {"[question_word-1]", Section::kQuestion1},
      {"[question_word-2]", Section::kQuestion2}, {"[question_word-3]", Section::kQuestion3},
      {"[delete_wordid-1]", Section::kDelete},
  };

  Section section = Section::kNone;
  std::string line;
  while (std::getline(in, line)) {
    const FilterLineKind kind = ClassifyFilterLine(line);
    if (kind == FilterLineKind::kSkipped) continue;
    bool is_header = false;
    for (const auto& entry : kHeaders) {
      // Only the beginning is compared, so a header may be followed by other text on its line.
      if (BeginsWith(line, entry.header)) {
        section = entry.section;
        is_header = true;
        break;
      }
    }
    // The rest of a header line, and every line before the first header, is ignored, so
    // their length does not matter.
    if (is_header) continue;
    // An overlong line is an error only inside a section, where it would be used as data.
    if (kind == FilterLineKind::kTooLong && section != Section::kNone) {
      std::fputs(kContentsError, stderr);
      return kSettingsError;
    }
    const int status = ReadSettingLine(section, line);
    if (status != 0) return status;
  }
  // A read failure (as on a directory) leaves the file unread.
  if (in.bad() || !in.eof()) {
    std::fputs(kOpenError, stderr);
    return kSettingsError;
  }
  return 0;
}

int QIROFilter::ReadSettingLine(Section section, const std::string& line) {
  switch (section) {
    case Section::kNone:
      return 0;
    case Section::kSetting:
      return ReadSetting(line);
    case Section::kReplace1:
    case Section::kReplace2: {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) return 0;
      // The first tab separates the two parts, so further tabs belong to the replacement. A line
      // without a tab is skipped, not rejected.
      std::pair<std::string, std::string> pair(line.substr(0, tab), line.substr(tab + 1));
      // An empty "from" in the first set would match everywhere and never advance; the second
      // set compares whole words, so there it names the empty word.
      if (pair.second.empty() || (section == Section::kReplace1 && pair.first.empty())) {
        std::fputs(kContentsError, stderr);
        return kSettingsError;
      }
      (section == Section::kReplace1 ? replacements1_ : replacements2_).insert(std::move(pair));
      return 0;
    }
    case Section::kQuestion1:
      first_question_words_.insert(line);
      return 0;
    case Section::kQuestion2:
      last_question_words_.insert(line);
      return 0;
    case Section::kQuestion3:
      inner_question_words_.insert(line);
      return 0;
    case Section::kDelete:
      deleted_tokens_.insert(line);
      return 0;
  }
  return 0;
}

int QIROFilter::ReadSetting(const std::string& line) {
  // Each key includes its "=", and everything after it is the value, blanks included:
  // "WORD_CONNECTOR= " joins words with one blank. An empty value is valid and switches the mark
  // off.
  const struct {
    const char* key;
    std::string* value;
  } kStrings[] = {
      {"PERIOD=", &period_},
      {"QUESTION_MARK=", &question_mark_},
      {"WORD_CONNECTOR=", &word_connector_},
      {"UTT_START=", &utterance_start_},
      {"UTT_END=", &utterance_end_},
      {"UTT_SENT_START_END=", &sentence_mark_},
  };
  for (const auto& entry : kStrings) {
    const std::string key = entry.key;
    if (BeginsWith(line, key)) {
      *entry.value = line.substr(key.size());
      return 0;
    }
  }
  const std::string capitalize_key = "CAPITALIZE=";
  if (BeginsWith(line, capitalize_key)) {
    // Only the exact value "ON" switches this on; "on" or "ON " switches it off.
    capitalize_ = line.compare(capitalize_key.size(), std::string::npos, "ON") == 0;
    return 0;
  }
  const std::string inner_key = "INNER_NAME=";
  if (BeginsWith(line, inner_key)) return ParseInnerFilter(line.substr(inner_key.size()));
  std::fputs(kContentsError, stderr);
  return kSettingsError;
}

// Entries are separated by "," and their arguments by ";", as in "KoNum;a.csv;b.csv", so a table
// path can contain neither character. Empty arguments are dropped, which moves later ones forward;
// a table without contents must therefore be named as an empty file.
int QIROFilter::ParseInnerFilter(const std::string& value) {
  for (const std::string& entry : SplitNonEmpty(value, ',')) {
    const std::size_t name_end = entry.find(';');
    const std::string name = entry.substr(0, name_end);
    const std::vector<std::string> arguments = name_end == std::string::npos
                                                   ? std::vector<std::string>()
                                                   : SplitNonEmpty(entry.substr(name_end + 1), ';');
    // Stays 0 for an unknown filter name, so that such a name is rejected like a failed
    // initialization.
    int initialized = 0;
    std::vector<std::string> tables;
    if (name == "Ko2010") {
      initialized = morpheme_filter_.Initialize(name, arguments);
    } else if (name == "KoNum") {
      for (const std::string& argument : arguments) tables.push_back(TablePath(argument));
      initialized = number_filter_.Initialize(name, tables);
    }
    if (initialized != 1) {
      std::fputs(kContentsError, stderr);
      // The generic message alone does not say which file is missing.
      for (const std::string& table : tables) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(table, error)) {
          std::fprintf(stderr, "The filter table file could not be opened: %s\n", table.c_str());
        }
      }
      return kSettingsError;
    }
  }
  return 0;
}

std::string QIROFilter::TablePath(const std::string& path) const {
  const std::filesystem::path table(path);
  // A settings path without a folder part leaves settings_dir_ empty, and the table path then
  // already refers to the working directory.
  if (table.is_absolute() || settings_dir_.empty()) return path;
  const std::filesystem::path beside = std::filesystem::path(settings_dir_) / table;
  std::error_code error;
  // Files that name their tables relative to the working directory still work.
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(table, error)) return path;
  // When neither place has the file, the path beside the settings file is returned, and this is
  // the one an error message names.
  return beside.string();
}

int QIROFilter::ApplyFilter(std::string& result) {
  if (mode_ == kPlimsa) return 0;
  result = NbestFormat(result);
  if (mode_ == kText) result = TextFormat(result);
  return 0;
}

// Builds three parallel "/"-separated lists: display words, raw token ids and times. With the
// default marks, "hi" gives the words UTT-START/hi/UTT-END. Missing start and end marks are
// supplied, and the utterance number rises even for a line without words.
std::string QIROFilter::NbestFormat(const std::string& line) {
  std::vector<std::string> tokens;
  for (std::string& token : SplitAtWhiteSpace(line)) {
    if (token != "<sil>" && deleted_tokens_.count(token) == 0) tokens.push_back(std::move(token));
  }
  // The first pass works on the whole token list and must come before the loop, whose look-ahead
  // uses positions in the resulting list.
  morpheme_filter_.ApplyFilterPass1(tokens);

  // These two members carry state from word to word, so leftovers of the previous line must not
  // affect the first word of this one.
  utterance_words_.clear();
  after_boundary_ = false;
  std::string words, ids, times;
  bool end_seen = false;
  for (std::size_t index = 0; index < tokens.size(); ++index) {
    const std::string& token = tokens[index];
    // The first token opens the utterance even without "<s>". A real "<s>" is used up here, while
    // a first word goes on below to be added as a word.
    if (Contains(token, "<s>") || index == 0) {
      words += utterance_start_;
      ids += kStartId;
      times += kZeroTime;
      if (Contains(token, "<s>")) {
        after_boundary_ = true;
        continue;
      }
    }
    if (Contains(token, "</s>")) {
      words += GetEndWord();
      ids += kEndId;
      times += '/';
      times += kZeroTime;
      end_seen = true;
    } else if (Contains(token, kSentenceId)) {
      words += GetSentWord();
      ids += '/';
      ids += kSentenceId;
      times += '/';
      times += kZeroTime;
      after_boundary_ = true;
    } else {
      // Must be set before GetTextWord, because the replacement check inside it reads this member.
      last_word_ = IsLastWord(index, tokens);
      words += word_connector_;
      words += GetTextWord(token);
      ids += '/';
      // The id list keeps the token as it was before replacement and capitalization.
      ids += token;
      times += '/';
      times += kZeroTime;
      after_boundary_ = false;
    }
  }
  if (!end_seen) {
    words += GetEndWord();
    ids += kEndId;
    times += '/';
    times += kZeroTime;
  }
  // The number filter gets the joined words, connectors and marks included; the id and time lists
  // are not passed to it.
  number_filter_.ApplyFilter(words);

  const std::string number = std::to_string(++utterance_count_);
  // With no tokens left the loop never adds the start id, and this check turns the result into the
  // error line.
  if (!Contains(ids, kStartId) || !Contains(ids, kEndId)) {
    return "UTTERANCE=ERROR-UTTERANCE-" + number + "\n";
  }
  return "UTTERANCE=" + number +
         "\n"
         "amname=1\n"
         "utime=1.000000\n"
         "abstime=0.000000\n"
         "cputime=1.000000\n"
         "cputime(rescore)=0.000000\n"
         "NBEST=1\n"
         "ORDER=1 WORDS=" +
         words + " wordids=" + ids + " times=" + times + "\n";
}

std::string QIROFilter::TextFormat(const std::string& block) const {
  const std::string words_key = "WORDS=";
  const std::size_t start = block.find(words_key);
  // The error line of an utterance without words has no "WORDS=", so it becomes an empty text
  // line.
  if (start == std::string::npos) return std::string();
  std::string text = block.substr(start + words_key.size());
  const std::size_t cut = text.find(" wordids=");
  if (cut != std::string::npos) text.erase(cut);
  // An empty start mark followed by a blank connector leaves a leading blank, as in " how are
  // you?", which is trimmed here.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

// The steps build on each other: the second morpheme pass, the cut at the first "|", the
// replacements, then the capital. A word that ends up empty is not remembered, so the capital
// passes to the next word.
std::string QIROFilter::GetTextWord(const std::string& token) {
  std::string word = token;
  morpheme_filter_.ApplyFilterPass2(word);
  // find gives npos when there is no "|", and erase would throw on it; limiting it to the size
  // makes the erase do nothing.
  word.erase(std::min(word.find('|'), word.size()));
  ReplaceWord(word);
  if (word.empty()) return word;
  // The list is empty at the start of a line and after each sentence mark, so the first word of
  // every sentence gets the capital.
  if (utterance_words_.empty() && capitalize_ && word[0] >= 'a' && word[0] <= 'z') {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
  }
  utterance_words_.push_back(word);
  return word;
}

// Pairs are tried in the sorted order of the sets, not in file order. In the first set a later
// pair also sees what earlier pairs inserted; in the second set the first whole-word match ends
// the search.
void QIROFilter::ReplaceWord(std::string& word) const {
  for (const auto& pair : replacements1_) {
    const std::string& from = pair.first;
    const std::string& to = pair.second;
    std::size_t pos = word.find(from);
    while (pos != std::string::npos) {
      if (IsAloneWord(word, from, pos)) {
        word.replace(pos, from.size(), to);
        // Searching resumes behind the inserted text, so a replacement that contains its own
        // "from" cannot loop for ever.
        pos = word.find(from, pos + to.size());
      } else {
        pos = word.find(from, pos + from.size());
      }
    }
  }
  for (const auto& pair : replacements2_) {
    if (word == pair.first) {
      word = pair.second;
      break;
    }
  }
}

// Inside the token the neighbouring byte must not be an ASCII letter or digit. At a token edge the
// occurrence counts only next to a mark: the left edge needs after_boundary_, the right edge
// last_word_. Bytes of multi-byte text count as separators.
bool QIROFilter::IsAloneWord(const std::string& word, const std::string& from,
                             std::size_t pos) const {
  // Comparing with the remaining length avoids the overflow that pos + from.size() could cause.
  if (pos > word.size() || from.size() > word.size() - pos) return false;
  if (pos > 0) {
    if (IsAsciiAlnum(word[pos - 1])) return false;
  } else if (!after_boundary_) {
    return false;
  }
  const std::size_t end = pos + from.size();
  if (end == word.size()) return last_word_;
  return !IsAsciiAlnum(word[end]);
}

bool QIROFilter::IsLastWord(std::size_t index, const std::vector<std::string>& tokens) const {
  // The final token has no successor and so is not a last word, even though the end mark will be
  // supplied after it.
  if (index + 1 >= tokens.size()) return false;
  const std::string& next = tokens[index + 1];
  return Contains(next, "</s>") || Contains(next, kSentenceId);
}

bool QIROFilter::IsQuestionUtterance() {
  if (utterance_words_.empty()) return false;
  bool question = false;
  // Only the first word is lowered, since it may have been capitalized; entries of the first list
  // must be in lower case to match. The other lists compare words exactly.
  if (!first_question_words_.empty() &&
      first_question_words_.count(ToLowerAscii(utterance_words_.front())) != 0) {
    question = true;
  } else if (!last_question_words_.empty() &&
             last_question_words_.count(utterance_words_.back()) != 0) {
    question = true;
  } else if (!inner_question_words_.empty() && utterance_words_.size() >= 4) {
    // Skips the first word and the last two: with four words only the second is tested, with five
    // the second and third.
    for (std::size_t i = 1; i + 2 < utterance_words_.size(); ++i) {
      if (inner_question_words_.count(utterance_words_[i]) != 0) question = true;
    }
  }
  // Clearing starts the next sentence, so a second call before another word arrives returns false.
  utterance_words_.clear();
  return question;
}

std::string QIROFilter::GetUtteranceEndMark() {
  // The question test stands first so that it runs, and clears the words, even when no question
  // mark is set.
  if (IsQuestionUtterance() && !question_mark_.empty()) return question_mark_;
  return period_;
}

// The punctuation joins the preceding word directly and the connector comes only before the mark:
// with PERIOD=. and the defaults this returns "./SENT-START-END".
std::string QIROFilter::GetSentWord() {
  std::string word = GetUtteranceEndMark();
  if (!sentence_mark_.empty()) word += word_connector_ + sentence_mark_;
  return word;
}

std::string QIROFilter::GetEndWord() {
  std::string word = GetUtteranceEndMark();
  if (!utterance_end_.empty()) word += word_connector_ + utterance_end_;
  return word;
}

int AdjustEndMark(std::string& /*result*/, const std::string& /*period*/,
                  const std::string& /*question*/) {
  return 0;
}
