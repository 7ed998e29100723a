// Cost of the VAV6's two-field assembly (the clamped, byte-swapping row copies of a full frame
// from the transfer as it arrived) against a plain copy of the transferred bytes, the floor
// for any work that touches every pixel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "camdrv6_internal.h"

namespace {

using namespace telvane;

constexpr size_t kTransferPixels = 2 * camdrv6::kFieldPixels;
constexpr size_t kTransferBytes = kTransferPixels * 2;
constexpr size_t kFramePixels = size_t(camdrv6::kFullWidth) * camdrv6::kFullHeight;

std::vector<uint16_t> Wire() {
  std::vector<uint16_t> raw(kFramePixels);
  for (size_t n = 0; n < raw.size(); ++n) raw[n] = static_cast<uint16_t>(n * 2654435761u >> 16);
  return raw;
}

void BM_MemcpyTransfer(benchmark::State& state) {
  const std::vector<uint16_t> wire = Wire();
  std::vector<uint16_t> image(kFramePixels);
  for (auto _ : state) {
    std::memcpy(image.data(), wire.data(), kTransferBytes);
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTransferBytes);
}
BENCHMARK(BM_MemcpyTransfer);

void BM_TwoFieldAssembly(benchmark::State& state) {
  const std::vector<uint16_t> wire = Wire();
  std::vector<uint16_t> image(kFramePixels);
  drivers::ExposureRequest r;
  r.width = camdrv6::kFullWidth;
  r.height = camdrv6::kFullHeight;
  for (auto _ : state) {
    camdrv6::Assemble(r, wire.data(), image.data());
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTransferBytes);
}
BENCHMARK(BM_TwoFieldAssembly);

}  // namespace
