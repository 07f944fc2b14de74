// Test helpers for the bus fault tests: an event-loop wait, and a raw TCP peer on loopback
// that speaks (or abuses) the Ivy line protocol byte by byte.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>

#include <functional>

// Runs the event loop until `done` holds or `timeoutMs` passes; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);
// Runs the event loop for `ms` (only where nothing observable marks the end).
void Spin(int ms);

// Bytes of memory this process holds (VmRSS).
qint64 ResidentBytes();
// Open file descriptors of this process.
int OpenDescriptors();

// One TCP connection to an agent's listening port on 127.0.0.1, driven by hand: nothing is
// read unless Pump() (or a wait that pumps) is called, so a peer can also refuse to read.
class RawPeer {
public:
    // Connects (blocking; loopback). receiveBuffer > 0 shrinks the kernel's receive buffer.
    explicit RawPeer(quint16 port, int receiveBuffer = 0);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    quint16 LocalPort() const { return m_localPort; }

    // Writes all of `bytes` (blocking while the agent does not read). False once the agent
    // has closed the link.
    bool Send(const QByteArray& bytes);
    // Handshake of a well-behaved peer: StartRegexp (announcing its own local port, so every
    // raw peer is a distinct application), one AddRegexp per pattern (ids 0, 1, ...), EndRegexp.
    bool Handshake(const QByteArray& name, const QList<QByteArray>& patterns);
    // Reads whatever has arrived without blocking; false once the agent has closed the link.
    bool Pump();
    // Pumps until the agent closes the link or `timeoutMs` passes; true if it closed.
    bool WaitClosed(int timeoutMs = 60000);
    // Closes the socket; with `reset` as an abortive close (RST, unsent data discarded).
    void Close(bool reset = false);

    // Every complete line received so far (without LF).
    QList<QByteArray> Lines() const;
    // Received lines of one message type ("2" for Msg, "0" for Bye, ...).
    QList<QByteArray> LinesOfType(int type) const;
    qint64 BytesReceived() const { return m_received.size(); }
    bool PeerClosed() const { return m_peerClosed; }

private:
    int m_fd = -1;
    quint16 m_localPort = 0;
    QByteArray m_received;
    bool m_peerClosed = false;
};
