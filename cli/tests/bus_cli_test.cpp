// plimo-cli listen and recognize --announce as separate processes on a loopback bus.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>

#include "ivy/tests/bus_fixture.h"

using namespace ivytest;

namespace {

// A running plimo-cli and the lines it has printed.
struct Cli {
    QProcess process;
    QStringList lines;
    QByteArray partial;

    explicit Cli(const QStringList& args, const QString& dir = QDir::currentPath())
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            partial += process.readAllStandardOutput();
            for (qsizetype end; (end = partial.indexOf('\n')) >= 0; partial.remove(0, end + 1))
                lines << QString::fromUtf8(partial.left(end));
        });
        process.setWorkingDirectory(dir);
        process.start(PLIMO_CLI_PATH, args);
    }
    ~Cli()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool WaitLine(const QString& line, int ms = 10000)
    {
        return WaitFor([&] { return lines.contains(line); }, ms);
    }
    bool WaitExit(int ms = 15000)
    {
        return WaitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
    }
    QString Err() { return QString::fromUtf8(process.readAllStandardError()); }
};

QStringList Args(int port, std::initializer_list<const char*> extra)
{
    QStringList args;
    for (const char* a : extra)
        args << a;
    return args << "--bus" << QString::fromStdString(Bus(port));
}

// A directory with an all-zero test.dat: that network names every stroke "up".
struct ZeroNetworkDir {
    QTemporaryDir dir;
    ZeroNetworkDir() { std::ofstream(dir.filePath("test.dat").toStdString(), std::ios::binary) << std::string(8052, '\0'); }
};

TEST(BusCli, ListenPrintsDirectMessages)
{
    Cli listen(Args(23306, {"listen"}));
    ASSERT_TRUE(listen.WaitLine("* listening on " + QString::fromStdString(Bus(23306))));
    Agent probe("PROBE", nullptr);
    probe.Start(23306);
    ASSERT_TRUE(WaitFor([&] { return probe.Sees("plimo-listen"); }));
    EXPECT_EQ(probe.bus->SendDirectMsg("plimo-listen", 7, "hello there"), 1);
    EXPECT_TRUE(listen.WaitLine("PROBE (direct 7): hello there")) << listen.lines.join("\n").toStdString();
}

TEST(BusCli, ListenSeesEachAnnouncementOfRecognize)
{
    ZeroNetworkDir work;
    Cli listen(Args(23301, {"listen"}));
    ASSERT_TRUE(listen.WaitLine("* listening on " + QString::fromStdString(Bus(23301))));
    Cli recognize(Args(23301, {"recognize", "--announce"}), work.dir.path());
    recognize.process.write("0,0 0,50 50,50\n7,7\n0,0 10,10\n");
    recognize.process.closeWriteChannel();
    ASSERT_TRUE(recognize.WaitExit());
    EXPECT_EQ(recognize.process.exitCode(), 0) << recognize.Err().toStdString();
    EXPECT_EQ(recognize.lines, (QStringList{"up", "", "up"}));

    ASSERT_TRUE(listen.WaitLine("* Plimo disconnected"));
    // A rejected stroke (one point) is announced by nobody; the others exactly as the window.
    EXPECT_EQ(listen.lines, (QStringList{"* listening on " + QString::fromStdString(Bus(23301)),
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
    Cli listen(Args(23302, {"listen", "^PlimoGesture=(.*)", "^(two) (words)"}));
    ASSERT_TRUE(listen.WaitLine("* listening on " + QString::fromStdString(Bus(23302))));
    Agent me("me", "me Ready");
    me.Start(23302);
    ASSERT_TRUE(listen.WaitLine("* me connected from 127.0.0.1"));
    ASSERT_TRUE(WaitFor([&] { return me.Sees("plimo-listen"); }));
    EXPECT_EQ(me.bus->SendMsg("PlimoGesture=left arrow"), 1);
    EXPECT_EQ(me.bus->SendMsg("two words"), 1);
    ASSERT_TRUE(listen.WaitLine("me: two | words"));
    EXPECT_TRUE(listen.lines.contains("me: left arrow"));
    EXPECT_FALSE(listen.lines.contains("me: me Ready"));
    EXPECT_EQ(me.bus->sendDie("plimo-listen"), 1);
    ASSERT_TRUE(listen.WaitExit());
    EXPECT_EQ(listen.process.exitCode(), 0);
    EXPECT_TRUE(listen.lines.contains("* told to die by me"));
}

TEST(BusCli, AnnouncingToAnEmptyBusIsReported)
{
    ZeroNetworkDir work;
    Cli recognize(Args(23303, {"recognize", "--announce", "--wait-peers", "0"}), work.dir.path());
    recognize.process.write("0,0 0,50\n");
    recognize.process.closeWriteChannel();
    ASSERT_TRUE(recognize.WaitExit());
    EXPECT_EQ(recognize.process.exitCode(), 1);
    EXPECT_EQ(recognize.lines, QStringList{"up"});
    EXPECT_TRUE(recognize.Err().contains("\"PlimoGesture=up\" reached no application"));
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
        cli.process.closeWriteChannel();
        ASSERT_TRUE(cli.WaitExit());
        EXPECT_EQ(cli.process.exitCode(), 2) << cli.Err().toStdString();
    }
}

TEST(BusCli, ListenStopsAfterItsSeconds)
{
    Cli listen(Args(23305, {"listen", "--seconds", "1"}));
    ASSERT_TRUE(listen.WaitExit(10000));
    EXPECT_EQ(listen.process.exitCode(), 0);
    EXPECT_EQ(listen.lines, QStringList{"* listening on " + QString::fromStdString(Bus(23305))});
}

}  // namespace
