/*
 * Command line parser whose options are objects behind one abstract base, owned by the parser and
 * found by name. A flag records only that it was seen, while a value option keeps its default, its
 * current value and whether it was set. The typed add wraps a reader, which turns text into T, in
 * the concrete option class; parsing then goes through the virtual set calls, and get casts the
 * found option back to its value type. A reader's exception becomes a refusal that parse reports,
 * whereas misuse by the program throws cmdline_error.
 */
#ifndef BREVAN_CMDLINE_H
#define BREVAN_CMDLINE_H

#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace cmdline {

// A fault of the program using the parser (not of the user's command line).
class cmdline_error : public std::exception {
 public:
  explicit cmdline_error(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

namespace detail {

// Stream extraction into an unsigned type takes "-1" as the type's largest
// value; a negative number is out of range all the same.
template <typename Target>
bool negative_for_unsigned(const std::string& text, const Target& value) {
  if constexpr (std::is_unsigned<Target>::value) {
    // The sign is sought in the text because the value no longer shows it: as an unsigned short,
    // "-1" has become 65535. Leading blanks are skipped as the extraction skips them, and "-0"
    // passes because its value is 0.
    const std::string::size_type first = text.find_first_not_of(" \t\n\v\f\r");
    return value != 0 && first != std::string::npos && text[first] == '-';
  } else {
    return false;
  }
}

// Text to a number; the whole text must be consumed and the value be in the
// type's range, else std::bad_cast.
template <typename Target>
Target lexical_cast(const std::string& text) {
  std::istringstream in(text);
  Target value;
  // Text left after the number keeps the stream from its end, so "5002x" and "17 " fail, while "
  // 17" passes since extraction skips leading blanks. An empty text fails at the extraction.
  if (!(in >> value) || !in.eof() || negative_for_unsigned(text, value)) {
    throw std::bad_cast();
  }
  return value;
}

// Returns the text whole, where stream extraction would stop at the first blank and fail on an
// empty text.
template <>
inline std::string lexical_cast<std::string>(const std::string& text) {
  return text;
}

// T needs an output operator even if its option is required, since full_description compiles this
// call for either case.
template <typename T>
std::string to_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string demangle(const char* mangled);

template <typename T>
std::string readable_typename() {
  return demangle(typeid(T).name());
}

// Gives the usage text a short word in place of the full template name of the string class.
template <>
inline std::string readable_typename<std::string>() {
  return "string";
}

}  // namespace detail

// The reader used when add is given none. A custom one is called the same way, with the text, and
// returns the value.
template <typename T>
struct default_reader {
  T operator()(const std::string& text) const { return detail::lexical_cast<T>(text); }
};

// Long options (--name=value, --name value), clustered short options
// (-abc, the last letter may take the next argument), flags and typed values
// with defaults. User errors are collected, never thrown.
class parser {
 public:
  parser() = default;
  // A copy is ruled out because the map owns its options through unique_ptr and ordered points at
  // those same objects.
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  // A flag.
  void add(const std::string& name, char short_name, const std::string& desc);

  // An option with a value of type T.
  template <typename T>
  void add(const std::string& name, char short_name, const std::string& desc, bool need,
           const T& def) {
    add(name, short_name, desc, need, def, default_reader<T>());
  }

  // The reader refuses a text by throwing something derived from std::exception; other exception
  // types would pass through parse to the caller.
  template <typename T, typename F>
  void add(const std::string& name, char short_name, const std::string& desc, bool need,
           const T& def, F reader) {
    checkNewName(name);
    store(std::unique_ptr<option_base>(
        new option_with_value_with_reader<T, F>(name, short_name, need, def, desc, reader)));
  }

  void footer(const std::string& text) { ftr = text; }
  void set_program_name(const std::string& name) { prog_name = name; }

  // True when no error was collected.
  bool parse(int argc, const char* const argv[]);

  // True once the option has been set successfully. A default does not count, and an undeclared
  // name throws.
  bool exist(const std::string& name) const;

  // T must be exactly the type given to add: an option added as unsigned short is a mismatch for
  // int, and a flag is one for every T. The reference points into the option, so it ends with the
  // parser and shows the value of a later parse.
  template <typename T>
  const T& get(const std::string& name) const {
    const auto* typed = dynamic_cast<const option_with_value<T>*>(&find(name));
    if (typed == nullptr) {
      throw cmdline_error("type mismatch flag '" + name + "'");
    }
    return typed->get();
  }

  const std::vector<std::string>& rest() const { return others; }
  // Every message of the last parse, each followed by a line feed.
  std::string error_full() const;
  std::string usage() const;

 private:
  // What parsing and usage need of an option without knowing its value type. Both set forms return
  // false to refuse, one for a missing value and the other for an unwanted or unreadable one.
  class option_base {
   public:
    virtual ~option_base() = default;
    virtual bool has_value() const = 0;
    virtual bool set() = 0;
    virtual bool set(const std::string& value) = 0;
    virtual bool has_set() const = 0;
    virtual bool valid() const = 0;
    virtual bool must() const = 0;
    virtual const std::string& name() const = 0;
    virtual char short_name() const = 0;
    virtual const std::string& description() const = 0;
    virtual std::string short_description() const = 0;
  };

  // A flag refuses any value, so --help=1 is an error, and it is never required.
  class option_without_value : public option_base {
   public:
    option_without_value(const std::string& name, char short_name, const std::string& desc)
        : nam(name), snam(short_name), desc(desc) {}
    bool has_value() const override { return false; }
    bool set() override {
      has = true;
      return true;
    }
    bool set(const std::string&) override { return false; }
    bool has_set() const override { return has; }
    bool valid() const override { return true; }
    bool must() const override { return false; }
    const std::string& name() const override { return nam; }
    char short_name() const override { return snam; }
    const std::string& description() const override { return desc; }
    std::string short_description() const override { return "--" + nam; }

   private:
    std::string nam;
    char snam;
    std::string desc;
    bool has = false;
  };

  template <typename T>
  class option_with_value : public option_base {
   public:
    option_with_value(const std::string& name, char short_name, bool need, const T& def,
                      const std::string& desc)
        : nam(name), snam(short_name), need(need), has(false), def(def), actual(def) {
      // Done in the body because desc is declared before def: in the initializer list,
      // full_description would read def before it was constructed.
      this->desc = full_description(desc);
    }
    const T& get() const { return actual; }
    bool has_value() const override { return true; }
    bool set() override { return false; }
    bool set(const std::string& value) override {
      try {
        // When read throws, the assignment does not happen and has stays as it was, so "7"
        // followed by "x" leaves 7 in place.
        actual = read(value);
      } catch (const std::exception&) {
        return false;
      }
      has = true;
      return true;
    }
    bool has_set() const override { return has; }
    bool valid() const override { return !need || has; }
    bool must() const override { return need; }
    const std::string& name() const override { return nam; }
    char short_name() const override { return snam; }
    const std::string& description() const override { return desc; }
    std::string short_description() const override {
      return "--" + nam + "=" + detail::readable_typename<T>();
    }

   protected:
    // Appends type and default, as in "port (unsigned short [=5002])". A required option shows no
    // default, since a command line without it is invalid.
    std::string full_description(const std::string& given) const {
      std::string text = given + " (" + detail::readable_typename<T>();
      if (!need) {
        text += " [=" + detail::to_text(def) + "]";
      }
      return text + ")";
    }
    virtual T read(const std::string& text) = 0;

   private:
    std::string nam;
    char snam;
    bool need;
    std::string desc;
    bool has;
    T def;
    T actual;
  };

  // Adds the reader type in a derived class so that get can cast to option_with_value<T> without
  // knowing F.
  template <typename T, typename F>
  class option_with_value_with_reader : public option_with_value<T> {
   public:
    option_with_value_with_reader(const std::string& name, char short_name, bool need, const T& def,
                                  const std::string& desc, F reader)
        : option_with_value<T>(name, short_name, need, def, desc), reader(reader) {}

   private:
    T read(const std::string& text) override { return reader(text); }
    F reader;
  };

  void checkNewName(const std::string& name) const;
  void store(std::unique_ptr<option_base> option);
  const option_base& find(const std::string& name) const;
  // Collects the error of an unknown name, a refused value or a missing one.
  void set_option(const std::string& name);
  void set_option(const std::string& name, const std::string& value);

  // Owns the options; iteration is in name order.
  std::map<std::string, std::unique_ptr<option_base>> options;
  // Does not own; keeps the order of declaration for usage.
  std::vector<option_base*> ordered;
  std::string ftr;
  std::string prog_name;
  std::vector<std::string> others;
  std::vector<std::string> errors;
};

}  // namespace cmdline

#endif  // BREVAN_CMDLINE_H
