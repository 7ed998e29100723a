// Hot and cold pixel removal for colour-mosaic frames.
//
// In a 2x2 colour mosaic the nearest pixels of the same colour are 2 apart, so each pixel
// is compared with the median of its 8 same-colour neighbours at (+-2, +-2). It is a defect
// when it lies further from that median than both kNoiseSigmas x the frame's noise and
// kSpreadFactor x the local spread of the neighbours (so busy regions such as a star's wing
// are left alone). A pixel standing high above its same-colour neighbours may also be the
// core of a small star; unlike a hot pixel, a star lifts the adjacent pixels of the other
// colours too, so a high pixel whose adjacent pixels are lifted (relative to their own
// same-colour neighbours) is kept. Defects get the neighbour median.
//
// Decisions are made on the unmodified frame: replacements are queued and written only
// once the scan has moved past every row that could still read them (3 rows). The queue
// is a fixed ring; a frame with more defects within three rows than it holds keeps the
// excess pixels unchanged rather than allocate.
#include <algorithm>
#include <cstring>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common.h"
#include "process.h"

using namespace telvane::process;

namespace {

constexpr double kNoiseSigmas = 6.0;   // ~1 false hit per 50 M pixels of Gaussian noise
constexpr int kSpreadFactor = 3;
constexpr double kSupportSigmas = 3.0;  // adjacent lift that counts as "lifted"
constexpr int kSupportRatio = 16;       // ... and at least 1/16 of the pixel's own excess
constexpr int kLattice = 2;             // same-colour pitch of the mosaic
constexpr int kReadRows = 3;            // rows above and below a decision reads
constexpr size_t kQueueSize = size_t{1} << 18;
constexpr size_t kNoiseSamples = size_t{1} << 20;
constexpr int kChunk = 1024;

struct Replacement {
  uint32_t index;
  uint16_t value;
};

std::mutex lock;  // guards everything below
Histogram differences;
std::array<Replacement, kQueueSize> ring;

struct Frame {
  uint16_t* p;
  int w, h;
  uint16_t at(int x, int y) const { return p[static_cast<size_t>(y) * w + x]; }
};

// Branch-free sort of eight values (optimal 19-exchange network). Written out on locals so
// the values stay in registers: a loop over a table of pairs made every exchange a store and
// a reload, one after another.
inline void exchange(uint16_t& lo, uint16_t& hi) {
  const uint16_t a = std::min(lo, hi), b = std::max(lo, hi);
  lo = a;
  hi = b;
}
inline void sort8(uint16_t* s) {
  uint16_t v0 = s[0], v1 = s[1], v2 = s[2], v3 = s[3], v4 = s[4], v5 = s[5], v6 = s[6], v7 = s[7];
  exchange(v0, v2), exchange(v1, v3), exchange(v4, v6), exchange(v5, v7);
  exchange(v0, v4), exchange(v1, v5), exchange(v2, v6), exchange(v3, v7);
  exchange(v0, v1), exchange(v2, v3), exchange(v4, v5), exchange(v6, v7);
  exchange(v2, v4), exchange(v3, v5);
  exchange(v1, v4), exchange(v3, v6);
  exchange(v1, v2), exchange(v3, v4), exchange(v5, v6);
  s[0] = v0, s[1] = v1, s[2] = v2, s[3] = v3, s[4] = v4, s[5] = v5, s[6] = v6, s[7] = v7;
}

// Same-colour neighbours of (x, y) that lie in the frame, sorted ascending; returns count.
int neighbours(const Frame& f, int x, int y, uint16_t* out) {
  if (x >= kLattice && y >= kLattice && x + kLattice < f.w && y + kLattice < f.h) {
    const uint16_t* a = f.p + static_cast<size_t>(y - kLattice) * f.w + x;
    const uint16_t* c = f.p + static_cast<size_t>(y) * f.w + x;
    const uint16_t* b = f.p + static_cast<size_t>(y + kLattice) * f.w + x;
    out[0] = a[-2], out[1] = a[0], out[2] = a[2], out[3] = c[-2];
    out[4] = c[2], out[5] = b[-2], out[6] = b[0], out[7] = b[2];
    sort8(out);
    return 8;
  }
  int n = 0;
  for (int dy = -kLattice; dy <= kLattice; dy += kLattice)
    for (int dx = -kLattice; dx <= kLattice; dx += kLattice) {
      if (dx == 0 && dy == 0) continue;
      const int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= f.w || ny >= f.h) continue;
      uint16_t v = f.at(nx, ny);
      int i = n++;
      for (; i > 0 && out[i - 1] > v; --i) out[i] = out[i - 1];
      out[i] = v;
    }
  return n;
}

// Lift of the pixels adjacent to (x, y) over their own same-colour medians; the second
// largest of the four, so that one adjacent defect does not count as a star.
int adjacentLift(const Frame& f, int x, int y) {
  static constexpr int kDx[4] = {-1, 1, 0, 0}, kDy[4] = {0, 0, -1, 1};
  int first = -Histogram::kBins, second = -Histogram::kBins, found = 0;
  for (int k = 0; k < 4; ++k) {
    const int ax = x + kDx[k], ay = y + kDy[k];
    if (ax < 0 || ay < 0 || ax >= f.w || ay >= f.h) continue;
    uint16_t ring8[8];
    const int n = neighbours(f, ax, ay, ring8);
    if (n < 3) continue;
    const int lift = f.at(ax, ay) - ring8[n / 2];
    if (lift > first) {
      second = first;
      first = lift;
    } else if (lift > second) {
      second = lift;
    }
    ++found;
  }
  if (found == 0) return 0;
  return found == 1 ? first : second;
}

// Replacement value for (x, y), or -1 when the pixel is fine.
int judge(const Frame& f, int x, int y, int noiseLimit, int supportLimit) {
  uint16_t s[8];
  const int n = neighbours(f, x, y, s);
  if (n < 3) return -1;  // too few same-colour pixels to tell a defect from detail
  const int lower = s[(n - 1) / 2], upper = s[n / 2];
  const int spread = n >= 6 ? s[n - 2] - s[1] : s[n - 1] - s[0];
  const int limit = std::max(noiseLimit, kSpreadFactor * spread);
  const int v = f.at(x, y);
  if (v - upper > limit) {
    const int excess = v - upper;
    const int lift = adjacentLift(f, x, y);
    if (lift > supportLimit && lift * kSupportRatio >= excess) return -1;  // a star's core
    return halfEven(lower + upper);
  }
  if (lower - v > limit) return halfEven(lower + upper);
  return -1;
}

// Noise of one colour channel: differences of same-colour pixels 2 apart along rows (or
// columns in a frame too narrow) have sigma x sqrt(2); their median absolute value is
// 0.6745 x that sigma x sqrt(2).
// Small differences are tallied in four interleaved tables and merged at the end: nearly all
// of them fall into a handful of bins, and one counter per bin would make every increment
// wait for the previous one. The histogram, and so the median, is the same.
constexpr unsigned kSmallDifference = 2048;
uint32_t smallTallies[4][kSmallDifference];

double channelNoise(const Frame& f) {
  differences.reset();
  std::memset(smallTallies, 0, sizeof smallTallies);
  auto tally = [](unsigned lane, int d) {
    const auto v = static_cast<unsigned>(std::abs(d));
    if (v < kSmallDifference)
      ++smallTallies[lane][v];
    else
      differences.bump(v);
  };
  const size_t total = static_cast<size_t>(f.w) * f.h;
  const int rowStep = static_cast<int>(std::max<size_t>(1, total / kNoiseSamples));
  if (f.w > kLattice) {
    for (int y = 0; y < f.h; y += rowStep) {
      const uint16_t* r = f.p + static_cast<size_t>(y) * f.w;
      const int n = f.w - kLattice;
      int x = 0;
      for (; x + 4 <= n; x += 4) {
        tally(0, r[x] - r[x + kLattice]);
        tally(1, r[x + 1] - r[x + 1 + kLattice]);
        tally(2, r[x + 2] - r[x + 2 + kLattice]);
        tally(3, r[x + 3] - r[x + 3 + kLattice]);
      }
      for (; x < n; ++x) tally(0, r[x] - r[x + kLattice]);
    }
  } else {
    for (int y = 0; y + kLattice < f.h; y += std::max(1, rowStep / 2))
      for (int x = 0; x < f.w; ++x) tally(0, f.at(x, y) - f.at(x, y + kLattice));
  }
  for (unsigned v = 0; v < kSmallDifference; ++v) {
    const uint64_t n = uint64_t{smallTallies[0][v]} + smallTallies[1][v] + smallTallies[2][v] +
                       smallTallies[3][v];
    if (n > 0) differences.bump(v, n);
  }
  if (differences.count() == 0) return 1.0;
  // Below one count the median difference is quantisation, not noise.
  return std::max(1.0, differences.median() / (0.6745 * 1.41421356));
}

// Bounds of the test "at least 5 of the 8 same-colour neighbours lie more than t below
// (above) the pixel", which is exactly "the pixel exceeds their upper median (falls below
// their lower median) by more than t". Saturating bounds keep it exact at both ends.
inline uint16_t lowBound(uint16_t v, uint16_t t) {
  return v > t ? static_cast<uint16_t>(v - t) : uint16_t{0};
}
inline uint16_t highBound(uint16_t v, uint16_t t) {
  return v < 65535 - t ? static_cast<uint16_t>(v + t) : uint16_t{65535};
}

// The full count for pixel x of row c (rows a and b lie kLattice above and below).
inline bool farFromMedian(const uint16_t* a, const uint16_t* c, const uint16_t* b, int x,
                          uint16_t t) {
  const uint16_t lo = lowBound(c[x], t), hi = highBound(c[x], t);
  const int below = (a[x - 2] < lo) + (a[x] < lo) + (a[x + 2] < lo) + (c[x - 2] < lo) +
                    (c[x + 2] < lo) + (b[x - 2] < lo) + (b[x] < lo) + (b[x + 2] < lo);
  const int above = (a[x - 2] > hi) + (a[x] > hi) + (a[x + 2] > hi) + (c[x - 2] > hi) +
                    (c[x + 2] > hi) + (b[x - 2] > hi) + (b[x] > hi) + (b[x + 2] > hi);
  return below >= 5 || above >= 5;
}

// Quick screen of n pixels of row c (pointers at the first pixel, which has kLattice valid
// pixels to its left). If 5 of the 8 neighbours lie below the low bound, at most 3 do not,
// so any 4 of them include one that does: the 4 in line with the pixel suffice as a
// necessary condition, at a third of the full count's cost. Flagged pixels then get the
// full count. The result is a bit per pixel (bit k of word k / 32), so the walk over the
// flags costs nothing where none is set.
inline bool flagged(const uint16_t* a, const uint16_t* c, const uint16_t* b, int x, uint16_t t) {
  const uint16_t lo = lowBound(c[x], t), hi = highBound(c[x], t);
  return (a[x] < lo) | (b[x] < lo) | (c[x - 2] < lo) | (c[x + 2] < lo) | (a[x] > hi) |
         (b[x] > hi) | (c[x - 2] > hi) | (c[x + 2] > hi);
}

void screenTail(const uint16_t* a, const uint16_t* c, const uint16_t* b, int from, int n,
                uint16_t t, uint32_t* bits) {
  for (int x = from; x < n; ++x)
    if (flagged(a, c, b, x, t)) bits[x / 32] |= uint32_t{1} << (x % 32);
}

#if defined(__x86_64__)
// In vectors the bounds are saturating adds and subtracts, and "u < v" is "v -sat u != 0".
// Each returns the lanes that are not flagged as all-ones words.
inline __m128i unflagged(const uint16_t* a, const uint16_t* c, const uint16_t* b, int x,
                         __m128i t) {
  auto at = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i v = at(c + x), na = at(a + x), nb = at(b + x), nl = at(c + x - 2),
                nr = at(c + x + 2);
  const __m128i lo = _mm_subs_epu16(v, t), hi = _mm_adds_epu16(v, t);
  __m128i any = _mm_or_si128(_mm_subs_epu16(lo, na), _mm_subs_epu16(lo, nb));
  any = _mm_or_si128(any, _mm_or_si128(_mm_subs_epu16(lo, nl), _mm_subs_epu16(lo, nr)));
  any = _mm_or_si128(any, _mm_or_si128(_mm_subs_epu16(na, hi), _mm_subs_epu16(nb, hi)));
  any = _mm_or_si128(any, _mm_or_si128(_mm_subs_epu16(nl, hi), _mm_subs_epu16(nr, hi)));
  return _mm_cmpeq_epi16(any, _mm_setzero_si128());
}

void screenSse2(const uint16_t* a, const uint16_t* c, const uint16_t* b, int n, uint16_t t,
                uint32_t* bits) {
  const __m128i tv = _mm_set1_epi16(static_cast<int16_t>(t));
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m128i p0 = _mm_packs_epi16(unflagged(a, c, b, x, tv), unflagged(a, c, b, x + 8, tv));
    const __m128i p1 =
        _mm_packs_epi16(unflagged(a, c, b, x + 16, tv), unflagged(a, c, b, x + 24, tv));
    const uint32_t clear = static_cast<uint32_t>(_mm_movemask_epi8(p0)) |
                           static_cast<uint32_t>(_mm_movemask_epi8(p1)) << 16;
    bits[x / 32] = ~clear;
  }
  screenTail(a, c, b, x, n, t, bits);
}

// Written through a pointer: a vector return value would change the ABI of a function built
// for AVX2 in a file built without it.
__attribute__((target("avx2"))) inline void unflagged256(const uint16_t* a, const uint16_t* c,
                                                         const uint16_t* b, int x, __m256i t,
                                                         __m256i* clear) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x));
  const __m256i na = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
  const __m256i nb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
  const __m256i nl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x - 2));
  const __m256i nr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x + 2));
  // Below the low bound (above the high bound) for one of four is so for their minimum
  // (maximum): AVX2 has unsigned word min and max, SSE2 has not.
  const __m256i lo = _mm256_subs_epu16(v, t), hi = _mm256_adds_epu16(v, t);
  const __m256i least = _mm256_min_epu16(_mm256_min_epu16(na, nb), _mm256_min_epu16(nl, nr));
  const __m256i most = _mm256_max_epu16(_mm256_max_epu16(na, nb), _mm256_max_epu16(nl, nr));
  const __m256i any =
      _mm256_or_si256(_mm256_subs_epu16(lo, least), _mm256_subs_epu16(most, hi));
  *clear = _mm256_cmpeq_epi16(any, _mm256_setzero_si256());
}

__attribute__((target("avx2"))) void screenAvx2(const uint16_t* a, const uint16_t* c,
                                                const uint16_t* b, int n, uint16_t t,
                                                uint32_t* bits) {
  const __m256i tv = _mm256_set1_epi16(static_cast<int16_t>(t));
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    // The pack works per 128-bit half; the permute puts the 32 bytes back in pixel order.
    __m256i first, second;
    unflagged256(a, c, b, x, tv, &first);
    unflagged256(a, c, b, x + 16, tv, &second);
    const __m256i packed = _mm256_packs_epi16(first, second);
    const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
    bits[x / 32] = ~static_cast<uint32_t>(_mm256_movemask_epi8(ordered));
  }
  screenTail(a, c, b, x, n, t, bits);
}

__attribute__((target("avx512f,avx512bw"))) void screenAvx512(const uint16_t* a,
                                                               const uint16_t* c,
                                                               const uint16_t* b, int n,
                                                               uint16_t t, uint32_t* bits) {
  const __m512i tv = _mm512_set1_epi16(static_cast<int16_t>(t));
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m512i v = _mm512_loadu_si512(c + x), na = _mm512_loadu_si512(a + x),
                  nb = _mm512_loadu_si512(b + x), nl = _mm512_loadu_si512(c + x - 2),
                  nr = _mm512_loadu_si512(c + x + 2);
    const __m512i least = _mm512_min_epu16(_mm512_min_epu16(na, nb), _mm512_min_epu16(nl, nr));
    const __m512i most = _mm512_max_epu16(_mm512_max_epu16(na, nb), _mm512_max_epu16(nl, nr));
    bits[x / 32] = _mm512_cmplt_epu16_mask(least, _mm512_subs_epu16(v, tv)) |
                   _mm512_cmpgt_epu16_mask(most, _mm512_adds_epu16(v, tv));
  }
  screenTail(a, c, b, x, n, t, bits);
}
#endif

// bits must hold (n + 31) / 32 words; bits past n come out clear.
void screen(const uint16_t* a, const uint16_t* c, const uint16_t* b, int n, uint16_t t,
            uint32_t* bits) {
  std::fill(bits, bits + (n + 31) / 32, 0u);
#if defined(__x86_64__)
  static const bool avx512 = __builtin_cpu_supports("avx512bw");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx512) return screenAvx512(a, c, b, n, t, bits);
  if (avx2) return screenAvx2(a, c, b, n, t, bits);
  return screenSse2(a, c, b, n, t, bits);
#else
  screenTail(a, c, b, 0, n, t, bits);
#endif
}

// Necessary condition for judge() to replace a pixel at the frame's edge, where the screen
// does not run: a pixel more than t above its neighbours' upper median (below their lower
// median) lies more than t above (below) at least one of them. Most edge pixels fail it and
// skip judge()'s sort of the neighbours.
bool mayBeDefect(const Frame& f, int x, int y, int t) {
  const int v = f.at(x, y);
  bool far = false;
  for (int dy = -kLattice; dy <= kLattice; dy += kLattice)
    for (int dx = -kLattice; dx <= kLattice; dx += kLattice) {
      const int nx = x + dx, ny = y + dy;
      if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= f.w || ny >= f.h) continue;
      const int d = v - f.at(nx, ny);
      far |= d > t || -d > t;
    }
  return far;
}

class Queue {
 public:
  explicit Queue(uint16_t* frame) : frame_(frame) {}
  bool push(uint32_t index, int value) {
    if (size_ == kQueueSize) return false;
    ring[(head_ + size_) % kQueueSize] = {index, static_cast<uint16_t>(value)};
    ++size_;
    return true;
  }
  // Writes every queued replacement with an index below limit.
  int flushBelow(size_t limit) {
    int written = 0;
    while (size_ > 0 && ring[head_].index < limit) {
      frame_[ring[head_].index] = ring[head_].value;
      head_ = (head_ + 1) % kQueueSize;
      --size_;
      ++written;
    }
    return written;
  }

 private:
  uint16_t* frame_;
  size_t head_ = 0, size_ = 0;
};

}  // namespace

extern "C" {

int32_t denoise(uint16_t* frame, int32_t width, int32_t height) {
  if (!validFrame(frame, width, height)) return 0;
  std::lock_guard<std::mutex> guard(lock);
  const Frame f{frame, width, height};
  const double noise = channelNoise(f);
  const int noiseLimit = static_cast<int>(std::min(65535.0, std::ceil(kNoiseSigmas * noise)));
  const int supportLimit = static_cast<int>(std::ceil(kSupportSigmas * noise));

  Queue queue(frame);
  int replaced = 0;
  auto consider = [&](int x, int y) {
    const int value = judge(f, x, y, noiseLimit, supportLimit);
    if (value >= 0 && value != f.at(x, y))
      queue.push(static_cast<uint32_t>(static_cast<size_t>(y) * width + x), value);
  };
  auto considerEdge = [&](int x, int y) {
    if (mayBeDefect(f, x, y, noiseLimit)) consider(x, y);
  };

  const size_t w = static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    const bool interiorRow = y >= kLattice && y + kLattice < height && width > 2 * kLattice;
    if (!interiorRow) {
      for (int x = 0; x < width; ++x) considerEdge(x, y);
    } else {
      for (int x = 0; x < kLattice; ++x) considerEdge(x, y);
      const uint16_t* a = frame + (y - kLattice) * w;
      const uint16_t* c = frame + y * w;
      const uint16_t* b = frame + (y + kLattice) * w;
      const uint16_t t = static_cast<uint16_t>(noiseLimit);
      uint32_t bits[kChunk / 32];
      for (int x0 = kLattice; x0 < width - kLattice; x0 += kChunk) {
        const int n = std::min(kChunk, width - kLattice - x0);
        screen(a + x0, c + x0, b + x0, n, t, bits);
        for (int i = 0; i < (n + 31) / 32; ++i)
          for (uint32_t m = bits[i]; m != 0; m &= m - 1) {
            const int x = x0 + 32 * i + __builtin_ctz(m);
            if (farFromMedian(a, c, b, x, t)) consider(x, y);
          }
      }
      for (int x = width - kLattice; x < width; ++x) considerEdge(x, y);
    }
    // Rows up to y - kReadRows are no longer read by any later decision.
    if (y >= kReadRows) replaced += queue.flushBelow(static_cast<size_t>(y - kReadRows + 1) * w);
  }
  replaced += queue.flushBelow(pixelCount(width, height));
  return replaced;
}

}  // extern "C"
