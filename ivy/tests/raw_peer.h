// A peer written against the wire format only, for tests that speak (or abuse) the Ivy line
// protocol byte by byte: one TCP connection to an agent's listening port on 127.0.0.1.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

namespace ivytest {

// Driven by hand: nothing is read unless Pump() (or a wait that pumps) is called, so a peer
// can also refuse to read.
class RawPeer {
public:
    // Connects (blocking; loopback). receiveBuffer > 0 shrinks the kernel's receive buffer.
    explicit RawPeer(quint16 port, int receiveBuffer = 0);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    quint16 LocalPort() const { return m_localPort; }
    quint16 RemotePort() const { return m_remotePort; }

    // Writes all of `bytes` (blocking while the agent does not read). False once the agent
    // has closed the link.
    bool Send(const QByteArray& bytes);
    // Handshake of a well-behaved peer (HandshakeLines), announcing its own local port, so
    // every raw peer is a distinct application.
    bool Handshake(const QByteArray& name, const QList<QByteArray>& patterns);
    // Sets the kernel's receive buffer (SO_RCVBUF) of the link from now on.
    void SetReceiveBuffer(int bytes);
    // Reads whatever has arrived without blocking; false once the agent has closed the link.
    bool Pump();
    // Pumps until the received bytes contain `needle` or `timeoutMs` passes.
    bool WaitReceived(const QByteArray& needle, int timeoutMs = 60000);
    // Pumps until the agent closes the link or `timeoutMs` passes; true if it closed.
    bool WaitClosed(int timeoutMs = 60000);
    // Closes the socket; with `reset` as an abortive close (RST, unsent data discarded).
    void Close(bool reset = false);

    // Every byte received so far.
    const QByteArray& Received() const { return m_received; }
    // Every complete line received so far (without LF).
    QList<QByteArray> Lines() const;
    // Received lines of one message type ("2" for Msg, "0" for Bye, ...).
    QList<QByteArray> LinesOfType(int type) const;
    // How many there are, counted as they arrive (cheap on megabytes of lines).
    qsizetype CountOfType(int type) const { return m_typeCounts.value(type); }
    qint64 BytesReceived() const { return m_received.size(); }
    bool PeerClosed() const { return m_peerClosed; }

private:
    int m_fd = -1;
    quint16 m_localPort = 0;
    quint16 m_remotePort = 0;
    QByteArray m_received;
    qsizetype m_counted = 0;  // bytes of m_received whose lines are in m_typeCounts
    QHash<int, qsizetype> m_typeCounts;
    bool m_peerClosed = false;
};

}  // namespace ivytest
