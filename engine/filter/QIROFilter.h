#ifndef KAVREL_ENGINE_QIROFILTER_H_
#define KAVREL_ENGINE_QIROFILTER_H_

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FilterKo2010.h"
#include "FilterKoNum.h"

// Turns one decoder result line (whitespace-separated word tokens with the marks "<s>", "</s>"
// and "|||SENT-START-END||||") into an n-best block, display text, or leaves it as it is.
// The words used for marks, punctuation, replacements and question detection come from a
// filter settings file.
class QIROFilter {
 public:
  // Output modes, the engine's output format codes.
  static constexpr int kNbest = 3;
  static constexpr int kText = 4;
  static constexpr int kPlimsa = 5;

  virtual ~QIROFilter() = default;

  // Sets the mode and reads the settings file (none when `path` is empty). Returns 0, or -11
  // after a message when the file cannot be read or is invalid; what was read before stays.
  int Initialize(unsigned char mode, const std::string& path);

  // Replaces `result` by its form in the current mode. Always returns 0.
  int ApplyFilter(std::string& result);

  // The n-best block of one decoder line; numbers the utterance.
  std::string NbestFormat(const std::string& line);
  // The display text of an n-best block: its words with "_" as blanks; empty without words.
  std::string TextFormat(const std::string& block) const;

  // The display form of one word token; remembers it for question detection.
  std::string GetTextWord(const std::string& word);
  void ReplaceWord(std::string& word) const;
  // Whether the occurrence of `from` at `pos` in `word` stands apart from other letters.
  bool IsAloneWord(const std::string& word, const std::string& from, std::size_t pos) const;
  // Whether the token after `index` is an utterance end or sentence mark.
  bool IsLastWord(std::size_t index, const std::vector<std::string>& tokens) const;
  // Whether the words since the last mark form a question; forgets those words.
  bool IsQuestionUtterance();
  std::string GetUtteranceEndMark();
  std::string GetSentWord();
  std::string GetEndWord();
  // Switches on the inner filters named in an "INNER_NAME=" value. Returns 0 or -11.
  int ParseInnerFilter(const std::string& value);
  // A table path of an inner filter: relative paths are taken from the
  // settings file's folder, or as written when only that exists.
  std::string TablePath(const std::string& path) const;

 private:
  enum class Section {
    kNone,
    kSetting,
    kReplace1,
    kReplace2,
    kQuestion1,
    kQuestion2,
    kQuestion3,
    kDelete,
  };

  int ReadSettingLine(Section section, const std::string& line);
  int ReadSetting(const std::string& line);

  int mode_ = kNbest;
  int utterance_count_ = 0;
  bool capitalize_ = false;
  bool after_boundary_ = false;
  bool last_word_ = false;
  std::string period_;
  std::string question_mark_;
  std::string utterance_start_ = "UTT-START";
  std::string utterance_end_ = "UTT-END";
  std::string sentence_mark_ = "SENT-START-END";
  std::string word_connector_ = "/";
  std::set<std::pair<std::string, std::string>> replacements1_;
  std::set<std::pair<std::string, std::string>> replacements2_;
  std::set<std::string> first_question_words_;
  std::set<std::string> last_question_words_;
  std::set<std::string> inner_question_words_;
  std::set<std::string> deleted_tokens_;
  // The folder of the settings file being read: relative table paths of the
  // inner filters are looked up there first, so the file works from any
  // working directory.
  std::string settings_dir_;
  std::vector<std::string> utterance_words_;
  FilterKo2010 morpheme_filter_;
  FilterKoNum number_filter_;
};

// Leaves the end mark of a result as it is; returns 0.
int AdjustEndMark(std::string& result, const std::string& period, const std::string& question);

#endif  // KAVREL_ENGINE_QIROFILTER_H_
