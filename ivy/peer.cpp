#include "ivy/peer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ivy {

namespace {
constexpr qsizetype kReadChunk = 64 * 1024;       // most one recv() asks for
constexpr qsizetype kMinReadRoom = 4096;          // less room than this: the buffer grows
constexpr qsizetype kReadPerWakeUp = 256 * 1024;  // then other links have their turn
constexpr int kMaxComplaints = 10;
constexpr qsizetype kFlushThreshold = 64 * 1024;
constexpr qsizetype kKeptOutputRoom = 1 << 20;  // room an emptied send queue keeps
constexpr int kMaxDrainReads = 256;

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A reset or a broken pipe is the peer going away, as an end of stream is.
bool IsDeparture(int error) { return error == 0 || error == ECONNRESET || error == EPIPE; }

quint16 PortOf(const sockaddr_storage& at)
{
    if (at.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(at).sin_port);
    if (at.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(at).sin6_port);
    return 0;
}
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

bool RemoteEnd(int fd, QHostAddress& host, quint16& port)
{
    sockaddr_storage at{};
    socklen_t size = sizeof at;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        return false;
    host = QHostAddress(reinterpret_cast<const sockaddr*>(&at));
    port = PortOf(at);
    return true;
}

Peer::Peer(PeerOwner* owner, int descriptor, QObject* parent)
    : QObject(parent), m_subscriptions(owner->Regexes()), m_state(State::AwaitingStart),
      m_owner(owner), m_handshakeTimer(new QTimer(this))
{
    m_handshakeTimer->setInterval(kHandshakeDeadlineMs);
    connect(m_handshakeTimer, &QTimer::timeout, this, &Peer::onHandshakeDeadline);
    m_handshakeTimer->start();
    Adopt(descriptor);
    LinkEstablished();
    m_name = QStringLiteral(" %1:%2").arg(m_host.toString()).arg(m_remotePort);
}

Peer::Peer(PeerOwner* owner, QObject* parent)
    : QObject(parent), m_subscriptions(owner->Regexes()), m_state(State::Connecting),
      m_owner(owner), m_handshakeTimer(new QTimer(this))
{
    m_handshakeTimer->setInterval(kHandshakeDeadlineMs);
    connect(m_handshakeTimer, &QTimer::timeout, this, &Peer::onHandshakeDeadline);
    m_handshakeTimer->start();
}

Peer::~Peer() { CloseDescriptor(); }

void Peer::Adopt(int descriptor)
{
    m_fd = descriptor;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Peer::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Peer::onWritable);
}

void Peer::ConnectTo(const QHostAddress& host, quint16 port)
{
    m_host = host;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FailSoon(errno);
        return;
    }
    Adopt(fd);
    m_readNotifier->setEnabled(false);  // until the link is up
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(host.toIPv4Address());
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        FailSoon(errno);
        return;
    }
    m_writeNotifier->setEnabled(true);  // writable once connected, or failed
}

void Peer::LinkEstablished()
{
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage at{};
    socklen_t size = sizeof at;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        m_localPort = PortOf(at);
    // An accepted link learns here where it comes from; an outgoing one knows the address it
    // connected to.
    QHostAddress remote;
    if (RemoteEnd(m_fd, remote, m_remotePort) && m_host.isNull())
        m_host = remote;
    m_readNotifier->setEnabled(true);
}

bool Peer::IsLinkUp() const
{
    return m_fd >= 0 && m_state != State::Connecting && m_state != State::Failing &&
           m_state != State::Closed;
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
    m_handshakeTimer->stop();  // no deadline for a complete peer
    return true;
}

bool Peer::SendLine(int type, int id, QByteArrayView payload)
{
    if (!IsLinkUp())
        return false;
    const qsizetype before = m_output.size();
    const bool idle = Queued() == 0;
    AppendLine(m_output, type, id, payload);
    if (Queued() > kMaxQueuedBytes) {
        m_output.resize(before);
        MoveTo(State::Failing);
        QTimer::singleShot(0, this, [this] {
            if (m_owner)
                m_owner->PeerGone(this, DisconnectReason::SendQueueFull);
        });
        return false;
    }
    // Ping and Pong to an idle link go to the kernel at once, as a C peer sends them: they
    // measure the round trip. Other lines wait for the event loop's next turn and go out
    // together, unless the queue grows large: a sender that loops without returning to the
    // event loop still gets its data out as fast as the peer reads it; only a peer that stops
    // reading fills the queue. A failed write is reported from the write notifier.
    if ((idle && (type == kPing || type == kPong)) || Queued() > kFlushThreshold) {
        int error = 0;
        if (!Flush(error))
            m_writeNotifier->setEnabled(true);
    } else {
        m_writeNotifier->setEnabled(true);
    }
    return true;
}

bool Peer::Flush(int& error)
{
    error = 0;
    while (m_fd >= 0 && Queued() > 0) {
        const qsizetype wanted = Queued();
        const ssize_t n = ::send(m_fd, m_output.constData() + m_outputSent,
                                 static_cast<size_t>(wanted), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_outputSent += n;
            if (n < wanted)
                break;  // the kernel's buffer is full: the write notifier says when it is not
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        error = n < 0 ? errno : EPIPE;
        return false;
    }
    TrimOutput();
    if (m_fd >= 0)
        m_writeNotifier->setEnabled(Queued() > 0);
    return true;
}

void Peer::TrimOutput()
{
    if (m_outputSent == m_output.size()) {
        if (m_output.capacity() > kKeptOutputRoom)
            m_output = QByteArray();  // the room of a burst goes back
        else
            m_output.resize(0);
        m_outputSent = 0;
    } else if (m_outputSent >= kFlushThreshold && m_outputSent * 2 >= m_output.size()) {
        m_output.remove(0, m_outputSent);
        m_outputSent = 0;
    }
}

void Peer::FailSoon(int error)
{
    CloseDescriptor();
    MoveTo(State::Failing);
    QTimer::singleShot(0, this, [this, error] {
        if (m_owner)
            m_owner->PeerGone(this, DisconnectReason::LinkError, ErrorText(error));
    });
}

void Peer::CloseDescriptor()
{
    if (m_fd < 0)
        return;
    // The notifiers stop first: a descriptor is never watched, read or written once closed,
    // whoever holds its number next.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
}

void Peer::Close(bool sendBye)
{
    if (m_state == State::Closed)
        return;
    if (sendBye)
        SendLine(kBye, 0);
    const bool established = m_fd >= 0 && m_state != State::Connecting;
    MoveTo(State::Closed);
    m_handshakeTimer->stop();
    m_subscriptions.Release();
    if (established) {
        int error = 0;
        Flush(error);
        // Closing a socket with unread input makes the kernel reset the link, and the peer
        // may then lose our last lines (the Bye among them); so read what is waiting first.
        char sink[4096];
        for (int i = 0; i < kMaxDrainReads; ++i) {
            if (::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT) <= 0)
                break;
        }
    }
    CloseDescriptor();
    m_output = QByteArray();
    m_outputSent = 0;
    if (m_busy == 0) {
        m_input = QByteArray();  // else processLines() is still reading it, and clears it
        m_inputUsed = 0;
    }
}

void Peer::Complain(const QString& what)
{
    ++m_complaints;
    if (m_complaints <= kMaxComplaints)
        LogProblem(QStringLiteral("%1: %2").arg(m_name, what));
    if (m_complaints == kMaxComplaints)
        LogProblem(QStringLiteral("%1: further problems not logged").arg(m_name));
}

void Peer::onWritable()
{
    if (m_fd < 0)
        return;
    if (m_state == State::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error == EINPROGRESS || error == EALREADY)
            return;
        if (error != 0) {
            LinkEnded(error);
            return;
        }
        m_writeNotifier->setEnabled(false);
        LinkEstablished();
        MoveTo(State::AwaitingStart);
        if (m_owner)
            m_owner->PeerLinkUp(this);
        return;
    }
    int error = 0;
    if (!Flush(error))
        LinkEnded(error);
}

// Reads what the kernel holds into our own buffer and dispatches its lines. A read that
// comes back short has emptied the socket, so the next one waits for the next wake-up
// instead of asking again only to hear EAGAIN.
void Peer::onReadable()
{
    if (m_fd < 0 || m_state == State::Closed)
        return;
    if (m_busy > 0) {
        // A line's handler runs an event loop of its own: the rest waits until it returns.
        m_readNotifier->setEnabled(false);
        m_readPaused = true;
        return;
    }
    qsizetype taken = 0;
    while (taken < kReadPerWakeUp) {
        if (m_input.size() - m_inputUsed < kMinReadRoom)
            m_input.resize(std::max(kReadChunk, 2 * m_input.size()));
        const qsizetype room = std::min(m_input.size() - m_inputUsed, kReadChunk);
        const ssize_t n = ::recv(m_fd, m_input.data() + m_inputUsed, static_cast<size_t>(room), 0);
        if (n > 0) {
            m_inputUsed += n;
            taken += n;
            m_receivedSinceDeadline += n;
            processLines();
            if (m_fd < 0 || m_state == State::Closed || n < room)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        LinkEnded(n == 0 ? 0 : errno);
        return;
    }
}

// Dispatches every complete line in the input buffer; the owner may close us, or be destroyed,
// in any dispatch, so the loop looks at the state before each line.
void Peer::processLines()
{
    const QByteArrayView input(m_input.constData(), m_inputUsed);
    qsizetype offset = 0;
    ++m_busy;
    while (m_state != State::Closed && m_owner) {
        if (m_discarding) {
            const qsizetype end = input.sliced(offset).indexOf(kLineEnd);
            if (end < 0) {
                offset = input.size();
                break;
            }
            offset += end + 1;
            m_discarding = false;
            continue;
        }
        QByteArrayView text;
        qsizetype consumed = 0;
        const ParseResult framed = FrameLine(input.sliced(offset), text, consumed);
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
    if (m_state == State::Closed) {
        m_input = QByteArray();
        m_inputUsed = 0;
        return;
    }
    // What is left is the start of a line: it moves to the front, where the next read adds on.
    if (offset > 0) {
        std::memmove(m_input.data(), m_input.constData() + offset,
                     static_cast<size_t>(m_inputUsed - offset));
        m_inputUsed -= offset;
    }
    if (m_inputUsed == 0 && m_input.size() > kReadChunk)
        m_input = QByteArray();  // the room of a long line goes back
    if (m_readPaused && m_busy == 0 && m_fd >= 0) {
        m_readPaused = false;
        m_readNotifier->setEnabled(true);
    }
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
    const bool waiting = m_fd >= 0 && m_state != State::Connecting &&
                         ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    if ((m_receivedSinceDeadline > 0 || waiting) && m_deadlines < kMaxHandshakeDeadlines) {
        m_receivedSinceDeadline = 0;  // still coming in: one more period
        return;
    }
    m_handshakeTimer->stop();
    if (m_owner)
        m_owner->PeerGone(this, DisconnectReason::NoHandshake,
                          QString::number(m_deadlines * kHandshakeDeadlineMs / 1000));
}

// End of stream, a reset or another socket error: every line that came before it has been
// dispatched already. The socket closes at once, so nothing watches or uses it any more.
void Peer::LinkEnded(int error)
{
    CloseDescriptor();
    if (m_state == State::Closed)
        return;
    if (!m_owner) {
        Close(false);
        return;
    }
    if (IsDeparture(error))
        m_owner->PeerGone(this, DisconnectReason::ClosedByPeer);
    else
        m_owner->PeerGone(this, DisconnectReason::LinkError, ErrorText(error));
}

}  // namespace ivy
