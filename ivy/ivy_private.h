// The bus object's inner state: sockets, peers and our own subscriptions.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QUdpSocket>

#include <map>
#include <memory>
#include <vector>

#include "ivy/discovery.h"
#include "ivy/ivy.h"
#include "ivy/peer.h"

// Our listening socket. Accepted links are handed over as bare descriptors, since each peer
// reads and writes its socket itself.
class LinkServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    ~LinkServer() override;  // closes what was accepted and never taken
    // The descriptors accepted since the last call (newConnection follows each one).
    std::vector<int> TakeAccepted();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::vector<int> m_accepted;
};

class IvyPrivate : public QObject, public ivy::PeerOwner {
    Q_OBJECT
public:
    IvyPrivate(Ivy* q, const char* appName, const char* readyMsg,
               IvyApplicationCallback* callback, bool quitOnDie);
    ~IvyPrivate() override;

    void Start(const char* busAddress);
    // Leaves the bus; `notify`: report each connected peer as disconnected (not while the
    // bus object is being destroyed).
    void Stop(bool notify);
    int Bind(const char* regex, IvyMessageCallback* callback,
             std::unique_ptr<IvyMessageCallback> owned);
    void Unbind(int id);
    int Send(const QByteArray& text);
    // Sends `text` to one peer, as Send does, charging its matching to `budget`.
    int SendToPeer(ivy::Peer* peer, const ivy::MatchText& text, ivy::MessageBudget& budget);
    QList<ivy::Peer*> ConnectedPeersNamed(const QString& name) const;
    int PeerCount() const;  // peers the application was told are connected

    void PeerLinkUp(ivy::Peer* peer) override;
    void PeerLine(ivy::Peer* peer, const ivy::Line& line) override;
    void PeerGone(ivy::Peer* peer, ivy::DisconnectReason why, const QString& detail = {}) override;
    ivy::BusRegexes* Regexes() override { return &m_regexes; }

    Ivy* const q;
    const QByteArray m_appName;
    const QByteArray m_readyMsg;
    IvyApplicationCallback* const m_callback;
    IvyDirectCallback* m_directCallback = nullptr;
    const bool m_quitOnDie;

    struct Subscription {
        QByteArray regex;
        IvyMessageCallback* callback = nullptr;
        std::unique_ptr<IvyMessageCallback> owned;
    };
    std::map<int, Subscription> m_subscriptions;  // by id
    int m_nextId = 0;
    int m_delivering = 0;  // depth of message callbacks in progress
    std::vector<std::unique_ptr<IvyMessageCallback>> m_retired;  // unbound while delivering

    bool m_started = false;
    QByteArray m_appId;
    LinkServer* m_server = nullptr;
    QUdpSocket* m_udp = nullptr;
    QList<ivy::Peer*> m_peers;
    // The peers the application was told are connected (reported to its callback, listed by
    // PeerNames, counted against kMaxPeers), until their departure is reported.
    QSet<const ivy::Peer*> m_reported;
    QSet<QByteArray> m_answeredIds;  // app ids of announcements we connected to
    quint64 m_sendRound = 0;         // messages sent: which peer is matched first
    int m_budgetLogs = 0;            // messages logged for a spent matching budget
    ivy::BusRegexes m_regexes;       // what all peers' subscriptions hold
    bool m_loopbackOnly = false;     // a bus on 127.0.0.0/8: only loopback peers
    int m_foreignDatagrams = 0;      // non-loopback announcements and links refused
    bool m_acceptPaused = false;     // accept() failed (no descriptor left); retried later
    bool m_acceptedThisPass = false;  // a connection was accepted in this event-loop pass

private:
    void onNewConnection();
    void onAcceptError(QAbstractSocket::SocketError error);
    void ResumeAccepting();
    void onDatagrams();
    void Announce(const ivy::BusAddress& address);
    // Adds a link in its handshake, closing the oldest such link when their slots are full.
    void AddPeer(ivy::Peer* peer);
    void SendHandshake(ivy::Peer* peer);
    bool KnownPeer(const QHostAddress& host, quint16 port) const;
    bool ResolveDuplicate(ivy::Peer* peer);
    void Deliver(ivy::Peer* peer, const ivy::Line& line);
    void AddRemoteSubscription(ivy::Peer* peer, const ivy::Line& line);
    void PeerConnected(ivy::Peer* peer);
    void Die(ivy::Peer* peer, int id);
    void DirectMessage(ivy::Peer* peer, const ivy::Line& line);
};
