// plimo-cli: the headless pLimo tool.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/commands.h"
#include "cli/modules.h"
#include "cli/options.h"
#include "cli/terminal_text.h"

namespace {

// The run function gets only the arguments after the command's name. It returns the exit status or
// throws, and Run turns what it throws into a status.
struct Command {
    const char* name;
    int (*run)(const CommandArgs&);
    const char* summary;
};

// Both the lookup in main and the usage text read this table, so a new row makes a command
// callable and listed at once.
const Command kCommands[] = {
    {"train", RunTrain, "train a fresh network and save its weights (default test.dat)"},
    {"recognize", RunRecognize, "name the gesture of each stroke read, one stroke per line"},
    {"evaluate", RunEvaluateInModule,
     "measure accuracy on labelled real strokes (tables or XML logs)"},
    {"adapt", RunAdaptInModule,
     "adapt a network to one person's labelled strokes (or measure it per writer)"},
    {"listen", RunListenInModule, "join the Ivy bus and print the peers and messages seen on it"},
    {"send", RunSendInModule, "send one message, or each line of standard input, on the Ivy bus"},
};

void PrintUsage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: plimo-cli COMMAND [OPTIONS]   (plimo-cli COMMAND --help for more)\n\n");
    for (const Command& c : kCommands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

// Runs a command; messages of failures echo file names and data bytes, so they are escaped.
int Run(const Command& c, const CommandArgs& args)
{
    // CUsageError derives from std::runtime_error, so its handler has to come before the one for
    // std::exception; the other way round, a mistyped option would exit with 1 and no hint.
    try {
        return c.run(args);
    } catch (const CUsageError& e) {
        std::fprintf(stderr, "plimo-cli %s: %s (see plimo-cli %s --help)\n", c.name,
                     EscapeControls(e.what()).c_str(), c.name);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plimo-cli %s: %s\n", c.name, EscapeControls(e.what()).c_str());
        return 1;
    }
}

// A command whose output could not be written (a full disk, a closed pipe) has failed, even
// if it did its work.
int CheckStandardOutput(const char* command, int status)
{
    // Cleared so that a non-zero value below comes from this flush. If an earlier write failed and
    // only the stream's error flag remains, err stays 0 and the message gives no reason.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const int err = errno;
    std::fprintf(stderr, "plimo-cli %s: cannot write the standard output%s%s\n", command,
                 err ? ": " : "", err ? std::strerror(err) : "");
    // A failure status of the command itself is kept: 2 stays 2, while 0 becomes 1.
    return status ? status : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The count is tested first, which keeps strcmp away from a null argv[1].
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0)
            continue;
        // For "plimo-cli train --help" the range holds just "--help"; with no further arguments it
        // is empty.
        return CheckStandardOutput(c.name, Run(c, CommandArgs(argv + 2, argv + argc)));
    }
    std::fprintf(stderr, "plimo-cli: unknown command \"%s\"\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
