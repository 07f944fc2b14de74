// plimo-cli listen: joins the bus and prints what happens on it.
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "cli/bus_cli.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/terminal_text.h"
#include "ivy/discovery.h"
#include "ivy/ivy.h"

namespace {

const char* const kHelp =
    "usage: plimo-cli listen [--bus ADDR] [--seconds N] [--json] [REGEX...]\n"
    "\n"
    "Joins the Ivy bus as \"plimo-listen\" and prints, one line each, every application that\n"
    "connects or leaves and every message matching one of the REGEXes (default \"^(.*)\",\n"
    "every message), until interrupted (Ctrl-C), told to die by a peer, or N seconds pass:\n"
    "\n"
    "  * listening on ADDR           once joined\n"
    "  * NAME connected from HOST\n"
    "  * NAME disconnected\n"
    "  NAME: ARG                     the regex's captured groups, joined by \" | \"\n"
    "  NAME (direct ID): TEXT        a direct message to plimo-listen\n"
    "\n"
    "  --bus ADDR     bus address NETWORKS:PORT (default: $IVYBUS, else 127.255.255.255:2010,\n"
    "                 where the window announces its gestures)\n"
    "  --seconds N    stop after N seconds\n"
    "  --json         one JSON object a line instead: {\"event\":\"listening\",\"bus\":ADDR},\n"
    "                 {\"event\":\"connected\",\"peer\":NAME,\"host\":HOST},\n"
    "                 {\"event\":\"disconnected\",\"peer\":NAME},\n"
    "                 {\"event\":\"message\",\"peer\":NAME,\"args\":[ARG,...]},\n"
    "                 {\"event\":\"die\",\"peer\":NAME}\n"
    "\n"
    "REGEXes are PCRE, matched by the senders: \"^PlimoGesture=(.*)\" prints only the names.\n";

constexpr const char* kListenName = "plimo-listen";

// Peers choose their names and messages: control characters in them are printed escaped, so
// they cannot drive the terminal. Output that cannot be written ends the run (main reports it).
void PrintLine(std::string_view bytes)
{
    std::printf("%s\n", EscapeControls(bytes).c_str());
    if (std::fflush(stdout) != 0)
        QCoreApplication::quit();
}

void PrintLine(const QString& line)
{
    PrintLine(line.toUtf8().toStdString());
}

// A JSON object, already escaped (it holds no control character).
void PrintJson(const CJsonObject& object)
{
    std::printf("%s\n", object.Text().c_str());
    if (std::fflush(stdout) != 0)
        QCoreApplication::quit();
}

// Prints each bus event as a line of text or, with --json, as one JSON object.
struct Printer : IvyApplicationCallback, IvyMessageCallback, IvyDirectCallback {
    bool m_bJson = false;

    void OnListening(const QString& address)
    {
        if (m_bJson)
            PrintJson(CJsonObject().Add("event", "listening").Add("bus", address.toStdString()));
        else
            PrintLine(QStringLiteral("* listening on %1").arg(address));
    }
    void OnApplicationConnected(IvyApplication* app) override
    {
        if (m_bJson)
            PrintJson(CJsonObject()
                          .Add("event", "connected")
                          .Add("peer", app->GetName().toStdString())
                          .Add("host", app->GetHost().toStdString()));
        else
            PrintLine(QStringLiteral("* %1 connected from %2").arg(app->GetName(), app->GetHost()));
    }
    void OnApplicationDisconnected(IvyApplication* app) override
    {
        if (m_bJson)
            PrintJson(CJsonObject()
                          .Add("event", "disconnected")
                          .Add("peer", app->GetName().toStdString()));
        else
            PrintLine(QStringLiteral("* %1 disconnected").arg(app->GetName()));
    }
    void OnMessage(IvyApplication* app, int argc, const char** argv) override
    {
        if (m_bJson) {
            // The arguments' bytes as the sender matched them; JsonString keeps the output
            // valid UTF-8 whatever they are.
            const std::vector<std::string> args(argv, argv + argc);
            PrintJson(CJsonObject()
                          .Add("event", "message")
                          .Add("peer", app->GetName().toStdString())
                          .Add("args", args));
            return;
        }
        // The arguments' bytes as they came, not decoded (no U+FFFD for Latin-1 text).
        std::string line = app->GetName().toUtf8().toStdString() + ": ";
        for (int i = 0; i < argc; ++i)
            line += (i ? " | " : "") + std::string(argv[i] ? argv[i] : "");
        PrintLine(line);
    }
    void OnDie(const QString& from)
    {
        if (m_bJson)
            PrintJson(CJsonObject().Add("event", "die").Add("peer", from.toStdString()));
        else
            PrintLine(QStringLiteral("* told to die by %1").arg(from));
    }
    // A direct message: as text "NAME (direct ID): TEXT", as JSON
    // {"event":"direct","peer":NAME,"id":ID,"text":TEXT}; its bytes as they came.
    void OnDirectMessage(IvyApplication* app, int id, const char* text) override
    {
        const std::string bytes = text ? text : "";
        if (m_bJson) {
            PrintJson(CJsonObject()
                          .Add("event", "direct")
                          .Add("peer", app->GetName().toStdString())
                          .Add("id", static_cast<long>(id))
                          .Add("text", std::string_view(bytes)));
            return;
        }
        PrintLine(app->GetName().toUtf8().toStdString() + " (direct " + std::to_string(id) +
                  "): " + bytes);
    }
};

// Ctrl-C and SIGTERM end the event loop through a pipe, so the bus is left properly.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int RunListen(const CommandArgs& args)
{
    const COptions options(args, {"bus", "seconds"}, {"help", "json"});
    if (options.Has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const std::string address = CheckedBusAddress(options.Get("bus", ""));
    const long seconds = options.GetNumber("seconds", 0, 1, 86400);
    std::vector<std::string> patterns = options.Positionals();
    if (patterns.empty())
        patterns.push_back(kBusAllMessages);
    for (const std::string& p : patterns) {
        const QRegularExpression re(QString::fromStdString(p));
        if (!re.isValid())
            throw CUsageError("bad regex \"" + p + "\": " + re.errorString().toStdString());
    }

    QCoreApplication& app = BusApplication();
    Printer printer;
    printer.m_bJson = options.Has("json");
    Ivy bus(kListenName, nullptr, &printer, true);
    for (const std::string& p : patterns)
        bus.BindMsg(p.c_str(), &printer);
    bus.BindDirectMsg(&printer);
    QObject::connect(&bus, &Ivy::dieReceived,
                     [&printer](const QString& from, int) { printer.OnDie(from); });
    bus.start(address.c_str());
    if (bus.TcpPort() == 0)
        throw std::runtime_error("cannot join the bus (see the message above)");
    printer.OnListening(
        QString::fromLatin1(ivy::ChooseBusAddress(address.c_str(), std::getenv("IVYBUS"))));

    if (::pipe(g_signalPipe) != 0)
        throw std::runtime_error("cannot create a pipe");
    QSocketNotifier signalled(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (seconds > 0)
        QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
    if (!std::ferror(stdout))  // the first line could not be written: main says so
        app.exec();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return 0;
}
