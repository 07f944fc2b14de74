// One TCP link to a peer application: buffers the byte stream, frames and parses lines and
// hands them to the bus object; queues lines to send within a bound.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include "ivy/ivy.h"
#include "ivy/subscriptions.h"
#include "ivy/wire.h"

class QTcpSocket;
class QTimer;

namespace ivy {

// A link whose handshake (up to the peer's EndRegexp) is not complete is closed when a
// deadline passes with nothing received since the last one, and at the latest after
// kMaxHandshakeDeadlines of them.
inline constexpr int kHandshakeDeadlineMs = 5000;
inline constexpr int kMaxHandshakeDeadlines = 6;

// Most unsent bytes a peer may have waiting before we drop it (what a C peer buffers).
inline constexpr qint64 kMaxQueuedBytes = 32 << 20;

// Most peers whose handshake is complete we keep at once; further ones are refused and
// logged. Links still in their handshake have slots of their own: when those are full, the
// oldest is closed for the newcomer, so silent links can never keep a real peer out.
inline constexpr int kMaxPeers = 256;
inline constexpr int kMaxHalfOpen = 64;

// Why a link to a peer ends. DisconnectText() makes the text that is logged.
enum class DisconnectReason {
    ClosedByPeer,        // end of stream or reset, without a Bye
    SaidBye,             // the peer's Bye
    LinkError,           // any other socket error; the detail is its text
    SendQueueFull,       // more than kMaxQueuedBytes waiting to be sent
    NoHandshake,         // the handshake's deadline passed; the detail is the seconds waited
    HandshakeSlotsFull,  // the oldest link in its handshake, closed for a newcomer; the
                         // detail is how many were in their handshake
    DuplicateLink,       // a second link to the same application
    TooManyPeers,        // kMaxPeers were connected already
    CostlyRegexes,       // its regexes needed more matching than the bounds allow, too often
};

// "closed the link", "said Bye", "duplicate link closed", ...
QString DisconnectText(DisconnectReason reason, const QString& detail = {});
// True for the departures a peer chooses (end of stream, Bye): not logged as problems.
bool IsOrdinaryDeparture(DisconnectReason reason);

class PeerOwner;

class Peer : public QObject, public IvyApplication {
    Q_OBJECT
public:
    // Takes the socket (connected, or connecting when `outgoing`).
    Peer(PeerOwner* owner, QTcpSocket* socket, bool outgoing, QObject* parent);
    ~Peer() override;

    QString GetName() const override { return m_name; }
    QString GetHost() const override { return m_host.toString(); }
    quint16 GetPort() const override { return m_announcedPort; }

    QHostAddress Host() const { return m_host; }
    // For an outgoing link, the address being connected to (known before the link is up).
    void SetHost(const QHostAddress& host) { m_host = host; }
    // max(local port, remote port) of the link: the duplicate-link tie-break key.
    quint16 LinkKey() const;
    bool IsLinkUp() const;  // TCP established, and neither failing nor closed
    // Where the handshake stands: the peer's StartRegexp is in (its name and port are
    // known), its EndRegexp is in (a peer of the application), Close() was called.
    bool HasStarted() const { return m_state == State::AwaitingEnd || IsConnected(); }
    bool IsConnected() const { return m_state == State::Connected; }
    bool IsClosed() const { return m_state == State::Closed; }
    // The handshake's steps as lines arrive: the peer's StartRegexp (sets its name and
    // announced port), then its EndRegexp. Each returns false, changing nothing, when it comes
    // out of turn.
    bool StartReceived(const QString& name, quint16 announcedPort);
    bool EndReceived();

    // Queues one line; past kMaxQueuedBytes the peer is dropped (reported to the owner from
    // the event loop, never from inside this call). Returns false if nothing was queued.
    bool SendLine(int type, int id, QByteArrayView payload = {});
    // Stops all traffic: optionally sends Bye first, then closes the socket. Idempotent; the
    // owner forgets the peer and deletes it later.
    void Close(bool sendBye);
    // Logs a problem with this peer, at most a few times per peer.
    void Complain(const QString& what);
    void Detach() { m_owner = nullptr; }

    QString m_name;               // from StartRegexp; provisional before
    quint16 m_announcedPort = 0;  // from StartRegexp (or the announcement we answered)
    int m_busy = 0;               // depth of line dispatch in progress
    RemoteSubscriptions m_subscriptions;
    int m_costlyMessages = 0;  // messages whose matching ran over the budget
    int m_pingSerial = 0;  // serial of the last Ping we sent
    QElapsedTimer m_pingClock;

private slots:
    void onConnected();
    void onReadyRead();
    void onGone();
    void onHandshakeDeadline();

private:
    // The link's life; it only moves forward, one step at a time through the handshake:
    // Connecting (outgoing links only) -> AwaitingStart -> AwaitingEnd -> Connected. Failing
    // (a bound was passed: no more traffic, and the owner drops the peer at the event loop's
    // next turn) may follow any state but Closed; Closed (after Close()) any state.
    enum class State { Connecting, AwaitingStart, AwaitingEnd, Connected, Failing, Closed };
    void MoveTo(State next);
    void processLines();
    // The socket's descriptor while it is open, else -1.
    qintptr OpenDescriptor() const;
    // Writes what the kernel takes at once of `bytes` on the socket; returns how much.
    qsizetype SendNow(QByteArrayView bytes);

    State m_state;
    PeerOwner* m_owner;
    QTcpSocket* m_socket;
    QHostAddress m_host;
    QByteArray m_input;
    bool m_discarding = false;  // inside a line longer than kMaxLineLength, until its LF
    QTimer* m_handshakeTimer;
    int m_deadlines = 0;        // handshake deadlines passed
    qint64 m_receivedSinceDeadline = 0;
    int m_complaints = 0;
};

// What a peer reports to the bus object.
class PeerOwner {
public:
    virtual void PeerLinkUp(Peer* peer) = 0;                   // outgoing link established
    virtual void PeerLine(Peer* peer, const Line& line) = 0;   // a well-formed line arrived
    // The link is lost or must be dropped.
    virtual void PeerGone(Peer* peer, DisconnectReason why, const QString& detail = {}) = 0;
    virtual BusRegexes* Regexes() = 0;  // what all peers' subscriptions hold together
    virtual ~PeerOwner() = default;
};

// Writes one diagnostic line "ivy: <text>" to stderr.
void LogProblem(const QString& text);

}  // namespace ivy
