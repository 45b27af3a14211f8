// The command line: options in long (--name VALUE, --name=VALUE) and short (-j N, -jN) forms,
// anywhere among the operands, and "--" to end them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pngdib {

struct OptionDef {
    const char *name; // long name without the dashes
    char letter;      // short name, or 0
    bool takesValue;
};

struct ParsedArgs {
    std::vector<std::string> operands;
    std::map<std::string, std::string> options; // by long name; "" for flags
    bool has(const std::string &name) const { return options.count(name) != 0; }
    std::string value(const std::string &name) const {
        auto at = options.find(name);
        return at == options.end() ? std::string() : at->second;
    }
};

// False with `error` on an unknown option or a missing value.
bool parse_args(const std::vector<std::string> &args, const std::vector<OptionDef> &defs,
                ParsedArgs &out, std::string &error);

// A whole number in [low, high]; false when `text` is not one.
bool parse_count(const std::string &text, unsigned long low, unsigned long high,
                 unsigned long &value);

} // namespace pngdib
