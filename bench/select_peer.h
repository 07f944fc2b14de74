// A bus peer built as the C library's main loop is, for the benchmarks to compare our agent
// with: written from the wire protocol alone, it speaks only what a ping round trip needs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr uint16_t kBenchBusPort = 23190;  // the bus benchmark's UDP port

// A listening socket on 127.0.0.1 and its port.
inline int Listen(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(at.sin_port);
    return fd;
}

// A TCP connection to a port on 127.0.0.1: its socket, or -1 on failure.
inline int ConnectToLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A peer whose main loop works as the C library's does: one thread waits in select() over its
// listening TCP socket, its UDP discovery socket and its links; each ready link is read into
// that link's own buffer (4096 bytes, doubled when a line does not fit) and its complete lines
// are dispatched. Sockets are non-blocking with TCP_NODELAY; a line goes out with one send()
// as soon as it is made, and what the kernel does not take waits in the link's queue until
// select() says the link is writable. A Ping is answered at once with its Pong.
class SelectPeer {
public:
    // Opens the listening socket and the discovery socket on `busPort` (nothing is announced
    // until Announce).
    explicit SelectPeer(const char* name, uint16_t busPort = kBenchBusPort)
        : m_name(name), m_busPort(busPort)
    {
        m_listening = Listen(m_port);
        Watch(m_listening, Channel::Kind::Listening);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(udp, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        ::setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(busPort);
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at);
        m_discovery = udp;
        Watch(udp, Channel::Kind::Discovery);
    }
    ~SelectPeer()
    {
        for (const Channel& c : m_channels)
            ::close(c.fd);
    }
    bool IsOpen() const { return m_listening >= 0 && m_discovery >= 0; }
    int Port() const { return m_port; }

    // The first link's socket, for another thread to send a Bye on.
    int FirstLink() const { return m_firstLink; }

    // Opens a link to a TCP port on 127.0.0.1 and sends our StartRegexp (with our listening
    // port) and EndRegexp; false on failure.
    bool Connect(int port)
    {
        const int fd = ConnectToLoopback(port);
        if (fd < 0)
            return false;
        m_firstLink = fd;
        Hello(AddLink(fd));
        return true;
    }
    // Announces this peer on the loopback bus (one datagram to 127.255.255.255) and from then
    // on opens a link to every agent that announces itself, as agents on a bus do.
    void Announce()
    {
        m_id = std::to_string(::getpid()) + ":" + std::to_string(m_port);
        const std::string hello = "3 " + std::to_string(m_port) + " " + m_id + " " + m_name + "\n";
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_busPort);
        to.sin_addr.s_addr = htonl(0x7fffffff);  // 127.255.255.255
        [[maybe_unused]] ssize_t n = ::sendto(m_discovery, hello.data(), hello.size(), 0,
                                              reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Links whose peer has finished its handshake (sent its EndRegexp).
    int ReadyLinks() const { return m_readyLinks; }

    // One turn of the main loop: select() over every channel (waiting at most `timeout`, or
    // for ever), then each ready one handled in turn. False once no link is left (after at
    // least one was made) or select() failed.
    bool Turn(timeval* timeout = nullptr)
    {
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        int highest = -1;
        for (const Channel& c : m_channels) {
            FD_SET(c.fd, &readable);
            if (!c.queue.empty())
                FD_SET(c.fd, &writable);
            highest = std::max(highest, c.fd);
        }
        const int ready = ::select(highest + 1, &readable, &writable, nullptr, timeout);
        if (ready < 0)
            return errno == EINTR;
        // Links accepted in this turn are added behind the others and wait for the next one.
        const size_t watched = m_channels.size();
        for (size_t i = 0; i < watched; ++i) {
            const int fd = m_channels[i].fd;
            if (fd < 0)
                continue;
            if (FD_ISSET(fd, &writable))
                Flush(m_channels[i]);
            if (FD_ISSET(fd, &readable))
                Handle(i);
        }
        std::erase_if(m_channels, [](const Channel& c) { return c.fd < 0; });
        return !(m_hadLink && m_links == 0);
    }

    // Sends a Ping on our first link and runs the loop until its Pong; microseconds, or -1 if
    // the link ended.
    double Ping(int serial)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!SendOnFirstLink("9 " + std::to_string(serial) + "\x02\n"))
            return -1;
        while (m_lastPong != serial)
            if (!Turn())
                return -1;
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count();
    }
    // Runs the loop, answering every Ping, until no link is left.
    void Run()
    {
        while (Turn()) {
        }
    }
    bool SendOnFirstLink(const std::string& line)
    {
        for (Channel& c : m_channels)
            if (c.kind == Channel::Kind::Link && c.fd >= 0) {
                Send(c, line);
                return true;
            }
        return false;
    }

private:
    struct Channel {
        enum class Kind { Listening, Discovery, Link };
        int fd = -1;
        Kind kind = Kind::Link;
        std::vector<char> buffer;  // received bytes, `used` of them valid
        size_t used = 0;
        std::string queue;  // what the kernel has not taken yet
    };

    void Watch(int fd, Channel::Kind kind)
    {
        if (fd < 0)
            return;
        Channel c;
        c.fd = fd;
        c.kind = kind;
        m_channels.push_back(std::move(c));
    }
    Channel& AddLink(int fd)
    {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        Watch(fd, Channel::Kind::Link);
        m_channels.back().buffer.resize(4096);
        m_hadLink = true;
        ++m_links;
        return m_channels.back();
    }
    void Hello(Channel& link)
    {
        Send(link, "6 " + std::to_string(m_port) + "\x02" + m_name + "\n5 0\x02\n");
    }
    void Send(Channel& c, std::string_view line)
    {
        if (c.queue.empty()) {
            const ssize_t n = ::send(c.fd, line.data(), line.size(), MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(line.size()))
                return;
            c.queue.append(line.substr(n > 0 ? static_cast<size_t>(n) : 0));
            return;
        }
        c.queue += line;
    }
    void Flush(Channel& c)
    {
        const ssize_t n = ::send(c.fd, c.queue.data(), c.queue.size(), MSG_NOSIGNAL);
        if (n > 0)
            c.queue.erase(0, static_cast<size_t>(n));
    }
    void Close(Channel& c)
    {
        ::close(c.fd);
        c.fd = -1;
        --m_links;
    }
    // A ready channel: a new link, a datagram (dropped, unless this peer has announced
    // itself: then another agent's announcement opens a link to it), or a link's bytes and
    // the lines they complete.
    void Handle(size_t index)
    {
        Channel& c = m_channels[index];
        if (c.kind == Channel::Kind::Listening) {
            const int fd = ::accept(c.fd, nullptr, nullptr);
            if (fd >= 0)
                Hello(AddLink(fd));  // `c` is not used again: the list may have moved
            return;
        }
        if (c.kind == Channel::Kind::Discovery) {
            char datagram[4096];
            const ssize_t n = ::recv(c.fd, datagram, sizeof datagram - 1, 0);
            if (n > 0 && !m_id.empty())
                Discovered(std::string_view(datagram, static_cast<size_t>(n)));
            return;
        }
        if (c.used == c.buffer.size())
            c.buffer.resize(2 * c.buffer.size());
        const ssize_t n = ::read(c.fd, c.buffer.data() + c.used, c.buffer.size() - c.used);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            Close(c);
            return;
        }
        c.used += static_cast<size_t>(n);
        size_t start = 0;
        while (c.fd >= 0) {
            const void* end = std::memchr(c.buffer.data() + start, '\n', c.used - start);
            if (!end)
                break;
            const size_t length = static_cast<const char*>(end) - (c.buffer.data() + start);
            Dispatch(c, std::string_view(c.buffer.data() + start, length));
            start += length + 1;
        }
        if (c.fd >= 0 && start > 0) {
            std::memmove(c.buffer.data(), c.buffer.data() + start, c.used - start);
            c.used -= start;
        }
    }
    // "3 port id name": a link to that port, unless it is our own or already linked.
    void Discovered(std::string_view datagram)
    {
        int version = 0;
        int port = 0;
        const char* at = datagram.data();
        const char* const end = at + datagram.size();
        const auto [afterVersion, versionError] = std::from_chars(at, end, version);
        if (versionError != std::errc() || version != 3 || afterVersion == end)
            return;
        const auto [afterPort, portError] = std::from_chars(afterVersion + 1, end, port);
        if (portError != std::errc() || port <= 0 || port > 65535 || afterPort == end)
            return;
        const std::string_view rest(afterPort + 1, static_cast<size_t>(end - afterPort - 1));
        if (rest.substr(0, rest.find(' ')) == m_id ||
            std::find(m_linkedPorts.begin(), m_linkedPorts.end(), port) != m_linkedPorts.end())
            return;
        m_linkedPorts.push_back(port);
        Connect(port);
    }
    // "type id\x02payload": a Ping is answered, a Pong noted, a Bye closes the link, an
    // EndRegexp completes the peer's handshake.
    void Dispatch(Channel& c, std::string_view line)
    {
        int type = 0;
        int id = 0;
        const char* at = line.data();
        const char* const end = at + line.size();
        const auto [afterType, typeError] = std::from_chars(at, end, type);
        if (typeError != std::errc() || afterType == end || *afterType != ' ')
            return;
        const auto [afterId, idError] = std::from_chars(afterType + 1, end, id);
        if (idError != std::errc() || afterId == end || *afterId != '\x02')
            return;
        if (type == 9) {
            char pong[32];
            const int n = std::snprintf(pong, sizeof pong, "10 %d\x02\n", id);
            Send(c, std::string_view(pong, static_cast<size_t>(n)));
        } else if (type == 10) {
            m_lastPong = id;
        } else if (type == 0) {
            Close(c);
        } else if (type == 5) {
            ++m_readyLinks;
        }
    }

    std::string m_name;
    uint16_t m_busPort = kBenchBusPort;
    std::string m_id;                // our announcement's id, once announced
    std::vector<int> m_linkedPorts;  // ports linked to on announcements
    int m_readyLinks = 0;
    int m_port = 0;
    int m_listening = -1;
    int m_discovery = -1;
    int m_firstLink = -1;
    std::vector<Channel> m_channels;
    bool m_hadLink = false;
    int m_links = 0;
    int m_lastPong = 0;
};

}  // namespace bench
