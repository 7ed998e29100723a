/*
 * Copies a window of a raw camera frame into a packed image, either row by row from one buffer or
 * by interleaving two fields, and optionally byte-swaps each 16-bit word on the way for big-endian
 * data. Each public Assemble function picks a row copier, memcpy or SwapCopy16, and hands it to
 * Fields or Rows, which work out every source row's offset. SwapCopy16 chooses an AVX2, SSE2 or
 * scalar loop on x86-64 from ActiveSimdPath(), and uses the scalar loop elsewhere.
 */
#include "telvane/drivers/frame_assembly.h"

#include <cstring>

#include "telvane/drivers/buffer_modes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TELVANE_X86_64 1
#endif

namespace telvane::drivers {

namespace {

// Exchanges the two bytes of a word, for example 0x1234 becomes 0x3412.
inline uint16_t Swapped(uint16_t w) { return static_cast<uint16_t>((w << 8) | (w >> 8)); }

#if defined(TELVANE_X86_64)

// SSE2 is part of every x86-64, so the baseline needs no dispatch; the shifts and the or
// swap eight words at a time whatever the compiler's optimisation level.
void SwapCopySse2(const uint16_t* from, size_t count, uint16_t* to) {
  size_t n = 0;
  // Eight words per 128-bit load; with a count of 13 this runs once and the scalar tail does the
  // other 5.
  for (; n + 8 <= count; n += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n),
                     _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
  for (; n < count; ++n) to[n] = Swapped(from[n]);
}

// Built for AVX2 whatever the compiler baseline, so it may only run when ActiveSimdPath() reports
// AVX2 or better, as SwapCopy16 checks.
__attribute__((target("avx2"))) void SwapCopyAvx2(const uint16_t* from, size_t count,
                                                  uint16_t* to) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0,
                                        3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  size_t n = 0;
  // Sixteen words per 256-bit load; the loop below handles the remaining count % 16 words.
  for (; n + 16 <= count; n += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + n));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n), _mm256_shuffle_epi8(v, swap));
  }
  for (; n < count; ++n) to[n] = Swapped(from[n]);
}

#endif  // TELVANE_X86_64

// memcpy's signature for one row; SwapCopy16 in the ...FromBigEndian forms.
using RowCopy = void (*)(uint16_t* to, const uint16_t* from, size_t count);

void CopyRow(uint16_t* to, const uint16_t* from, size_t count) {
  std::memcpy(to, from, count * sizeof(uint16_t));
}

// Adapts SwapCopy16's (from, count, to) order to RowCopy's (to, from, count).
void SwapRow(uint16_t* to, const uint16_t* from, size_t count) { SwapCopy16(from, count, to); }

void Fields(RowCopy copy, const uint16_t* firstField, const uint16_t* secondField, int lineLength,
            int firstRow, int column, int width, int height, uint16_t* image) {
  // Needs at least one row pair; an odd height drops the last row, so height 5 writes image rows 0
  // to 3 only.
  if (width <= 0 || height < 2) return;
  for (int r = 0; r < height / 2; ++r) {
    // Both fields are read at the same offset, so field row r becomes image rows 2r and 2r + 1.
    const size_t source = static_cast<size_t>(firstRow + r) * lineLength + column;
    copy(image + static_cast<size_t>(2 * r) * width, firstField + source, width);
    copy(image + static_cast<size_t>(2 * r + 1) * width, secondField + source, width);
  }
}

void Rows(RowCopy copy, const RawFrame& raw, int firstRow, int column, int width, int height,
          uint16_t* image) {
  if (width <= 0 || height <= 0) return;
  for (int r = 0; r < height; ++r) {
    // Source rows step by raw.lineLength while the image rows are packed at width.
    copy(image + static_cast<size_t>(r) * width,
         raw.pixels + static_cast<size_t>(firstRow + r) * raw.lineLength + column, width);
  }
}

}  // namespace

// Swaps in place, unlike SwapCopy16, which writes to a separate buffer.
void SwapBytes16(uint16_t* words, size_t count) {
  // A plain loop: compilers turn it into vector shuffles.
  for (size_t n = 0; n < count; ++n) words[n] = Swapped(words[n]);
}

void SwapCopy16(const uint16_t* from, size_t count, uint16_t* to) {
#if defined(TELVANE_X86_64)
  // The AVX2 path returns here; otherwise SSE2, which every x86-64 has.
  if (ActiveSimdPath() >= SimdPath::kAvx2) return SwapCopyAvx2(from, count, to);
  SwapCopySse2(from, count, to);
#else
  for (size_t n = 0; n < count; ++n) to[n] = Swapped(from[n]);
#endif
}

void AssembleFields(const uint16_t* firstField, const uint16_t* secondField, int lineLength,
                    int firstRow, int column, int width, int height, uint16_t* image) {
  Fields(CopyRow, firstField, secondField, lineLength, firstRow, column, width, height, image);
}

void AssembleRows(const RawFrame& raw, int firstRow, int column, int width, int height,
                  uint16_t* image) {
  Rows(CopyRow, raw, firstRow, column, width, height, image);
}

// Same layout as AssembleFields, but every word is byte-swapped as it is copied.
void AssembleFieldsFromBigEndian(const uint16_t* firstField, const uint16_t* secondField,
                                 int lineLength, int firstRow, int column, int width, int height,
                                 uint16_t* image) {
  Fields(SwapRow, firstField, secondField, lineLength, firstRow, column, width, height, image);
}

void AssembleRowsFromBigEndian(const RawFrame& raw, int firstRow, int column, int width, int height,
                               uint16_t* image) {
  Rows(SwapRow, raw, firstRow, column, width, height, image);
}

}  // namespace telvane::drivers
