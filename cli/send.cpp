// plimo-cli send: one message, or each line of standard input, on the bus; then leaves.
#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/bus_cli.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/terminal_text.h"
#include "ivy/ivy.h"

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
    "not hold the bytes 0x02 or 0x03, nor a line feed); every message is still tried.\n";

constexpr const char* kSendName = "plimo-send";

// Sends `text`; false, with a reason on stderr, when it is refused or reaches nobody.
bool SendOne(Ivy& bus, const std::string& text)
{
    if (text.find_first_of("\n\x02\x03") != std::string::npos) {
        std::fprintf(stderr, "plimo-cli send: a message may not hold a line feed, 0x02 or 0x03\n");
        return false;
    }
    const int reached = bus.SendMsg(text.c_str());
    QCoreApplication::processEvents();
    if (reached > 0)
        return true;
    std::fprintf(stderr, "plimo-cli send: \"%s\" reached no application on the bus\n",
                 EscapeControls(text).c_str());
    return false;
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
    if (bus.tcpPort() == 0)
        throw std::runtime_error("cannot join the bus (see the message above)");
    RunEventsUntil(kPeerWaitMs, [&] { return bus.peerNames().size() >= wanted; });
    if (bus.peerNames().size() < wanted)
        std::fprintf(stderr, "plimo-cli send: %d of %d peer(s) on the bus after %d s\n",
                     static_cast<int>(bus.peerNames().size()), wanted, kPeerWaitMs / 1000);

    bool ok = true;
    if (!options.Positionals().empty()) {
        for (const std::string& text : options.Positionals())
            ok = SendOne(bus, text) && ok;
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            QCoreApplication::processEvents();  // peers that joined or left meanwhile
            if (!line.empty())
                ok = SendOne(bus, line) && ok;
        }
        if (std::cin.bad()) {
            std::fprintf(stderr, "plimo-cli send: read error on standard input\n");
            ok = false;
        }
    }
    bus.stop();  // Bye to every peer; queued messages go out first
    QCoreApplication::processEvents();
    return ok ? 0 : 1;
}
