// Cost of GetBuffer's output formats on a full frame, each against memcpy of the same input
// bytes, measured in the same run (the floor for any work that touches every pixel). The
// copies of the output size show what the wider formats' stores alone cost. The second
// argument is the instruction-set path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "telvane/drivers/buffer_modes.h"

namespace {

using namespace telvane::drivers;

constexpr int kWidth = 3584;
constexpr int kHeight = 2496;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

std::vector<uint16_t> Frame() {
  std::vector<uint16_t> frame(kPixels);
  uint32_t x = 2463534242u;
  for (auto& p : frame) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = static_cast<uint16_t>(x);
  }
  return frame;
}

// memcpy of `state.range(0)` bytes per pixel: 2 is the input, larger values the outputs.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = kPixels * size_t(state.range(0));
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 2);
}
BENCHMARK(BM_Memcpy)->Arg(2)->Arg(3)->Arg(6)->Arg(8);

// Runs the loops on the instruction-set path of argument `arg` (0 baseline, 1 AVX2,
// 2 AVX-512) for one benchmark; false when this processor lacks it.
bool UsePath(benchmark::State& state, int arg) {
  const auto path = static_cast<SimdPath>(state.range(arg));
  if (path > SupportedSimdPath()) {
    state.SkipWithError("instruction set not available here");
    return false;
  }
  LimitSimdPath(path);
  return true;
}

void BM_ConvertPixels(benchmark::State& state) {
  const int mode = int(state.range(0));
  if (!UsePath(state, 1)) return;
  const std::vector<uint16_t> frame = Frame();
  std::vector<uint8_t> out(kPixels * BytesPerPixel(mode));
  for (auto _ : state) {
    ConvertPixels(mode, frame.data(), kPixels, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 2);
}
BENCHMARK(BM_ConvertPixels)->ArgsProduct({{0, 1, 2, 3, 5, 6, 7}, {0, 1}});

// Buffer mode 4: colour mode 1 (primary) and 2 (complementary), on each path.
void BM_ReconstructColour(benchmark::State& state) {
  const int colourMode = int(state.range(0));
  if (!UsePath(state, 1)) return;
  const std::vector<uint16_t> frame = Frame();
  std::vector<uint8_t> out(kPixels * 3);
  for (auto _ : state) {
    ReconstructColour(colourMode, {}, frame.data(), kWidth, kHeight, out.data(), kPixels);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 2);
}
BENCHMARK(BM_ReconstructColour)->ArgsProduct({{1, 2}, {0, 1, 2}});

}  // namespace
