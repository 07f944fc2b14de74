// A plimo-cli process run alongside the test's own bus agents, and the lines it prints.
#pragma once

#include <QDir>
#include <QProcess>
#include <QStringList>

#include "ivy/tests/bus_fixture.h"

// Output is collected in a QProcess signal handler, so `lines` and `raw` grow only while Qt
// delivers events.
struct CliProcess {
    QProcess process;
    QStringList lines;
    QByteArray raw;  // everything printed, as bytes
    QByteArray partial;

    explicit CliProcess(const QStringList& args, const QString& dir = QDir::currentPath())
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray out = process.readAllStandardOutput();
            raw += out;
            partial += out;
            // Only whole lines are decoded: "up\nri" adds "up" and leaves "ri" in `partial` until
            // its LF arrives, so a UTF-8 character split between two reads stays intact.
            for (qsizetype end; (end = partial.indexOf('\n')) >= 0; partial.remove(0, end + 1))
                lines << QString::fromUtf8(partial.left(end));
        });
        process.setWorkingDirectory(dir);
        process.start(PLIMO_CLI_PATH, args);
    }
    ~CliProcess()
    {
        // A failed ASSERT leaves the test early with the process still running; it is killed and
        // awaited here.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Looks through the lines printed so far too, so an earlier match succeeds at once.
    bool WaitLine(const QString& line, int ms = 60000)
    {
        return ivytest::WaitFor([&] { return lines.contains(line); }, ms);
    }
    bool WaitExit(int ms = 90000)
    {
        return ivytest::WaitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
    }
    QString Err() { return QString::fromUtf8(process.readAllStandardError()); }
};

// "<command> [extra...] --bus 127.255.255.255:<port>"
inline QStringList BusArgs(quint16 port, const QStringList& extra)
{
    return QStringList(extra) << "--bus" << QString::fromStdString(ivytest::Bus(port));
}
