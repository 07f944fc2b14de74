// What every bus test shares: a bus port of its own, waiting on the event loop, recording
// callbacks, an agent bundle, and the lines of a handshake. Raw-socket peers are in
// ivy/tests/raw_peer.h.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ivy/ivy.h"

namespace ivytest {

// Processes events until `done` holds or `ms` pass (QTest::qWaitFor); returns done().
bool WaitFor(const std::function<bool()>& done, int ms = 60000);

// A bus port of one test's own, free across every process of this network namespace (ctest
// runs tests side by side, each a process of its own). The kernel picks a UDP port that no
// socket holds, for a socket bound without sharing options; once bound, this socket allows
// sharing, so agents (SO_REUSEADDR and SO_REUSEPORT) and child processes join the port,
// while the kernel never hands it out again, to another test's BusPort or to any socket it
// binds on its own, as long as this socket or an agent holds it. Kernel-chosen ports lie in
// the ephemeral range (net.ipv4.ip_local_port_range, 32768-60999 by default), away from the
// fixed ports below it that a few tests need (the library's default, 2010; the agent's, 2110).
class BusPort {
public:
    // How the holding socket shares the port: as our agents do, or as agents that set
    // SO_REUSEPORT alone.
    enum class Sharing { ReuseAddress, ReusePortOnly };
    explicit BusPort(Sharing sharing = Sharing::ReuseAddress);
    ~BusPort();
    BusPort(const BusPort&) = delete;
    BusPort& operator=(const BusPort&) = delete;

    quint16 Port() const { return m_port; }
    operator quint16() const { return m_port; }
    // The holding socket, which hears every datagram on the port.
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// "127.255.255.255:<port>"
std::string Bus(quint16 port);
QString BusText(quint16 port);

// The peer notifications of an agent.
struct PeerLog : IvyApplicationCallback {
    QStringList connected, disconnected;
    void OnApplicationConnected(IvyApplication* app) override { connected << app->GetName(); }
    void OnApplicationDisconnected(IvyApplication* app) override
    {
        disconnected << app->GetName();
    }
};

// Records the deliveries of one subscription: how many, the arguments of the last one as
// sent, and (when `keepAll`) every delivery with its sender.
struct Inbox : IvyMessageCallback {
    explicit Inbox(bool keepAll = true) : keepAll(keepAll) {}
    void OnMessage(IvyApplication* app, int argc, const char** argv) override;
    // Each delivery's arguments joined.
    QStringList Texts() const;

    bool keepAll;
    int count = 0;
    QList<QByteArray> last;       // arguments of the latest delivery
    QList<QStringList> messages;  // argv of each delivery
    QStringList senders;
};

// An agent with its peer log; Start joins the test bus at `port`.
struct Agent {
    PeerLog log;
    std::unique_ptr<Ivy> bus;
    Agent(const char* name, const char* ready, bool quitOnDie = false)
        : bus(std::make_unique<Ivy>(name, ready, &log, quitOnDie))
    {
    }
    void Start(quint16 port) { bus->start(Bus(port).c_str()); }
    bool Sees(const QString& name) const { return bus->PeerNames().contains(name); }
};

// An agent subscribed to every message ("^(.*)"), on the bus at `port` from construction.
struct Listener {
    Agent agent;
    Inbox inbox;
    Listener(const char* name, quint16 port);
    QStringList Texts() const { return inbox.Texts(); }
};

// Waits until every agent sees every other one (names[i] is agents[i]'s name).
bool AllConnected(const std::vector<Agent*>& agents, const QStringList& names);

// Sends Ping to `name` and waits for its Pong: every line sent before has been handled.
bool Barrier(Ivy& from, const QString& name);

// The handshake lines of a peer announcing `port` and `name`: StartRegexp, one AddRegexp per
// pattern (ids firstId, firstId + 1, ...), EndRegexp.
QByteArray HandshakeLines(quint16 port, const QByteArray& name,
                          const QList<QByteArray>& patterns = {}, int firstId = 0);

}  // namespace ivytest
