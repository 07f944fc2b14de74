// The recogniser's bus agent against a listening agent of our bus library, on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bus/bus_agent.h"
#include "ivy/tests/bus_fixture.h"

using namespace ivytest;

namespace {

// A CBusAgent that gives its bus back at the end of the test (its destructor leaves it).
struct OwnedAgent : CBusAgent {
    using CBusAgent::CBusAgent;
    ~OwnedAgent() override { DestroyBus(); }
};

// Another application on the bus that records every message and every peer.
struct BusListener : Listener {
    explicit BusListener(quint16 port) : Listener("listener", port) {}
};

// Both ends have each other's subscriptions.
bool Linked(BusListener& listener, CBusAgent& agent)
{
    return WaitFor([&] {
        return listener.agent.Sees("Plimo") && agent.m_pBus->PeerNames().contains("listener");
    });
}

TEST(BusAgent, AnnouncesExactlyTheGestureText)
{
    const BusPort port;
    BusListener listener(port);
    OwnedAgent agent(Bus(port).c_str());
    agent.BindAll();
    ASSERT_TRUE(Linked(listener, agent));
    std::strcpy(agent.m_message, kGesturePrefix);
    std::strcat(agent.m_message, "up");
    agent.Send();
    ASSERT_TRUE(WaitFor([&] { return listener.inbox.messages.size() == 2; }));
    ASSERT_TRUE(Barrier(*listener.agent.bus, "Plimo"));
    // The ready message, then the announcement, each as the whole text.
    EXPECT_EQ(listener.Texts(), (QStringList{"Plimo Ready", "PlimoGesture=up"}));
    EXPECT_EQ(listener.inbox.messages[1], QStringList{"PlimoGesture=up"});
}

TEST(BusAgent, AReceivedMessageReplacesTheBuffer)
{
    const BusPort port;
    BusListener listener(port);
    OwnedAgent agent(Bus(port).c_str());
    agent.BindAll();
    ASSERT_TRUE(WaitFor([&] { return listener.agent.Sees("Plimo"); }));
    std::strcpy(agent.m_message, "PlimoGesture=circle");
    ASSERT_TRUE(Barrier(*listener.agent.bus, "Plimo"));
    EXPECT_EQ(listener.agent.bus->SendMsg("someone else's text"), 1);
    ASSERT_TRUE(WaitFor([&] { return std::strcmp(agent.m_message, "someone else's text") == 0; }));

    // A second subscription of the agent, then its end.
    const int id = agent.Bind("^some(one)");
    EXPECT_GE(id, 0);
    ASSERT_TRUE(Barrier(*listener.agent.bus, "Plimo"));
    EXPECT_EQ(listener.agent.bus->SendMsg("someone"), 2);
    agent.Unbind(id);
    ASSERT_TRUE(Barrier(*listener.agent.bus, "Plimo"));
    EXPECT_EQ(listener.agent.bus->SendMsg("someone"), 1);
}

TEST(BusAgent, ConcatenatesArgumentsAndCutsAt1023)
{
    const BusPort port;
    OwnedAgent agent(Bus(port).c_str());
    std::strcpy(agent.m_message, "old");
    const char* parts[] = {"Plimo", "", "Gesture"};
    agent.OnBusMessage(nullptr, 3, parts);
    EXPECT_STREQ(agent.m_message, "PlimoGesture");
    agent.OnBusMessage(nullptr, 0, parts);
    EXPECT_STREQ(agent.m_message, "");

    const std::string big(1500, 'x');
    const char* one[] = {big.c_str()};
    agent.OnBusMessage(nullptr, 1, one);
    EXPECT_EQ(std::strlen(agent.m_message), 1023u);
    const std::string half(600, 'y');
    const char* two[] = {half.c_str(), half.c_str()};
    agent.OnBusMessage(nullptr, 2, two);
    EXPECT_EQ(std::string(agent.m_message), std::string(1023, 'y'));
}

TEST(BusAgent, AddressesNullEmptyAndLong)
{
    const BusPort port;
    {
        BusListener listener(2110);  // the address used when the agent is given none
        OwnedAgent agent(nullptr);
        EXPECT_STREQ(agent.m_domain, "127.255.255.255:2110");
        ASSERT_TRUE(WaitFor([&] { return listener.agent.Sees("Plimo"); }));
    }
    {
        // An empty address goes to the library as it is, which then reads IVYBUS.
        const BusPort fromEnvironment;
        BusListener listener(fromEnvironment);
        ::setenv("IVYBUS", Bus(fromEnvironment).c_str(), 1);
        OwnedAgent agent("");
        ::unsetenv("IVYBUS");
        EXPECT_STREQ(agent.m_domain, "");
        ASSERT_TRUE(WaitFor([&] { return listener.agent.Sees("Plimo"); }));
    }
    // A list of networks longer than m_domain holds: m_domain has its beginning, and the
    // whole address is joined (cut, it would have been the port's first digit alone).
    BusListener listener(port);
    const std::string longAddress =
        "127.255.255.255,127.255.255.255,127.255.255.255:" + std::to_string(port.Port());
    ASSERT_GT(longAddress.size(), 49u);
    OwnedAgent agent(longAddress.c_str());
    EXPECT_EQ(std::string(agent.m_domain), longAddress.substr(0, 49));
    ASSERT_TRUE(WaitFor([&] { return listener.agent.Sees("Plimo"); }));
}

TEST(BusAgent, DestroyBusLeavesAndLaterCallsDoNothing)
{
    const BusPort port;
    BusListener listener(port);
    OwnedAgent agent(Bus(port).c_str());
    agent.BindAll();
    ASSERT_TRUE(WaitFor([&] { return listener.agent.Sees("Plimo"); }));
    agent.DestroyBus();
    EXPECT_EQ(agent.m_pBus, nullptr);
    ASSERT_TRUE(WaitFor([&] { return listener.agent.log.disconnected.contains("Plimo"); }));
    // Without a bus object every operation is a no-op.
    std::strcpy(agent.m_message, "PlimoGesture=up");
    agent.Send();
    agent.Restart();
    EXPECT_EQ(agent.BindAll(), -1);
    agent.Unbind(0);
    agent.DestroyBus();
    EXPECT_STREQ(agent.m_message, "PlimoGesture=up");
}

TEST(BusAgent, RestartRejoins)
{
    const BusPort port;
    BusListener listener(port);
    OwnedAgent agent(Bus(port).c_str());
    agent.BindAll();
    ASSERT_TRUE(WaitFor([&] { return listener.agent.Sees("Plimo"); }));
    agent.Restart();
    ASSERT_TRUE(WaitFor([&] { return listener.agent.log.disconnected.size() == 1 &&
                                     listener.agent.log.connected.size() == 2; }));
    ASSERT_TRUE(Barrier(*listener.agent.bus, "Plimo"));
    EXPECT_EQ(listener.agent.bus->SendMsg("after restart"), 1);
    ASSERT_TRUE(WaitFor([&] { return std::strcmp(agent.m_message, "after restart") == 0; }));
}

}  // namespace
