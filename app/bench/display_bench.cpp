// One preview frame from the rendered 24-bit buffer to pixels: PaintPreview into the
// backing image (what happens while the capture thread waits), and the whole Draw with the
// widget's repaint on the offscreen platform. Baseline: memcpy of the same 24-bit buffer.
//   QT_QPA_PLATFORM=offscreen app_display_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <cstring>
#include <vector>

#include "preview_widget.h"

namespace {

using telvane::app::PaintPreview;
using telvane::app::PreviewWidget;

std::vector<uint8_t> Frame(int w, int h) {
  std::vector<uint8_t> f(size_t(w) * h * 3);
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 2654435761u >> 24);
  return f;
}

void Args(benchmark::internal::Benchmark* b) {
  b->Args({2048, 1536})->Args({3584, 2496})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_Memcpy24(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto src = Frame(w, h);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy24)->Apply(Args);

void BM_PaintPreview(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto src = Frame(w, h);
  QImage target(w, h, QImage::Format_RGB32);
  for (auto _ : state) {
    PaintPreview(src.data(), w, h, target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_PaintPreview)->Apply(Args);

// Draw + synchronous repaint of the visible part, in a 1100 x 900 viewport as on screen.
void BM_DrawAndRepaint(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto src = Frame(w, h);
  QScrollArea area;
  auto* preview = new PreviewWidget;
  area.setWidget(preview);
  area.resize(1100, 900);
  area.show();
  telvane::DisplayInputs in;
  in.PreviewRGB = src.data();
  in.Width = w;
  in.Height = h;
  telvane::DisplayFrame frame;
  frame.DisplayWidth = w;
  frame.DisplayHeight = h;
  for (auto _ : state) {
    preview->Draw(in, frame);
    QCoreApplication::processEvents();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_DrawAndRepaint)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
