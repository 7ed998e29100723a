// Display levels: automatic black/white levels, the linear level mapping and the
// non-linear stretch. The statistics come from a 65536-bin histogram; the stretch is one
// look-up per pixel in a 65536-entry table, the linear mapping plain fixed-point arithmetic.
#include <algorithm>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common.h"
#include "process.h"

using namespace telvane::process;

namespace {

// Automatic levels: black a little below the sky so that sky noise stays visible, white at
// the level only the brightest 0.1 % of pixels reach, but never closer to the sky than
// kWhiteMinSigmas so that a starless frame is not stretched into pure noise.
constexpr double kBlackSigmas = 2.8;
constexpr double kWhiteFraction = 0.999;
constexpr double kWhiteMinSigmas = 10.0;

// Stretch: the sky goes to a quarter of full scale, the usual grey for a visible but dark
// background; kBlackSigmas below the sky becomes black.
constexpr double kStretchSkyTarget = 0.25;

std::mutex statsLock;  // guards stats and stretchLut
Histogram stats;
std::array<uint16_t, Histogram::kBins> stretchLut;


void applyLut(uint16_t* frame, size_t n, const std::array<uint16_t, Histogram::kBins>& lut) {
  for (size_t i = 0; i < n; ++i) frame[i] = lut[frame[i]];
}

#if defined(__x86_64__)
// A table look-up per pixel costs about three memcpys of the frame whatever the loop (gathers
// are slower still), but nearly every pixel of a sky frame lies within a few hundred counts of
// the sky. kLutWindow entries from `start` are held in sixteen registers and looked up 32
// pixels at a time with word permutes; lanes outside the window (stars, hot pixels) take the
// table.
constexpr uint32_t kLutWindow = 512;  // +-5 sigma of a sky noise up to 50 counts

__attribute__((target("avx512f,avx512bw"))) void applyLutWindowed(
    uint16_t* frame, size_t n, const std::array<uint16_t, Histogram::kBins>& lut,
    uint32_t start) {
  constexpr int kRegisters = kLutWindow / 32;
  __m512i t[kRegisters];
  for (int k = 0; k < kRegisters; ++k) t[k] = _mm512_loadu_si512(lut.data() + start + 32 * k);
  const __m512i base = _mm512_set1_epi16(static_cast<int16_t>(start));
  const __m512i window = _mm512_set1_epi16(static_cast<int16_t>(kLutWindow));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i d = _mm512_sub_epi16(_mm512_loadu_si512(frame + i), base);
    const __mmask32 inside = _mm512_cmplt_epu16_mask(d, window);
    // Each permute looks up 64 entries by the low six bits; bits 6, 7 and 8 pick the result.
    __m512i r[kRegisters / 2];
    for (int k = 0; k < kRegisters / 2; ++k)
      r[k] = _mm512_permutex2var_epi16(t[2 * k], d, t[2 * k + 1]);
    for (int bit = 6, count = kRegisters / 2; count > 1; ++bit, count /= 2) {
      const __mmask32 upper = _mm512_test_epi16_mask(d, _mm512_set1_epi16(int16_t{1} << bit));
      for (int k = 0; k < count / 2; ++k)
        r[k] = _mm512_mask_blend_epi16(upper, r[2 * k], r[2 * k + 1]);
    }
    _mm512_mask_storeu_epi16(frame + i, inside, r[0]);
    for (uint32_t outside = ~inside; outside != 0; outside &= outside - 1) {
      uint16_t& v = frame[i + static_cast<size_t>(__builtin_ctz(outside))];
      v = lut[v];
    }
  }
  for (; i < n; ++i) frame[i] = lut[frame[i]];
}
#endif

// The stretch's table applied to the frame; `sky` picks the window of the fast path.
void applyStretch(uint16_t* frame, size_t n, const std::array<uint16_t, Histogram::kBins>& lut,
                  int sky) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512bw")) {
    const int start = std::clamp(sky - static_cast<int>(kLutWindow / 2), 0,
                                 static_cast<int>(Histogram::kBins - kLutWindow));
    applyLutWindowed(frame, n, lut, static_cast<uint32_t>(start));
    return;
  }
#endif
  applyLut(frame, n, lut);
}

// (v - black) x 65535 / (white - black), clipped, in 16.16 fixed point: with
// mul = 65535 x 65536 / span rounded, (v - black) x mul stays below 2^32 - 32768 for every
// v in [black, white], so the whole computation fits 32-bit lanes and vectorises. The result
// is within one count of exact rounding and hits 0 and 65535 exactly at black and white.
TELVANE_PROCESS_CLONES("avx2", "default")
void mapLinear(uint16_t* frame, size_t n, uint32_t black, uint32_t white, uint32_t mul) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = frame[i];
    v = v < black ? black : v;
    v = v > white ? white : v;
    frame[i] = static_cast<uint16_t>(((v - black) * mul + 32768U) >> 16);
  }
}

TELVANE_PROCESS_CLONES("avx2", "default")
void mapThreshold(uint16_t* frame, size_t n, uint16_t level) {
  for (size_t i = 0; i < n; ++i) frame[i] = frame[i] < level ? uint16_t{0} : uint16_t{65535};
}

struct SkyStats {
  int median;
  double sigma;
};

SkyStats skyStats(const uint16_t* frame, int32_t width, int32_t height) {
  stats.reset();
  stats.addRect(frame, width, 0, 0, width - 1, height - 1);
  const int median = stats.median();
  // Below one count the MAD is quantisation, not noise.
  return {median, std::max(1.0, stats.sigma(median))};
}

// Midtones transfer function: monotonic, maps 0 to 0, 1 to 1 and m to 1/2.
inline double midtones(double m, double x) {
  const double f = (m - 1.0) * x / ((2.0 * m - 1.0) * x - m);
  return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : f;
}

// The 65536 table entries: the division and rounding vectorise (nearbyint rounds like
// roundEven, halves to even, and is exact for these values), so the table costs a fraction
// of the pass over the frame.
TELVANE_PROCESS_CLONES("avx2", "default")
void buildStretchLut(double m, double black, double toUnit, uint16_t* lut) {
  for (int v = 0; v < Histogram::kBins; ++v) {
    const double f = midtones(m, (v - black) * toUnit);
    lut[v] = static_cast<uint16_t>(static_cast<int32_t>(std::nearbyint(kFullScale * f)));
  }
}

}  // namespace

extern "C" {

void AutoHistogram(const uint16_t* frame, int32_t width, int32_t height, int32_t* low,
                   int32_t* high) {
  if (low == nullptr || high == nullptr) return;
  // The caller uses the results whatever happens, so an unusable frame gives the neutral
  // full range rather than leaving its variables unset.
  *low = 0;
  *high = 100;
  if (!validFrame(frame, width, height)) return;

  std::lock_guard<std::mutex> guard(statsLock);
  const SkyStats sky = skyStats(frame, width, height);
  const double black = std::max(0.0, sky.median - kBlackSigmas * sky.sigma);
  const double white = std::min<double>(
      kFullScale,
      std::max<double>(stats.percentile(kWhiteFraction), sky.median + kWhiteMinSigmas * sky.sigma));
  int lo = static_cast<int>(std::floor(black * 100.0 / kFullScale));
  int hi = static_cast<int>(std::ceil(white * 100.0 / kFullScale));
  lo = std::clamp(lo, 0, 99);
  hi = std::clamp(hi, lo + 1, 100);
  *low = lo;
  *high = hi;
}

void HistogramPreview(uint16_t* frame, int32_t width, int32_t height, int32_t low, int32_t high) {
  if (!validFrame(frame, width, height)) return;
  low = std::clamp(low, 0, 100);
  high = std::clamp(high, 0, 100);
  if (low == 0 && high == 100) return;  // identity

  const long black = roundEven(low * kFullScale / 100.0);
  const long white = roundEven(high * kFullScale / 100.0);
  const size_t n = pixelCount(width, height);
  if (black >= white) {
    // No range left: the limit of the mapping as white approaches black is a threshold.
    mapThreshold(frame, n, static_cast<uint16_t>(black));
    return;
  }
  const uint64_t span = static_cast<uint64_t>(white - black);
  const uint64_t mul = (uint64_t{kFullScale} * 65536 + span / 2) / span;
  mapLinear(frame, n, static_cast<uint32_t>(black), static_cast<uint32_t>(white),
            static_cast<uint32_t>(mul));
}

void HistogramStretch(uint16_t* frame, int32_t width, int32_t height) {
  if (!validFrame(frame, width, height)) return;
  const size_t n = pixelCount(width, height);

  std::lock_guard<std::mutex> guard(statsLock);
  const SkyStats sky = skyStats(frame, width, height);
  const double black = std::max(0.0, sky.median - kBlackSigmas * sky.sigma);
  const double range = kFullScale - black;
  if (range < 1.0) return;  // saturated frame: nothing to stretch
  // Midtones balance that puts the sky at the target grey; a sky already at or above the
  // target keeps a linear mapping (m = 1/2) so the stretch never darkens it.
  const double sky01 = std::max((sky.median - black) / range, 1e-6);
  double m = 0.5;
  if (sky01 < kStretchSkyTarget)
    m = sky01 * (kStretchSkyTarget - 1.0) /
        ((2.0 * sky01 - 1.0) * kStretchSkyTarget - sky01);
  buildStretchLut(m, black, 1.0 / range, stretchLut.data());
  applyStretch(frame, n, stretchLut, sky.median);
}

}  // extern "C"
