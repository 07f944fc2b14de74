// Minimal option parsing for the subcommands: "--name value", "--switch", positionals.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// A command-line mistake; main prints it with the usage hint and exits with status 2.
class CUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class COptions {
public:
    // `valued` lists the options that take a value, `switches` those that don't.
    COptions(const std::vector<std::string>& args, const std::set<std::string>& valued,
             const std::set<std::string>& switches);

    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback) const;
    // A whole decimal number in [lo, hi], or the fallback when the option is absent.
    long GetNumber(const std::string& name, long fallback, long lo, long hi) const;
    const std::vector<std::string>& Positionals() const { return m_positionals; }

private:
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_positionals;
};
