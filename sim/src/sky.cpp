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

// Counter-based noise from a fixed table of normal deviates: each run of kNoiseBlock
// columns of a row reads kNoiseBlock consecutive entries starting at an offset hashed from
// the frame's key, the row and the run, so a pixel's deviate depends only on (key, row,
// column), not on the order of computation, and the pixel loop is a plain load with no
// carried state. Neighbours in a row are distinct table entries; neighbours down a column
// or in the next frame come from independently hashed offsets, which coincide once in
// kNoiseTable.
constexpr int kNoiseBlock = 1024;
constexpr uint32_t kNoiseTable = 1u << 17;  // 512 KiB of floats: stays in a core's L2

inline uint32_t Hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Exact normal deviates (Box-Muller from SplitMix), with kNoiseBlock entries repeated at
// the end so a run never wraps.
const float* NoiseTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kNoiseTable + kNoiseBlock);
    uint64_t state = 0x6E6F697365ull;
    constexpr double kTwoPi = 6.283185307179586;
    for (uint32_t i = 0; i < kNoiseTable; i += 2) {
      const double u1 = 1.0 - Uniform(state), u2 = Uniform(state);
      const double r = std::sqrt(-2.0 * std::log(u1));
      t[i] = float(r * std::cos(kTwoPi * u2));
      t[i + 1] = float(r * std::sin(kTwoPi * u2));
    }
    std::copy(t.begin(), t.begin() + kNoiseBlock, t.begin() + kNoiseTable);
    return t;
  }();
  return table.data();
}

// Deviates for columns x.. of the row hashed into rowKey, valid up to the next multiple of
// kNoiseBlock.
inline const float* NoiseRun(const float* table, uint32_t rowKey, int x) {
  const uint32_t offset = Hash32(rowKey + uint32_t(x / kNoiseBlock)) & (kNoiseTable - 1);
  return table + offset + uint32_t(x % kNoiseBlock);
}

struct Shade {
  float bias, perAdu, skyE, darkE, t, rn2, readSd;
  bool shot;
};

// A pixel in ADU is level + spread x g for a normal deviate g, truncated: level carries the
// bias, the signal and the half for rounding, spread the noise. Both are bounded so that the
// sum always fits an int (Box-Muller from 53-bit uniforms keeps |g| below 9), and the pixel
// loop can clamp in integers: a few instructions, where a float clamp becomes compares and
// blends.
inline float Level(const Shade& c, float e) {
  return std::clamp(c.bias + e * c.perAdu + 0.5f, -1.0e9f, 1.0e9f);
}
inline float Spread(const Shade& c, float sd) { return std::min(sd * c.perAdu, 1.0e7f); }

// The loop every pixel of a frame goes through.
TELVANE_SKY_CLONES void ShadeRun(const float* level, const float* spread, const float* g, int n,
                                 uint16_t* out) {
  for (int x = 0; x < n; ++x)
    out[x] = uint16_t(std::clamp(int(level[x] + spread[x] * g[x]), 0, 65535));
}

// A row of one level and spread (no mosaic, or a binned one): only the deviates are read.
TELVANE_SKY_CLONES void ShadeRunFlat(float level, float spread, const float* g, int n,
                                     uint16_t* out) {
  for (int x = 0; x < n; ++x) out[x] = uint16_t(std::clamp(int(level + spread * g[x]), 0, 65535));
}

// Columns x0 .. x0+n-1 of a row, split where the noise runs change; flat says that every
// column has the level and spread of the first.
void ShadeNoisy(const float* level, const float* spread, int n, uint32_t rowKey, int x0,
                uint16_t* out, bool flat = false) {
  const float* table = NoiseTable();
  for (int done = 0; done < n;) {
    const int x = x0 + done;
    const int m = std::min(n - done, kNoiseBlock - x % kNoiseBlock);
    if (flat) {
      ShadeRunFlat(level[0], spread[0], NoiseRun(table, rowKey, x), m, out + done);
    } else {
      ShadeRun(level + done, spread + done, NoiseRun(table, rowKey, x), m, out + done);
    }
    done += m;
  }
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
// signal. For sig = 0 this gives exactly what the background pass gives.
TELVANE_SKY_CLONES void ShadeSignal(const Shade& c, const float* sig, const float* resp, int n,
                                    uint32_t rowKey, int x0, uint16_t* out) {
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
    for (int x = 0; x < m; ++x) {
      e[x] = Level(c, e[x]);
      sd[x] = Spread(c, sd[x]);
    }
    ShadeNoisy(e, sd, m, rowKey, x0 + start, out + start);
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
  float* levelRow[2] = {sig + 3 * ws, sig + 4 * ws};
  float* spreadRow[2] = {sig + 5 * ws, sig + 6 * ws};
  for (int p = 0; p < 2; ++p) {
    for (int x = 0; x < w; ++x) {
      respRow[p][x] = resp[size_t(p * 2 + (x & 1))];
      const float e = c.skyE * respRow[p][x] + c.darkE;  // ShadeSignal with no signal
      levelRow[p][x] = Level(c, e);
      spreadRow[p][x] = Spread(c, c.shot ? std::sqrt(e + c.rn2) : c.readSd);
    }
  }
  const bool flat = std::all_of(resp.begin(), resp.end(), [&](float r) { return r == resp[0]; });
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
    const uint32_t rowKey = Hash32(key + uint32_t(y));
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
      ShadeSignal(c, sig, respRow[p], w, rowKey, 0, dst);
      std::fill(sig, sig + ws, 0.0f);
      continue;
    }
    ShadeNoisy(levelRow[p], spreadRow[p], w, rowKey, 0, dst, flat);
    // Starlight: only the columns a stamp covers are shaded again (overlapping stamps give
    // the same pixels twice), then their signal is cleared for the next row.
    for (size_t k : active) {
      const Stamp& st = stamps[k];
      ShadeSignal(c, sig + st.x0, respRow[p] + st.x0, st.w, rowKey, st.x0, dst + st.x0);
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
