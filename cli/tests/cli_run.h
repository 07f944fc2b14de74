// Runs plimo-cli as a user would and captures what it prints.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

struct CliResult {
    int status = -1;
    std::string out;  // standard output (standard error goes to err)
    std::string err;
};

// Runs `plimo-cli <args>` in `dir` with `input` on standard input; `prefix` is a command
// that runs it (say, as another user).
inline CliResult RunCli(const std::filesystem::path& dir, const std::string& args,
                        const std::string& input = "", const std::string& prefix = "")
{
    const std::filesystem::path in = dir / ".stdin", err = dir / ".stderr";
    std::ofstream(in) << input;
    const std::string command = "cd '" + dir.string() + "' && " + prefix + " '" PLIMO_CLI_PATH
                                "' " + args + " < '" + in.string() + "' 2> '" + err.string() + "'";
    CliResult result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream errFile(err);
    result.err.assign(std::istreambuf_iterator<char>(errFile), {});
    return result;
}

// A fresh empty directory under the system's temporary directory.
inline std::filesystem::path MakeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "plimo-cli-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}
