#include "telvane/drivers/buffer_modes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TELVANE_X86_64 1
// The AVX2 and AVX-512 loops are compiled for those instruction sets alone and only called
// after the processor said it has them; the rest of the file stays baseline x86-64.
#define TELVANE_AVX2 __attribute__((target("avx2")))
#define TELVANE_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#endif

namespace telvane::drivers {

namespace {

std::atomic<int> gSimdLimit{static_cast<int>(SimdPath::kAvx512)};

}  // namespace

SimdPath SupportedSimdPath() {
#if defined(TELVANE_X86_64)
  static const SimdPath supported = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
      return SimdPath::kAvx512;
    }
    return __builtin_cpu_supports("avx2") ? SimdPath::kAvx2 : SimdPath::kBaseline;
  }();
  return supported;
#else
  return SimdPath::kBaseline;
#endif
}

SimdPath ActiveSimdPath() {
  return static_cast<SimdPath>(
      std::min(static_cast<int>(SupportedSimdPath()), gSimdLimit.load(std::memory_order_relaxed)));
}

void LimitSimdPath(SimdPath highest) {
  gSimdLimit.store(static_cast<int>(highest), std::memory_order_relaxed);
}

int ClampBufferMode(int mode, int highest) { return (mode < 0 || mode > highest) ? highest : mode; }

size_t BytesPerPixel(int mode) {
  switch (mode) {
    case kBufferNative16:
      return 2;
    case kBufferByte:
      return 1;
    case kBufferGrey24:
      return 3;
    case kBufferGrey48:
      return 6;
    case kBufferColour24:
      return 3;
    case kBufferFits16:
      return 2;
    case kBufferInt32Pair:
      return 8;
    case kBufferInt32:
      return 4;
    default:
      return 0;
  }
}

namespace {

// Multi-byte outputs of modes 0, 3, 6 and 7 are in host order (the libraries hand out native
// integers); only mode 5 has a fixed byte order.
template <typename T>
inline void Store(uint8_t* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

// The portable loops: plain enough for the compiler to vectorise with the baseline's SSE2
// where the layout allows (modes 1, 5, 6, 7); 2 and 3 have their own AVX2 loops.
void ToGrey24(const uint16_t* pixels, size_t count, uint8_t* out) {
  for (size_t n = 0; n < count; ++n) {
    const uint8_t v = static_cast<uint8_t>(pixels[n] >> 8);
    out[3 * n] = v;
    out[3 * n + 1] = v;
    out[3 * n + 2] = v;
  }
}

void ToGrey48(const uint16_t* pixels, size_t count, uint8_t* out) {
  for (size_t n = 0; n < count; ++n) {
    Store(out + 6 * n, pixels[n]);
    Store(out + 6 * n + 2, pixels[n]);
    Store(out + 6 * n + 4, pixels[n]);
  }
}

#if defined(TELVANE_X86_64)

// 16 pixels of 3 bytes from three vectors of 16-bit values; values above 255 saturate. Each
// 128-bit lane turns its b0..b7 g0..g7 and r0..r7 into the 24 bytes b0 g0 r0 ... b7 g7 r7
// with two shuffles per source (-1 selects a zero byte).
TELVANE_AVX2 inline void StoreBgr16(__m256i b, __m256i g, __m256i r, uint8_t* out) {
  const __m256i bgFirst = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5,
                                           0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m256i rFirst =
      _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1, -1,
                       1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m256i bgLast =
      _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 13, -1, 6, 14,
                       -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i rLast =
      _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, -1, -1,
                       6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i bg = _mm256_packus_epi16(b, g);  // per lane: b0..b7 g0..g7
  const __m256i rr = _mm256_packus_epi16(r, r);
  const __m256i first =
      _mm256_or_si256(_mm256_shuffle_epi8(bg, bgFirst), _mm256_shuffle_epi8(rr, rFirst));
  const __m256i last =
      _mm256_or_si256(_mm256_shuffle_epi8(bg, bgLast), _mm256_shuffle_epi8(rr, rLast));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(last));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(last, 1));
}

TELVANE_AVX2 void ToGrey24Avx2(const uint16_t* pixels, size_t count, uint8_t* out) {
  size_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m256i v =
        _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + n)), 8);
    StoreBgr16(v, v, v, out + 3 * n);
  }
  ToGrey24(pixels + n, count - n, out + 3 * n);
}

TELVANE_AVX2 void ToGrey48Avx2(const uint16_t* pixels, size_t count, uint8_t* out) {
  // Word k of the 24 output words is pixel k / 3 of eight.
  const __m128i first = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5);
  const __m128i second = _mm_setr_epi8(4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11);
  const __m128i third =
      _mm_setr_epi8(10, 11, 10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15);
  size_t n = 0;
  for (; n + 8 <= count; n += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + n));
    auto* o = reinterpret_cast<__m128i*>(out + 6 * n);
    _mm_storeu_si128(o, _mm_shuffle_epi8(v, first));
    _mm_storeu_si128(o + 1, _mm_shuffle_epi8(v, second));
    _mm_storeu_si128(o + 2, _mm_shuffle_epi8(v, third));
  }
  ToGrey48(pixels + n, count - n, out + 6 * n);
}

TELVANE_AVX2 void ToFits16Avx2(const uint16_t* pixels, size_t count, uint8_t* out) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0,
                                        3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i top = _mm256_set1_epi16(static_cast<short>(0x8000));
  size_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + n));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * n),
                        _mm256_shuffle_epi8(_mm256_xor_si256(v, top), swap));
  }
  for (; n < count; ++n) {
    out[2 * n] = static_cast<uint8_t>((pixels[n] >> 8) ^ 0x80);
    out[2 * n + 1] = static_cast<uint8_t>(pixels[n]);
  }
}

#endif  // TELVANE_X86_64

// Mode 5 in explicit SSE2 (every x86-64 has it), so that it stays one vector pass even where
// the compiler's cost model would keep the byte stores scalar: flip the top bit, then swap.
void ToFits16(const uint16_t* pixels, size_t count, uint8_t* out) {
  size_t n = 0;
#if defined(TELVANE_X86_64)
  const __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));
  for (; n + 8 <= count; n += 8) {
    const __m128i v =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + n)), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n),
                     _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
#endif
  for (; n < count; ++n) {
    // p - 32768 as two's complement is p with the top bit flipped.
    out[2 * n] = static_cast<uint8_t>((pixels[n] >> 8) ^ 0x80);
    out[2 * n + 1] = static_cast<uint8_t>(pixels[n]);
  }
}

}  // namespace

bool ConvertPixels(int mode, const uint16_t* pixels, size_t count, uint8_t* out) {
#if defined(TELVANE_X86_64)
  const bool avx2 = ActiveSimdPath() >= SimdPath::kAvx2;
#endif
  switch (mode) {
    case kBufferNative16:
      std::memcpy(out, pixels, count * 2);
      return true;
    case kBufferByte:
      for (size_t n = 0; n < count; ++n) out[n] = static_cast<uint8_t>(pixels[n] >> 8);
      return true;
    case kBufferGrey24:
#if defined(TELVANE_X86_64)
      if (avx2) return ToGrey24Avx2(pixels, count, out), true;
#endif
      ToGrey24(pixels, count, out);
      return true;
    case kBufferGrey48:
#if defined(TELVANE_X86_64)
      if (avx2) return ToGrey48Avx2(pixels, count, out), true;
#endif
      ToGrey48(pixels, count, out);
      return true;
    case kBufferFits16:
#if defined(TELVANE_X86_64)
      if (avx2) return ToFits16Avx2(pixels, count, out), true;
#endif
      ToFits16(pixels, count, out);
      return true;
    case kBufferInt32Pair:
      for (size_t n = 0; n < count; ++n) {
        Store(out + 8 * n, static_cast<int32_t>(pixels[n]));
        Store(out + 8 * n + 4, int32_t{0});
      }
      return true;
    case kBufferInt32:
      for (size_t n = 0; n < count; ++n) Store(out + 4 * n, static_cast<int32_t>(pixels[n]));
      return true;
    default:
      return false;
  }
}

namespace {

inline uint8_t Byte(int v) { return static_cast<uint8_t>(std::min(v >> 8, 255)); }
inline int Positive(int v) { return v > 0 ? v : 0; }

// One output row of the colour reconstruction. Row t is the window's top row, u = t + width
// its bottom row; `last` holds for the image's second-to-last row, whose final window would
// reach one pixel past the image and takes the image's last pixel instead.
struct ColourRow {
  const uint16_t* t;
  const uint16_t* u;
  int width;
  bool iOdd;
  // Whether column j's k = width - 1 - j is odd (after the variant's parity reversal):
  // kOdd(j) = (j & 1) ^ kOddAtJ0.
  bool kOddAtJ0;
  bool last;
};

// The pixel at column j of the row, from its window; the table of both mosaics compressed to
// the iOdd/kOdd selections.
inline void ColourPixel(int colourMode, bool redBlueExchanged, const ColourRow& row, int j,
                        uint8_t* px) {
  const int t0 = row.t[j], t1 = row.t[j + 1], u0 = row.u[j];
  const int u1 = (row.last && j == row.width - 1) ? row.u[j] : row.u[j + 1];
  const bool iOdd = row.iOdd;
  const bool kOdd = ((j & 1) != 0) != row.kOddAtJ0;
  if (colourMode == 1) {
    int g, r, b;
    if (iOdd == kOdd) {  // even/even and odd/odd share the diagonal green pair
      g = t0 + u1;
      r = iOdd ? t1 : u0;
      b = iOdd ? u0 : t1;
    } else {
      g = u0 + t1;
      r = iOdd ? t0 : u1;
      b = iOdd ? u1 : t0;
    }
    if (redBlueExchanged) std::swap(r, b);
    px[0] = Byte(b);
    px[1] = Byte(g >> 1);
    px[2] = Byte(r + (r >> 3));
  } else {
    int a, b, c, d;
    if (!iOdd) {
      a = u0;
      d = u1;
      b = kOdd ? t1 : t0;
      c = kOdd ? t0 : t1;
    } else {
      a = t0;
      d = t1;
      b = kOdd ? u1 : u0;
      c = kOdd ? u0 : u1;
    }
    px[0] = Byte(Positive(c + a - b));
    px[1] = Byte(Positive(d + c + b - a) >> 1);
    px[2] = Byte(Positive(b + a - c));
  }
}

// Columns [from, to) of a row, one pixel at a time.
template <int kColourMode>
void ColourRowScalar(bool redBlueExchanged, const ColourRow& row, int from, int to, uint8_t* out) {
  for (int j = from; j < to; ++j) ColourPixel(kColourMode, redBlueExchanged, row, j, out + 3 * j);
}

// A vector path for the columns of a row from the even column `from` on; returns the column
// where it stopped, for the scalar loop to go on from.
using ColourRowFunction = int (*)(int colourMode, bool redBlueExchanged, const ColourRow& row,
                                  int from, int to, uint8_t* out);

#if defined(TELVANE_X86_64)

// floor((a + b) / 2) without leaving 16 bits.
TELVANE_AVX2 inline __m256i HalfSum(__m256i a, __m256i b) {
  return _mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srli_epi16(_mm256_xor_si256(a, b), 1));
}

// x + y - z limited to 0..65535, in 16 bits: exactly one of (y - z) and (z - y) is not
// clipped to zero by the unsigned saturation.
TELVANE_AVX2 inline __m256i AddSub(__m256i x, __m256i y, __m256i z) {
  return _mm256_subs_epu16(_mm256_adds_epu16(x, _mm256_subs_epu16(y, z)), _mm256_subs_epu16(z, y));
}

// (d + c + b - a) >> 9 for 8 pixels in 32-bit lanes; negative sums stay negative, which the
// final saturating pack turns into 0 (and anything above 255 into 255).
TELVANE_AVX2 inline __m256i Green32(__m256i a, __m256i b, __m256i c, __m256i d) {
  return _mm256_srai_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(d, c), b), a), 9);
}

// Columns in blocks of 16 while each block's windows stay inside the row; the caller's scalar
// loop takes the rest. A block starts at an even column, so lane parity is column parity.
TELVANE_AVX2 int ColourRowAvx2(int colourMode, bool redBlueExchanged, const ColourRow& row,
                               int from, int to, uint8_t* out) {
  const __m256i oddLanes = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
  const __m256i kOdd = row.kOddAtJ0 ? _mm256_xor_si256(oddLanes, _mm256_set1_epi32(-1)) : oddLanes;
  const int end = std::min(to, row.width - 1);  // loads reach column j + 16
  int j = from;
  for (; j + 16 <= end; j += 16) {
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.t + j));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.t + j + 1));
    const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.u + j));
    const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.u + j + 1));
    __m256i b, g, r;
    if (colourMode == 1) {
      // "Same" lanes (iOdd == kOdd) use the t0/u1 diagonal for green.
      const __m256i same = row.iOdd ? kOdd : _mm256_xor_si256(kOdd, _mm256_set1_epi32(-1));
      g = _mm256_srli_epi16(_mm256_blendv_epi8(HalfSum(u0, t1), HalfSum(t0, u1), same), 8);
      // Even rows take red from the bottom row and blue from the top; odd rows the reverse.
      const __m256i bottom = _mm256_blendv_epi8(u1, u0, same);
      const __m256i top = _mm256_blendv_epi8(t0, t1, same);
      const bool redOnTop = row.iOdd != redBlueExchanged;
      const __m256i red = redOnTop ? top : bottom;
      b = _mm256_srli_epi16(redOnTop ? bottom : top, 8);
      r = _mm256_srli_epi16(_mm256_adds_epu16(red, _mm256_srli_epi16(red, 3)), 8);
    } else {
      // Even rows: a, d from the bottom row, b and c the top pair in kOdd order; odd rows the
      // other way round.
      const __m256i a = row.iOdd ? t0 : u0, d = row.iOdd ? t1 : u1;
      const __m256i p0 = row.iOdd ? u0 : t0, p1 = row.iOdd ? u1 : t1;
      const __m256i bb = _mm256_blendv_epi8(p0, p1, kOdd);
      const __m256i cc = _mm256_blendv_epi8(p1, p0, kOdd);
      b = _mm256_srli_epi16(AddSub(cc, a, bb), 8);
      r = _mm256_srli_epi16(AddSub(bb, a, cc), 8);
      const __m256i zero = _mm256_setzero_si256();
      const __m256i lo = Green32(_mm256_unpacklo_epi16(a, zero), _mm256_unpacklo_epi16(bb, zero),
                                 _mm256_unpacklo_epi16(cc, zero), _mm256_unpacklo_epi16(d, zero));
      const __m256i hi = Green32(_mm256_unpackhi_epi16(a, zero), _mm256_unpackhi_epi16(bb, zero),
                                 _mm256_unpackhi_epi16(cc, zero), _mm256_unpackhi_epi16(d, zero));
      g = _mm256_packs_epi32(lo, hi);  // unpack and pack undo each other's lane order
    }
    StoreBgr16(b, g, r, out + 3 * j);
  }
  return j;
}

// The AVX-512 form of ColourRowAvx2: 32 pixels per step, lane selections as bit masks. The
// zero-masked shift, broadcast and extract (also of lane 0, in place of the cast) mean the
// same as the plain ones, whose GCC 12 forms start from an undefined vector that the
// optimiser then reports as uninitialised.
TELVANE_AVX512 inline __m512i HalfSum512(__m512i a, __m512i b) {
  return _mm512_add_epi16(_mm512_and_si512(a, b), _mm512_srli_epi16(_mm512_xor_si512(a, b), 1));
}

TELVANE_AVX512 inline __m512i AddSub512(__m512i x, __m512i y, __m512i z) {
  return _mm512_subs_epu16(_mm512_adds_epu16(x, _mm512_subs_epu16(y, z)), _mm512_subs_epu16(z, y));
}

TELVANE_AVX512 inline __m512i Green32x16(__m512i a, __m512i b, __m512i c, __m512i d) {
  return _mm512_maskz_srai_epi32(
      0xFFFF, _mm512_sub_epi32(_mm512_add_epi32(_mm512_add_epi32(d, c), b), a), 9);
}

// 32 pixels of 3 bytes; the shuffles of StoreBgr16 in each of the four 128-bit lanes.
TELVANE_AVX512 inline void StoreBgr32(__m512i b, __m512i g, __m512i r, uint8_t* out) {
  const __m512i bgFirst = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5));
  const __m512i rFirst = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1));
  const __m512i bgLast = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m512i rLast = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m512i bg = _mm512_packus_epi16(b, g);
  const __m512i rr = _mm512_packus_epi16(r, r);
  const __m512i first =
      _mm512_or_si512(_mm512_shuffle_epi8(bg, bgFirst), _mm512_shuffle_epi8(rr, rFirst));
  const __m512i last =
      _mm512_or_si512(_mm512_shuffle_epi8(bg, bgLast), _mm512_shuffle_epi8(rr, rLast));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_extracti32x4_epi32(0xF, first, 0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                   _mm512_maskz_extracti32x4_epi32(0xF, last, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24),
                   _mm512_maskz_extracti32x4_epi32(0xF, first, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40),
                   _mm512_maskz_extracti32x4_epi32(0xF, last, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48),
                   _mm512_maskz_extracti32x4_epi32(0xF, first, 2));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 64),
                   _mm512_maskz_extracti32x4_epi32(0xF, last, 2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 72),
                   _mm512_maskz_extracti32x4_epi32(0xF, first, 3));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 88),
                   _mm512_maskz_extracti32x4_epi32(0xF, last, 3));
}

TELVANE_AVX512 int ColourRowAvx512(int colourMode, bool redBlueExchanged, const ColourRow& row,
                                   int from, int to, uint8_t* out) {
  const __mmask32 kOdd = row.kOddAtJ0 ? 0x55555555u : 0xAAAAAAAAu;
  const int end = std::min(to, row.width - 1);  // loads reach column j + 32
  int j = from;
  for (; j + 32 <= end; j += 32) {
    const __m512i t0 = _mm512_loadu_si512(row.t + j);
    const __m512i t1 = _mm512_loadu_si512(row.t + j + 1);
    const __m512i u0 = _mm512_loadu_si512(row.u + j);
    const __m512i u1 = _mm512_loadu_si512(row.u + j + 1);
    __m512i b, g, r;
    if (colourMode == 1) {
      const __mmask32 same = row.iOdd ? kOdd : static_cast<__mmask32>(~kOdd);
      g = _mm512_srli_epi16(_mm512_mask_blend_epi16(same, HalfSum512(u0, t1), HalfSum512(t0, u1)),
                            8);
      const __m512i bottom = _mm512_mask_blend_epi16(same, u1, u0);
      const __m512i top = _mm512_mask_blend_epi16(same, t0, t1);
      const bool redOnTop = row.iOdd != redBlueExchanged;
      const __m512i red = redOnTop ? top : bottom;
      b = _mm512_srli_epi16(redOnTop ? bottom : top, 8);
      r = _mm512_srli_epi16(_mm512_adds_epu16(red, _mm512_srli_epi16(red, 3)), 8);
    } else {
      const __m512i a = row.iOdd ? t0 : u0, d = row.iOdd ? t1 : u1;
      const __m512i p0 = row.iOdd ? u0 : t0, p1 = row.iOdd ? u1 : t1;
      const __m512i bb = _mm512_mask_blend_epi16(kOdd, p0, p1);
      const __m512i cc = _mm512_mask_blend_epi16(kOdd, p1, p0);
      b = _mm512_srli_epi16(AddSub512(cc, a, bb), 8);
      r = _mm512_srli_epi16(AddSub512(bb, a, cc), 8);
      const __m512i zero = _mm512_setzero_si512();
      const __m512i lo =
          Green32x16(_mm512_unpacklo_epi16(a, zero), _mm512_unpacklo_epi16(bb, zero),
                     _mm512_unpacklo_epi16(cc, zero), _mm512_unpacklo_epi16(d, zero));
      const __m512i hi =
          Green32x16(_mm512_unpackhi_epi16(a, zero), _mm512_unpackhi_epi16(bb, zero),
                     _mm512_unpackhi_epi16(cc, zero), _mm512_unpackhi_epi16(d, zero));
      g = _mm512_packs_epi32(lo, hi);
    }
    StoreBgr32(b, g, r, out + 3 * j);
  }
  return ColourRowAvx2(colourMode, redBlueExchanged, row, j, to, out);
}

#endif  // TELVANE_X86_64

}  // namespace

size_t ReconstructColour(int colourMode, ColourVariant variant, const uint16_t* pixels, int width,
                         int height, uint8_t* out, size_t maxPixels) {
  if ((colourMode != 1 && colourMode != 2) || width <= 0 || height < 2) return 0;
  const size_t outputs = std::min(static_cast<size_t>(width) * (height - 1), maxPixels);
  const bool redBlueExchanged = colourMode == 1 && variant.redBlueExchanged;
  ColourRowFunction vectorRow = nullptr;
#if defined(TELVANE_X86_64)
  if (ActiveSimdPath() >= SimdPath::kAvx2) vectorRow = ColourRowAvx2;
  if (ActiveSimdPath() >= SimdPath::kAvx512) vectorRow = ColourRowAvx512;
#endif
  for (int i = 0; static_cast<size_t>(i) * width < outputs; ++i) {
    const size_t rowStart = static_cast<size_t>(i) * width;
    ColourRow row;
    row.t = pixels + rowStart;
    row.u = row.t + width;
    row.width = width;
    row.iOdd = (i & 1) != 0;
    row.kOddAtJ0 = (((width - 1) & 1) != 0) != variant.columnParityReversed;
    row.last = i == height - 2;
    const int to = static_cast<int>(std::min<size_t>(width, outputs - rowStart));
    uint8_t* rowOut = out + 3 * rowStart;
    const int done = vectorRow ? vectorRow(colourMode, redBlueExchanged, row, 0, to, rowOut) : 0;
    if (colourMode == 1) {
      ColourRowScalar<1>(redBlueExchanged, row, done, to, rowOut);
    } else {
      ColourRowScalar<2>(redBlueExchanged, row, done, to, rowOut);
    }
  }
  return outputs;
}

}  // namespace telvane::drivers
