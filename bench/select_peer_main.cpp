// The benchmarks' select() peer as a process of its own on the loopback bus, to set our
// applications beside a peer built as the C library's main loop is:
//
//     plimo_select_peer [--port P] [--ping [--count N] [--interval-ms MS]] NAME
//
// Announces itself as NAME on the bus 127.255.255.255:P (default 23190) and links to every
// agent that announces itself. Without --ping it answers Pings until it is ended (a signal).
// With --ping it waits up to 5 s for its first link, sends that peer N Pings (default 1000),
// one every MS milliseconds (default 10), its loop idle in select() between them, and prints
// the round trips' minimum, median, mean and 90th percentile, as plimo_bus_ping does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "bench/select_peer.h"

namespace {

int Usage()
{
    std::fputs(
        "usage: plimo_select_peer [--port P] [--ping [--count N] [--interval-ms MS]] "
        "NAME\n",
        stderr);
    return 2;
}

bool ParseNumber(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out >= low && out <= high;
}

using Clock = std::chrono::steady_clock;

// Runs the peer's loop until `until`; false if the loop failed or lost its last link.
bool RunUntil(bench::SelectPeer& peer, Clock::time_point until)
{
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
        timeval timeout{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
        if (!peer.Turn(&timeout))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    long port = bench::kBenchBusPort;
    bool ping = false;
    long count = 1000;
    long intervalMs = 10;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && more) {
            if (!ParseNumber(argv[++i], 1, 65535, port))
                return Usage();
        } else if (std::strcmp(argv[i], "--count") == 0 && more) {
            if (!ParseNumber(argv[++i], 1, 1000000, count))
                return Usage();
        } else if (std::strcmp(argv[i], "--interval-ms") == 0 && more) {
            if (!ParseNumber(argv[++i], 1, 1000000, intervalMs))
                return Usage();
        } else if (std::strcmp(argv[i], "--ping") == 0) {
            ping = true;
        } else if (argv[i][0] == '-' || name) {
            return Usage();
        } else {
            name = argv[i];
        }
    }
    if (!name)
        return Usage();

    bench::SelectPeer peer(name, static_cast<uint16_t>(port));
    if (!peer.IsOpen()) {
        std::fprintf(stderr, "plimo_select_peer: cannot open the bus's sockets on port %ld\n",
                     port);
        return 1;
    }
    peer.Announce();
    if (!ping) {
        while (true)  // answering, until the process is ended
            peer.Turn();
    }

    const auto joined = Clock::now() + std::chrono::seconds(5);
    while (peer.ReadyLinks() == 0) {
        const auto turn = std::min(joined, Clock::now() + std::chrono::milliseconds(20));
        if (Clock::now() >= joined || !RunUntil(peer, turn)) {
            std::fprintf(stderr, "plimo_select_peer: no agent linked within 5 s\n");
            return 1;
        }
    }
    std::vector<double> trips;
    auto next = Clock::now();
    for (int serial = 1; serial <= count; ++serial) {
        next += std::chrono::milliseconds(intervalMs);
        const double us = peer.Ping(serial);
        if (us < 0 || !RunUntil(peer, next)) {
            std::fprintf(stderr, "plimo_select_peer: the link ended after %zu Pings\n",
                         trips.size());
            return 1;
        }
        trips.push_back(us / 1000.0);
    }
    std::sort(trips.begin(), trips.end());
    const double mean = std::accumulate(trips.begin(), trips.end(), 0.0) / trips.size();
    std::printf(
        "%zu Pings answered; round trip min %.3f ms, median %.3f ms, mean %.3f ms, "
        "90th percentile %.3f ms\n",
        trips.size(), trips.front(), trips[trips.size() / 2], mean, trips[trips.size() * 9 / 10]);
    return 0;
}
