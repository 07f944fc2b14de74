// Fuzzes the weight-file loader. Input: one byte choosing the network's shape, then the
// file's bytes. Whatever the file holds, a load either takes exactly the first 4*W bytes as
// little-endian floats (all finite) and counts the rest as ignored, or throws
// CWeightFileError naming the file (and, for a NaN or infinity, its first bad weight) and
// leaves every weight as it was. A loaded network must survive a forward pass and save back
// the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gesture/gesture_model.h"
#include "net/neural_network.h"

namespace {

CNeuralNetwork MakeNetwork(uint8_t shape)
{
    switch (shape % 3) {
    case 0: return MakeGestureNetwork();  // the recogniser's shape, 2013 weights
    case 1: return CNeuralNetwork(2, 1, 1);        // 2 weights
    default: return CNeuralNetwork(3, 2, 3, 1);    // 13 weights
    }
}

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

uint32_t LittleEndianAt(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One in-memory file for the whole run, reached through /proc so the loader opens it by name.
int MemoryFile()
{
    static const int fd = memfd_create("fuzz-weights", 0);
    if (fd < 0)
        std::abort();
    return fd;
}

std::string ScratchDir()
{
    static std::string dir = [] {
        std::string t = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        t += "/plimo-fuzz-XXXXXX";
        if (!mkdtemp(t.data()))
            std::abort();
        return t;
    }();
    return dir;
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    CNeuralNetwork net = MakeNetwork(data[0]);
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;

    const int fd = MemoryFile();
    Check(ftruncate(fd, 0) == 0);
    Check(pwrite(fd, file, fileSize, 0) == static_cast<ssize_t>(fileSize));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    for (size_t i = 0; i < net.m_weights.size(); ++i)
        net.m_weights[i] = static_cast<float>(i) * 0.5f - 3.0f;
    const FloatVector before = net.m_weights;
    const size_t needed = net.m_weights.size() * 4;

    // The first weight that is NaN or infinite, if the file holds all W.
    long firstBad = -1;
    for (size_t i = 0; fileSize >= needed && i < net.m_weights.size() && firstBad < 0; ++i)
        if ((LittleEndianAt(file + 4 * i) & 0x7f800000u) == 0x7f800000u)
            firstBad = static_cast<long>(i);
    uint64_t ignored = 0;
    try {
        Check(net.LoadWeights(path, &ignored) == 1);
    } catch (const CWeightFileError& e) {
        Check(fileSize < needed || firstBad >= 0);
        if (fileSize >= needed)
            Check(e.Reason().find("weight " + std::to_string(firstBad) + " of") == 0);
        Check(e.Path() == path && !e.Reason().empty());
        Check(std::string(e.what()).find(path) != std::string::npos);
        Check(net.m_weights.size() == before.size());
        for (size_t i = 0; i < before.size(); ++i)
            Check(Bits(net.m_weights[i]) == Bits(before[i]));
        return 0;
    }
    Check(fileSize >= needed && firstBad < 0);
    Check(ignored == fileSize - needed);
    for (size_t i = 0; i < net.m_weights.size(); ++i)
        Check(Bits(net.m_weights[i]) == LittleEndianAt(file + 4 * i));

    FloatVector input(net.InputSize(), 0.5f);
    FloatVector output(net.OutputSize());
    net.Classify(input, output);

    const std::string saved = ScratchDir() + "/w.dat";
    Check(net.SaveWeights(saved) == 1);
    std::FILE* f = std::fopen(saved.c_str(), "rb");
    Check(f != nullptr);
    std::vector<uint8_t> back(needed + 1);
    const size_t got = std::fread(back.data(), 1, back.size(), f);
    std::fclose(f);
    Check(got == needed);
    for (size_t i = 0; i < needed; ++i)
        Check(back[i] == file[i]);
    return 0;
}
