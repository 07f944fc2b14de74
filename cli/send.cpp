// plimo-cli send: one message, or each line of standard input, on the bus; then leaves.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/bus_cli.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/terminal_text.h"
#include "ivy/ivy.h"
#include "ivy/wire.h"

namespace {

const char* const kHelp =
    "usage: plimo-cli send [--bus ADDR] [--wait-peers N] [MESSAGE...]\n"
    "\n"
    "Joins the Ivy bus as \"plimo-send\", waits up to 5 s for N other applications, sends each\n"
    "MESSAGE (or, without any, each non-empty line of standard input as it arrives) to every\n"
    "application subscribed to it, and leaves the bus:\n"
    "\n"
    "  plimo-cli send 'PlimoGesture=circle'\n"
    "\n"
    "  --bus ADDR       bus address NETWORKS:PORT (default: $IVYBUS, else 127.255.255.255:2010)\n"
    "  --wait-peers N   applications to wait for before the first message (default 1)\n"
    "\n"
    "Exit status 1 when a message reached no application or could not be sent (a message may\n"
    "not hold the bytes 0x02 or 0x03, nor a line feed, and a line of standard input may not\n"
    "pass 1 MiB); every message is still tried. A peer's Die stops the reading.\n";

constexpr const char* kSendName = "plimo-send";
// Longer lines are not sent: peers discard them (ivy/wire.h).
constexpr size_t kMaxMessageBytes = ivy::kMaxLineLength;
constexpr size_t kReadChunk = 64 * 1024;

// Sends `text`; false, with a reason on stderr, when it is refused or reaches nobody.
bool SendOne(Ivy& bus, const std::string& text)
{
    if (text.find_first_of("\n\x02\x03") != std::string::npos) {
        std::fprintf(stderr, "plimo-cli send: a message may not hold a line feed, 0x02 or 0x03\n");
        return false;
    }
    // The event loop sends the queued lines (no events are processed here: this also runs
    // inside the input's notification).
    const int reached = bus.SendMsg(text.c_str());
    if (reached > 0)
        return true;
    std::fprintf(stderr, "plimo-cli send: \"%s\" reached no application on the bus\n",
                 EscapeControls(text).c_str());
    return false;
}

// Sends each non-empty line of standard input as it arrives. Input is read in the event
// loop, so the bus is served (peers joining, leaving, a Die) while it waits for a line.
bool SendLines(Ivy& bus)
{
    bool ok = true;
    bool done = false;
    bool skipping = false;  // inside a line that passed kMaxMessageBytes
    size_t number = 0;      // lines seen
    std::string pending;
    QObject::connect(&bus, &Ivy::dieReceived, [&](const QString& from, int) {
        std::fprintf(stderr, "plimo-cli send: told to die by %s\n",
                     EscapeControls(from.toStdString()).c_str());
        done = true;
    });
    auto endLine = [&](std::string line) {
        ++number;
        if (skipping) {
            skipping = false;
            return;
        }
        if (!line.empty())
            ok = SendOne(bus, line) && ok;
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[kReadChunk];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            if (n < 0) {
                std::fprintf(stderr, "plimo-cli send: standard input: %s\n", std::strerror(errno));
                ok = false;
            } else if (!pending.empty() || skipping) {
                endLine(std::move(pending));  // the last line, without its line feed
            }
            input.setEnabled(false);
            done = true;
            return;
        }
        pending.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            endLine(pending.substr(start, end - start));
        pending.erase(0, start);
        if (pending.size() > kMaxMessageBytes) {
            if (!skipping) {
                std::fprintf(stderr, "plimo-cli send: line %zu passes %zu bytes: not sent\n",
                             number + 1, kMaxMessageBytes);
                ok = false;
            }
            skipping = true;
            pending.clear();
        }
    });
    RunEventsUntil(-1, [&] { return done; });  // no deadline: until the input ends
    return ok;
}

}  // namespace

int RunSend(const CommandArgs& args)
{
    const COptions options(args, {"bus", "wait-peers"}, {"help"});
    if (options.Has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const std::string address = CheckedBusAddress(options.Get("bus", ""));
    const int wanted = static_cast<int>(options.GetNumber("wait-peers", 1, 0, 1000));

    BusApplication();
    Ivy bus(kSendName, nullptr, nullptr, false);
    bus.start(address.c_str());
    if (bus.TcpPort() == 0)
        throw std::runtime_error("cannot join the bus (see the message above)");
    RunEventsUntil(kPeerWaitMs, [&] { return bus.PeerNames().size() >= wanted; });
    if (bus.PeerNames().size() < wanted)
        std::fprintf(stderr, "plimo-cli send: %d of %d peer(s) on the bus after %d s\n",
                     static_cast<int>(bus.PeerNames().size()), wanted, kPeerWaitMs / 1000);

    bool ok = true;
    if (!options.Positionals().empty()) {
        for (const std::string& text : options.Positionals()) {
            ok = SendOne(bus, text) && ok;
            QCoreApplication::processEvents();
        }
    } else {
        ok = SendLines(bus);
    }
    bus.stop();  // Bye to every peer; queued messages go out first
    QCoreApplication::processEvents();
    return ok ? 0 : 1;
}
