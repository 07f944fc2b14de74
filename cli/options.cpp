/*
 * Sorts a command's arguments into named values and positionals once, in the constructor, and
 * answers lookups from those two containers afterwards. Mistakes in the arguments or in a number's
 * text are thrown as CUsageError.
 */
#include "cli/options.h"

#include <charconv>

COptions::COptions(const std::vector<std::string>& args, const std::set<std::string>& valued,
                   const std::set<std::string>& switches)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            m_positionals.insert(m_positionals.end(), args.begin() + i + 1, args.end());
            break;
        }
        // A lone "-" or a short form such as "-h" is therefore a positional, not an unknown
        // option.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            m_positionals.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        std::string value;
        // Only the first '=' splits: "--bus=a=b" gives the name "bus" and the value "a=b".
        const size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (valued.count(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw CUsageError("option --" + name + " needs a value");
                // The next argument is taken whatever it looks like, so "--bus --json" sets bus to
                // "--json". A repeated option keeps its last value.
                value = args[++i];
            }
            m_values[name] = value;
        } else if (switches.count(name) && !inlineValue) {
            // The empty value only marks presence for Has; "--json=1" falls through to the error.
            m_values[name] = "";
        } else {
            throw CUsageError("unknown option --" + name);
        }
    }
}

std::string COptions::Get(const std::string& name, const std::string& fallback) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

long COptions::GetNumber(const std::string& name, long fallback, long lo, long hi) const
{
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return fallback;
    const std::string& text = it->second;
    long value = 0;
    // from_chars skips no blanks and stops at the first odd character, so "12x" is caught by the
    // end check and a number too large for long by ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw CUsageError("--" + name + " needs a whole number, not \"" + text + "\"");
    if (value < lo || value > hi)
        throw CUsageError("--" + name + " must be between " + std::to_string(lo) + " and " +
                          std::to_string(hi) + ", not " + text);
    return value;
}
