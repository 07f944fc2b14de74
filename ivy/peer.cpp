#include "ivy/peer.h"

#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <sys/socket.h>

namespace ivy {

namespace {
constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kReadBuffer = 256 * 1024;
constexpr int kMaxComplaints = 10;
constexpr qint64 kFlushThreshold = 64 * 1024;
constexpr int kMaxDrainReads = 256;
}  // namespace

// Control characters from a peer (escape sequences among them) never reach the terminal:
// they are written as \xNN.
void LogProblem(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            safe += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    std::fprintf(stderr, "ivy: %s\n", safe.toLocal8Bit().constData());
}

QString DisconnectText(DisconnectReason reason, const QString& detail)
{
    switch (reason) {
    case DisconnectReason::ClosedByPeer:
        return QStringLiteral("closed the link");
    case DisconnectReason::SaidBye:
        return QStringLiteral("said Bye");
    case DisconnectReason::LinkError:
        return detail;
    case DisconnectReason::SendQueueFull:
        return QStringLiteral("more than %1 bytes unsent").arg(kMaxQueuedBytes);
    case DisconnectReason::NoHandshake:
        return QStringLiteral("no complete handshake within %1 s").arg(detail);
    case DisconnectReason::HandshakeSlotsFull:
        return QStringLiteral("%1 links in their handshake; the oldest is closed").arg(detail);
    case DisconnectReason::DuplicateLink:
        return QStringLiteral("duplicate link closed");
    case DisconnectReason::TooManyPeers:
        return QStringLiteral("%1 peers connected already").arg(kMaxPeers);
    case DisconnectReason::CostlyRegexes:
        return QStringLiteral("its regexes are too costly to match");
    }
    return detail;
}

bool IsOrdinaryDeparture(DisconnectReason reason)
{
    return reason == DisconnectReason::ClosedByPeer || reason == DisconnectReason::SaidBye;
}

Peer::Peer(PeerOwner* owner, QTcpSocket* socket, bool outgoing, QObject* parent)
    : QObject(parent), m_subscriptions(owner->Regexes()),
      m_state(outgoing ? State::Connecting : State::AwaitingStart), m_owner(owner),
      m_socket(socket), m_handshakeTimer(new QTimer(this))
{
    m_handshakeTimer->setInterval(kHandshakeDeadlineMs);
    connect(m_handshakeTimer, &QTimer::timeout, this, &Peer::onHandshakeDeadline);
    m_handshakeTimer->start();
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBuffer);
    connect(m_socket, &QTcpSocket::readyRead, this, &Peer::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &Peer::onGone);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Peer::onGone);
    if (outgoing) {
        connect(m_socket, &QTcpSocket::connected, this, &Peer::onConnected);
    } else {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_host = m_socket->peerAddress();
        m_name = QStringLiteral(" %1:%2").arg(m_host.toString()).arg(m_socket->peerPort());
    }
}

Peer::~Peer() = default;

quint16 Peer::LinkKey() const { return std::max(m_socket->localPort(), m_socket->peerPort()); }

bool Peer::IsLinkUp() const
{
    return m_state != State::Connecting && m_state != State::Failing &&
           m_state != State::Closed && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Peer::MoveTo(State next)
{
    // The handshake advances one step at a time; Failing and Closed end it from any state.
    const bool allowed =
        (next == State::AwaitingStart && m_state == State::Connecting) ||
        (next == State::AwaitingEnd && m_state == State::AwaitingStart) ||
        (next == State::Connected && m_state == State::AwaitingEnd) ||
        (next == State::Failing && m_state != State::Closed) || next == State::Closed;
    Q_ASSERT(allowed);
    if (allowed)
        m_state = next;
}

bool Peer::StartReceived(const QString& name, quint16 announcedPort)
{
    if (m_state != State::AwaitingStart)
        return false;
    m_name = name;
    m_announcedPort = announcedPort;
    MoveTo(State::AwaitingEnd);
    return true;
}

bool Peer::EndReceived()
{
    if (m_state != State::AwaitingEnd)
        return false;
    MoveTo(State::Connected);
    return true;
}

bool Peer::SendLine(int type, int id, QByteArrayView payload)
{
    if (!IsLinkUp())
        return false;
    const QByteArray line = FormatLine(type, id, payload);
    if (m_socket->bytesToWrite() + line.size() > kMaxQueuedBytes) {
        MoveTo(State::Failing);
        QTimer::singleShot(0, this, [this] {
            if (m_owner)
                m_owner->PeerGone(this, DisconnectReason::SendQueueFull);
        });
        return false;
    }
    // Ping and Pong to an idle link go straight to the kernel, as a C peer sends them: they
    // measure the round trip, and Qt's write path would arm and disarm the write notifier (two
    // wake-ups of the event loop) for them. Whatever the kernel does not take at once is queued
    // behind, in order. Other lines wait for the event loop's next turn and go out together.
    qsizetype sent = 0;
    if ((type == kPing || type == kPong) && m_socket->bytesToWrite() == 0)
        sent = SendNow(line);
    if (sent == line.size())
        return true;
    m_socket->write(line.sliced(sent));
    // A sender that loops without returning to the event loop still gets its data out as fast
    // as the peer reads it; only a peer that stops reading fills the queue.
    if (m_socket->bytesToWrite() > kFlushThreshold)
        m_socket->flush();
    return true;
}

// Qt's socket engine closes the descriptor when it meets the end of the stream and reports
// the error before the socket leaves ConnectedState, while socketDescriptor() still gives the
// old number; another thread may own that number by then. Only a valid engine's counts.
qintptr Peer::OpenDescriptor() const
{
    return m_socket->isValid() ? m_socket->socketDescriptor() : -1;
}

qsizetype Peer::SendNow(QByteArrayView bytes)
{
    const qintptr fd = OpenDescriptor();
    if (fd < 0)
        return 0;
    const ssize_t n = ::send(static_cast<int>(fd), bytes.data(), static_cast<size_t>(bytes.size()),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    // A failure is left to Qt: the line is queued and its write reports the error.
    return n > 0 ? static_cast<qsizetype>(n) : 0;
}

void Peer::Close(bool sendBye)
{
    if (m_state == State::Closed)
        return;
    if (sendBye)
        SendLine(kBye, 0);
    MoveTo(State::Closed);
    m_handshakeTimer->stop();
    m_subscriptions.Release();
    disconnect(m_socket, nullptr, this, nullptr);
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->flush();
        // Closing a socket with unread input makes the kernel reset the link, and the peer
        // may then lose our last lines (the Bye among them); so read what is waiting first.
        const qintptr fd = OpenDescriptor();
        char sink[4096];
        for (int i = 0; fd >= 0 && i < kMaxDrainReads; ++i) {
            if (::recv(static_cast<int>(fd), sink, sizeof sink, MSG_DONTWAIT) <= 0)
                break;
        }
    }
    m_socket->abort();
}

void Peer::Complain(const QString& what)
{
    ++m_complaints;
    if (m_complaints <= kMaxComplaints)
        LogProblem(QStringLiteral("%1: %2").arg(m_name, what));
    if (m_complaints == kMaxComplaints)
        LogProblem(QStringLiteral("%1: further problems not logged").arg(m_name));
}

void Peer::onConnected()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_state != State::Connecting)
        return;
    MoveTo(State::AwaitingStart);
    if (m_owner)
        m_owner->PeerLinkUp(this);
}

void Peer::onReadyRead()
{
    while (m_state != State::Closed && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kReadChunk);
        m_receivedSinceDeadline += chunk.size();
        m_input += chunk;
        processLines();
    }
}

// Dispatches every complete line in m_input; the owner may close us, or be destroyed, in any
// dispatch, so the loop looks at the state before each line.
void Peer::processLines()
{
    qsizetype offset = 0;
    ++m_busy;
    while (m_state != State::Closed && m_owner) {
        if (m_discarding) {
            const qsizetype end = m_input.indexOf(kLineEnd, offset);
            if (end < 0) {
                offset = m_input.size();
                break;
            }
            offset = end + 1;
            m_discarding = false;
            continue;
        }
        QByteArrayView text;
        qsizetype consumed = 0;
        const ParseResult framed =
            FrameLine(QByteArrayView(m_input).sliced(offset), text, consumed);
        if (framed == ParseResult::NeedMore)
            break;
        if (framed == ParseResult::Malformed) {
            // Too long to hold: dropped up to its LF; the link stays.
            const QByteArray what = "line longer than " + QByteArray::number(kMaxLineLength) +
                                    " bytes discarded";
            Complain(QString::fromLatin1(what));
            SendLine(kError, 0, what);
            m_discarding = true;
            continue;
        }
        Line line;
        if (ParseLine(text, line) == ParseResult::Complete)
            m_owner->PeerLine(this, line);
        else
            Complain(QStringLiteral("unparsable line skipped: \"%1\"")
                         .arg(QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 80)))));
        offset += consumed;
    }
    --m_busy;
    if (m_state == State::Closed)
        m_input.clear();
    else
        m_input.remove(0, offset);
}

void Peer::onHandshakeDeadline()
{
    if (m_state == State::Connected || m_state == State::Failing || m_state == State::Closed) {
        m_handshakeTimer->stop();
        return;
    }
    ++m_deadlines;
    // Bytes already here but not yet read (this thread was busy) count as progress.
    char byte = 0;
    const qintptr fd = OpenDescriptor();
    const bool waiting =
        m_socket->bytesAvailable() > 0 ||
        (fd >= 0 && ::recv(static_cast<int>(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0);
    if ((m_receivedSinceDeadline > 0 || waiting) && m_deadlines < kMaxHandshakeDeadlines) {
        m_receivedSinceDeadline = 0;  // still coming in: one more period
        return;
    }
    m_handshakeTimer->stop();
    if (m_owner)
        m_owner->PeerGone(this, DisconnectReason::NoHandshake,
                          QString::number(m_deadlines * kHandshakeDeadlineMs / 1000));
}

void Peer::onGone()
{
    if (m_state == State::Closed || !m_owner)
        return;
    // Lines that arrived just before the end of the stream are still delivered.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_state == State::Closed || !m_owner)
        return;
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
        m_socket->error() == QAbstractSocket::UnknownSocketError)
        m_owner->PeerGone(this, DisconnectReason::ClosedByPeer);
    else
        m_owner->PeerGone(this, DisconnectReason::LinkError, m_socket->errorString());
}

}  // namespace ivy
