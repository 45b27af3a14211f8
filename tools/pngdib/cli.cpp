/*
 * Sorts the arguments into operands and options in one pass from left to right, looking each
 * option up in the caller's table. Long and short forms are both stored under the long name, so
 * callers ask for one key. The first error ends the pass and leaves what was already stored in
 * place.
 */
#include "cli.h"

#include <cctype>

namespace pngdib {
namespace {

const OptionDef *find_long(const std::vector<OptionDef> &defs, const std::string &name) {
    for (const OptionDef &s : defs)
        if (name == s.name)
            return &s;
    return nullptr;
}

const OptionDef *find_short(const std::vector<OptionDef> &defs, char letter) {
    for (const OptionDef &s : defs)
        if (s.letter && s.letter == letter)
            return &s;
    return nullptr;
}

} // namespace

bool parse_args(const std::vector<std::string> &args, const std::vector<OptionDef> &defs,
                ParsedArgs &out, std::string &error) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" and an empty argument are operands, as is everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            out.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionDef *def = nullptr;
        std::string value;
        bool inlineValue = false;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            // Only the first '=' splits, so --name=a=b gives the value "a=b".
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                inlineValue = true;
            }
            def = find_long(defs, name);
            if (!def) {
                error = "unknown option --" + name;
                return false;
            }
            if (inlineValue && !def->takesValue) {
                error = "--" + name + " takes no value";
                return false;
            }
        } else {
            def = find_short(defs, arg[1]);
            if (!def) {
                error = std::string("unknown option -") + arg[1];
                return false;
            }
            // The rest of the argument is the value, as in -j4; flags cannot be joined, so -ab
            // fails when -a takes no value.
            if (arg.size() > 2) {
                if (!def->takesValue) {
                    error = "unknown option " + arg;
                    return false;
                }
                value = arg.substr(2);
                inlineValue = true;
            }
        }
        // inlineValue, not an empty value, decides this: "--name=" does not consume the next
        // argument. Otherwise the next one is taken even if it starts with a dash.
        if (def->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = std::string("--") + def->name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        // A repeated option keeps its last value.
        out.options[def->name] = value;
    }
    return true;
}

bool parse_count(const std::string &text, unsigned long low, unsigned long high,
                 unsigned long &value) {
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long v = 0;
    // Signs and spaces are refused; "250" builds up as 2, 25, 250.
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v < low || v > high)
        return false;
    value = v;
    return true;
}

} // namespace pngdib
