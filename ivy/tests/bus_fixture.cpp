/*
 * Supports bus tests with a reserved UDP port, recorded deliveries and waits that run the event
 * loop. A test passes one port number to its agents, to the broadcast address text and to
 * hand-built handshake lines. Callbacks fill plain fields while a wait processes events, so
 * results are read after a wait returns.
 */
#include "ivy/tests/bus_fixture.h"

#include <QObject>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ivytest {

bool WaitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

BusPort::BusPort(Sharing sharing)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // Port 0 makes the kernel choose; getsockname then writes the chosen port back into `at`, in
    // network byte order.
    at.sin_port = 0;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof at;
    // Bound without sharing options, the socket gets a port no socket holds; the options
    // set afterwards let agents join it.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        throw std::runtime_error(std::string("no free bus port: ") + std::strerror(errno));
    const int one = 1;
    const int option = sharing == Sharing::ReuseAddress ? SO_REUSEADDR : SO_REUSEPORT;
    if (::setsockopt(m_fd, SOL_SOCKET, option, &one, sizeof one) != 0)
        throw std::runtime_error(std::string("cannot share a bus port: ") + std::strerror(errno));
    m_port = ntohs(at.sin_port);
}

BusPort::~BusPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string Bus(quint16 port) { return "127.255.255.255:" + std::to_string(port); }

QString BusText(quint16 port) { return QString::fromStdString(Bus(port)); }

void Inbox::OnMessage(IvyApplication* app, int argc, const char** argv)
{
    ++count;
    // Count and raw bytes are updated even when `keepAll` is false; only the history below is
    // skipped.
    last.clear();
    for (int i = 0; i < argc; ++i)
        last.append(QByteArray(argv[i]));
    if (!keepAll)
        return;
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    // Appended in step, so senders[i] sent messages[i].
    messages << args;
    senders << app->GetName();
}

QStringList Inbox::Texts() const
{
    QStringList texts;
    for (const QStringList& m : messages)
        texts << m.join("");
    return texts;
}

Listener::Listener(const char* name, quint16 port) : agent(name, nullptr)
{
    // Subscribed before Start, so the pattern is in place when the agent joins the bus.
    agent.bus->BindMsg("^(.*)", &inbox);
    agent.Start(port);
}

bool AllConnected(const std::vector<Agent*>& agents, const QStringList& names)
{
    return WaitFor([&] {
        for (size_t i = 0; i < agents.size(); ++i) {
            for (qsizetype j = 0; j < names.size(); ++j) {
                // An agent skips only its own index. With two agents and three names, both must
                // also see the third name.
                if (static_cast<qsizetype>(i) != j && !agents[i]->Sees(names[j]))
                    return false;
            }
        }
        return true;
    });
}

bool Barrier(Ivy& from, const QString& name)
{
    bool answered = false;
    // Connected before the Ping so that its answer cannot be missed; pongs from other peers are
    // ignored.
    auto c = QObject::connect(&from, &Ivy::pongReceived, [&](const QString& who, double) {
        if (who == name)
            answered = true;
    });
    const bool sent = from.Ping(name) > 0;
    // When Ping reports nothing sent, this fails at once instead of waiting out the timeout.
    const bool ok = sent && WaitFor([&] { return answered; });
    // The lambda refers to locals, so it must be detached before they go out of scope.
    QObject::disconnect(c);
    return ok;
}

QByteArray HandshakeLines(quint16 port, const QByteArray& name, const QList<QByteArray>& patterns,
                          int firstId)
{
    QByteArray lines = "6 " + QByteArray::number(port) + '\x02' + name + '\n';
    // Two patterns with firstId 5 get ids 5 and 6; without patterns only the first and last lines
    // remain.
    for (qsizetype i = 0; i < patterns.size(); ++i)
        lines += "1 " + QByteArray::number(firstId + i) + '\x02' + patterns[i] + '\n';
    return lines + "5 0\x02\n";
}

}  // namespace ivytest
