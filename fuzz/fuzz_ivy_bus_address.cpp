// Fuzzes the bus address parser "NETWORKS:PORT". Whatever the text, the answer is Complete or
// Malformed, and a Complete address has at least one network and a non-zero port.
#include <cstdint>
#include <cstdlib>
#include <string>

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
    const QByteArrayView text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ivy::BusAddress address;
    const ivy::ParseResult r = ivy::ParseBusAddress(text, address);
    Check(r != ivy::ParseResult::NeedMore);
    if (r == ivy::ParseResult::Complete) {
        Check(!address.networks.isEmpty());
        Check(address.port != 0);
    }
    // The same text as the argument or as IVYBUS (a C string stops at the first NUL).
    const std::string s(text.data(), static_cast<size_t>(text.size()));
    const QByteArray chosen = ivy::ChooseBusAddress(s.c_str(), nullptr);
    Check(!chosen.isEmpty());
    Check(ivy::ChooseBusAddress(nullptr, s.c_str()) == chosen);
    return 0;
}
