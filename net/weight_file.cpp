// The weight file: the bare weights as little-endian float32, in the order of m_weights.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "net/neural_network.h"
#include "net/replace_file.h"

namespace {

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

// The bytes are taken by shifting the bit pattern, lowest first, so the result does not depend on
// the host's byte order. For example 1.0f, whose bits are 0x3F800000, becomes 00 00 80 3F.
void PutLittleEndian(float value, unsigned char* out)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 4; ++b)
        out[b] = static_cast<unsigned char>(bits >> (8 * b));
}

float GetLittleEndian(const unsigned char* in)
{
    // Must start at zero because the loop ORs each byte into place. The bytes are widened to
    // uint32_t before the shift; left to promote to int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b)
        bits |= static_cast<uint32_t>(in[b]) << (8 * b);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct ReadResult {
    size_t bytes = 0;
    int error = 0;  // errno of a failed read, or 0
};

// Reads up to `size` bytes from `fd`, stopping early only at the end of the file.
ReadResult ReadUpTo(int fd, unsigned char* data, size_t size)
{
    ReadResult result;
    while (result.bytes < size) {
        // A read may deliver fewer bytes than asked for, so each pass continues at the current
        // offset and asks only for the remainder.
        const ssize_t n = ::read(fd, data + result.bytes, size - result.bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The bytes read before the failure stay counted, so a caller has to check the error
            // before it judges the count.
            result.error = errno;
            return result;
        }
        if (n == 0)
            return result;
        result.bytes += static_cast<size_t>(n);
    }
    return result;
}

}  // namespace

CWeightFileError::CWeightFileError(const std::string& path, const std::string& reason)
    : CFileError(path, reason)
{
}

std::string EncodeWeights(const FloatVector& weights)
{
    std::string bytes(weights.size() * 4, '\0');
    for (uint16_t i = 0; i < weights.size(); ++i)
        PutLittleEndian(weights[i], reinterpret_cast<unsigned char*>(&bytes[size_t{i} * 4]));
    return bytes;
}

// Returns 1 on success; a CFileError leaves as an exception instead.
int CNeuralNetwork::SaveWeights(const std::string& name) const
{
    try {
        CFileReplacement file(name, EncodeWeights(m_weights));
        file.Commit();
    } catch (const CFileError& error) {
        // Rethrown with the same path and reason, so that a failed save reaches the caller as the
        // same type that LoadWeights throws.
        throw CWeightFileError(error.Path(), error.Reason());
    }
    return 1;
}

int CNeuralNetwork::LoadWeights(const std::string& name, uint64_t* ignoredBytes)
{
    const size_t needed = m_weights.size() * 4;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw CWeightFileError(name, "cannot open: " + ErrnoText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        // The struct starts zeroed and a real file's mode has non-zero type bits, so a zero mode
        // means that fstat itself failed. Only then does the saved errno explain anything; for a
        // directory or a device fstat succeeded and the mode gives the reason.
        const bool known = info.st_mode != 0;
        ::close(fd);
        if (!known)
            throw CWeightFileError(name, "cannot read: " + ErrnoText(err));
        if (S_ISDIR(info.st_mode))
            throw CWeightFileError(name, "is a directory, not a weight file");
        throw CWeightFileError(name, "is " + FileKind(info.st_mode) +
                                         ", not a regular file: not read");
    }

    // Read everything first; the weights change only once all 4*W bytes are in hand and
    // every one of them is a finite number. One byte more tells whether the file is longer.
    std::vector<unsigned char> bytes(needed + 1);
    const ReadResult got = ReadUpTo(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (got.error)
        throw CWeightFileError(name, "cannot read: " + ErrnoText(got.error));
    if (got.bytes < needed)
        throw CWeightFileError(name, "too short: " + std::to_string(got.bytes) + " bytes, " +
                                         std::to_string(needed) + " needed for " +
                                         std::to_string(m_weights.size()) + " weights");

    FloatVector weights(m_weights.size());
    for (uint16_t i = 0; i < weights.size(); ++i) {
        weights[i] = GetLittleEndian(&bytes[size_t{i} * 4]);
        if (!std::isfinite(weights[i]))
            throw CWeightFileError(
                name, "weight " + std::to_string(i) + " of " + std::to_string(weights.size()) +
                          " (bytes " + std::to_string(size_t{i} * 4) + "-" +
                          std::to_string(size_t{i} * 4 + 3) + ") is " +
                          (std::isnan(weights[i]) ? "NaN"
                           : weights[i] > 0       ? "+infinity"
                                                  : "-infinity") +
                          ": a corrupt weight file; no weight was loaded");
    }
    m_weights = weights;
    if (ignoredBytes) {
        // At most one extra byte was read, so the surplus comes from the size fstat reported. With
        // 10 weights, 40 bytes are needed: a 44-byte file yields 41 bytes read and 4 ignored. If
        // fstat reported only 40 but a 41st byte arrived, the file grew in between and 1 is
        // reported.
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        *ignoredBytes = got.bytes <= needed ? 0 : size > needed ? size - needed : 1;
    }
    return 1;
}
