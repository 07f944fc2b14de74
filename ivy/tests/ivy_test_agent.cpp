// A small agent for tests that need peers in other processes.
//   ivy_test_agent BUS NAME [--quit-on-die] [--bind REGEX]...
// Prints one line per event on stdout ("started", "connected NAME", "disconnected NAME",
// "msg ID ARG|ARG...", "sent N", "pong NAME", "die FROM") and obeys commands on stdin, one a
// line: "send TEXT", "flood N TEXT", "ping NAME", "die NAME", "unbind ID", "stop", "quit".
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <unistd.h>

#include "ivy/ivy.h"

namespace {

// Flushes after each line because stdout is fully buffered when it is a pipe, and a test waiting
// for the line would otherwise not see it in time.
void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

struct Events : IvyApplicationCallback {
    void OnApplicationConnected(IvyApplication* app) override
    {
        Say("connected " + app->GetName());
    }
    void OnApplicationDisconnected(IvyApplication* app) override
    {
        Say("disconnected " + app->GetName());
    }
};

// One object per subscription, so its id tells which regex matched. A match without groups prints
// an empty argument list, leaving a trailing blank as in "msg 1 ".
struct Printer : IvyMessageCallback {
    int id = 0;
    void OnMessage(IvyApplication*, int argc, const char** argv) override
    {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromUtf8(argv[i]);
        Say(QStringLiteral("msg %1 %2").arg(id).arg(args.join('|')));
    }
};

// Splits at the first blank only, so "send to x y" sends "to x y". An unknown verb is ignored
// without a reply.
void Obey(Ivy& bus, const QByteArray& line)
{
    const qsizetype space = line.indexOf(' ');
    const QByteArray verb = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    if (verb == "send") {
        Say(QStringLiteral("sent %1").arg(bus.SendMsg(rest.constData())));
    } else if (verb == "flood") {
        // "flood 3 hi there" sends "hi there" three times. The single "sent" line carries the sum
        // of what SendMsg returned, and it is printed only after the last send.
        const qsizetype s = rest.indexOf(' ');
        const int n = rest.left(s).toInt();
        const QByteArray text = rest.mid(s + 1);
        int sent = 0;
        for (int i = 0; i < n; ++i)
            sent += bus.SendMsg(text.constData());
        Say(QStringLiteral("sent %1").arg(sent));
    } else if (verb == "ping") {
        bus.Ping(QString::fromUtf8(rest));
    } else if (verb == "die") {
        bus.SendDie(QString::fromUtf8(rest));
    } else if (verb == "unbind") {
        bus.UnbindMsg(rest.toInt());
    } else if (verb == "stop") {
        bus.stop();
    } else if (verb == "quit") {
        // Only asks the event loop to end; lines already read together with this one are still
        // obeyed.
        QCoreApplication::quit();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: ivy_test_agent BUS NAME [--quit-on-die] [--bind REGEX]...\n");
        return 2;
    }
    // Declared before the bus, so it is destroyed after it and the callback pointer stays valid
    // while the bus leaves.
    Events events;
    const bool quitOnDie = args.contains("--quit-on-die");
    Ivy bus(args[2].toUtf8().constData(), (args[2] + " Ready").toUtf8().constData(), &events,
            quitOnDie);
    std::vector<std::unique_ptr<Printer>> printers;
    // Starts after the program name, BUS and NAME. The bound i + 1 makes sure a regex follows, so
    // a trailing --bind is ignored.
    for (qsizetype i = 3; i + 1 < args.size(); ++i) {
        if (args[i] != "--bind")
            continue;
        auto printer = std::make_unique<Printer>();
        printer->id = bus.BindMsg(args[i + 1].toUtf8().constData(), printer.get());
        // Moving the unique_ptr leaves the Printer where it is, so the pointer given to BindMsg
        // stays good as the vector grows.
        printers.push_back(std::move(printer));
    }
    QObject::connect(&bus, &Ivy::pongReceived,
                     [](const QString& name, double) { Say("pong " + name); });
    QObject::connect(&bus, &Ivy::dieReceived, [](const QString& from, int) { Say("die " + from); });

    // Lives outside the handler because a read may end in the middle of a command.
    QByteArray input;
    QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinReady, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of input: the agent quits when its parent closes the pipe or dies,
        // instead of lingering on the bus.
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        input.append(buffer, n);
        // Takes every complete line and keeps the rest: "stop\nqu" obeys "stop" and leaves "qu"
        // for the next read.
        for (qsizetype end; (end = input.indexOf('\n')) >= 0; input.remove(0, end + 1))
            Obey(bus, input.left(end));
    });
    // Started last, once subscriptions and signal handlers are in place, so no early peer or event
    // is missed.
    bus.start(args[1].toUtf8().constData());
    Say(QStringLiteral("started %1").arg(bus.TcpPort()));
    return app.exec();
}
