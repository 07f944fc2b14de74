// Fuzzes the UDP announcement parser with whole datagrams. A parsed announcement has a port in
// 1..65535 and an id without blanks; one that carries an id formats back to itself.
#include <cstdint>
#include <cstdlib>

#include "ivy/discovery.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView datagram(reinterpret_cast<const char*>(data),
                                  static_cast<qsizetype>(size));
    ivy::Announcement a;
    const ivy::ParseResult r = ivy::ParseAnnouncement(datagram, a);
    if (r == ivy::ParseResult::NeedMore) {
        Check(!datagram.contains('\n'));
        return 0;
    }
    if (r == ivy::ParseResult::Malformed)
        return 0;
    Check(a.tcpPort >= 1);
    Check(!a.appId.contains(' ') && !a.appId.contains('\n'));
    Check(!a.appName.contains('\n'));
    if (a.version == ivy::kProtocolVersion && !a.appId.isEmpty()) {
        const QByteArray back = ivy::FormatAnnouncement(a.tcpPort, a.appId, a.appName);
        ivy::Announcement again;
        if (back.size() <= ivy::kMaxAnnouncement + 1) {
            Check(ivy::ParseAnnouncement(back, again) == ivy::ParseResult::Complete);
            Check(again.version == a.version && again.tcpPort == a.tcpPort &&
                  again.appId == a.appId && again.appName == a.appName);
        }
    }
    return 0;
}
