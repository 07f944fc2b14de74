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

// Most peers (linked or linking) we keep at once; further ones are refused and logged.
inline constexpr int kMaxPeers = 256;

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

    void PeerLinkUp(ivy::Peer* peer) override;
    void PeerLine(ivy::Peer* peer, const ivy::Line& line) override;
    void PeerGone(ivy::Peer* peer, const QString& why) override;

    Ivy* const q;
    const QByteArray m_appName;
    const QByteArray m_readyMsg;
    IvyApplicationCallback* const m_callback;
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
    QTcpServer* m_server = nullptr;
    QUdpSocket* m_udp = nullptr;
    QList<ivy::Peer*> m_peers;
    QSet<QByteArray> m_answeredIds;  // app ids of announcements we connected to
    quint64 m_sendRound = 0;         // messages sent: which peer is matched first

private:
    void onNewConnection();
    void onDatagrams();
    void Announce(const ivy::BusAddress& address);
    void AddPeer(ivy::Peer* peer);
    void SendHandshake(ivy::Peer* peer);
    bool KnownPeer(const QHostAddress& host, quint16 port) const;
    bool ResolveDuplicate(ivy::Peer* peer);
    void Deliver(ivy::Peer* peer, const ivy::Line& line);
    void AddRemoteSubscription(ivy::Peer* peer, const ivy::Line& line);
    void PeerConnected(ivy::Peer* peer);
    void Die(ivy::Peer* peer, int id);
};
