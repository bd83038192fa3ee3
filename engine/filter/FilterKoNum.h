#ifndef KAVREL_ENGINE_FILTER_FILTERKONUM_H_
#define KAVREL_ENGINE_FILTER_FILTERKONUM_H_

#include <map>
#include <set>
#include <string>
#include <vector>

// Replaces number words in a blank-separated word string by digits. Driven by four table
// files: number words ("value,word"), unit words ("value,word"), words after which a short
// number word is converted, and words that are never converted. Changes nothing until loaded.
class FilterKoNum {
 public:
  virtual ~FilterKoNum() = default;

  // Loads the four table files named by `arguments`, in that order. Returns 1 when exactly four
  // are given and all load; 0 otherwise, keeping the entries of the files loaded before.
  int Initialize(const std::string& name, const std::vector<std::string>& arguments);

  // Converts the number words of every piece but the last.
  void ApplyFilter(std::string& words);

  // Splits a table line at ",", dropping empty fields.
  static std::vector<std::string> Split(const std::string& line);

  // True when `word` is covered completely by number words; keeps their values as the pieces.
  bool IsNumber(const std::string& word);

  // The decimal value of the pieces of the last number found by IsNumber; empty when there
  // are no pieces or the value does not fit in 64 bits.
  std::string ConvertNumber() const;

  // True for a word of the keep table.
  bool IsUnconvert(const std::string& word) const;

  // True for a word of the next-word table.
  bool IsNextWordCheck(const std::string& word) const;

 private:
  bool LoadTable(const std::string& path, int table);
  bool IsUnitValue(const std::string& value) const;

  std::map<std::string, std::string> number_words_;  // word -> value text
  std::map<std::string, std::string> unit_words_;    // word -> value text
  std::set<std::string> next_words_;
  std::set<std::string> keep_words_;
  std::vector<std::string> pieces_;
};

#endif  // KAVREL_ENGINE_FILTER_FILTERKONUM_H_
