// Our subscriptions, sending, and the handling of each line a peer sends.
#include <QCoreApplication>
#include <QPointer>

#include "ivy/ivy_private.h"

using namespace ivy;

namespace {
constexpr qsizetype kQuotedRegexMax = 200;  // how much of a bad regex an Error line echoes
// Messages over its matching budget before a peer is dropped.
constexpr int kMaxCostlyMessages = 3;
constexpr int kMaxBudgetLogs = 10;  // messages whose spent budget is logged, per start
}

int IvyPrivate::Bind(const char* regex, IvyMessageCallback* callback,
                     std::unique_ptr<IvyMessageCallback> owned)
{
    if (!regex)
        return -1;
    const QByteArray pattern(regex);
    if (!IsSendableText(pattern)) {
        LogProblem(QStringLiteral("refusing a regex holding LF, 0x02 or 0x03"));
        return -1;
    }
    const int id = m_nextId++;
    Subscription& s = m_subscriptions[id];
    s.regex = pattern;
    s.callback = callback;
    s.owned = std::move(owned);
    for (Peer* p : m_peers)
        p->SendLine(kAddRegexp, id, pattern);
    return id;
}

void IvyPrivate::Unbind(int id)
{
    const auto it = m_subscriptions.find(id);
    if (it == m_subscriptions.end())
        return;
    if (it->second.owned && m_delivering > 0)
        m_retired.push_back(std::move(it->second.owned));  // may be the callback now running
    m_subscriptions.erase(it);
    for (Peer* p : m_peers)
        p->SendLine(kDelRegexp, id);
}

int IvyPrivate::Send(const QByteArray& text)
{
    if (!IsSendableText(text)) {
        LogProblem(QStringLiteral("refusing to send a message holding LF, 0x02 or 0x03"));
        return 0;
    }
    const MatchText message(text);
    // One budget for the whole message; the peer matched first changes from message to
    // message, so that costly peers early in the list do not always spend it.
    MessageBudget budget;
    int sent = 0;
    const QList<Peer*> peers = m_peers;
    const qsizetype first = peers.isEmpty() ? 0 : m_sendRound++ % peers.size();
    for (qsizetype i = 0; i < peers.size(); ++i)
        sent += SendToPeer(peers[(first + i) % peers.size()], message, budget);
    if (budget.costlySkipped > 0 && m_budgetLogs < kMaxBudgetLogs) {
        LogProblem(
            QStringLiteral("matching budget of a message spent: %1 costly regexes not tried%2")
                .arg(budget.costlySkipped)
                .arg(++m_budgetLogs == kMaxBudgetLogs ? QStringLiteral(" (no more such lines)")
                                                      : QString()));
    }
    return sent;
}

int IvyPrivate::SendToPeer(Peer* peer, const MatchText& text, MessageBudget& budget)
{
    // A duplicate link is closed when its StartRegexp arrives, before any of its regexes, so
    // each peer application is matched over one link only.
    if (!peer->HasStarted() || !peer->IsLinkUp())
        return 0;
    int sent = 0;
    bool overBudget = false;
    peer->m_subscriptions.Match(text, [&](int id, const QByteArray& payload) {
        if (peer->SendLine(kMsg, id, payload))
            ++sent;
    }, budget, &overBudget);
    if (overBudget) {
        // Each match is bounded already; this bounds a peer holding many costly regexes, so
        // that no peer can hold up the owner's thread for long.
        ++peer->m_costlyMessages;
        peer->Complain(QStringLiteral("more than %1 of its regexes were costly to match; the rest "
                                      "were skipped")
                           .arg(kCostlyMatchesPerPeer));
        if (peer->m_costlyMessages >= kMaxCostlyMessages) {
            peer->SendLine(kError, 0, "regular expressions too costly to match");
            PeerGone(peer, DisconnectReason::CostlyRegexes);
        }
    }
    return sent;
}

int IvyPrivate::PeerCount() const
{
    int n = 0;
    for (const Peer* p : m_peers)
        n += m_reported.contains(p) ? 1 : 0;
    return n;
}

QList<Peer*> IvyPrivate::ConnectedPeersNamed(const QString& name) const
{
    QList<Peer*> found;
    for (Peer* p : m_peers) {
        if (m_reported.contains(p) && p->m_name == name)
            found.append(p);
    }
    return found;
}

void IvyPrivate::PeerLine(Peer* peer, const Line& line)
{
    switch (line.type) {
    case kBye:
        PeerGone(peer, DisconnectReason::SaidBye);
        return;
    case kAddRegexp:
        AddRemoteSubscription(peer, line);
        return;
    case kMsg:
        Deliver(peer, line);
        return;
    case kError:
        peer->Complain(
            QStringLiteral("sent Error %1: %2").arg(line.id).arg(QString::fromUtf8(line.payload)));
        emit q->errorReceived(peer->m_name, line.id, QString::fromUtf8(line.payload));
        return;
    case kDelRegexp:
        peer->m_subscriptions.Remove(line.id);
        return;
    case kEndRegexp:
        if (peer->EndReceived())
            PeerConnected(peer);
        return;
    case kStartRegexp:
        if (peer->StartReceived(QString::fromUtf8(line.payload),
                                static_cast<quint16>(line.id)))
            ResolveDuplicate(peer);
        else if (peer->HasStarted())
            peer->Complain(QStringLiteral("second StartRegexp ignored"));
        return;
    case kDirectMsg:
        DirectMessage(peer, line);
        return;
    case kDie:
        Die(peer, line.id);
        return;
    case kPing:
        peer->SendLine(kPong, line.id);
        return;
    case kPong:
        if (line.id == peer->m_pingSerial && peer->m_pingClock.isValid()) {
            const double ms = peer->m_pingClock.nsecsElapsed() / 1e6;
            peer->m_pingClock.invalidate();
            emit q->pongReceived(peer->m_name, ms);
        } else {
            peer->Complain(QStringLiteral("Pong %1 does not answer our last Ping").arg(line.id));
        }
        return;
    default:
        peer->Complain(QStringLiteral("line of unknown type %1 skipped").arg(line.type));
        return;
    }
}

// Of two links to the same application (same host, same announced port), keeps the one with
// the smaller max(local port, remote port), as the peer's side computes it too. Returns true
// if `peer` itself was closed.
bool IvyPrivate::ResolveDuplicate(Peer* peer)
{
    for (Peer* other : m_peers) {
        if (other == peer || !other->HasStarted() ||
            other->m_announcedPort != peer->m_announcedPort || !other->Host().isEqual(peer->Host()))
            continue;
        Peer* loser = other->LinkKey() > peer->LinkKey() ? other : peer;
        loser->SendLine(kError, 0, "Application already connected");
        PeerGone(loser, DisconnectReason::DuplicateLink);
        return loser == peer;
    }
    return false;
}

void IvyPrivate::AddRemoteSubscription(Peer* peer, const Line& line)
{
    QString error;
    int offset = 0;
    if (peer->m_subscriptions.Set(line.id, line.payload, error, offset))
        return;
    const QByteArray quoted = line.payload.left(kQuotedRegexMax);
    peer->Complain(QStringLiteral("regex %1 \"%2\" refused: %3")
                       .arg(line.id)
                       .arg(QString::fromUtf8(quoted), error));
    peer->SendLine(kError, offset, "Error compiling '" + quoted + "', " + error.toUtf8());
}

void IvyPrivate::PeerConnected(Peer* peer)
{
    if (PeerCount() >= kMaxPeers) {
        peer->SendLine(kError, 0, "too many applications connected");
        PeerGone(peer, DisconnectReason::TooManyPeers);
        return;
    }
    m_reported.insert(peer);
    if (!m_readyMsg.isEmpty() && IsSendableText(m_readyMsg)) {
        MessageBudget budget;
        SendToPeer(peer, MatchText(m_readyMsg), budget);
    }
    if (m_callback)
        m_callback->OnApplicationConnected(peer);
}

void IvyPrivate::Deliver(Peer* peer, const Line& line)
{
    const auto it = m_subscriptions.find(line.id);
    if (it == m_subscriptions.end() || !it->second.callback) {
        peer->Complain(QStringLiteral("message for unknown subscription %1 ignored").arg(line.id));
        return;
    }
    const QList<QByteArray> args = SplitArguments(line.payload);
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const QByteArray& a : args)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    IvyMessageCallback* callback = it->second.callback;
    QPointer<Ivy> alive(q);
    ++m_delivering;
    callback->OnMessage(peer, static_cast<int>(args.size()), argv.data());
    if (!alive)
        return;  // the callback destroyed the bus object
    if (--m_delivering == 0)
        m_retired.clear();
}

void IvyPrivate::DirectMessage(Peer* peer, const Line& line)
{
    if (!m_reported.contains(peer)) {
        peer->Complain(QStringLiteral("direct message before its handshake ignored"));
        return;
    }
    const QString from = peer->m_name;
    QPointer<Ivy> alive(q);
    if (m_directCallback) {
        ++m_delivering;
        m_directCallback->OnDirectMessage(peer, line.id, line.payload.constData());
        if (!alive)
            return;  // the callback destroyed the bus object
        if (--m_delivering == 0)
            m_retired.clear();
    }
    emit q->directMessageReceived(from, line.id, line.payload);
}

// Leaves the bus (Bye to every peer), then tells the application.
void IvyPrivate::Die(Peer* peer, int id)
{
    const QString from = peer->m_name;
    const bool quit = m_quitOnDie;
    Stop(true);
    emit q->dieReceived(from, id);
    if (quit)
        QCoreApplication::quit();
}
