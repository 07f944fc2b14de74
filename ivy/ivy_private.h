// The bus object's inner state: sockets, peers and our own subscriptions.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>

#include <map>
#include <memory>
#include <vector>

#include "ivy/discovery.h"
#include "ivy/event_set.h"
#include "ivy/ivy.h"
#include "ivy/peer.h"

// The listening and discovery sockets are plain descriptors, watched with the links in one
// event set; accepted links are handed to their peers as bare descriptors.
class IvyPrivate : public QObject, public ivy::PeerOwner, public ivy::DescriptorOwner {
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
    ivy::EventSet* Events() override { return m_events.get(); }
    void DescriptorReady(int fd, bool readable, bool writable) override;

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
    std::unique_ptr<ivy::EventSet> m_events;  // made by the first Start()
    int m_listenFd = -1;                      // the listening socket while started, else -1
    quint16 m_listenPort = 0;
    int m_udpFd = -1;                         // the discovery socket while started, else -1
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

private:
    // Takes the waiting connections; when accept() fails for want of resources, stops
    // accepting until a peer leaves or a while has passed, and says so once per episode.
    void onAcceptable();
    void ResumeAccepting();
    // Takes `fd` out of the event set and closes it; `fd` becomes -1.
    void CloseWatched(int& fd);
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
