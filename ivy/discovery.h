// Ivy discovery as pure functions: the bus address "NETWORKS:PORT" and the UDP announcement
// "3 <tcp-port> <app-id> <app-name>\n". No sockets and no Qt beyond QByteArray.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "ivy/wire.h"

namespace ivy {

inline constexpr int kProtocolVersion = 3;
inline constexpr quint16 kDefaultBusPort = 2010;
inline constexpr const char* kDefaultBusAddress = "127.255.255.255:2010";
inline constexpr quint32 kDefaultNetwork = 0x7fffffff;  // 127.255.255.255
// Limits that keep every Ivy library able to read our announcement.
inline constexpr qsizetype kMaxAnnouncement = 255;
inline constexpr qsizetype kMaxAppId = 127;

struct BusAddress {
    QList<quint32> networks;  // IPv4 addresses in host byte order, at least one
    quint16 port = kDefaultBusPort;
};

// True for a class D (224.0.0.0 - 239.255.255.255) address.
bool IsMulticast(quint32 address);

// The address text to use: `argument` if non-null and non-empty, else `environment` (the
// IVYBUS variable) if non-null and non-empty, else kDefaultBusAddress.
QByteArray ChooseBusAddress(const char* argument, const char* environment);

// Parses "NETWORKS:PORT". The port is the leading digits after the last ':' (blanks before
// them skipped, anything after them ignored, as C peers read it); with no ':' it is 2010.
// NETWORKS is a comma-separated list of dotted decimal IPv4 networks of 1 to 4 elements,
// missing trailing elements being 255 ("127" is 127.255.255.255), each optionally with a
// ":PORT" of its own that is ignored (all use the last port, as C peers do); empty elements
// are skipped, and an empty list means 127.255.255.255. Complete, or Malformed when a
// network is not dotted decimal (host names and IPv6 are not supported) or the port has no
// digits or is not 1-65535. Never NeedMore: the text is always whole.
ParseResult ParseBusAddress(QByteArrayView text, BusAddress& out);

struct Announcement {
    int version = 0;
    quint16 tcpPort = 0;
    QByteArray appId;    // empty for an old two-field announcement
    QByteArray appName;  // rest of the line, may contain spaces
};

// Parses the first line of a datagram. Complete: version and port (1-65535) are decimal, then
// optionally the id and the name; the version is not checked here. NeedMore: no LF in the
// data (a datagram always ends with one; callers may append it and retry). Malformed: anything
// else, including a line longer than kMaxAnnouncement bytes.
ParseResult ParseAnnouncement(QByteArrayView datagram, Announcement& out);

// "3 <port> <id> <name>\n". The id must hold no blank; callers keep the whole datagram
// within kMaxAnnouncement (see MakeAppId).
QByteArray FormatAnnouncement(quint16 tcpPort, QByteArrayView appId, QByteArrayView appName);

// An app id from three numbers, "<random>:<milliseconds>:<port>", shorter than kMaxAppId.
QByteArray MakeAppId(quint32 random, qint64 milliseconds, quint16 tcpPort);

}  // namespace ivy
