// Image download figures: run with --benchmark_repetitions=5 and compare each mean with the
// raw download of the same run (the machine is shared, only ratios within a run mean much).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "telvane/alpaca/client.h"
#include "telvane/alpaca/sim_process.h"

namespace {

using namespace telvane::alpaca;

// The frame is 4096 x 4096 pixels, so one uint16 frame is 33,554,432 bytes, which is the figure
// BM_MemcpyFrame reports per iteration.
constexpr int kSide = 4096;
constexpr size_t kPixels = size_t(kSide) * kSide;

// State that every benchmark shares. The two captured bodies let the decode benchmarks time the
// decoders on fixed input, with no network involved.
struct Rig {
  std::unique_ptr<SimProcess> sim;
  std::shared_ptr<Device> camera;
  std::vector<uint16_t> frame = std::vector<uint16_t>(kPixels);
  std::string imageBytesBody, jsonBody;
};

Rig& TheRig() {
  // The static is initialised once, on the first call from any benchmark. If the simulator cannot
  // start, the process exits, because no benchmark can run without it.
  static Rig rig = [] {
    Rig r;
    std::string error;
    r.sim = SimProcess::Start({}, error, TELVANE_ALPACA_SIM_PATH);
    if (!r.sim) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    Server control("127.0.0.1", r.sim->Port());
    // The simulator is configured before the exposure starts, so the rendered image is kSide
    // square with uint16 transmission and no readout delay.
    control.Put("/sim/config", {{"width", std::to_string(kSide)},
                                {"height", std::to_string(kSide)},
                                {"transmissiontype", "uint16"},
                                {"readoutms", "0"}});
    r.camera = std::make_shared<Device>(r.sim->Address(DeviceType::kCamera),
                                        Timeouts{std::chrono::seconds(2), std::chrono::seconds(60)});
    r.camera->PutBool("Connected", "Connected", true);
    r.camera->Put("StartExposure", {{"Duration", "0.1"}, {"Light", "true"}});
    while (r.camera->GetInt("CameraState") != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.camera->ImageArray(true, 0, r.frame.data(), r.frame.size());  // renders it once
    const std::string path = "/api/v1/camera/0/imagearray";
    // Asking for kImageBytesMime gives the ImageBytes body. The empty Accept on the next line
    // gives the JSON body of the same image. Their sizes become the byte counts of the matching
    // benchmarks.
    r.camera->server().Download(path, {}, kImageBytesMime, r.imageBytesBody);
    r.camera->server().Download(path, {}, "", r.jsonBody);
    return r;
  }();
  return rig;
}

void SetBytes(benchmark::State& state, size_t bytes) {
  // The reported rate is iterations times the bytes of one iteration, per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The baseline: as many bytes as the ImageBytes answer, sent as they are.
void BM_DownloadRaw(benchmark::State& state) {
  Rig& r = TheRig();
  std::string body;
  const std::string n = std::to_string(r.imageBytesBody.size());
  for (auto _ : state) r.camera->server().Download("/sim/raw", {{"bytes", n}}, "", body);
  SetBytes(state, body.size());
}

void BM_DownloadImageBytes(benchmark::State& state) {
  Rig& r = TheRig();
  for (auto _ : state) r.camera->ImageArray(true, 0, r.frame.data(), r.frame.size());
  // The byte count comes from the body captured at setup, which assumes every fetch of the
  // unchanged image has that same length.
  SetBytes(state, r.imageBytesBody.size());
}

void BM_DownloadJson(benchmark::State& state) {
  Rig& r = TheRig();
  // Passing false asks for JSON, so each iteration times the download plus DecodeJson.
  // BM_DownloadJsonBodyOnly times the download alone.
  for (auto _ : state) r.camera->ImageArray(false, 0, r.frame.data(), r.frame.size());
  SetBytes(state, r.jsonBody.size());
}

// The downloads of the JSON body alone, so its decode time can be told apart.
void BM_DownloadJsonBodyOnly(benchmark::State& state) {
  Rig& r = TheRig();
  std::string body;
  for (auto _ : state) r.camera->server().Download("/api/v1/camera/0/imagearray", {}, "", body);
  SetBytes(state, body.size());
}

void BM_DecodeImageBytes(benchmark::State& state) {
  Rig& r = TheRig();
  ImageDecoder d;
  for (auto _ : state)
    d.DecodeImageBytes(reinterpret_cast<const uint8_t*>(r.imageBytesBody.data()),
                       r.imageBytesBody.size(), 0, r.frame.data(), r.frame.size());
  SetBytes(state, r.imageBytesBody.size());
}

void BM_MemcpyFrame(benchmark::State& state) {
  Rig& r = TheRig();
  std::vector<uint16_t> out(kPixels);
  for (auto _ : state) {
    // The header is skipped, so only the kPixels * 2 bytes of pixel payload are copied. This gives
    // a bare copy cost to set against BM_DecodeImageBytes.
    std::memcpy(out.data(), r.imageBytesBody.data() + kImageBytesHeaderSize, kPixels * 2);
    // DoNotOptimize keeps the compiler from dropping a copy whose result is never read.
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, kPixels * 2);
}

void BM_DecodeJsonSax(benchmark::State& state) {
  Rig& r = TheRig();
  ImageDecoder d;
  for (auto _ : state) d.DecodeJson(r.jsonBody.data(), r.jsonBody.size(), 0, r.frame.data(), r.frame.size());
  SetBytes(state, r.jsonBody.size());
}

// What a straightforward client does: build the document, then walk it.
void BM_DecodeJsonDocument(benchmark::State& state) {
  Rig& r = TheRig();
  for (auto _ : state) {
    const auto doc = nlohmann::json::parse(r.jsonBody);
    const auto& v = doc["Value"];
    for (size_t x = 0; x < v.size(); ++x)
      for (size_t y = 0; y < v[x].size(); ++y) r.frame[y * kSide + x] = uint16_t(v[x][y].get<int64_t>());
    benchmark::DoNotOptimize(r.frame.data());
  }
  SetBytes(state, r.jsonBody.size());
}

// The download benchmarks measure wall-clock time, since waiting on the socket does not show up as
// CPU time of this thread.
BENCHMARK(BM_DownloadRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadImageBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadJsonBodyOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeImageBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJsonSax)->Unit(benchmark::kMillisecond);
// Exactly two iterations run, rather than the count the library would choose.
BENCHMARK(BM_DecodeJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
