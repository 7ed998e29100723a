// Time from starting an exposure to having the frame in memory, for
//   BM_IndiExpose:   our INDI camera against TELVANE_INDI_BENCH_DEVICE (host:port/device),
//   BM_DirectExpose: the simulated VER2 driven directly in this process (the baseline the
//                    INDI path is compared with: exposure plus readout of the same frame).
// Both take BENCH_EXPOSURE_MS (default 100) exposures of the full first mode. indiserver
// must already run; start everything inside `unshare -n` (see indi/README.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "telvane/camera_registry.h"
#include "telvane/indi/indi_camera.h"
#include "telvane/sim/bus.h"
#include "telvane/sim/models.h"

namespace {

int32_t ExposureMs() {
  const char* v = std::getenv("BENCH_EXPOSURE_MS");
  return v ? std::atoi(v) : 100;
}

void Shoot(benchmark::State& state, telvane::TCamera& cam) {
  std::string name;
  int32_t w = 0, h = 0, bin = 0;
  bool colour = false;
  cam.SelectMode(1, name, w, h, bin, colour);
  cam.SetExposureMode(1);
  std::vector<uint16_t> frame(size_t(w) * size_t(h));
  const int32_t ms = ExposureMs();
  for (auto _ : state) {
    cam.Expose(ms, 0, 0, w, h, bin, 0);
    cam.SetBufferMode(0);
    cam.ReadBuffer(frame.data(), w * h);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["pixels"] = double(w) * h;
  state.counters["exposure_ms"] = ms;
}

void BM_IndiExpose(benchmark::State& state) {
  const char* where = std::getenv("TELVANE_INDI_BENCH_DEVICE");
  std::string error;
  const auto address = telvane::indi::ParseIndiAddress(where ? where : "", &error);
  std::unique_ptr<telvane::INDI> cam;
  if (address) cam = telvane::INDI::Connect(*address, error);
  if (!cam) {
    state.SkipWithError(("TELVANE_INDI_BENCH_DEVICE: " + error).c_str());
    return;
  }
  Shoot(state, *cam);
}

void BM_DirectExpose(benchmark::State& state) {
  telvane::sim::AttachFromOption("camdrv2");
  telvane::CameraRegistry registry;
  if (registry.Scan().empty()) {
    state.SkipWithError("no simulated camera");
    return;
  }
  auto cam = registry.Take(registry.Entries().front());
  if (!cam || cam->Open(registry.Entries().front().DeviceIndex()) != 0) {
    state.SkipWithError("cannot open the simulated camera");
    return;
  }
  cam->SetOffset(50);
  cam->SetGain(50);
  Shoot(state, *cam);
}

BENCHMARK(BM_DirectExpose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_IndiExpose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
