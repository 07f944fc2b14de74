// SHA-256 (FIPS 180-4), enough to fingerprint a weight file in the tests.
#pragma once

#include <cstddef>
#include <string>

// Lower-case hexadecimal digest of `size` bytes at `data`.
std::string Sha256Hex(const void* data, size_t size);
