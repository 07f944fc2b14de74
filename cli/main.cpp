// plimo-cli: the headless pLimo tool.
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/commands.h"
#include "cli/options.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const CommandArgs&);
    const char* summary;
};

const Command kCommands[] = {
    {"train", RunTrain, "train a fresh network and save its weights (default test.dat)"},
    {"recognize", RunRecognize, "name the gesture of each stroke read, one stroke per line"},
    {"evaluate", RunEvaluate, "measure accuracy on labelled real strokes (tables or XML logs)"},
    {"listen", RunListen, "join the Ivy bus and print the peers and messages seen on it"},
    {"send", RunSend, "send one message, or each line of standard input, on the Ivy bus"},
};

void PrintUsage(std::FILE* out)
{
    std::fprintf(out, "usage: plimo-cli COMMAND [OPTIONS]   (plimo-cli COMMAND --help for more)\n\n");
    for (const Command& c : kCommands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0)
            continue;
        try {
            return c.run(CommandArgs(argv + 2, argv + argc));
        } catch (const CUsageError& e) {
            std::fprintf(stderr, "plimo-cli %s: %s (see plimo-cli %s --help)\n", c.name, e.what(),
                         c.name);
            return 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plimo-cli %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "plimo-cli: unknown command \"%s\"\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
