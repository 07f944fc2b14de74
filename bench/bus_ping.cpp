// Ping round trip to another application on the bus, as a person pings one from a prompt:
// one Ping at a time, the loop idle between them, then the round trips' spread.
//
//     plimo_bus_ping [--bus ADDR] [--count N] [--interval-ms MS] NAME
//
// Joins the bus as "plimo-ping", waits up to 5 s for NAME, sends it N Pings (default 1000),
// one every MS milliseconds (default 10), and prints the minimum, median, mean and 90th
// percentile of the round trip as the library measures it (monotonic clock, from the Ping's
// send to its Pong's arrival). Run both processes in a private network namespace, e.g.
//   unshare -n sh -c 'ip link set lo up; plimo-cli listen --bus 127.255.255.255:23191 &
//                     plimo_bus_ping --bus 127.255.255.255:23191 plimo-listen'
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "ivy/ivy.h"

namespace {

int Usage()
{
    std::fputs("usage: plimo_bus_ping [--bus ADDR] [--count N] [--interval-ms MS] NAME\n", stderr);
    return 2;
}

bool ParseCount(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000000)
        return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* bus = std::getenv("IVYBUS") ? std::getenv("IVYBUS") : "127.255.255.255:2010";
    int count = 1000;
    int intervalMs = 10;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--bus") == 0 && more)
            bus = argv[++i];
        else if (std::strcmp(argv[i], "--count") == 0 && more) {
            if (!ParseCount(argv[++i], count))
                return Usage();
        } else if (std::strcmp(argv[i], "--interval-ms") == 0 && more) {
            if (!ParseCount(argv[++i], intervalMs))
                return Usage();
        } else if (argv[i][0] == '-' || name)
            return Usage();
        else
            name = argv[i];
    }
    if (!name)
        return Usage();

    Ivy agent("plimo-ping", nullptr, nullptr, false);
    agent.start(bus);
    const QString peer = QString::fromUtf8(name);
    QDeadlineTimer joined(5000);
    while (!agent.PeerNames().contains(peer)) {
        if (joined.hasExpired()) {
            std::fprintf(stderr, "plimo_bus_ping: %s did not join %s within 5 s\n", name, bus);
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    std::vector<double> trips;
    trips.reserve(static_cast<size_t>(count));
    QObject::connect(&agent, &Ivy::pongReceived, [&](const QString& from, double ms) {
        if (from == peer)
            trips.push_back(ms);
    });
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    int sent = 0;
    int unanswered = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (static_cast<size_t>(sent) > trips.size())
            ++unanswered;  // the last Ping is still out: a new one replaces it
        if (sent == count) {
            app.quit();
            return;
        }
        if (agent.Ping(peer) == 0) {
            std::fprintf(stderr, "plimo_bus_ping: %s left the bus\n", name);
            app.exit(1);
            return;
        }
        ++sent;
    });
    tick.start(intervalMs);
    if (app.exec() != 0)
        return 1;
    agent.stop();

    if (trips.empty()) {
        std::fprintf(stderr, "plimo_bus_ping: %s answered none of %d Pings\n", name, sent);
        return 1;
    }
    std::sort(trips.begin(), trips.end());
    const double mean = std::accumulate(trips.begin(), trips.end(), 0.0) / trips.size();
    std::printf(
        "%s: %zu of %d Pings answered (%d not within %d ms); round trip min %.3f ms, "
        "median %.3f ms, mean %.3f ms, 90th percentile %.3f ms\n",
        name, trips.size(), sent, unanswered, intervalMs, trips.front(), trips[trips.size() / 2],
        mean, trips[trips.size() * 9 / 10]);
    return 0;
}
