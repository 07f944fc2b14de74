// plimo-cli send and listen --json as separate processes on a loopback bus.
#include <gtest/gtest.h>

#include "cli/tests/cli_process.h"
#include "ivy/tests/bus_fixture.h"

using namespace ivytest;

namespace {

// The test's own agent, subscribed to every message.
struct Receiver : Listener {
    // Joins the bus under the name "me", which is also the peer name the listen tests expect for
    // their own agent.
    explicit Receiver(quint16 port) : Listener("me", port) {}
    QList<QStringList> Messages() const { return inbox.messages; }
};

// Each argument is one message, so "two words" must arrive whole and not be split at the blank.
TEST(SendCli, SendsEachArgumentThenLeaves)
{
    const BusPort port;
    // Set up before the command starts, so that there is an application on the bus for the
    // messages to reach.
    Receiver me(port);
    CliProcess send(BusArgs(port, {"send", "PlimoGesture=circle", "two words"}));
    ASSERT_TRUE(send.WaitExit());
    EXPECT_EQ(send.process.exitCode(), 0) << send.Err().toStdString();
    // The process may have exited before its messages are read here. Its departure comes after
    // them on the same connection, so once that is seen the inbox is complete.
    ASSERT_TRUE(WaitFor([&] { return me.agent.log.disconnected.contains("plimo-send"); }));
    EXPECT_EQ(me.Messages(), (QList<QStringList>{{"PlimoGesture=circle"}, {"two words"}}));
    EXPECT_EQ(me.inbox.senders, (QStringList{"plimo-send", "plimo-send"}));
}

TEST(SendCli, SendsEachLineOfStandardInputAndReportsTheRefused)
{
    const BusPort port;
    Receiver me(port);
    CliProcess send(BusArgs(port, {"send"}));
    // The blank line is skipped without an error, and "third" is sent although no newline ends it.
    send.process.write("first\n\nsecond\nbad\x02line\nthird");
    send.process.closeWriteChannel();
    ASSERT_TRUE(send.WaitExit());
    // The line holding 0x02 cannot be sent; the others are, in order, and the status says so.
    EXPECT_EQ(send.process.exitCode(), 1);
    // The message names the offending byte, so the user can find it in the input.
    EXPECT_TRUE(send.Err().contains("0x02")) << send.Err().toStdString();
    ASSERT_TRUE(WaitFor([&] { return me.agent.log.disconnected.contains("plimo-send"); }));
    EXPECT_EQ(me.Messages(), (QList<QStringList>{{"first"}, {"second"}, {"third"}}));
}

// Guards against reading all of standard input before sending, which would pass the other tests
// but be useless behind a pipe that stays open.
TEST(SendCli, EachLineGoesOutAsItArrives)
{
    const BusPort port;
    Receiver me(port);
    CliProcess send(BusArgs(port, {"send"}));
    send.process.write("first\n");
    // Standard input is still open: the line must already be on the bus.
    ASSERT_TRUE(WaitFor([&] { return me.Messages().size() == 1; }));
    // A second line, written only after the first has arrived, shows that the command goes on
    // reading and has not stopped after one message.
    send.process.write("second\n");
    ASSERT_TRUE(WaitFor([&] { return me.Messages().size() == 2; }));
    send.process.closeWriteChannel();
    ASSERT_TRUE(send.WaitExit());
    EXPECT_EQ(send.process.exitCode(), 0) << send.Err().toStdString();
    EXPECT_EQ(me.Messages(), (QList<QStringList>{{"first"}, {"second"}}));
}

TEST(SendCli, ALineTooLongForPeersIsNotSent)
{
    const BusPort port;
    Receiver me(port);
    CliProcess send(BusArgs(port, {"send"}));
    // 3 << 19 is 1572864 bytes, one and a half times the limit of 1048576. The short lines on
    // either side show that only the long one is dropped.
    send.process.write("before\n" + QByteArray(3 << 19, 'x') + "\nafter");
    send.process.closeWriteChannel();
    ASSERT_TRUE(send.WaitExit());
    EXPECT_EQ(send.process.exitCode(), 1);
    EXPECT_TRUE(send.Err().contains("line 2 passes 1048576 bytes")) << send.Err().toStdString();
    ASSERT_TRUE(WaitFor([&] { return me.agent.log.disconnected.contains("plimo-send"); }));
    EXPECT_EQ(me.Messages(), (QList<QStringList>{{"before"}, {"after"}}));
}

TEST(SendCli, AMessageNobodyReceivesIsAFailure)
{
    const BusPort port;
    // There is no receiver here, and a wait of 0 keeps the command from holding out for one.
    CliProcess send(BusArgs(port, {"send", "--wait-peers", "0", "hello"}));
    ASSERT_TRUE(send.WaitExit());
    // Status 1 means that something was not delivered; mistakes in the command line give 2, as in
    // UsageErrors.
    EXPECT_EQ(send.process.exitCode(), 1);
    EXPECT_TRUE(send.Err().contains("\"hello\" reached no application"))
        << send.Err().toStdString();
}

TEST(SendCli, UsageErrors)
{
    // A bus address with five numbers, waits that are negative or not a number, an unknown option,
    // and a value given to a plain switch.
    const QList<QStringList> cases = {
        {"send", "--bus", "1.2.3.4.5:2010", "x"},
        {"send", "--wait-peers", "-1", "x"},
        {"send", "--wait-peers", "many", "x"},
        {"send", "--unknown", "x"},
        {"listen", "--json=yes"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        CliProcess cli(args);
        // Closes standard input, so that a command which went on to read it would meet its end and
        // not wait for more.
        cli.process.closeWriteChannel();
        ASSERT_TRUE(cli.WaitExit());
        EXPECT_EQ(cli.process.exitCode(), 2) << cli.Err().toStdString();
    }
}

TEST(ListenJson, OneObjectPerEventWithAnyBytesEscaped)
{
    const BusPort port;
    const QString bus = QString::fromStdString(Bus(port));
    CliProcess listen(BusArgs(port, {"listen", "--json"}));
    // The sender starts only once the listener says it is listening; otherwise the message could
    // go out before there is a subscription for it.
    ASSERT_TRUE(listen.WaitLine("{\"event\":\"listening\",\"bus\":\"" + bus + "\"}"));
    // A Latin-1 byte (not UTF-8), a control character, a quote and a backslash.
    CliProcess send(BusArgs(port, {"send"}));
    send.process.write("caf\xE9 \x01 \"q\" \\\n");
    send.process.closeWriteChannel();
    ASSERT_TRUE(send.WaitExit());
    EXPECT_EQ(send.process.exitCode(), 0) << send.Err().toStdString();
    // Waits until the sender has left before the next agent joins, as the exact order of the
    // events is compared at the end.
    ASSERT_TRUE(listen.WaitLine("{\"event\":\"disconnected\",\"peer\":\"plimo-send\"}"));

    Agent me("me", nullptr);
    me.Start(port);
    // The listener must be known to this agent before it can be told to die by name. SendDie
    // returns how many it reached, here one.
    ASSERT_TRUE(WaitFor([&] { return me.Sees("plimo-listen"); }));
    EXPECT_EQ(me.bus->SendDie("plimo-listen"), 1);
    ASSERT_TRUE(listen.WaitExit());
    // Being told to die is a normal way to end, so the status is 0.
    EXPECT_EQ(listen.process.exitCode(), 0);
    // Without a pattern, the whole message is the single argument. The stray Latin-1 byte becomes
    // U+FFFD, while the control character, the quotes and the backslash are escaped.
    const QStringList expected{
        "{\"event\":\"listening\",\"bus\":\"" + bus + "\"}",
        "{\"event\":\"connected\",\"peer\":\"plimo-send\",\"host\":\"127.0.0.1\"}",
        QString::fromUtf8("{\"event\":\"message\",\"peer\":\"plimo-send\","
                          "\"args\":[\"caf\xEF\xBF\xBD \\u0001 \\\"q\\\" \\\\\"]}"),
        "{\"event\":\"disconnected\",\"peer\":\"plimo-send\"}",
        "{\"event\":\"connected\",\"peer\":\"me\",\"host\":\"127.0.0.1\"}",
        // Told to die, it leaves the bus first.
        "{\"event\":\"disconnected\",\"peer\":\"me\"}", "{\"event\":\"die\",\"peer\":\"me\"}"};
    // Compares the complete output as one text, so an extra, missing or misplaced event fails too,
    // and the failure shows both sides in full.
    EXPECT_EQ(listen.lines.join('\n').toStdString(), expected.join('\n').toStdString());
}

// Each pattern has two groups, so a match yields two arguments and the text outside the groups,
// such as "Plimo" and "=", is lost.
TEST(ListenJson, AMessagesArgumentsAreTheRegexGroups)
{
    const BusPort port;
    CliProcess listen(
        BusArgs(port, {"listen", "--json", "^(two) (words)$", "^Plimo(Gesture)=(.*)"}));
    ASSERT_TRUE(listen.WaitLine("{\"event\":\"listening\",\"bus\":\"" +
                                QString::fromStdString(Bus(port)) + "\"}"));
    CliProcess send(BusArgs(port, {"send", "two words", "PlimoGesture=left arrow", "unmatched"}));
    ASSERT_TRUE(send.WaitExit());
    EXPECT_EQ(send.process.exitCode(), 1);  // "unmatched" reached nobody
    ASSERT_TRUE(listen.WaitLine("{\"event\":\"disconnected\",\"peer\":\"plimo-send\"}"));
    EXPECT_TRUE(listen.lines.contains(
        "{\"event\":\"message\",\"peer\":\"plimo-send\",\"args\":[\"two\",\"words\"]}"));
    EXPECT_TRUE(listen.lines.contains(
        "{\"event\":\"message\",\"peer\":\"plimo-send\",\"args\":[\"Gesture\",\"left arrow\"]}"));
    // Exactly two messages: "unmatched" produced none, and neither of the others was reported for
    // both patterns.
    EXPECT_EQ(listen.lines.filter("\"event\":\"message\"").size(), 2);
}

}  // namespace
