#include <algorithm>
#include <cstring>

#include "common.h"

namespace telvane::process {

void Histogram::reset() {
  if (hi_ >= lo_) std::fill(bins_.begin() + lo_, bins_.begin() + hi_ + 1, 0U);
  count_ = 0;
  lo_ = kBins;
  hi_ = -1;
}

void Histogram::add(const uint16_t* pixels, size_t n) {
  uint16_t lo = 65535, hi = 0;
  for (size_t i = 0; i < n; ++i) {
    ++bins_[pixels[i]];
    lo = std::min(lo, pixels[i]);
    hi = std::max(hi, pixels[i]);
  }
  count_ += n;
  if (n > 0) {
    lo_ = std::min<int>(lo_, lo);
    hi_ = std::max<int>(hi_, hi);
  }
}

// Nearly all samples of a sky frame fall into a few dozen bins, and with one counter per bin
// every increment waits for the one before. Samples within kNearSky of an estimate of the sky
// are tallied in four interleaved tables merged at the end, the rest in the bins; the
// histogram is the same whatever the estimate.
constexpr int kNearSky = 2048;

void Histogram::addRect(const uint16_t* frame, int32_t width, int x1, int y1, int x2, int y2) {
  const size_t boxWidth = static_cast<size_t>(x2 - x1 + 1);
  const size_t rows = static_cast<size_t>(y2 - y1 + 1);
  const size_t stride = static_cast<size_t>(width);
  // Whole rows, so the samples are contiguous and memory traffic shrinks with their number.
  size_t rowStep = 1;
  if (boxWidth * rows > 2 * kSampleTarget) rowStep = (boxWidth * rows / kSampleTarget) | 1;
  if (boxWidth * rows < 4 * kNearSky) {  // too few samples to pay for the tables
    for (size_t r = 0; r < rows; r += rowStep) add(frame + (y1 + r) * stride + x1, boxWidth);
    return;
  }
  // The estimate: the middle of the box's middle row.
  const uint16_t* middle = frame + (y1 + rows / 2) * stride + x1;
  const int base = std::clamp(int{middle[boxWidth / 2]} - kNearSky / 2, 0, kBins - kNearSky);
  static thread_local uint32_t near[4][kNearSky];
  std::memset(near, 0, sizeof near);
  uint16_t lo = 65535, hi = 0;
  auto tally = [&](int lane, uint16_t v) {
    const auto d = static_cast<unsigned>(v - base);
    if (d < static_cast<unsigned>(kNearSky))
      ++near[lane][d];
    else
      ++bins_[v];
  };
  size_t added = 0;
  for (size_t r = 0; r < rows; r += rowStep) {
    const uint16_t* p = frame + (y1 + r) * stride + x1;
    // Extremes in a pass of their own, which vectorises; in the tally loop they were two
    // chains of dependent compares.
    for (size_t i = 0; i < boxWidth; ++i) {
      lo = std::min(lo, p[i]);
      hi = std::max(hi, p[i]);
    }
    size_t i = 0;
    for (; i + 4 <= boxWidth; i += 4) {
      tally(0, p[i]);
      tally(1, p[i + 1]);
      tally(2, p[i + 2]);
      tally(3, p[i + 3]);
    }
    for (; i < boxWidth; ++i) tally(0, p[i]);
    added += boxWidth;
  }
  for (int d = 0; d < kNearSky; ++d)
    bins_[base + d] += near[0][d] + near[1][d] + near[2][d] + near[3][d];
  count_ += added;
  lo_ = std::min<int>(lo_, lo);
  hi_ = std::max<int>(hi_, hi);
}

int Histogram::valueAtRank(uint64_t rank) const {
  uint64_t seen = 0;
  for (int v = lo_; v <= hi_; ++v) {
    seen += bins_[v];
    if (seen > rank) return v;
  }
  return std::max(hi_, 0);
}

int Histogram::percentile(double fraction) const {
  if (count_ == 0) return 0;
  const double r = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(count_ - 1);
  return valueAtRank(static_cast<uint64_t>(r));
}

int Histogram::mad(int centre) const {
  if (count_ == 0) return 0;
  // Grow a window around the centre until it holds half of the samples.
  const uint64_t half = (count_ + 1) / 2;
  uint64_t inside = bins_[centre];
  int d = 0;
  while (inside < half && d < kBins) {
    ++d;
    if (centre - d >= 0) inside += bins_[centre - d];
    if (centre + d < kBins) inside += bins_[centre + d];
  }
  return d;
}

}  // namespace telvane::process
