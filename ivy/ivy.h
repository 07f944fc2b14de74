// Our Ivy software-bus client: joins a bus, subscribes with regular expressions, sends text
// messages, speaking the Ivy wire protocol of the C, Python and Java Ivy libraries.
//
// Everything runs in the Qt event loop of the thread that creates the Ivy object: sockets are
// serviced there and every callback is called there, so callers need no lock. A running event
// loop (QCoreApplication::exec or a local QEventLoop) is needed for anything to happen.
// Errors are logged to stderr and never reported to the caller.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class IvyPrivate;

// One peer application on the bus, as seen by this agent. The pointer handed to a callback is
// valid only during that call.
class IvyApplication {
public:
    virtual ~IvyApplication() = default;
    virtual QString GetName() const = 0;  // name from the peer's StartRegexp
    virtual QString GetHost() const = 0;  // remote IP address, e.g. "127.0.0.1"
    virtual quint16 GetPort() const = 0;  // TCP port the peer announced
};

// The application's notifications about peers.
class IvyApplicationCallback {
public:
    // A peer has finished its handshake (its end of subscriptions arrived).
    virtual void OnApplicationConnected(IvyApplication* app) = 0;
    // A connected peer has left (Bye, end of stream, read error, or dropped by us).
    virtual void OnApplicationDisconnected(IvyApplication* app) = 0;
    virtual ~IvyApplicationCallback() = default;
};

// Delivery of messages matching one subscription: argv[0 .. argc-1] are the regex groups the
// sender captured, NUL-terminated UTF-8, valid only during the call.
class IvyMessageCallback {
public:
    virtual void OnMessage(IvyApplication* app, int argc, const char** argv) = 0;
    virtual ~IvyMessageCallback() = default;
};

// Delivery of direct messages: sent to this application by name, outside the subscriptions
// (a C peer's IvySendDirectMsg, ivyprobe's ".direct NAME ID TEXT"). `text` is NUL-terminated,
// valid only during the call.
class IvyDirectCallback {
public:
    virtual void OnDirectMessage(IvyApplication* app, int id, const char* text) = 0;
    virtual ~IvyDirectCallback() = default;
};

// Methods are named in PascalCase, as in the rest of the tree, except start and stop, the
// lower-case names the recogniser's agent calls; signals follow Qt's idiom.
class Ivy : public QObject {
    Q_OBJECT
public:
    // appName: the name peers see. readyMsg: sent to each peer once its handshake is complete,
    // matched against that peer's subscriptions only (null or empty: none).
    // callback: peer notifications (may be null; not owned).
    // quitOnDie: what happens when a peer sends Die. In every case this agent first sends Bye to
    //   every peer, leaves the bus and emits dieReceived(). With true it then also calls
    //   QCoreApplication::quit(); with false quitting is left to whoever handles dieReceived().
    Ivy(const char* appName, const char* readyMsg, IvyApplicationCallback* callback,
        bool quitOnDie, QObject* parent = nullptr);
    ~Ivy() override;  // leaves the bus (Bye to every peer)

    // Joins the bus "NETWORKS:PORT" (see ivy/discovery.h). Null or empty: the IVYBUS
    // environment variable, then "127.255.255.255:2010". Stops a previous start first. On a
    // bad address or a socket error it logs and stays stopped (TcpPort() is then 0).
    void start(const char* busAddress);
    // Sends Bye to every peer and closes every socket. Does nothing when not started.
    void stop();

    // Subscribes; the regex is a PCRE pattern matched by the senders. Returns the subscription
    // id (0, 1, 2 ... never reused), or -1 for a null regex or one holding LF, 0x02 or 0x03.
    // The callback is not owned and must outlive the subscription. Subscriptions survive
    // stop/start.
    int BindMsg(const char* regex, IvyMessageCallback* callback);
    // The same, but the bus owns the callback and deletes it when the subscription ends or the
    // bus object is destroyed.
    int BindMsg(const char* regex, std::unique_ptr<IvyMessageCallback> callback);
    // Ends a subscription (DelRegexp to every peer). Unknown ids are ignored.
    void UnbindMsg(int id);
    // Sends one Msg per (peer, subscription) whose regex matches the text; returns that count.
    // Matching is bounded in counted steps (see ivy/subscriptions.h): a peer's regex that
    // needs more than the bounds allow is not matched for this text. A text containing LF,
    // 0x02 or 0x03 is refused: logged, nothing sent, 0 returned.
    int SendMsg(const char* text);

    // Beyond the core calls, for tools and tests:
    // Names of the peers whose handshake is complete, in connection order.
    QStringList PeerNames() const;
    // Port of our TCP listening socket, 0 when not started.
    quint16 TcpPort() const;
    // Sends Ping to every connected peer named `name`; the answer is reported by pongReceived.
    // Returns the number of peers pinged.
    int Ping(const QString& name);
    // Sends Die to every connected peer named `name`; returns the number of peers told.
    int SendDie(const QString& name);

    // Direct messages. Sends `text` with `id` to every connected peer named `name`; returns
    // the number of peers it went to (0 for a text holding LF, 0x02 or 0x03, which is logged).
    int SendDirectMsg(const QString& name, int id, const char* text);
    // Where direct messages from peers go (null: none; not owned). They are also emitted
    // as directMessageReceived.
    void BindDirectMsg(IvyDirectCallback* callback);

signals:
    // A peer sent Die (id as sent); emitted after we have left the bus.
    void dieReceived(const QString& fromName, int id);
    // A peer answered our latest Ping; roundTripMs is measured with a monotonic clock.
    void pongReceived(const QString& fromName, double roundTripMs);
    // A peer sent Error (logged as well).
    void errorReceived(const QString& fromName, int id, const QString& text);
    // A peer sent a direct message (after the direct callback, if any, has been called).
    void directMessageReceived(const QString& fromName, int id, const QByteArray& text);

private:
    std::unique_ptr<IvyPrivate> d;
};
