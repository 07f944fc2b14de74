// One TCP link to a peer application: reads its non-blocking socket itself, frames and
// parses lines in its own buffer and hands them to the bus object; writes lines straight to
// the socket and queues what the kernel does not take, within a bound.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <algorithm>

#include "ivy/ivy.h"
#include "ivy/subscriptions.h"
#include "ivy/wire.h"

class QSocketNotifier;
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

// The address and port at the other end of the connected socket `fd`; false (and nothing
// set) when the system cannot tell.
bool RemoteEnd(int fd, QHostAddress& host, quint16& port);

class PeerOwner;

class Peer : public QObject, public IvyApplication {
    Q_OBJECT
public:
    // An accepted link: takes the connected socket `descriptor` (owned from now on).
    Peer(PeerOwner* owner, int descriptor, QObject* parent);
    // An outgoing link: ConnectTo() opens it.
    Peer(PeerOwner* owner, QObject* parent);
    ~Peer() override;

    // Starts connecting an outgoing link; a failure is reported to the owner from the event
    // loop, never from inside this call.
    void ConnectTo(const QHostAddress& host, quint16 port);

    QString GetName() const override { return m_name; }
    QString GetHost() const override { return m_host.toString(); }
    quint16 GetPort() const override { return m_announcedPort; }

    QHostAddress Host() const { return m_host; }
    // max(local port, remote port) of the link: the duplicate-link tie-break key.
    quint16 LinkKey() const { return std::max(m_localPort, m_remotePort); }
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
    void onReadable();
    void onWritable();
    void onHandshakeDeadline();

private:
    // The link's life; it only moves forward, one step at a time through the handshake:
    // Connecting (outgoing links only) -> AwaitingStart -> AwaitingEnd -> Connected. Failing
    // (a bound was passed: no more traffic, and the owner drops the peer at the event loop's
    // next turn) may follow any state but Closed; Closed (after Close()) any state.
    enum class State { Connecting, AwaitingStart, AwaitingEnd, Connected, Failing, Closed };
    void MoveTo(State next);
    // Takes `descriptor` as the link's socket: non-blocking, with its notifiers.
    void Adopt(int descriptor);
    // The link is established: TCP_NODELAY, both ports, reading on.
    void LinkEstablished();
    void processLines();
    // Writes what the kernel takes at once of the queue; false (and `error` set, 0 for none)
    // when the link failed.
    bool Flush(int& error);
    qsizetype Queued() const { return m_output.size() - m_outputSent; }
    // Drops what has been sent from the queue, and the queue's room after a burst.
    void TrimOutput();
    // The link ended (end of stream, reset or socket error `error`): reported to the owner.
    void LinkEnded(int error);
    // Reports `error` from the event loop's next turn; no more traffic meanwhile.
    void FailSoon(int error);
    // Stops both notifiers and closes the socket; the descriptor is never used again.
    void CloseDescriptor();

    State m_state;
    PeerOwner* m_owner;
    int m_fd = -1;  // the link's socket while it is open, else -1
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;  // enabled only while output waits
    bool m_readPaused = false;  // readable again inside our own line dispatch: read after it
    QHostAddress m_host;
    quint16 m_localPort = 0;
    quint16 m_remotePort = 0;
    QByteArray m_input;         // received bytes, m_inputUsed of them valid
    qsizetype m_inputUsed = 0;
    QByteArray m_output;        // lines waiting for the kernel, from m_outputSent on
    qsizetype m_outputSent = 0;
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
