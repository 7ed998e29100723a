#include "telvane/sim/sky.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace telvane::sim {
namespace {

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Uniform(uint64_t& state) { return double(SplitMix(state) >> 11) * 0x1.0p-53; }

// Pixel loops are also built for AVX2 and picked when the library loads (ifunc); not under the
// sanitizers, whose runtime is not ready when the loader runs an instrumented resolver.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TELVANE_SKY_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TELVANE_SKY_CLONES
#endif

// Counter-based noise: pixel i of a frame gets Hash(key + i), a 32-bit integer hash with full
// avalanche, so every pixel's deviate is independent of the order of computation and the
// loop has no carried state. Each frame's key starts its own run of counters; two frames
// share counters only when their keys lie closer than a frame's pixel count (odds of about
// one in a thousand for a full frame, and even then at other pixel positions).
inline uint32_t Hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
// The four bytes of the hash summed (Irwin-Hall, n = 4) and scaled to unit variance are
// nearly normal but short-tailed (kurtosis 2.7); x (a + b x^2) with these two constants
// restores variance 1 and kurtosis 3, which puts 4.8 % of the deviates beyond 2 sigma and
// 0.24 % beyond 3 sigma (a normal distribution: 4.6 % and 0.27 %).
constexpr float kByteSumScale = 0.0067659249f;  // 1 / sqrt(4 x (256^2 - 1) / 12)
constexpr float kTailLinear = 0.94903328f;
constexpr float kTailCubic = 0.01864238f;

inline float Deviate(uint32_t index, uint32_t key) {
  const uint32_t h = Hash32(index + key);
  const int sum = int(h & 0xFF) + int((h >> 8) & 0xFF) + int((h >> 16) & 0xFF) + int(h >> 24);
  const float x = float(sum - 510) * kByteSumScale;
  return x * (kTailLinear + kTailCubic * (x * x));
}

struct Shade {
  float bias, perAdu, skyE, darkE, t, rn2, readSd;
  bool shot;
};

inline uint16_t ToAdu(const Shade& c, float e, float sd, float g) {
  float v = c.bias + (e + sd * g) * c.perAdu + 0.5f;
  v = std::clamp(v, 0.0f, 65535.0f);
  return uint16_t(v);
}

// A row without star or nebula light: electrons and noise per pixel come from the two
// per-parity rows computed once per frame.
TELVANE_SKY_CLONES void ShadeBackground(const Shade c, const float* e, const float* sd, int n,
                                        uint32_t index, uint32_t key, uint16_t* out) {
  for (int x = 0; x < n; ++x) out[x] = ToAdu(c, e[x], sd[x], Deviate(index + uint32_t(x), key));
}

// Square roots of n values (n a multiple of 4, buffers 16-byte aligned). std::sqrt keeps the
// loop scalar (errno), while the SSE instruction, part of every x86-64, gives the same
// correctly rounded results four at a time.
inline void SquareRoots(const float* in, float* out, int n) {
#if defined(__SSE__)
  for (int i = 0; i < n; i += 4) _mm_store_ps(out + i, _mm_sqrt_ps(_mm_load_ps(in + i)));
#else
  for (int i = 0; i < n; ++i) out[i] = std::sqrt(in[i]);
#endif
}

// Pixels that see light of their own (sig, electrons per second): the noise follows the
// signal. For sig = 0 this gives exactly what ShadeBackground gives.
TELVANE_SKY_CLONES void ShadeSignal(const Shade c, const float* sig, const float* resp, int n,
                                    uint32_t index, uint32_t key, uint16_t* out) {
  constexpr int kChunk = 256;
  alignas(16) float e[kChunk], var[kChunk], sd[kChunk];
  for (int start = 0; start < n; start += kChunk) {
    const int m = std::min(kChunk, n - start);
    const int padded = (m + 3) & ~3;
    for (int x = 0; x < m; ++x) {
      e[x] = (c.skyE + sig[start + x] * c.t) * resp[start + x] + c.darkE;
      var[x] = e[x] + c.rn2;
    }
    for (int x = m; x < padded; ++x) var[x] = 0.0f;
    if (c.shot) {
      SquareRoots(var, sd, padded);
    } else {
      std::fill(sd, sd + m, c.readSd);
    }
    for (int x = 0; x < m; ++x)
      out[start + x] = ToAdu(c, e[x], sd[x], Deviate(index + uint32_t(start + x), key));
  }
}

// Charge fraction of a 1-D Gaussian centred at c falling between lo and hi.
double Fraction(double lo, double hi, double c, double sigma) {
  const double k = 1.0 / (sigma * std::sqrt(2.0));
  return 0.5 * (std::erf((hi - c) * k) - std::erf((lo - c) * k));
}

}  // namespace

SkyRenderer::SkyRenderer(SkyParams params) : params_(std::move(params)) {
  uint64_t state = params_.seed ^ 0x5EEDF00Dull;
  stars_ = params_.stars;
  const double lo = params_.minStarFlux, hi = params_.maxStarFlux;
  for (int i = 0; i < params_.randomStars; ++i) {
    Star s;
    s.x = Uniform(state) * (params_.sensorWidth - 1);
    s.y = Uniform(state) * (params_.sensorHeight - 1);
    // N(> F) proportional to F^-slope between lo and hi, by inverting its distribution.
    const double a = std::max(params_.starSlope, 0.05);
    const double u = Uniform(state);
    s.flux = lo * std::pow(1.0 - u * (1.0 - std::pow(lo / hi, a)), -1.0 / a);
    stars_.push_back(s);
  }
  auto pick = [&](int n, std::vector<Pixel>& into) {
    for (int i = 0; i < n; ++i) {
      into.push_back({int(SplitMix(state) % uint64_t(params_.sensorWidth)),
                      int(SplitMix(state) % uint64_t(params_.sensorHeight))});
    }
  };
  pick(params_.hotPixels, hot_);
  pick(params_.coldPixels, cold_);
  if (params_.nebulaRate > 0.0) {
    // A bright core and fainter lobes around it, sized in proportion to the sensor.
    const double size = std::min(params_.sensorWidth, params_.sensorHeight);
    const double cx = (0.3 + 0.4 * Uniform(state)) * params_.sensorWidth;
    const double cy = (0.3 + 0.4 * Uniform(state)) * params_.sensorHeight;
    constexpr int kBlobs = 5;
    for (int i = 0; i < kBlobs; ++i) {
      Blob b;
      const double spread = i == 0 ? 0.0 : 0.25 * size;
      b.x = cx + (Uniform(state) - 0.5) * 2.0 * spread;
      b.y = cy + (Uniform(state) - 0.5) * 2.0 * spread;
      b.sx = size * (0.06 + 0.12 * Uniform(state));
      b.sy = size * (0.06 + 0.12 * Uniform(state));
      b.weight = i == 0 ? 1.0 : 0.25 + 0.35 * Uniform(state);
      nebula_.push_back(b);
    }
  }
}

const std::vector<SkyRenderer::Stamp>& SkyRenderer::StampsFor(int binning) {
  if (stampBinning_ == binning) return stamps_;
  stamps_.clear();
  const int w = OutputWidth(params_, binning), h = OutputHeight(params_, binning);
  const double sigma = params_.fwhm / (2.0 * std::sqrt(2.0 * std::log(2.0)));
  const double reach = 5.0 * sigma;  // beyond 5 sigma the charge is below any noise
  for (const Star& s : stars_) {
    // Output pixel j covers sensor coordinates [j*b - 0.5, (j+1)*b - 0.5).
    const int x0 = std::max(0, int(std::floor((s.x - reach + 0.5) / binning)));
    const int x1 = std::min(w - 1, int(std::floor((s.x + reach + 0.5) / binning)));
    const int y0 = std::max(0, int(std::floor((s.y - reach + 0.5) / binning)));
    const int y1 = std::min(h - 1, int(std::floor((s.y + reach + 0.5) / binning)));
    if (x0 > x1 || y0 > y1) continue;
    Stamp st;
    st.x0 = x0;
    st.y0 = y0;
    st.w = x1 - x0 + 1;
    st.h = y1 - y0 + 1;
    std::vector<double> fx(st.w), fy(st.h);
    for (int i = 0; i < st.w; ++i) {
      const double lo = (x0 + i) * binning - 0.5;
      fx[i] = Fraction(lo, lo + binning, s.x, sigma);
    }
    for (int j = 0; j < st.h; ++j) {
      const double lo = (y0 + j) * binning - 0.5;
      fy[j] = Fraction(lo, lo + binning, s.y, sigma);
    }
    st.weights.resize(size_t(st.w) * st.h);
    for (int j = 0; j < st.h; ++j)
      for (int i = 0; i < st.w; ++i)
        st.weights[size_t(j) * st.w + i] = float(s.flux * fx[i] * fy[j]);
    stamps_.push_back(std::move(st));
  }
  // By first row, so a row pass meets them in order.
  std::stable_sort(stamps_.begin(), stamps_.end(),
                   [](const Stamp& a, const Stamp& b) { return a.y0 < b.y0; });
  // The nebula's profile along a row, per blob, in electrons per second per output pixel.
  nebulaX_.assign(nebula_.size() * size_t(w), 0.0f);
  for (size_t k = 0; k < nebula_.size(); ++k) {
    const Blob& b = nebula_[k];
    for (int x = 0; x < w; ++x) {
      const double d = ((x + 0.5) * binning - 0.5 - b.x) / b.sx;
      nebulaX_[k * size_t(w) + size_t(x)] =
          float(params_.nebulaRate * b.weight * binning * binning * std::exp(-0.5 * d * d));
    }
  }
  stampBinning_ = binning;
  return stamps_;
}

void SkyRenderer::Render(double exposureSeconds, int binning, uint64_t frameNumber, uint16_t* out) {
  if (binning < 1) binning = 1;
  const int w = OutputWidth(params_, binning), h = OutputHeight(params_, binning);
  if (w <= 0 || h <= 0) return;
  const float t = float(std::max(0.0, exposureSeconds));
  const std::vector<Stamp>& stamps = StampsFor(binning);

  const float area = float(binning * binning);
  Shade c;
  c.skyE = float(params_.skyRate) * area * t;
  c.darkE = float(params_.darkRate) * area * t;
  c.rn2 = float(params_.readNoise * params_.readNoise);
  c.readSd = std::sqrt(c.rn2);
  c.perAdu = float(1.0 / params_.electronsPerAdu);
  c.bias = float(params_.bias);
  c.t = t;
  c.shot = params_.shotNoise;
  // A binned pixel covers whole mosaic cells (for even binnings), so it sees the mean response.
  std::array<float, 4> resp = params_.mosaic;
  if (binning > 1) {
    const float mean = (resp[0] + resp[1] + resp[2] + resp[3]) / 4.0f;
    resp.fill(mean);
  }
  // Per row parity: response, background electrons and their noise for every column.
  const size_t ws = size_t(w);
  rowSignal_.assign(7 * ws, 0.0f);
  float* sig = rowSignal_.data();
  float* respRow[2] = {sig + ws, sig + 2 * ws};
  float* eRow[2] = {sig + 3 * ws, sig + 4 * ws};
  float* sdRow[2] = {sig + 5 * ws, sig + 6 * ws};
  for (int p = 0; p < 2; ++p) {
    for (int x = 0; x < w; ++x) {
      respRow[p][x] = resp[size_t(p * 2 + (x & 1))];
      eRow[p][x] = c.skyE * respRow[p][x] + c.darkE;  // ShadeSignal with no signal
      sdRow[p][x] = c.shot ? std::sqrt(eRow[p][x] + c.rn2) : c.readSd;
    }
  }
  uint64_t mix = params_.seed * 0xD1342543DE82EF95ull + frameNumber * 0x9E3779B97F4A7C15ull +
                 uint64_t(binning);
  const uint32_t key = uint32_t(SplitMix(mix) >> 32);

  std::vector<size_t>& active = activeStamps_;
  active.clear();
  size_t next = 0;
  std::vector<double> nebulaY(nebula_.size());
  for (int y = 0; y < h; ++y) {
    const int p = y & 1;
    uint16_t* dst = out + size_t(y) * ws;
    const uint32_t index = uint32_t(size_t(y) * ws);
    // Stamps that reach this row.
    while (next < stamps.size() && stamps[next].y0 <= y) active.push_back(next++);
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](size_t k) { return stamps[k].y0 + stamps[k].h <= y; }),
                 active.end());
    bool nebulaRow = false;
    if (!nebula_.empty()) {
      double strongest = 0.0;
      for (size_t k = 0; k < nebula_.size(); ++k) {
        const double d = ((y + 0.5) * binning - 0.5 - nebula_[k].y) / nebula_[k].sy;
        nebulaY[k] = std::exp(-0.5 * d * d);
        strongest = std::max(strongest, nebulaY[k] * params_.nebulaRate * nebula_[k].weight);
      }
      // Below a hundredth of an electron per second the nebula is lost in any noise.
      nebulaRow = strongest * area > 0.01;
    }
    if (nebulaRow) {
      for (size_t k = 0; k < nebula_.size(); ++k) {
        const float fy = float(nebulaY[k]);
        const float* fx = nebulaX_.data() + k * ws;
        for (int x = 0; x < w; ++x) sig[x] += fy * fx[x];
      }
    }
    for (size_t k : active) {
      const Stamp& st = stamps[k];
      const float* wt = st.weights.data() + size_t(y - st.y0) * size_t(st.w);
      float* row = sig + st.x0;
      for (int i = 0; i < st.w; ++i) row[i] += wt[i];
    }
    if (nebulaRow) {
      ShadeSignal(c, sig, respRow[p], w, index, key, dst);
      std::fill(sig, sig + ws, 0.0f);
      continue;
    }
    ShadeBackground(c, eRow[p], sdRow[p], w, index, key, dst);
    // Starlight: only the columns a stamp covers are shaded again (overlapping stamps give
    // the same pixels twice), then their signal is cleared for the next row.
    for (size_t k : active) {
      const Stamp& st = stamps[k];
      ShadeSignal(c, sig + st.x0, respRow[p] + st.x0, st.w, index + uint32_t(st.x0), key,
                  dst + st.x0);
    }
    for (size_t k : active) std::fill(sig + stamps[k].x0, sig + stamps[k].x0 + stamps[k].w, 0.0f);
  }

  const float perAdu = c.perAdu, bias = c.bias;
  const float hotAdu = float(params_.hotRate) * t * perAdu;
  for (const Pixel& p : hot_) {
    const int ox = p.x / binning, oy = p.y / binning;
    if (ox >= w || oy >= h) continue;  // in the rows or columns a binning drops
    uint16_t& v = out[size_t(oy) * w + ox];
    v = uint16_t(std::min(65535.0f, float(v) + hotAdu));
  }
  if (binning == 1) {  // a dead pixel is diluted by its neighbours once binned
    const uint16_t b = uint16_t(std::clamp(bias + 0.5f, 0.0f, 65535.0f));
    for (const Pixel& p : cold_) out[size_t(p.y) * w + p.x] = b;
  }
}

}  // namespace telvane::sim
