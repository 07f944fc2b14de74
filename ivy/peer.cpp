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

Peer::Peer(PeerOwner* owner, QTcpSocket* socket, bool outgoing, QObject* parent)
    : QObject(parent), m_owner(owner), m_socket(socket)
{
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
    return !m_closed && !m_failing && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool Peer::SendLine(int type, int id, QByteArrayView payload)
{
    if (!IsLinkUp())
        return false;
    const QByteArray line = FormatLine(type, id, payload);
    if (m_socket->bytesToWrite() + line.size() > kMaxQueuedBytes) {
        m_failing = true;
        const QString why = QStringLiteral("more than %1 bytes unsent").arg(kMaxQueuedBytes);
        QTimer::singleShot(0, this, [this, why] {
            if (m_owner)
                m_owner->PeerGone(this, why);
        });
        return false;
    }
    const bool idle = m_socket->bytesToWrite() == 0;
    m_socket->write(line);
    // Ping and Pong to an idle link go out at once rather than at the event loop's next turn:
    // they measure the round trip. Other lines wait for that turn and go out together.
    // A sender that loops without returning to the event loop still gets its data out as fast
    // as the peer reads it; only a peer that stops reading fills the queue.
    if ((idle && (type == kPing || type == kPong)) || m_socket->bytesToWrite() > kFlushThreshold)
        m_socket->flush();
    return true;
}

void Peer::Close(bool sendBye)
{
    if (m_closed)
        return;
    if (sendBye)
        SendLine(kBye, 0);
    m_closed = true;
    disconnect(m_socket, nullptr, this, nullptr);
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->flush();
        // Closing a socket with unread input makes the kernel reset the link, and the peer
        // may then lose our last lines (the Bye among them); so read what is waiting first.
        const qintptr fd = m_socket->socketDescriptor();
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
    if (m_owner)
        m_owner->PeerLinkUp(this);
}

void Peer::onReadyRead()
{
    while (!m_closed && m_socket->bytesAvailable() > 0) {
        m_input += m_socket->read(kReadChunk);
        processLines();
    }
}

// Dispatches every complete line in m_input; the owner may close us, or be destroyed, in any
// dispatch, so the loop looks at m_closed before each line.
void Peer::processLines()
{
    qsizetype offset = 0;
    ++m_busy;
    while (!m_closed && m_owner) {
        QByteArrayView text;
        qsizetype consumed = 0;
        const ParseResult framed = FrameLine(QByteArrayView(m_input).sliced(offset), text, consumed);
        if (framed == ParseResult::NeedMore)
            break;
        if (framed == ParseResult::Malformed) {
            m_owner->PeerGone(this, QStringLiteral("line longer than %1 bytes").arg(kMaxLineLength));
            break;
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
    if (m_closed)
        m_input.clear();
    else
        m_input.remove(0, offset);
}

void Peer::onGone()
{
    if (m_closed || !m_owner)
        return;
    // Lines that arrived just before the end of the stream are still delivered.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_closed || !m_owner)
        return;
    const QString why = m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
                                m_socket->error() == QAbstractSocket::UnknownSocketError
                            ? QStringLiteral("closed the link")
                            : m_socket->errorString();
    m_owner->PeerGone(this, why);
}

}  // namespace ivy
