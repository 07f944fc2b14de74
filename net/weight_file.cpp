// The weight file: the bare weights as little-endian float32, in the order of m_weights.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "net/neural_network.h"

namespace {

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

void PutLittleEndian(float value, unsigned char* out)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 4; ++b)
        out[b] = static_cast<unsigned char>(bits >> (8 * b));
}

float GetLittleEndian(const unsigned char* in)
{
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b)
        bits |= static_cast<uint32_t>(in[b]) << (8 * b);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Writes all of `data` to `fd`, retrying short writes.
bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Directory part of `name` for the temporary file ("." for a bare name).
std::string DirectoryOf(const std::string& name)
{
    const std::filesystem::path parent = std::filesystem::path(name).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

CWeightFileError::CWeightFileError(const std::string& path, const std::string& reason)
    : std::runtime_error("'" + path + "': " + reason), m_path(path), m_reason(reason)
{
}

int CNeuralNetwork::SaveWeights(const std::string& name) const
{
    std::vector<unsigned char> bytes(m_weights.size() * 4);
    for (uint16_t i = 0; i < m_weights.size(); ++i)
        PutLittleEndian(m_weights[i], &bytes[size_t{i} * 4]);

    // Write beside the target and rename over it, so a failure never destroys the old file.
    std::string temp = DirectoryOf(name) + "/." +
                       std::filesystem::path(name).filename().string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw CWeightFileError(name, "cannot create a file in '" + DirectoryOf(name) +
                                         "': " + ErrnoText(errno));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    const bool written = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int err = written ? errno : writeError;
        ::unlink(temp.c_str());
        throw CWeightFileError(name, "cannot write: " + ErrnoText(err));
    }
    if (std::rename(temp.c_str(), name.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw CWeightFileError(name, "cannot replace the file: " + ErrnoText(err));
    }
    return 1;
}

int CNeuralNetwork::LoadWeights(const std::string& name)
{
    const size_t needed = m_weights.size() * 4;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file)
        throw CWeightFileError(name, "cannot open: " + ErrnoText(errno));

    struct stat info {};
    if (::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        throw CWeightFileError(name, "is a directory, not a weight file");
    }

    // Read everything first; the weights change only once all 4*W bytes are in hand.
    std::vector<unsigned char> bytes(needed);
    const size_t got = std::fread(bytes.data(), 1, needed, file);
    const bool failed = std::ferror(file) != 0;
    const int err = errno;
    std::fclose(file);
    if (failed)
        throw CWeightFileError(name, "cannot read: " + ErrnoText(err));
    if (got < needed)
        throw CWeightFileError(name, "too short: " + std::to_string(got) + " bytes, " +
                                         std::to_string(needed) + " needed for " +
                                         std::to_string(m_weights.size()) + " weights");

    for (uint16_t i = 0; i < m_weights.size(); ++i)
        m_weights[i] = GetLittleEndian(&bytes[size_t{i} * 4]);
    return 1;
}
