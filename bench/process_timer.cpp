// Whole-process timings: runs each command line given, round-robin, `runs` times, with
// standard input from a file and standard output to /dev/null, and reports per command the
// median and lowest wall time (spawn to exit) and the largest peak resident set size; then
// each command's median as a ratio to the first command's, measured in the same run.
//
//   plimo_process_timer RUNS INPUT-FILE -- LABEL CMD ARGS... -- LABEL CMD ARGS... ...
//
// Pin it (taskset -c N) to time everything on one core; the children inherit the mask.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct CCommand {
    std::string label;
    std::vector<char*> argv;
    std::vector<double> ms;
    long maxRssKb = 0;
    int failures = 0;
};

// One run of `c`: its wall time in milliseconds and peak RSS; false if it did not exit 0.
bool RunOnce(CCommand& c, const char* input)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, c.argv[0], &actions, nullptr, c.argv.data(), environ) != 0) {
        std::perror(c.argv[0]);
        std::exit(2);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    c.ms.push_back(took.count());
    c.maxRssKb = std::max(c.maxRssKb, usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: %s RUNS INPUT-FILE -- LABEL CMD ARGS... [-- LABEL CMD ...]\n",
                     argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const char* input = argv[2];
    std::vector<CCommand> commands;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0 || commands.empty()) {
            if (std::strcmp(argv[i], "--") == 0)
                ++i;
            if (i >= argc)
                break;
            commands.push_back({argv[i], {}, {}, 0, 0});
            continue;
        }
        commands.back().argv.push_back(argv[i]);
    }
    for (CCommand& c : commands)
        c.argv.push_back(nullptr);
    for (int r = 0; r < runs; ++r)
        for (CCommand& c : commands)
            c.failures += !RunOnce(c, input);

    const double peer = Median(commands.front().ms);
    std::printf("%-28s %10s %10s %10s %8s\n", "command", "median ms", "lowest ms", "peak RSS",
                "ratio");
    for (const CCommand& c : commands) {
        const double median = Median(c.ms);
        std::printf("%-28s %10.2f %10.2f %7.1f MB %7.2fx%s\n", c.label.c_str(), median,
                    *std::min_element(c.ms.begin(), c.ms.end()), c.maxRssKb / 1024.0,
                    median / peer, c.failures ? "  (some runs failed)" : "");
    }
    return 0;
}
