/*
 * Reads and writes the text forms of Ivy discovery: the bus address and the announcement line.
 * ParseDecimal checks the numbers for both parsers, its digit limit keeping values far from
 * overflow. Both public parsers fill a local result and move it to `out` at the end, so a failed
 * parse leaves the caller's object as it was. FormatAnnouncement writes the line that
 * ParseAnnouncement reads.
 */
#include "ivy/discovery.h"

namespace ivy {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal of 1 to `maxDigits` digits, the whole of `s`.
bool ParseDecimal(QByteArrayView s, int maxDigits, qint64& value)
{
    if (s.isEmpty() || s.size() > maxDigits)
        return false;
    // A later failure leaves the digits read so far here: "12x" returns false with 12.
    value = 0;
    for (char c : s) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool ParseNetwork(QByteArrayView text, quint32& address)
{
    QList<QByteArrayView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The extra turn at the end closes the last part; "10." therefore yields an empty part,
        // which ParseDecimal refuses.
        if (i == text.size() || text[i] == '.') {
            parts.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() > 4)
        return false;
    address = 0;
    for (int i = 0; i < 4; ++i) {
        // A missing trailing element keeps 255, so "10.1" gives 0x0A01FFFF.
        qint64 byte = 255;
        if (i < parts.size() && (!ParseDecimal(parts[i], 3, byte) || byte > 255))
            return false;
        address = (address << 8) | static_cast<quint32>(byte);
    }
    return true;
}

}  // namespace

bool IsMulticast(quint32 address) { return (address >> 28) == 0xE; }

QByteArray ChooseBusAddress(const char* argument, const char* environment)
{
    if (argument && *argument)
        return QByteArray(argument);
    if (environment && *environment)
        return QByteArray(environment);
    return QByteArray(kDefaultBusAddress);
}

ParseResult ParseBusAddress(QByteArrayView text, BusAddress& out)
{
    BusAddress parsed;
    QByteArrayView networks = text;
    // The last colon is the bus's: "10:2011,127:2010" splits into "10:2011,127" and port 2010.
    const qsizetype colon = text.lastIndexOf(':');
    if (colon >= 0) {
        networks = text.first(colon);
        // The leading digits, as C peers read it (blanks before them skipped): "2312 " is
        // 2312; no digits, 0 or more than 65535 is an error, never a silent 2010.
        QByteArrayView rest = text.sliced(colon + 1);
        while (!rest.isEmpty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest = rest.sliced(1);
        qsizetype digits = 0;
        while (digits < rest.size() && IsDigit(rest[digits]))
            ++digits;
        qint64 port = 0;
        // Leading zeros count towards the five digits, so "002010" is Malformed.
        if (!ParseDecimal(rest.first(digits), 5, port) || port < 1 || port > 65535)
            return ParseResult::Malformed;
        parsed.port = static_cast<quint16>(port);
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i <= networks.size(); ++i) {
        if (i < networks.size() && networks[i] != ',')
            continue;
        QByteArrayView element = networks.sliced(start, i - start).trimmed();
        start = i + 1;
        // "NET:P1:P2": a network with a port of its own takes the bus's (the last) port.
        const qsizetype own = element.indexOf(':');
        // A suffix that is not 1 to 5 digits stays on the element, and ParseNetwork then refuses
        // it.
        if (own > 0) {
            qint64 ignored = 0;
            if (ParseDecimal(element.sliced(own + 1), 5, ignored))
                element = element.first(own);
        }
        if (element.isEmpty())
            continue;
        quint32 address = 0;
        if (!ParseNetwork(element, address))
            return ParseResult::Malformed;
        parsed.networks.append(address);
    }
    if (parsed.networks.isEmpty())
        parsed.networks.append(kDefaultNetwork);
    out = std::move(parsed);
    return ParseResult::Complete;
}

ParseResult ParseAnnouncement(QByteArrayView datagram, Announcement& out)
{
    const qsizetype end = datagram.indexOf(kLineEnd);
    // Without a line end, more than 255 bytes can no longer become a valid line, so more data
    // would not help.
    if (end < 0)
        return datagram.size() > kMaxAnnouncement ? ParseResult::Malformed
                                                  : ParseResult::NeedMore;
    if (end > kMaxAnnouncement)
        return ParseResult::Malformed;
    const QByteArrayView line = datagram.first(end);

    // Splits off the next space-separated field, advancing `pos` past the space.
    qsizetype pos = 0;
    auto nextField = [&]() {
        // At the end of the line the field is empty, which is how a missing id comes out empty.
        const qsizetype start = pos;
        while (pos < line.size() && line[pos] != ' ')
            ++pos;
        const QByteArrayView field = line.sliced(start, pos - start);
        if (pos < line.size())
            ++pos;
        return field;
    };
    Announcement parsed;
    qint64 version = 0;
    qint64 port = 0;
    // The || operands run left to right, so the first field is the version and the second the
    // port.
    if (!ParseDecimal(nextField(), 9, version) || !ParseDecimal(nextField(), 5, port) ||
        port < 1 || port > 65535)
        return ParseResult::Malformed;
    parsed.version = static_cast<int>(version);
    parsed.tcpPort = static_cast<quint16>(port);
    parsed.appId = nextField().toByteArray();
    // Must follow the id's nextField, which moves `pos`: "3 40000 7:8:9 My App" leaves "My App".
    parsed.appName = line.sliced(pos).toByteArray();
    out = std::move(parsed);
    return ParseResult::Complete;
}

// The name goes last because it may hold spaces; a blank in the id would push its tail into the
// name.
QByteArray FormatAnnouncement(quint16 tcpPort, QByteArrayView appId, QByteArrayView appName)
{
    QByteArray datagram = QByteArray::number(kProtocolVersion);
    datagram += ' ';
    datagram += QByteArray::number(tcpPort);
    datagram += ' ';
    datagram += appId;
    datagram += ' ';
    datagram += appName;
    datagram += kLineEnd;
    return datagram;
}

// Colons keep the id a single field; at most 10 + 20 + 5 characters and two colons make 37 bytes.
QByteArray MakeAppId(quint32 random, qint64 milliseconds, quint16 tcpPort)
{
    return QByteArray::number(random) + ':' + QByteArray::number(milliseconds) + ':' +
           QByteArray::number(tcpPort);
}

}  // namespace ivy
