// What the bus subcommands share: a Qt event loop, a checked bus address, and the gesture
// announcer that `recognize --announce` uses.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bus/bus_agent.h"
#include "cli/announcer.h"

class COptions;
class QCoreApplication;

// The process's QCoreApplication, created on first use.
QCoreApplication& BusApplication();

// The bus address to pass to the library for `--bus` (empty: IVYBUS, then
// 127.255.255.255:2010); throws CUsageError when it does not parse.
std::string CheckedBusAddress(const std::string& address);

// Runs the event loop for up to `ms` milliseconds (negative: no limit) or until `done()` holds.
bool RunEventsUntil(int ms, const std::function<bool()>& done);

// Joins the bus as the window's agent does ("Plimo", subscribed to every message) and sends
// "PlimoGesture=<name>" for each gesture.
class CGestureAnnouncer : public IGestureAnnouncer {
public:
    explicit CGestureAnnouncer(const std::string& address);
    ~CGestureAnnouncer() override;  // leaves the bus

    // Waits up to `ms` milliseconds until `peers` other applications are connected; returns
    // how many are.
    int WaitForPeers(int peers, int ms);
    bool Announce(const std::string& name) override;

private:
    std::unique_ptr<CBusAgent> m_agent;
};

// recognize --announce (options checked by StartAnnouncer): joins --bus and waits for
// --wait-peers peers (default 1), warning on stderr when they do not all come in time.
std::unique_ptr<CGestureAnnouncer> StartBusAnnouncer(const COptions& options);
