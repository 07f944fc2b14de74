// What the bus subcommands share: a Qt event loop, a checked bus address, and the gesture
// announcer that `recognize --announce` uses.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bus/bus_agent.h"

class COptions;
class QCoreApplication;

// The process's QCoreApplication, created on first use.
QCoreApplication& BusApplication();

// The bus address to pass to the library for `--bus` (empty: IVYBUS, then
// 127.255.255.255:2010); throws CUsageError when it does not parse.
std::string CheckedBusAddress(const std::string& address);

// Runs the event loop for up to `ms` milliseconds or until `done()` holds.
bool RunEventsUntil(int ms, const std::function<bool()>& done);

// Joins the bus as the window's agent does ("Plimo", subscribed to every message) and sends
// "PlimoGesture=<name>" for each gesture.
class CGestureAnnouncer {
public:
    explicit CGestureAnnouncer(const std::string& address);
    ~CGestureAnnouncer();  // leaves the bus

    // Waits up to `ms` milliseconds until `peers` other applications are connected; returns
    // how many are.
    int WaitForPeers(int peers, int ms);
    // Sends the announcement; returns how many subscriptions it reached.
    int Announce(const std::string& name);

private:
    std::unique_ptr<CBusAgent> m_agent;
};

// How long `recognize --announce` waits for peers before its first announcement.
inline constexpr int kPeerWaitMs = 5000;

// For `recognize`: with --announce, joins --bus and waits for --wait-peers peers (default 1,
// warning on stderr when they do not all come in time); without it, null. --bus and
// --wait-peers without --announce are usage errors.
std::unique_ptr<CGestureAnnouncer> StartAnnouncer(const COptions& options);
// Announces `name` (nothing for a rejected stroke's empty name); false, with a message on
// stderr, when the announcement reached no application.
bool AnnounceGesture(CGestureAnnouncer* announcer, const std::string& name);
