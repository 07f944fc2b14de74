// The public bus object, start/stop and discovery. Line handling is in ivy_lines.cpp.
#include "ivy/ivy.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "ivy/ivy_private.h"

using namespace ivy;

namespace {
constexpr int kMulticastTtl = 64;
constexpr qint64 kMaxDatagram = 4096;
constexpr qsizetype kMaxAnsweredIds = 4096;
constexpr qsizetype kTrimAfterBytes = 1 << 20;  // compiled regexes freed at once worth a trim
constexpr int kAcceptRetryMs = 1000;  // after accept() failed, e.g. out of descriptors
constexpr int kMaxForeignLogged = 10;  // refusals of non-loopback sources logged per start

// The name as it can travel in an announcement and a StartRegexp: no LF, STX or ETX.
QByteArray Sendable(const char* text)
{
    QByteArray bytes(text ? text : "");
    for (char& c : bytes) {
        if (c == kLineEnd || c == kArgStart || c == kArgEnd)
            c = ' ';
    }
    return bytes;
}

bool IsLoopback(quint32 address) { return (address >> 24) == 127; }

// Binds `udp` to 0.0.0.0:`port` as the C library does, with SO_REUSEADDR, SO_REUSEPORT
// (where the system has it) and SO_BROADCAST, so that it shares the port with every Ivy
// agent whichever options they chose.
bool BindSharedUdp(QUdpSocket* udp, quint16 port, QString& error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#ifdef SO_REUSEPORT
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
#endif
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (!udp->setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
        error = udp->errorString();
        ::close(fd);
        return false;
    }
    return true;
}

// Where the announcement for `network` goes. A unicast loopback address (127.0.0.1) would
// reach one socket of those sharing the port, often our own; its broadcast reaches them all.
quint32 AnnouncementTarget(quint32 network)
{
    return IsLoopback(network) ? kDefaultNetwork : network;
}

bool AllLoopback(const QList<quint32>& networks)
{
    for (quint32 n : networks) {
        if (!IsLoopback(n))
            return false;
    }
    return true;
}
}  // namespace

LinkServer::~LinkServer()
{
    for (const int fd : m_accepted)
        ::close(fd);
}

std::vector<int> LinkServer::TakeAccepted()
{
    std::vector<int> taken;
    taken.swap(m_accepted);
    return taken;
}

void LinkServer::incomingConnection(qintptr descriptor)
{
    m_accepted.push_back(static_cast<int>(descriptor));
}

IvyPrivate::IvyPrivate(Ivy* q, const char* appName, const char* readyMsg,
                       IvyApplicationCallback* callback, bool quitOnDie)
    : q(q),
      m_appName(Sendable(appName)),
      m_readyMsg(readyMsg ? readyMsg : ""),
      m_callback(callback),
      m_quitOnDie(quitOnDie)
{
}

IvyPrivate::~IvyPrivate()
{
    Stop(false);
    m_retired.clear();
}

void IvyPrivate::Start(const char* busAddress)
{
    Stop(true);
    const QByteArray text = ChooseBusAddress(busAddress, std::getenv("IVYBUS"));
    BusAddress address;
    if (ParseBusAddress(text, address) != ParseResult::Complete) {
        LogProblem(
            QStringLiteral("bad bus address \"%1\"; not joining").arg(QString::fromUtf8(text)));
        return;
    }
    m_server = new LinkServer(this);
    m_loopbackOnly = AllLoopback(address.networks);
    const QHostAddress listenOn = m_loopbackOnly ? QHostAddress(QHostAddress::LocalHost)
                                                 : QHostAddress(QHostAddress::AnyIPv4);
    if (!m_server->listen(listenOn, 0)) {
        LogProblem(QStringLiteral("cannot listen: %1").arg(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return;
    }
    m_server->setMaxPendingConnections(kMaxHalfOpen);
    connect(m_server, &QTcpServer::newConnection, this, &IvyPrivate::onNewConnection);
    connect(m_server, &QTcpServer::acceptError, this, &IvyPrivate::onAcceptError);
    m_acceptPaused = false;

    m_udp = new QUdpSocket(this);
    QString udpError;
    if (!BindSharedUdp(m_udp, address.port, udpError)) {
        LogProblem(QStringLiteral("cannot bind UDP port %1: %2").arg(address.port).arg(udpError));
        delete m_udp;
        m_udp = nullptr;
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_udp, &QUdpSocket::readyRead, this, &IvyPrivate::onDatagrams);
    m_started = true;
    m_appId = MakeAppId(QRandomGenerator::global()->generate(),
                        QDateTime::currentMSecsSinceEpoch(), m_server->serverPort());
    m_answeredIds.clear();
    m_foreignDatagrams = 0;
    m_budgetLogs = 0;
    Announce(address);
}

void IvyPrivate::Announce(const BusAddress& address)
{
    // The name in the announcement is only a hint (StartRegexp carries the real one), so it is
    // cut to keep the datagram readable by every Ivy library.
    QByteArray datagram = FormatAnnouncement(m_server->serverPort(), m_appId, m_appName);
    if (datagram.size() > kMaxAnnouncement) {
        datagram.truncate(kMaxAnnouncement - 1);
        datagram += kLineEnd;
    }
    QList<quint32> targets;
    for (quint32 network : address.networks) {
        if (!targets.contains(AnnouncementTarget(network)))
            targets.append(AnnouncementTarget(network));  // one datagram per target, ever
    }
    for (quint32 network : targets) {
        const QHostAddress to(network);
        if (IsMulticast(network)) {
            if (!m_udp->joinMulticastGroup(to))
                LogProblem(
                    QStringLiteral("cannot join %1: %2").arg(to.toString(), m_udp->errorString()));
            m_udp->setSocketOption(QAbstractSocket::MulticastTtlOption, kMulticastTtl);
        }
        if (m_udp->writeDatagram(datagram, to, address.port) < 0)
            LogProblem(QStringLiteral("cannot announce on %1:%2: %3")
                           .arg(to.toString()).arg(address.port).arg(m_udp->errorString()));
    }
}

void IvyPrivate::Stop(bool notify)
{
    if (m_udp) {
        m_udp->close();
        m_udp->deleteLater();
        m_udp = nullptr;
    }
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_started = false;
    const QList<Peer*> peers = m_peers;
    m_peers.clear();
    for (Peer* peer : peers) {
        peer->Close(true);
        peer->Detach();
        const bool wasConnected = m_reported.remove(peer);
        if (notify) {
            peer->deleteLater();  // still a child of ours, so it goes with us at the latest
            if (wasConnected && m_callback)
                m_callback->OnApplicationDisconnected(peer);
        } else if (peer->m_busy > 0) {
            // We are being destroyed from inside this peer's line dispatch: it goes once
            // that returns.
            peer->setParent(nullptr);
            peer->deleteLater();
        } else {
            delete peer;
        }
    }
}

void IvyPrivate::AddPeer(Peer* peer)
{
    int halfOpen = 0;
    Peer* oldest = nullptr;
    for (Peer* p : m_peers) {
        if (!m_reported.contains(p)) {
            ++halfOpen;
            oldest = oldest ? oldest : p;
        }
    }
    if (halfOpen >= kMaxHalfOpen)
        PeerGone(oldest, DisconnectReason::HandshakeSlotsFull, QString::number(halfOpen));
    m_peers.append(peer);
}

bool IvyPrivate::KnownPeer(const QHostAddress& host, quint16 port) const
{
    for (const Peer* p : m_peers) {
        if (!p->IsClosed() && p->m_announcedPort == port && p->Host().isEqual(host))
            return true;
    }
    return false;
}

void IvyPrivate::onDatagrams()
{
    while (m_udp && m_udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp->receiveDatagram(kMaxDatagram);
        QByteArray data = datagram.data();
        Announcement a;
        ParseResult result = ParseAnnouncement(data, a);
        if (result == ParseResult::NeedMore)
            result = ParseAnnouncement(data + kLineEnd, a);
        if (result != ParseResult::Complete || a.version != kProtocolVersion)
            continue;  // not an announcement we can answer
        if (a.appId == m_appId)
            continue;  // our own
        bool isIPv4 = false;
        const quint32 source = datagram.senderAddress().toIPv4Address(&isIPv4);
        const QHostAddress host(source);
        if (isIPv4 && m_loopbackOnly && !IsLoopback(source)) {
            // The UDP socket shares 0.0.0.0:PORT with every Ivy agent, so datagrams from the
            // LAN reach it too; on a loopback bus they are not ours to answer.
            if (m_foreignDatagrams++ < kMaxForeignLogged)
                LogProblem(QStringLiteral("loopback bus: announcement from %1 ignored")
                               .arg(host.toString()));
            continue;
        }
        if (!isIPv4 || (!a.appId.isEmpty() && m_answeredIds.contains(a.appId)) ||
            KnownPeer(host, a.tcpPort))
            continue;
        if (m_answeredIds.size() >= kMaxAnsweredIds)
            m_answeredIds.clear();  // only saves a connection; KnownPeer still holds
        if (!a.appId.isEmpty())
            m_answeredIds.insert(a.appId);
        Peer* peer = new Peer(this, this);
        peer->m_name = QString::fromUtf8(a.appName);
        peer->m_announcedPort = a.tcpPort;
        AddPeer(peer);
        peer->ConnectTo(host, a.tcpPort);
    }
}

void IvyPrivate::onNewConnection()
{
    if (m_acceptPaused)
        LogProblem(QStringLiteral("accepting connections again"));
    m_acceptPaused = false;
    if (!m_acceptedThisPass) {
        m_acceptedThisPass = true;
        QTimer::singleShot(0, this, [this] { m_acceptedThisPass = false; });
    }
    const std::vector<int> accepted = m_server ? m_server->TakeAccepted() : std::vector<int>();
    for (const int fd : accepted) {
        QHostAddress address;
        quint16 port = 0;
        RemoteEnd(fd, address, port);
        bool isIPv4 = false;
        const quint32 from = address.toIPv4Address(&isIPv4);
        if (m_loopbackOnly && !(isIPv4 && IsLoopback(from)) &&
            address != QHostAddress(QHostAddress::LocalHostIPv6)) {
            if (m_foreignDatagrams++ < kMaxForeignLogged)
                LogProblem(
                    QStringLiteral("loopback bus: link from %1 refused").arg(address.toString()));
            ::close(fd);
            continue;
        }
        Peer* peer = new Peer(this, fd, this);
        AddPeer(peer);
        SendHandshake(peer);
    }
}

// The server has stopped accepting (Qt pauses it on any error that is not temporary, such as
// EMFILE): it resumes when a peer leaves, or after a while, and is told once per episode.
void IvyPrivate::onAcceptError(QAbstractSocket::SocketError)
{
    if (!m_server)
        return;
    if (m_acceptedThisPass) {
        // Qt 6.4 reports the previous error again when the accept after a successful one
        // finds no connection waiting: nothing failed.
        m_server->resumeAccepting();
        return;
    }
    if (!m_acceptPaused)
        LogProblem(QStringLiteral("cannot accept connections: %1; retrying every %2 s")
                       .arg(m_server->errorString()).arg(kAcceptRetryMs / 1000));
    m_acceptPaused = true;
    m_server->pauseAccepting();
    QTimer::singleShot(kAcceptRetryMs, this, &IvyPrivate::ResumeAccepting);
}

void IvyPrivate::ResumeAccepting()
{
    if (m_server && m_acceptPaused)
        m_server->resumeAccepting();
}

void IvyPrivate::PeerLinkUp(Peer* peer) { SendHandshake(peer); }

void IvyPrivate::SendHandshake(Peer* peer)
{
    peer->SendLine(kStartRegexp, m_server ? m_server->serverPort() : 0, m_appName);
    for (const auto& [id, subscription] : m_subscriptions)
        peer->SendLine(kAddRegexp, id, subscription.regex);
    peer->SendLine(kEndRegexp, 0);
}

void IvyPrivate::PeerGone(Peer* peer, DisconnectReason why, const QString& detail)
{
    if (!m_peers.removeOne(peer))
        return;
    const bool wasConnected = m_reported.remove(peer);
    if (!IsOrdinaryDeparture(why))
        LogProblem(
            QStringLiteral("dropping %1: %2").arg(peer->m_name, DisconnectText(why, detail)));
    // Its regexes go at once, and a large set's memory back to the system.
    const qsizetype freed = peer->m_subscriptions.Release();
    peer->Close(false);
    ResumeAccepting();  // a descriptor is free again
#ifdef __GLIBC__
    if (freed >= kTrimAfterBytes)
        malloc_trim(0);
#endif
    peer->deleteLater();
    if (wasConnected && m_callback)
        m_callback->OnApplicationDisconnected(peer);
}

// ---- Ivy: the public face ----

Ivy::Ivy(const char* appName, const char* readyMsg, IvyApplicationCallback* callback,
         bool quitOnDie, QObject* parent)
    : QObject(parent), d(std::make_unique<IvyPrivate>(this, appName, readyMsg, callback, quitOnDie))
{
}

Ivy::~Ivy() = default;

void Ivy::start(const char* busAddress) { d->Start(busAddress); }

void Ivy::stop()
{
    if (d->m_started || !d->m_peers.isEmpty())
        d->Stop(true);
}

int Ivy::BindMsg(const char* regex, IvyMessageCallback* callback)
{
    return d->Bind(regex, callback, nullptr);
}

int Ivy::BindMsg(const char* regex, std::unique_ptr<IvyMessageCallback> callback)
{
    IvyMessageCallback* raw = callback.get();
    return d->Bind(regex, raw, std::move(callback));
}

void Ivy::UnbindMsg(int id) { d->Unbind(id); }

int Ivy::SendMsg(const char* text) { return text ? d->Send(QByteArray(text)) : 0; }

QStringList Ivy::PeerNames() const
{
    QStringList names;
    for (const Peer* p : d->m_peers) {
        if (d->m_reported.contains(p))
            names.append(p->m_name);
    }
    return names;
}

quint16 Ivy::TcpPort() const { return d->m_server ? d->m_server->serverPort() : 0; }

int Ivy::Ping(const QString& name)
{
    const QList<Peer*> peers = d->ConnectedPeersNamed(name);
    for (Peer* p : peers) {
        ++p->m_pingSerial;
        p->m_pingClock.start();
        p->SendLine(kPing, p->m_pingSerial);
    }
    return static_cast<int>(peers.size());
}

int Ivy::SendDirectMsg(const QString& name, int id, const char* text)
{
    const QByteArray bytes(text ? text : "");
    if (!IsSendableText(bytes)) {
        LogProblem(QStringLiteral("refusing to send a direct message holding LF, 0x02 or 0x03"));
        return 0;
    }
    int sent = 0;
    for (Peer* p : d->ConnectedPeersNamed(name))
        sent += p->SendLine(kDirectMsg, id, bytes) ? 1 : 0;
    return sent;
}

void Ivy::BindDirectMsg(IvyDirectCallback* callback) { d->m_directCallback = callback; }

int Ivy::SendDie(const QString& name)
{
    const QList<Peer*> peers = d->ConnectedPeersNamed(name);
    for (Peer* p : peers)
        p->SendLine(kDie, 0);
    return static_cast<int>(peers.size());
}
