#ifndef KAVREL_ENGINE_FILTER_FILTERKO2010_H_
#define KAVREL_ENGINE_FILTER_FILTERKO2010_H_

#include <string>
#include <vector>

// Joins the tagged morpheme tokens of a decoder result ("L_" opens a word, "C_" continues it,
// "R_" closes it) into words and strips the tags. Changes nothing until initialised.
class FilterKo2010 {
 public:
  virtual ~FilterKo2010() = default;

  // Switches the filter on when it is given no arguments: returns 1, else 0.
  int Initialize(const std::string& name, const std::vector<std::string>& arguments);

  // Replaces each "L_" ["C_"...] "R_" run by one "/"-joined item; an unclosed run is dropped.
  void ApplyFilterPass1(std::vector<std::string>& tokens) const;

  // Keeps of every "/"-separated piece the text after its last "_" and joins them.
  void ApplyFilterPass2(std::string& word) const;

  bool enabled() const { return enabled_; }

 private:
  bool enabled_ = false;
};

#endif  // KAVREL_ENGINE_FILTER_FILTERKO2010_H_
