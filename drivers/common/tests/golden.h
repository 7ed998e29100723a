// Fixed pseudo-random frames and a checksum of output bytes, for tests that pin the exact
// output of the per-pixel loops: the values were taken from the plain scalar loops, so any
// faster path has to reproduce them byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "telvane/drivers/buffer_modes.h"

namespace telvane::drivers::golden {

// xorshift32: the same words on every host and compiler.
inline std::vector<uint16_t> Frame(size_t pixels, uint32_t seed) {
  std::vector<uint16_t> frame(pixels);
  uint32_t x = seed;
  for (auto& p : frame) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = static_cast<uint16_t>(x >> 7);
  }
  return frame;
}

// FNV-1a, 64 bit, chained over several buffers through `hash`.
inline uint64_t Checksum(const uint8_t* bytes, size_t count,
                         uint64_t hash = 0xcbf29ce484222325ull) {
  for (size_t n = 0; n < count; ++n) hash = (hash ^ bytes[n]) * 0x100000001b3ull;
  return hash;
}

// Runs `body` once on every instruction-set path this processor has, narrowest first, with
// the path in the failure messages; the process goes back to the widest path afterwards.
template <typename Body>
void ForEachSimdPath(Body&& body) {
  for (int p = 0; p <= static_cast<int>(SupportedSimdPath()); ++p) {
    LimitSimdPath(static_cast<SimdPath>(p));
    SCOPED_TRACE("instruction-set path " + std::to_string(p));
    body();
  }
  LimitSimdPath(SupportedSimdPath());
}

}  // namespace telvane::drivers::golden
