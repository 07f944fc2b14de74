// CBusAgent: one connection of the recogniser to the Ivy bus. It joins a bus address under the
// name "Plimo", subscribes to every message, keeps the last text received and sends the text
// of its message buffer. Bus failures are silent: the agent checks nothing.
#pragma once

#include <string>

#include "ivy/ivy.h"

// Bus texts, used exactly as they are on the wire.
inline constexpr const char* kBusAppName = "Plimo";
inline constexpr const char* kBusReadyMessage = "Plimo Ready";
inline constexpr const char* kBusAllMessages = "^(.*)";
inline constexpr const char* kGesturePrefix = "PlimoGesture=";
inline constexpr const char* kDefaultBusDomain = "127.255.255.255:2110";

class CBusAgent : public IvyApplicationCallback {
public:
    // Copies `domain` (NUL-terminated, or null for kDefaultBusDomain; cut to 49 characters)
    // into m_domain, creates the bus object and joins the bus (Restart). The whole text is
    // kept too, so that a longer address (a list of networks) is still joined whole.
    explicit CBusAgent(const char* domain);
    // Peer notifications: nothing to do.
    void OnApplicationConnected(IvyApplication* app) override;
    void OnApplicationDisconnected(IvyApplication* app) override;
    // Leaves m_pBus alone: only DestroyBus destroys the bus object.
    ~CBusAgent() override;

    // Leaves the bus joined before (if any) and joins m_domain, or the whole address given
    // to the constructor while m_domain still holds its beginning.
    void Restart();
    // Subscribes OnBusMessage to every message; returns the subscription id.
    int BindAll();
    // Subscribes OnBusMessage to `pattern`; returns the subscription id (-1 without a bus).
    int Bind(const char* pattern);
    // Ends the subscription `id`.
    void Unbind(int id);
    // Sends the text in m_message, verbatim.
    void Send();
    // Sets m_message to argv[0] + argv[1] + ... + argv[argc-1], cut to 1023 characters.
    void OnBusMessage(IvyApplication* app, int argc, const char** argv);
    // Destroys the bus object (which leaves the bus); the agent is not used afterwards.
    void DestroyBus();

    char m_domain[50];     // bus address, NUL-terminated, at most 49 characters
    char m_message[1024];  // text to send, and the last text received; at most 1023 characters
    Ivy* m_pBus;           // the bus object (owned); null if it could not be created

private:
    std::string m_wholeDomain;  // the address as given, when longer than m_domain holds
};

// Forwards deliveries of one subscription to a member operation of an agent.
class CBusMessageHandler : public IvyMessageCallback {
public:
    using Member = void (CBusAgent::*)(IvyApplication*, int, const char**);
    CBusMessageHandler(CBusAgent* target, Member member);
    void OnMessage(IvyApplication* app, int argc, const char** argv) override;
    ~CBusMessageHandler() override;

    CBusAgent* m_pTarget;  // the agent to call
    Member m_pfnMember;    // the operation to call (OnBusMessage)
};
