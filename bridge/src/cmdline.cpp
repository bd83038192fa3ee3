/*
 * Matches a command line against declared options and builds the usage text. The parse method
 * walks the arguments and passes each option to set_option, which lets the option object accept or
 * refuse it and records a refusal in errors; words without a leading dash go to others. The map
 * serves lookup by name, while ordered keeps the order of declaration for usage. A duplicate
 * declaration or an unknown name in a lookup throws cmdline_error, whereas bad user input only
 * adds a message.
 */
#include "cmdline.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace cmdline {

namespace detail {

std::string demangle(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (readable == nullptr) {
    return mangled;
  }
  // The buffer was allocated by malloc, so the text is copied out before free.
  const std::string name(readable);
  std::free(readable);
  return name;
}

}  // namespace detail

void parser::add(const std::string& name, char short_name, const std::string& desc) {
  checkNewName(name);
  store(std::unique_ptr<option_base>(new option_without_value(name, short_name, desc)));
}

// Has to run before store: a duplicate there would destroy the earlier option while ordered still
// points at it.
void parser::checkNewName(const std::string& name) const {
  if (options.count(name) != 0) {
    throw cmdline_error("multiple definition: " + name);
  }
}

void parser::store(std::unique_ptr<option_base> option) {
  // Taken before the move below; the object keeps its address when the map takes ownership.
  ordered.push_back(option.get());
  const std::string name = option->name();
  options[name] = std::move(option);
}

const parser::option_base& parser::find(const std::string& name) const {
  const auto it = options.find(name);
  if (it == options.end()) {
    throw cmdline_error("there is no flag: --" + name);
  }
  return *it->second;
}

bool parser::exist(const std::string& name) const { return find(name).has_set(); }

bool parser::parse(int argc, const char* const argv[]) {
  errors.clear();
  others.clear();

  if (argc < 1) {
    errors.push_back("argument number must be longer than 0");
    return false;
  }
  if (prog_name.empty()) {
    prog_name = argv[0];
  }

  // Maps each letter to its long name; two options sharing a letter end the parse before any
  // argument is read.
  std::map<char, std::string> long_names;
  for (const auto& entry : options) {
    const option_base& option = *entry.second;
    if (option.name().empty() || option.short_name() == 0) {
      continue;
    }
    if (long_names.count(option.short_name()) != 0) {
      errors.push_back(std::string("short option '") + option.short_name() + "' is ambiguous");
      return false;
    }
    long_names[option.short_name()] = option.name();
  }

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, 2, "--") == 0) {
      const std::string rest_of_arg = arg.substr(2);
      // Only the first equals sign splits, so --ipaddr=a=b gives the value a=b.
      const std::string::size_type equals = rest_of_arg.find('=');
      if (equals != std::string::npos) {
        set_option(rest_of_arg.substr(0, equals), rest_of_arg.substr(equals + 1));
        continue;
      }
      const std::string& name = rest_of_arg;
      const auto it = options.find(name);
      // The next argument is the value even when it starts with a dash. With no argument left, the
      // option is set without a value, which it refuses.
      if (it != options.end() && it->second->has_value() && i + 1 < argc) {
        set_option(name, argv[++i]);
      } else {
        set_option(name);
      }
    } else if (arg.compare(0, 1, "-") == 0) {
      for (std::string::size_type j = 1; j < arg.size(); ++j) {
        const char letter = arg[j];
        const auto it = long_names.find(letter);
        if (it == long_names.end()) {
          errors.push_back(std::string("undefined short option: -") + letter);
          continue;
        }
        // Only the last letter may take the next argument: -hc 6002 sets h and gives 6002 to c,
        // while in -ch the c is refused for lack of a value.
        const bool last = j + 1 == arg.size();
        if (last && options[it->second]->has_value() && i + 1 < argc) {
          set_option(it->second, argv[++i]);
        } else {
          set_option(it->second);
        }
      }
    } else {
      others.push_back(arg);
    }
  }

  // Checked after all arguments are read; the messages come in name order, as the map is sorted.
  for (const auto& entry : options) {
    if (!entry.second->valid()) {
      errors.push_back("need option: --" + entry.first);
    }
  }
  return errors.empty();
}

void parser::set_option(const std::string& name) {
  const auto it = options.find(name);
  if (it == options.end()) {
    errors.push_back("undefined option: --" + name);
  } else if (!it->second->set()) {
    errors.push_back("option needs value: --" + name);
  }
}

void parser::set_option(const std::string& name, const std::string& value) {
  const auto it = options.find(name);
  if (it == options.end()) {
    errors.push_back("undefined option: --" + name);
  } else if (!it->second->set(value)) {
    errors.push_back("option value is invalid: --" + name + "=" + value);
  }
}

std::string parser::error_full() const {
  std::string text;
  for (const std::string& error : errors) {
    text += error + "\n";
  }
  return text;
}

std::string parser::usage() const {
  std::string text = "usage: " + prog_name + " ";
  for (const option_base* option : ordered) {
    if (option->must()) {
      text += option->short_description() + " ";
    }
  }
  text += "[options] ... " + ftr + "\n";
  text += "options:\n";

  std::string::size_type width = 0;
  for (const option_base* option : ordered) {
    width = std::max(width, option->name().size());
  }
  for (const option_base* option : ordered) {
    if (option->short_name() != 0) {
      text += std::string("  -") + option->short_name() + ", ";
    } else {
      text += "      ";
    }
    text += "--" + option->name();
    // Pads to the longest name plus four blanks: with a width of 11, "help" is followed by 11 + 4
    // - 4 = 11.
    text += std::string(width + 4 - option->name().size(), ' ');
    text += option->description() + "\n";
  }
  return text;
}

}  // namespace cmdline
