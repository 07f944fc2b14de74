/*
 * Loads weights into a network and warns about surplus bytes at the end of the file; the path is
 * escaped first, so control characters in a file name show as text.
 */
#include "cli/weights.h"

#include <cstdint>
#include <cstdio>

#include "cli/terminal_text.h"

void LoadWeightFile(CNeuralNetwork& net, const std::string& path, const char* command)
{
    uint64_t ignored = 0;
    net.LoadWeights(path, &ignored);
    if (ignored)
        std::fprintf(stderr,
                     "plimo-cli %s: '%s': %llu bytes after the %zu bytes of the %u weights were "
                     "ignored\n",
                     command, EscapeControls(path).c_str(),
                     static_cast<unsigned long long>(ignored), net.m_weights.size() * 4,
                     unsigned{net.WeightCount()});
}
