// The public bus object, start/stop and discovery. Line handling is in ivy_lines.cpp.
#include "ivy/ivy.h"

#include <QDateTime>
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
constexpr int kListenBacklog = 50;
constexpr int kAcceptsPerWakeUp = 64;    // then the other descriptors have their turn
constexpr int kDatagramsPerWakeUp = 64;

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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

// A UDP socket bound to 0.0.0.0:`port` as the C library binds it, with SO_REUSEADDR,
// SO_REUSEPORT (where the system has it) and SO_BROADCAST, so that it shares the port with
// every Ivy agent whichever options they chose; -1 (and `error` set) on failure.
int BindSharedUdp(quint16 port, QString& error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = ErrorText(errno);
        return -1;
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
        error = ErrorText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A non-blocking TCP socket listening on `address` (host byte order) at a port the system
// chooses, with SO_REUSEADDR; -1 (and `error` set) on failure.
int ListenOn(quint32 address, quint16& port, QString& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = ErrorText(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    socklen_t size = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd, kListenBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        error = ErrorText(errno);
        ::close(fd);
        return -1;
    }
    port = ntohs(at.sin_port);
    return fd;
}

// accept() errors that concern only the connection that was waiting (Linux reports some
// network errors of a new connection there): the next one may be fine.
bool IsPassingAcceptError(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
        return true;
    default:
        return false;
    }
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
    if (!m_events)
        m_events = std::make_unique<EventSet>();
    if (!m_events->IsValid()) {
        LogProblem(QStringLiteral("cannot watch sockets: %1; not joining").arg(ErrorText(errno)));
        m_events.reset();
        return;
    }
    m_loopbackOnly = AllLoopback(address.networks);
    QString error;
    m_listenFd = ListenOn(m_loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY, m_listenPort, error);
    if (m_listenFd < 0) {
        LogProblem(QStringLiteral("cannot listen: %1").arg(error));
        return;
    }
    m_events->Watch(m_listenFd, this);
    m_events->SetInterest(m_listenFd, true, false);
    m_acceptPaused = false;

    m_udpFd = BindSharedUdp(address.port, error);
    if (m_udpFd < 0) {
        LogProblem(QStringLiteral("cannot bind UDP port %1: %2").arg(address.port).arg(error));
        CloseWatched(m_listenFd);
        return;
    }
    m_events->Watch(m_udpFd, this);
    if (const int failed = m_events->SetInterest(m_udpFd, true, false)) {
        LogProblem(QStringLiteral("cannot watch sockets: %1; not joining").arg(ErrorText(failed)));
        CloseWatched(m_udpFd);
        CloseWatched(m_listenFd);
        return;
    }
    m_started = true;
    m_appId = MakeAppId(QRandomGenerator::global()->generate(),
                        QDateTime::currentMSecsSinceEpoch(), m_listenPort);
    m_answeredIds.clear();
    m_foreignDatagrams = 0;
    m_budgetLogs = 0;
    Announce(address);
}

void IvyPrivate::Announce(const BusAddress& address)
{
    // The name in the announcement is only a hint (StartRegexp carries the real one), so it is
    // cut to keep the datagram readable by every Ivy library.
    QByteArray datagram = FormatAnnouncement(m_listenPort, m_appId, m_appName);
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
            ip_mreq group{};
            group.imr_multiaddr.s_addr = htonl(network);
            group.imr_interface.s_addr = htonl(INADDR_ANY);
            if (::setsockopt(m_udpFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
                LogProblem(
                    QStringLiteral("cannot join %1: %2").arg(to.toString(), ErrorText(errno)));
            const int ttl = kMulticastTtl;
            ::setsockopt(m_udpFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        }
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(address.port);
        at.sin_addr.s_addr = htonl(network);
        if (::sendto(m_udpFd, datagram.constData(), static_cast<size_t>(datagram.size()),
                     MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&at), sizeof at) < 0)
            LogProblem(QStringLiteral("cannot announce on %1:%2: %3")
                           .arg(to.toString()).arg(address.port).arg(ErrorText(errno)));
    }
}

void IvyPrivate::CloseWatched(int& fd)
{
    if (fd < 0)
        return;
    m_events->Forget(fd);
    ::close(fd);
    fd = -1;
}

void IvyPrivate::Stop(bool notify)
{
    CloseWatched(m_udpFd);
    CloseWatched(m_listenFd);
    m_listenPort = 0;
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

void IvyPrivate::DescriptorReady(int fd, bool readable, bool)
{
    if (!readable)
        return;
    if (fd == m_listenFd)
        onAcceptable();
    else if (fd == m_udpFd)
        onDatagrams();
}

void IvyPrivate::onDatagrams()
{
    char buffer[kMaxDatagram];
    for (int taken = 0; m_udpFd >= 0 && taken < kDatagramsPerWakeUp; ++taken) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(m_udpFd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;  // none left (or a reported ICMP error, which concerns no announcement)
        QByteArray data(buffer, n);
        Announcement a;
        ParseResult result = ParseAnnouncement(data, a);
        if (result == ParseResult::NeedMore)
            result = ParseAnnouncement(data + kLineEnd, a);
        if (result != ParseResult::Complete || a.version != kProtocolVersion)
            continue;  // not an announcement we can answer
        if (a.appId == m_appId)
            continue;  // our own
        const bool isIPv4 = from.sin_family == AF_INET;
        const quint32 source = ntohl(from.sin_addr.s_addr);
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

void IvyPrivate::onAcceptable()
{
    for (int taken = 0; m_listenFd >= 0 && taken < kAcceptsPerWakeUp; ++taken) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (IsPassingAcceptError(error))
                continue;
            // Out of descriptors or memory: no busy loop while it lasts.
            if (!m_acceptPaused)
                LogProblem(QStringLiteral("cannot accept connections: %1; retrying every %2 s")
                               .arg(ErrorText(error)).arg(kAcceptRetryMs / 1000));
            m_acceptPaused = true;
            m_events->SetInterest(m_listenFd, false, false);
            QTimer::singleShot(kAcceptRetryMs, this, &IvyPrivate::ResumeAccepting);
            return;
        }
        if (m_acceptPaused)
            LogProblem(QStringLiteral("accepting connections again"));
        m_acceptPaused = false;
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

void IvyPrivate::ResumeAccepting()
{
    if (m_listenFd >= 0 && m_acceptPaused)
        m_events->SetInterest(m_listenFd, true, false);
}

void IvyPrivate::PeerLinkUp(Peer* peer) { SendHandshake(peer); }

void IvyPrivate::SendHandshake(Peer* peer)
{
    peer->SendLine(kStartRegexp, m_listenPort, m_appName);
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

quint16 Ivy::TcpPort() const { return d->m_listenFd >= 0 ? d->m_listenPort : 0; }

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
