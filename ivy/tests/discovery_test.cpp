// Bus addresses and UDP announcements: tables of texts, every cut, hostile datagrams.
#include <gtest/gtest.h>

#include "ivy/discovery.h"

using namespace ivy;

namespace {

// Packs the octets with the first one highest, so Ip(127, 0, 0, 1) is 0x7f000001, the host-order
// value the expected networks are compared in. Nothing masks the arguments, so each must stay
// within 0 to 255 or it spills into its neighbour.
constexpr quint32 Ip(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// One row of the address table. Rows with ok false leave networks and port as fillers, because the
// loop stops before comparing them.
struct AddressCase {
    const char* text;
    bool ok;
    QList<quint32> networks;
    quint16 port;
};

TEST(ParseBusAddress, Table)
{
    // Ports share one value across the list: 10:1,127.0.0:2 yields two networks, both on port 2.
    // An earlier port must still be readable, which is why 127:x:2 is refused although its last
    // port is good.
    const AddressCase cases[] = {
        {"127.255.255.255:2010", true, {Ip(127, 255, 255, 255)}, 2010},
        {"127.255.255.255:2110", true, {Ip(127, 255, 255, 255)}, 2110},
        {"127:2013", true, {Ip(127, 255, 255, 255)}, 2013},
        {"192.168:2010", true, {Ip(192, 168, 255, 255)}, 2010},
        {"10.0.0:4000", true, {Ip(10, 0, 0, 255)}, 4000},
        {":2013", true, {Ip(127, 255, 255, 255)}, 2013},
        {"", true, {Ip(127, 255, 255, 255)}, 2010},
        {"127.0.0.1", true, {Ip(127, 0, 0, 1)}, 2010},
        // The port is read as C peers read it, or refused: never a silent 2010.
        {"127:", false, {}, 0},
        {"127:0", false, {}, 0},
        {"127:65536", false, {}, 0},
        {"127:junk", false, {}, 0},
        {"127:20x", true, {Ip(127, 255, 255, 255)}, 20},
        {"127:2312 ", true, {Ip(127, 255, 255, 255)}, 2312},
        {"127: 2312", true, {Ip(127, 255, 255, 255)}, 2312},
        {"127:2312\n", true, {Ip(127, 255, 255, 255)}, 2312},
        {"127:65535", true, {Ip(127, 255, 255, 255)}, 65535},
        {"10,192.168:3000", true, {Ip(10, 255, 255, 255), Ip(192, 168, 255, 255)}, 3000},
        {"10,,127:3000", true, {Ip(10, 255, 255, 255), Ip(127, 255, 255, 255)}, 3000},
        {"224.5.6.7:2010", true, {Ip(224, 5, 6, 7)}, 2010},
        {"127.1:1:2", true, {Ip(127, 1, 255, 255)}, 2},  // the last port counts
        {"127:2010:2020", true, {Ip(127, 255, 255, 255)}, 2020},
        {"10:1,127.0.0:2", true, {Ip(10, 255, 255, 255), Ip(127, 0, 0, 255)}, 2},
        {"127:x:2", false, {}, 0},
        {"localhost:2010", false, {}, 0},
        {"1.2.3.4.5:2010", false, {}, 0},
        {"256:2010", false, {}, 0},
        {"1..2:2010", false, {}, 0},
        {"::1:2010", false, {}, 0},
        {"1.2.3.-4:2010", false, {}, 0},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        BusAddress a;
        const ParseResult r = ParseBusAddress(c.text, a);
        // ASSERT leaves the test at the first wrong row, so the rows after it are not tried; the
        // trace above tells which text failed.
        ASSERT_EQ(r, c.ok ? ParseResult::Complete : ParseResult::Malformed);
        if (!c.ok)
            continue;
        // QList equality is order-sensitive, so the networks must come out in the order the text
        // names them.
        EXPECT_EQ(a.networks, c.networks);
        EXPECT_EQ(a.port, c.port);
    }
}

TEST(ParseBusAddress, MulticastIsClassD)
{
    EXPECT_FALSE(IsMulticast(Ip(223, 255, 255, 255)));
    EXPECT_TRUE(IsMulticast(Ip(224, 0, 0, 1)));
    EXPECT_TRUE(IsMulticast(Ip(239, 1, 1, 1)));
    EXPECT_FALSE(IsMulticast(Ip(240, 0, 0, 1)));
    EXPECT_FALSE(IsMulticast(Ip(127, 255, 255, 255)));
}

TEST(ChooseBusAddress, ArgumentThenEnvironmentThenDefault)
{
    // Both sources are usable here, so this line alone proves that the argument wins. The lines
    // below then take sources away, and a null pointer and an empty string must count alike as not
    // given.
    EXPECT_EQ(ChooseBusAddress("10:1", "127:2"), QByteArray("10:1"));
    EXPECT_EQ(ChooseBusAddress("", "127:2"), QByteArray("127:2"));
    EXPECT_EQ(ChooseBusAddress(nullptr, "127:2"), QByteArray("127:2"));
    EXPECT_EQ(ChooseBusAddress(nullptr, ""), QByteArray("127.255.255.255:2010"));
    EXPECT_EQ(ChooseBusAddress("", nullptr), QByteArray("127.255.255.255:2010"));
}

// One row of the datagram table. The fields after result are compared for Complete rows only;
// elsewhere they are fillers.
struct AnnouncementCase {
    const char* label;
    QByteArray datagram;
    ParseResult result;
    int version;
    quint16 port;
    QByteArray id, name;
};

// Fields are separated by exactly one blank, and the name is whatever follows the third one,
// blanks included. Unlike the port of a bus address, where 20x reads as 20, a port of 12a is
// refused here. A missing LF means NeedMore only while the text is short: 300 bytes without one
// are Malformed, so waiting for the end of a line has a bound.
TEST(ParseAnnouncement, Table)
{
    const AnnouncementCase cases[] = {
        {"ivyprobe", "3 38033 2072705594:1797915244238:38033 LATE\n", ParseResult::Complete, 3,
         38033, "2072705594:1797915244238:38033", "LATE"},
        {"name with spaces", "3 5000 id7 my probe app\n", ParseResult::Complete, 3, 5000, "id7",
         "my probe app"},
        {"old two-field form", "3 5000\n", ParseResult::Complete, 3, 5000, "", ""},
        {"id without name", "3 5000 id\n", ParseResult::Complete, 3, 5000, "id", ""},
        {"other version still parses", "4 5000 id x\n", ParseResult::Complete, 4, 5000, "id", "x"},
        {"only the first line counts", "3 1 a b\n3 2 c d\n", ParseResult::Complete, 3, 1, "a", "b"},
        {"no LF", "3 5000 id name", ParseResult::NeedMore, 0, 0, "", ""},
        {"empty", "", ParseResult::NeedMore, 0, 0, "", ""},
        {"empty line", "\n", ParseResult::Malformed, 0, 0, "", ""},
        {"port 0", "3 0 id x\n", ParseResult::Malformed, 0, 0, "", ""},
        {"port too big", "3 65536 id x\n", ParseResult::Malformed, 0, 0, "", ""},
        {"port not a number", "3 12a id x\n", ParseResult::Malformed, 0, 0, "", ""},
        {"two blanks", "3  5000 id x\n", ParseResult::Malformed, 0, 0, "", ""},
        {"version only", "3\n", ParseResult::Malformed, 0, 0, "", ""},
        {"binary", "\x01\x02\xff\n", ParseResult::Malformed, 0, 0, "", ""},
        {"too long", "3 5000 id " + QByteArray(300, 'n') + "\n", ParseResult::Malformed, 0, 0, "",
         ""},
        {"too long without LF", QByteArray(300, '3'), ParseResult::Malformed, 0, 0, "", ""},
    };
    for (const AnnouncementCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh object for each row, so a field the parser fails to set cannot pass on a value
        // left by the row before.
        Announcement a;
        ASSERT_EQ(ParseAnnouncement(c.datagram, a), c.result);
        if (c.result != ParseResult::Complete)
            continue;
        // The parser reports a foreign version as it stands, 4 in one row, and does not refuse it.
        EXPECT_EQ(a.version, c.version);
        EXPECT_EQ(a.tcpPort, c.port);
        EXPECT_EQ(a.appId, c.id);
        EXPECT_EQ(a.appName, c.name);
    }
}

TEST(ParseAnnouncement, EveryCutNeedsMore)
{
    const QByteArray datagram = FormatAnnouncement(40817, "17:1797915244238:40817", "Plimo");
    // Pins the exact bytes sent, which a round trip alone would not: a change made alike in
    // formatter and parser would still pass the checks below.
    EXPECT_EQ(datagram, QByteArray("3 40817 17:1797915244238:40817 Plimo\n"));
    // Cuts run from the empty prefix to the one lacking only the final LF, so even a datagram
    // whose name is complete must not be accepted before its line ends.
    for (qsizetype cut = 0; cut < datagram.size(); ++cut) {
        Announcement a;
        EXPECT_EQ(ParseAnnouncement(datagram.first(cut), a), ParseResult::NeedMore) << cut;
    }
    Announcement a;
    ASSERT_EQ(ParseAnnouncement(datagram, a), ParseResult::Complete);
    EXPECT_EQ(a.appName, QByteArray("Plimo"));
}

TEST(MakeAppId, NoBlankAndShort)
{
    // The largest 32-bit, signed 64-bit and 16-bit values give the longest id from these ranges:
    // 10 + 19 + 5 digits and two colons, 36 characters.
    const QByteArray id = MakeAppId(0xffffffffu, 9223372036854775807LL, 65535);
    EXPECT_EQ(id, QByteArray("4294967295:9223372036854775807:65535"));
    EXPECT_LT(id.size(), kMaxAppId);
    // A blank would end the id field early in an announcement and push the rest of the id into the
    // name.
    EXPECT_FALSE(id.contains(' '));
}

}  // namespace
