#include "FilterKoNum.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "FilterFileLine.h"

namespace {

constexpr int kNumberTable = 0;
constexpr int kUnitTable = 1;
constexpr int kNextWordTable = 2;
constexpr int kKeepTable = 3;
constexpr std::size_t kTableCount = kKeepTable + 1;

// Values of up to 18 digits stay below 10^18 and so fit in int64_t without a check.
constexpr std::size_t kMaxValueDigits = 18;

bool IsDecimalValue(const std::string& text) {
  if (text.empty() || text.size() > kMaxValueDigits) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::int64_t DecimalValue(const std::string& text) {
  std::int64_t value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

int FilterKoNum::Initialize(const std::string& /*name*/,
                            const std::vector<std::string>& arguments) {
  if (arguments.size() != kTableCount) return 0;
  for (std::size_t table = 0; table < kTableCount; ++table) {
    if (!LoadTable(arguments[table], static_cast<int>(table))) return 0;
  }
  return 1;
}

bool FilterKoNum::LoadTable(const std::string& path, int table) {
  // Only a regular file has an end: a device or a pipe could be read for ever.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path);
  if (!in.is_open()) return false;
  std::string line;
  while (std::getline(in, line)) {
    const FilterLineKind kind = ClassifyFilterLine(line);
    if (kind == FilterLineKind::kSkipped) continue;
    if (kind == FilterLineKind::kTooLong) return false;
    const std::vector<std::string> fields = Split(line);
    if (table == kNumberTable || table == kUnitTable) {
      if (fields.size() != 2) continue;
      // A value that is not a plain number would convert to a wrong one: reject the table.
      if (!IsDecimalValue(fields[0])) return false;
      number_words_.emplace(fields[1], fields[0]);
      if (table == kUnitTable) unit_words_.emplace(fields[1], fields[0]);
    } else if (fields.size() == 1) {
      (table == kNextWordTable ? next_words_ : keep_words_).insert(fields[0]);
    }
  }
  // A read failure (as on a directory) is not a complete table.
  return !in.bad() && in.eof();
}

void FilterKoNum::ApplyFilter(std::string& words) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = words.find(' ', begin);
    if (end == std::string::npos) {
      pieces.push_back(words.substr(begin));
      break;
    }
    pieces.push_back(words.substr(begin, end - begin));
    begin = end + 1;
  }
  if (pieces.size() < 2) return;

  std::string result;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    std::string converted;
    // Short number words are often other words too; they count only before a next word.
    if (!IsUnconvert(piece) && IsNumber(piece) &&
        (piece.size() > 2 || IsNextWordCheck(pieces[i + 1]))) {
      converted = ConvertNumber();
    }
    result += converted.empty() ? piece : converted;
    result += ' ';
  }
  result += pieces.back();
  words.swap(result);
}

std::vector<std::string> FilterKoNum::Split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  while (begin <= line.size()) {
    std::size_t end = line.find(',', begin);
    if (end == std::string::npos) end = line.size();
    if (end > begin) fields.push_back(line.substr(begin, end - begin));
    begin = end + 1;
  }
  return fields;
}

bool FilterKoNum::IsNumber(const std::string& word) {
  if (number_words_.empty()) return false;
  pieces_.clear();
  std::size_t pos = 0;
  while (pos < word.size()) {
    auto entry = number_words_.begin();
    // Keys are never empty (Split drops empty fields), so every match advances.
    while (entry != number_words_.end() &&
           word.compare(pos, entry->first.size(), entry->first) != 0) {
      ++entry;
    }
    if (entry == number_words_.end()) return false;
    pieces_.push_back(entry->second);
    pos += entry->first.size();
  }
  return !word.empty();
}

std::string FilterKoNum::ConvertNumber() const {
  if (pieces_.empty()) return std::string();
  if (pieces_.size() == 1) return std::to_string(DecimalValue(pieces_[0]));

  std::int64_t number = 0;
  std::int64_t multiplier = 1;
  bool unit_seen = false;
  for (auto piece = pieces_.rbegin(); piece != pieces_.rend(); ++piece) {
    const std::int64_t value = DecimalValue(*piece);
    if (IsUnitValue(*piece)) {
      if (!unit_seen) {
        multiplier = value;
      } else if (__builtin_mul_overflow(value, multiplier, &multiplier)) {
        return std::string();
      }
      unit_seen = true;
    } else {
      std::int64_t scaled = 0;
      if (multiplier == 1) {
        number = value;
      } else if (__builtin_mul_overflow(value, multiplier, &scaled) ||
                 __builtin_add_overflow(number, scaled, &number)) {
        return std::string();
      }
      unit_seen = false;
    }
  }
  // A leading unit stands for one of it, as "hundred two" means 102.
  if (unit_seen && __builtin_add_overflow(number, multiplier, &number)) return std::string();
  return std::to_string(number);
}

bool FilterKoNum::IsUnconvert(const std::string& word) const {
  return keep_words_.count(word) != 0;
}

bool FilterKoNum::IsNextWordCheck(const std::string& word) const {
  return next_words_.count(word) != 0;
}

bool FilterKoNum::IsUnitValue(const std::string& value) const {
  for (const auto& unit : unit_words_) {
    if (unit.second == value) return true;
  }
  return false;
}
