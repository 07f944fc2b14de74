// plimo-cli listen and recognize --announce as separate processes on a loopback bus.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>

#include "cli/tests/cli_process.h"
#include "ivy/tests/bus_fixture.h"

using namespace ivytest;

namespace {

using Cli = CliProcess;

// Takes literals so that a test can write the words in braces; the --bus option ends up behind
// them.
QStringList Args(quint16 port, std::initializer_list<const char*> extra)
{
    return BusArgs(port, QStringList(extra.begin(), extra.end()));
}

// A directory with an all-zero test.dat: that network names every stroke "up".
struct ZeroNetworkDir {
    // 8052 bytes are 2013 weights of four bytes. recognize finds the file without --weights
    // because the tests run it in this directory. Declare the object before the process that uses
    // it: destruction runs in reverse, so the process is gone before its directory is removed.
    QTemporaryDir dir;
    ZeroNetworkDir()
    {
        std::ofstream(dir.filePath("test.dat").toStdString(), std::ios::binary)
            << std::string(8052, '\0');
    }
};

TEST(BusCli, ListenPrintsDirectMessages)
{
    const BusPort port;
    Cli listen(Args(port, {"listen"}));
    ASSERT_TRUE(listen.WaitLine("* listening on " + QString::fromStdString(Bus(port))));
    Agent probe("PROBE", nullptr);
    probe.Start(port);
    // The probe must know of plimo-listen before it sends, or the direct message would find no
    // application of that name.
    ASSERT_TRUE(WaitFor([&] { return probe.Sees("plimo-listen"); }));
    EXPECT_EQ(probe.bus->SendDirectMsg("plimo-listen", 7, "hello there"), 1);
    EXPECT_TRUE(listen.WaitLine("PROBE (direct 7): hello there"))
        << listen.lines.join("\n").toStdString();
}

TEST(BusCli, ListenSeesEachAnnouncementOfRecognize)
{
    const BusPort port;
    ZeroNetworkDir work;
    Cli listen(Args(port, {"listen"}));
    ASSERT_TRUE(listen.WaitLine("* listening on " + QString::fromStdString(Bus(port))));
    Cli recognize(Args(port, {"recognize", "--announce"}), work.dir.path());
    recognize.process.write("0,0 0,50 50,50\n7,7\n0,0 10,10\n");
    // The end of the input is what ends recognize; with the channel left open, WaitExit would run
    // into its time limit.
    recognize.process.closeWriteChannel();
    ASSERT_TRUE(recognize.WaitExit());
    EXPECT_EQ(recognize.process.exitCode(), 0) << recognize.Err().toStdString();
    EXPECT_EQ(recognize.lines, (QStringList{"up", "", "up"}));

    // The disconnection is the last line expected, so once it is there the whole list can be
    // compared without racing the listener.
    ASSERT_TRUE(listen.WaitLine("* Plimo disconnected"));
    // A rejected stroke (one point) is announced by nobody; the others exactly as the window.
    EXPECT_EQ(listen.lines, (QStringList{"* listening on " + QString::fromStdString(Bus(port)),
                                         "* Plimo connected from 127.0.0.1", "Plimo: Plimo Ready",
                                         "Plimo: PlimoGesture=up", "Plimo: PlimoGesture=up",
                                         "* Plimo disconnected"}));
    listen.process.terminate();  // SIGTERM: leaves the bus and exits normally
    ASSERT_TRUE(listen.WaitExit());
    EXPECT_EQ(listen.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(listen.process.exitCode(), 0);
}

TEST(BusCli, ListenWithARegexPrintsTheGroupsAndObeysDie)
{
    const BusPort port;
    // With patterns given, a message is printed as its captured groups joined by " | ": "two
    // words" against ^(two) (words) becomes "two | words", while "me Ready" matches neither
    // pattern and is not shown.
    Cli listen(Args(port, {"listen", "^PlimoGesture=(.*)", "^(two) (words)"}));
    ASSERT_TRUE(listen.WaitLine("* listening on " + QString::fromStdString(Bus(port))));
    Agent me("me", "me Ready");
    me.Start(port);
    ASSERT_TRUE(listen.WaitLine("* me connected from 127.0.0.1"));
    // Both directions are awaited: listen has reported me, and me has seen listen. Only then can
    // the sends below count on one receiver.
    ASSERT_TRUE(WaitFor([&] { return me.Sees("plimo-listen"); }));
    EXPECT_EQ(me.bus->SendMsg("PlimoGesture=left arrow"), 1);
    EXPECT_EQ(me.bus->SendMsg("two words"), 1);
    ASSERT_TRUE(listen.WaitLine("me: two | words"));
    EXPECT_TRUE(listen.lines.contains("me: left arrow"));
    EXPECT_FALSE(listen.lines.contains("me: me Ready"));
    EXPECT_EQ(me.bus->SendDie("plimo-listen"), 1);
    ASSERT_TRUE(listen.WaitExit());
    EXPECT_EQ(listen.process.exitCode(), 0);
    EXPECT_TRUE(listen.lines.contains("* told to die by me"));
}

TEST(BusCli, AnnouncingToAnEmptyBusIsReported)
{
    const BusPort port;
    ZeroNetworkDir work;
    // No wait for peers and nobody else on the port: the stroke is still named on the output, and
    // the failed announcement alone makes the status 1.
    Cli recognize(Args(port, {"recognize", "--announce", "--wait-peers", "0"}), work.dir.path());
    recognize.process.write("0,0 0,50\n");
    recognize.process.closeWriteChannel();
    ASSERT_TRUE(recognize.WaitExit());
    EXPECT_EQ(recognize.process.exitCode(), 1);
    EXPECT_EQ(recognize.lines, QStringList{"up"});
    EXPECT_TRUE(recognize.Err().contains("\"PlimoGesture=up\" reached no application"));
}

// recognize names (and with --announce announces) each line as it arrives, long before the
// input ends; a malformed line between is reported on the spot and the run goes on.
TEST(BusCli, RecognizeAnswersEachLineAsItArrives)
{
    const BusPort port;
    ZeroNetworkDir work;
    Cli listen(Args(port, {"listen"}));
    ASSERT_TRUE(listen.WaitLine("* listening on " + QString::fromStdString(Bus(port))));
    // One listener serves both runs, so announcements are counted from `before` and not from zero.
    for (bool announce : {false, true}) {
        SCOPED_TRACE(announce ? "--announce" : "plain");
        const QStringList args = announce ? Args(port, {"recognize", "--announce"})
                                          : QStringList{"recognize"};
        Cli recognize(args, work.dir.path());
        // Err() hands over only what came since the last call, so the pieces are gathered here
        // until the awaited text is complete.
        QString err;
        auto announced = [&] { return listen.lines.count("Plimo: PlimoGesture=up"); };
        const qsizetype before = announced();

        // The input stays open until all three lines are dealt with, so an answer seen here cannot
        // have been held back until the end of the input.
        recognize.process.write("0,0 0,50\n");
        ASSERT_TRUE(WaitFor([&] { return recognize.lines.size() == 1; }));
        if (announce) {
            ASSERT_TRUE(WaitFor([&] { return announced() == before + 1; }));
        }
        recognize.process.write("0,0 1;1\n");
        ASSERT_TRUE(WaitFor([&] {
            err += recognize.Err();
            return err.contains("<stdin>:2: ");
        }));
        recognize.process.write("0,0 10,10\n");
        ASSERT_TRUE(WaitFor([&] { return recognize.lines.size() == 2; }));
        if (announce) {
            ASSERT_TRUE(WaitFor([&] { return announced() == before + 2; }));
        }

        recognize.process.closeWriteChannel();
        ASSERT_TRUE(recognize.WaitExit());
        EXPECT_EQ(recognize.process.exitCode(), 1);  // for the malformed line
        EXPECT_EQ(recognize.lines, (QStringList{"up", "up"}));
        EXPECT_EQ(announced(), before + (announce ? 2 : 0));
    }
}

TEST(BusCli, UsageErrors)
{
    ZeroNetworkDir work;
    const QList<QStringList> cases = {
        {"recognize", "--bus", "127:23304"},  // --bus without --announce
        {"recognize", "--wait-peers", "2"},
        {"recognize", "--announce", "--bus", "localhost:2010"},
        {"recognize", "--announce", "--wait-peers", "-1"},
        {"listen", "--bus", "1.2.3.4.5:2010"},
        {"listen", "^(unclosed"},
        {"listen", "--seconds", "0"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        Cli cli(args, work.dir.path());
        // A recognize that accepted its arguments would now read an empty input and finish with
        // another status, instead of waiting for strokes.
        cli.process.closeWriteChannel();
        ASSERT_TRUE(cli.WaitExit());
        EXPECT_EQ(cli.process.exitCode(), 2) << cli.Err().toStdString();
    }
}

TEST(BusCli, ListenStopsAfterItsSeconds)
{
    const BusPort port;
    Cli listen(Args(port, {"listen", "--seconds", "1"}));
    // Ten seconds replace the default of ninety, so a listen that overlooks its one-second limit
    // fails the test soon.
    ASSERT_TRUE(listen.WaitExit(10000));
    EXPECT_EQ(listen.process.exitCode(), 0);
    EXPECT_EQ(listen.lines, QStringList{"* listening on " + QString::fromStdString(Bus(port))});
}

// A peer's message that would retitle the terminal, return the cursor and send a CSI reaches
// the terminal escaped; UTF-8 and Latin-1 text stay as they came.
TEST(BusCli, ListenEscapesControlCharactersFromPeers)
{
    const BusPort port;
    Cli listen(Args(port, {"listen"}));
    ASSERT_TRUE(listen.WaitLine("* listening on " + QString::fromStdString(Bus(port))));
    Agent me("me", "me Ready");
    me.Start(port);
    ASSERT_TRUE(WaitFor([&] { return me.Sees("plimo-listen"); }));
    // The literal is broken before "2J" because a hex escape takes every hex digit that follows:
    // \x9b2 would be read as one number. The message carries U+009B both as UTF-8 (c2 9b) and as
    // the lone byte 9b, and both must come out as \x9b.
    EXPECT_EQ(me.bus->SendMsg("\x1b]0;owned\x07|\r* fake|caf\xc3\xa9|\xe9t\xe9|\xc2\x9b|\x9b"
                              "2J|\x7f"),
              1);
    EXPECT_EQ(me.bus->SendMsg("last"), 1);
    ASSERT_TRUE(listen.WaitLine("me: last"));
    // `raw` is checked and not `lines`, since decoding as UTF-8 would replace the lone Latin-1
    // bytes e9. The line "last", sent afterwards, shows that this one has been printed in full.
    EXPECT_TRUE(listen.raw.contains("\nme: \\x1b]0;owned\\x07|\\x0d* fake|caf\xc3\xa9|\xe9t\xe9|"
                                    "\\x9b|\\x9b" "2J|\\x7f\n"))
        << listen.raw.toStdString();
    // LF is not in this list because it ends the printed lines themselves.
    for (const char control : {'\x1b', '\x07', '\r', '\x7f'})
        EXPECT_FALSE(listen.raw.contains(control)) << int(control);
}

// Output that cannot be written ends listen with a failure and a message.
TEST(BusCli, ListenStopsWhenItsOutputFails)
{
    const BusPort port;
    // A plain QProcess, since CliProcess collects the output through a pipe and here it has to go
    // to /dev/full, where writes fail for want of space.
    QProcess listen;
    listen.setStandardOutputFile("/dev/full");
    // The limit of 60 seconds keeps a listen that ignores the failure from running on for good;
    // the status tells the two ends apart, 1 for the failed write and 0 for time run out.
    listen.start(PLIMO_CLI_PATH, Args(port, {"listen", "--seconds", "60"}));
    ASSERT_TRUE(listen.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return listen.state() == QProcess::NotRunning; }));
    EXPECT_EQ(listen.exitCode(), 1);
    EXPECT_TRUE(listen.readAllStandardError().contains("cannot write the standard output"));
}

}  // namespace
