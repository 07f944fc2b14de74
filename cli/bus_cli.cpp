/*
 * Connects command-line code to the bus through a Qt event loop that runs only while a function
 * here pumps it. StartBusAnnouncer checks the address, joins the bus, then waits for peers; each
 * announcement pumps events before and after sending. Bus traffic therefore makes no progress
 * between calls.
 */
#include "cli/bus_cli.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/options.h"
#include "ivy/discovery.h"

QCoreApplication& BusApplication()
{
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "plimo-cli";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);  // lives until the process ends
    return *QCoreApplication::instance();
}

// Checks the address that would really be used but returns the argument unchanged, so an empty one
// stays empty and the library makes the same choice again.
std::string CheckedBusAddress(const std::string& address)
{
    const QByteArray chosen = ivy::ChooseBusAddress(address.c_str(), std::getenv("IVYBUS"));
    ivy::BusAddress parsed;
    if (ivy::ParseBusAddress(chosen, parsed) != ivy::ParseResult::Complete)
        throw CUsageError("bad bus address \"" + chosen.toStdString() +
                          "\" (expected NETWORKS:PORT, e.g. 127.255.255.255:2010)");
    return address;
}

// The condition is tested before the deadline, so a wait of 0 ms still succeeds when `done()`
// already holds.
bool RunEventsUntil(int ms, const std::function<bool()>& done)
{
    BusApplication();
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

CGestureAnnouncer::CGestureAnnouncer(const std::string& address)
{
    BusApplication();
    m_agent = std::make_unique<CBusAgent>(address.c_str());
    m_agent->BindAll();
    // A port of 0 is taken to mean that joining failed.
    if (!m_agent->m_pBus || m_agent->m_pBus->TcpPort() == 0)
        throw std::runtime_error("cannot join the bus \"" + address + "\" (see the message above)");
}

CGestureAnnouncer::~CGestureAnnouncer()
{
    // Let queued lines go out, then leave (Bye to every peer).
    QCoreApplication::processEvents();
    m_agent->DestroyBus();
}

// Counts again after the wait, so the result can be below `peers` on a timeout or above it.
int CGestureAnnouncer::WaitForPeers(int peers, int ms)
{
    RunEventsUntil(ms, [&] { return m_agent->m_pBus->PeerNames().size() >= peers; });
    return static_cast<int>(m_agent->m_pBus->PeerNames().size());
}

bool CGestureAnnouncer::Announce(const std::string& name)
{
    // Peers that joined (or left) while the caller waited for input are taken in first.
    QCoreApplication::processEvents();
    // As the window does: the text goes into the agent's buffer, which is then sent whole.
    const std::string text = kGesturePrefix + name;
    // Text longer than the agent's buffer is cut; strncpy adds no terminator in that case, so the
    // next line writes it.
    std::strncpy(m_agent->m_message, text.c_str(), sizeof m_agent->m_message - 1);
    m_agent->m_message[sizeof m_agent->m_message - 1] = '\0';
    const int reached = m_agent->m_pBus->SendMsg(m_agent->m_message);
    QCoreApplication::processEvents();
    if (reached == 0)
        std::fprintf(stderr, "plimo-cli recognize: \"%s\" reached no application on the bus\n",
                     text.c_str());
    return reached > 0;
}

std::unique_ptr<CGestureAnnouncer> StartBusAnnouncer(const COptions& options)
{
    const std::string address = CheckedBusAddress(options.Get("bus", ""));
    const int wanted = static_cast<int>(options.GetNumber("wait-peers", 1, 0, 1000));
    auto announcer = std::make_unique<CGestureAnnouncer>(address);
    const int found = announcer->WaitForPeers(wanted, kPeerWaitMs);
    // Too few peers only cause a warning, and the announcer is returned all the same. --wait-peers
    // 0 skips the wait.
    if (found < wanted)
        std::fprintf(stderr, "plimo-cli recognize: %d of %d peer(s) on the bus after %d s\n", found,
                     wanted, kPeerWaitMs / 1000);
    return announcer;
}
