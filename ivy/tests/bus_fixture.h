// Helpers for tests that run agents on a loopback bus in this process: recording callbacks,
// an agent bundle, a raw-socket peer scripted byte by byte, and waiting on the event loop.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <string>

#include "ivy/ivy.h"

namespace ivytest {

// Runs the event loop until `done` holds or `ms` pass; returns whether it holds.
inline bool WaitFor(const std::function<bool()>& done, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// "127.255.255.255:<port>"
inline std::string Bus(int port) { return "127.255.255.255:" + std::to_string(port); }

struct PeerLog : IvyApplicationCallback {
    QStringList connected, disconnected;
    void OnApplicationConnected(IvyApplication* app) override { connected << app->GetName(); }
    void OnApplicationDisconnected(IvyApplication* app) override { disconnected << app->GetName(); }
};

struct Inbox : IvyMessageCallback {
    QList<QStringList> messages;  // argv of each delivery
    QStringList senders;
    void OnMessage(IvyApplication* app, int argc, const char** argv) override
    {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromUtf8(argv[i]);
        messages << args;
        senders << app->GetName();
    }
};

// An agent with its peer log; started on `bus` at construction.
struct Agent {
    PeerLog log;
    std::unique_ptr<Ivy> bus;
    Agent(const char* name, const char* ready, bool quitOnDie = false)
        : bus(std::make_unique<Ivy>(name, ready, &log, quitOnDie))
    {
    }
    void Start(int port) { bus->start(Bus(port).c_str()); }
    bool Sees(const QString& name) const { return bus->peerNames().contains(name); }
};

// Waits until every agent sees every other one.
inline bool AllConnected(const std::vector<Agent*>& agents, const QStringList& names)
{
    return WaitFor([&] {
        for (size_t i = 0; i < agents.size(); ++i) {
            for (qsizetype j = 0; j < names.size(); ++j) {
                if (static_cast<qsizetype>(i) != j && !agents[i]->Sees(names[j]))
                    return false;
            }
        }
        return true;
    });
}

// Sends Ping to `name` and waits for its Pong: every line sent before has been handled.
inline bool Barrier(Ivy& from, const QString& name)
{
    bool answered = false;
    auto c = QObject::connect(&from, &Ivy::pongReceived, [&](const QString& who, double) {
        if (who == name)
            answered = true;
    });
    const bool sent = from.ping(name) > 0;
    const bool ok = sent && WaitFor([&] { return answered; });
    QObject::disconnect(c);
    return ok;
}

// A peer written against the wire format only: one TCP link to an agent, raw bytes in and out.
struct RawPeer {
    QTcpServer server;  // only to own a port to announce
    QTcpSocket socket;
    QByteArray received;

    RawPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    }
    bool ConnectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Write(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Waits until the received bytes contain `needle`.
    bool WaitReceived(const QByteArray& needle, int ms = 60000)
    {
        return WaitFor([&] { return received.contains(needle); }, ms);
    }
    bool WaitClosed()
    {
        return WaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }
};

}  // namespace ivytest
