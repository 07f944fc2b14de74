/*
 * Plays one side of a TCP conversation by hand on a raw socket. The constructor connects and
 * learns both port numbers, Send() pushes bytes out, and Pump() drains the socket into one growing
 * buffer that the waits and the line queries read. Because the agent under test runs in the same
 * thread, waiting for it has to let the Qt event loop run. A negative descriptor marks a peer that
 * failed to connect or was closed, and sending and pumping then return false.
 */
#include "ivy/tests/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "ivy/tests/bus_fixture.h"

namespace ivytest {

RawPeer::RawPeer(quint16 port, int receiveBuffer)
{
    std::signal(SIGPIPE, SIG_IGN);
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return;
    // Set before connect(), because TCP settles its window scaling during the connection
    // handshake.
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // Without this, Nagle's algorithm could hold back a short line while earlier data is
    // unacknowledged.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
    m_localPort = ntohs(local.sin_port);
    m_remotePort = port;
}

RawPeer::~RawPeer()
{
    Close();
}

bool RawPeer::Send(const QByteArray& bytes)
{
    qsizetype sent = 0;
    // The descriptor is tested on each turn because the events processed below may run code that
    // closes this peer.
    while (m_fd >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, bytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // The agent reads in this same thread: let it, then wait for room a little.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                pollfd room{m_fd, POLLOUT, 0};
                ::poll(&room, 1, 1);
                continue;
            }
            return false;
        }
        sent += n;
    }
    return m_fd >= 0;
}

bool RawPeer::Handshake(const QByteArray& name, const QList<QByteArray>& patterns)
{
    return Send(HandshakeLines(m_localPort, name, patterns));
}

void RawPeer::SetReceiveBuffer(int bytes)
{
    if (m_fd >= 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool RawPeer::Pump()
{
    if (m_fd < 0 || m_peerClosed)
        return false;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            m_received.append(chunk, n);
            // Counts only finished lines: "2 5\x02\n" has its LF at 4, so type 2 gains one and
            // m_counted becomes 5. A line cut by the chunk's end leaves m_counted at its start, to
            // be scanned again with the next chunk.
            for (qsizetype end; (end = m_received.indexOf('\n', m_counted)) >= 0;
                 m_counted = end + 1) {
                // The type as LinesOfType reads it: the digits before the line's first blank.
                const qsizetype space = m_received.indexOf(' ', m_counted);
                const QByteArray type =
                    m_received.mid(m_counted, std::max<qsizetype>(space - m_counted, 0));
                bool number = false;
                const int value = type.toInt(&number);
                // The blank must lie inside this line, not a later one, and the digits must be in
                // plain form: "02 " is not counted, as LinesOfType(2) would not match it either.
                if (space >= 0 && space < end && number && type == QByteArray::number(value))
                    ++m_typeCounts[value];
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            m_peerClosed = true;
            return false;
        }
        if (errno == EAGAIN)
            return true;
    }
}

bool RawPeer::WaitReceived(const QByteArray& needle, int timeoutMs)
{
    // Searches everything received since the start, so a needle that came earlier ends the wait at
    // once.
    return WaitFor([&] {
        Pump();
        return m_received.contains(needle);
    }, timeoutMs);
}

bool RawPeer::WaitClosed(int timeoutMs)
{
    return WaitFor([this] { return !Pump(); }, timeoutMs);
}

// The received bytes, counts and ports stay readable afterwards; a second call does nothing.
void RawPeer::Close(bool reset)
{
    if (m_fd < 0)
        return;
    if (reset) {
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(m_fd);
    m_fd = -1;
}

QList<QByteArray> RawPeer::Lines() const
{
    QList<QByteArray> lines = m_received.split('\n');
    // split() yields at least one element even for an empty buffer, so there is one to remove.
    lines.removeLast();  // the unfinished tail (empty when the data ends with LF)
    return lines;
}

QList<QByteArray> RawPeer::LinesOfType(int type) const
{
    // The blank keeps type 1 from matching "10 7".
    const QByteArray prefix = QByteArray::number(type) + ' ';
    QList<QByteArray> result;
    for (const QByteArray& line : Lines()) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}

}  // namespace ivytest
