/*
 * Ties one message buffer to an Ivy bus object. Construction settles the address, creates the bus
 * object and joins. Every Bind hands the bus a handler that calls back into OnBusMessage, which
 * overwrites the same m_message that Send transmits, so a text placed there has to be sent before
 * the next delivery replaces it. Without a bus object the operations return early.
 */
#include "bus/bus_agent.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Copies `text` into `buffer` of `size` bytes, cut to size-1 characters, NUL-terminated.
void CopyText(char* buffer, size_t size, const char* text)
{
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

}  // namespace

CBusAgent::CBusAgent(const char* domain)
{
    CopyText(m_domain, sizeof m_domain, domain ? domain : kDefaultBusDomain);
    // A 49-character address fits with its NUL and needs no second copy; from 50 characters on,
    // m_domain holds only the beginning.
    if (domain && std::strlen(domain) >= sizeof m_domain)
        m_wholeDomain = domain;
    m_message[0] = '\0';
    m_pBus = new (std::nothrow) Ivy(kBusAppName, kBusReadyMessage, this, false);
    Restart();
}

void CBusAgent::OnApplicationConnected(IvyApplication*) {}

void CBusAgent::OnApplicationDisconnected(IvyApplication*) {}

CBusAgent::~CBusAgent() = default;

void CBusAgent::Restart()
{
    if (!m_pBus)
        return;
    m_pBus->stop();
    // m_domain is public and may be rewritten before a Restart; once it no longer matches the
    // start of the kept address, m_domain itself is joined.
    const bool whole = !m_wholeDomain.empty() &&
                       m_wholeDomain.compare(0, std::strlen(m_domain), m_domain) == 0;
    m_pBus->start(whole ? m_wholeDomain.c_str() : m_domain);
}

int CBusAgent::BindAll() { return Bind(kBusAllMessages); }

int CBusAgent::Bind(const char* pattern)
{
    if (!m_pBus)
        return -1;
    std::unique_ptr<IvyMessageCallback> handler(
        new (std::nothrow) CBusMessageHandler(this, &CBusAgent::OnBusMessage));
    if (!handler)
        return -1;
    // The bus keeps the handler for the life of the subscription.
    return m_pBus->BindMsg(pattern, std::move(handler));
}

void CBusAgent::Unbind(int id)
{
    if (m_pBus)
        m_pBus->UnbindMsg(id);
}

void CBusAgent::Send()
{
    if (m_pBus)
        m_pBus->SendMsg(m_message);
}

void CBusAgent::OnBusMessage(IvyApplication*, int argc, const char** argv)
{
    size_t length = 0;
    m_message[0] = '\0';
    // Two parts of 600 characters give 600 + 423 = 1023, leaving the last byte for the NUL.
    for (int i = 0; i < argc && length < sizeof m_message - 1; ++i) {
        const size_t n = std::min(std::strlen(argv[i]), sizeof m_message - 1 - length);
        std::memcpy(m_message + length, argv[i], n);
        length += n;
        m_message[length] = '\0';
    }
}

void CBusAgent::DestroyBus()
{
    delete m_pBus;
    m_pBus = nullptr;
}

CBusMessageHandler::CBusMessageHandler(CBusAgent* target, Member member)
    : m_pTarget(target), m_pfnMember(member)
{
}

void CBusMessageHandler::OnMessage(IvyApplication* app, int argc, const char** argv)
{
    (m_pTarget->*m_pfnMember)(app, argc, argv);
}

CBusMessageHandler::~CBusMessageHandler() = default;
