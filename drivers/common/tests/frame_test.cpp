/*
 * Checks the frame-assembly helpers and the exposure-block builder. SwapBytes16 must swap every
 * word, including an odd tail. Two fields are interleaved, or consecutive rows are copied, out of
 * a raw line buffer into a packed region. The one-pass big-endian forms must write exactly what an
 * in-place swap followed by the plain copies writes, on every instruction-set path.
 * BuildExposureBlock must produce the expected byte layout, checked against values traced by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "golden.h"
#include "telvane/drivers/exposure_block.h"
#include "telvane/drivers/frame_assembly.h"

namespace telvane::drivers {
namespace {

TEST(SwapBytes16, ExchangesTheBytesOfEveryWord) {
  // An odd count past any vector width checks the tail as well.
  std::vector<uint16_t> words(37);
  // The high byte n and the low byte 0x20 + n always differ, so a swap is visible: word 1 is
  // 0x0121 and must become 0x2101.
  for (size_t n = 0; n < words.size(); ++n) words[n] = static_cast<uint16_t>(0x0100 * n + 0x20 + n);
  std::vector<uint16_t> swapped = words;
  SwapBytes16(swapped.data(), swapped.size());
  for (size_t n = 0; n < words.size(); ++n) {
    EXPECT_EQ(swapped[n], static_cast<uint16_t>((words[n] >> 8) | (words[n] << 8))) << n;
  }
}

// Raw pixels encode their own position: field * 1000 + row * 10 + column.
std::vector<uint16_t> Field(int field, int rows, int lineLength) {
  std::vector<uint16_t> raw;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < lineLength; ++c)
      raw.push_back(static_cast<uint16_t>(field * 1000 + r * 10 + c));
  return raw;
}

TEST(AssembleFields, InterleavesTheFieldsFromTheRegionStart) {
  const std::vector<uint16_t> a = Field(1, 5, 6), b = Field(2, 5, 6);
  // Output rows alternate between the fields. Row 0 is field a's row 1, columns 2 to 4 (1012 to
  // 1014), row 1 is field b's row 1, then come both fields' row 2. The 12-element image holds just
  // those four rows.
  std::vector<uint16_t> image(3 * 4, 0xFFFF);
  // Height 5 is odd: only two row pairs are copied; the fifth row is the caller's.
  AssembleFields(a.data(), b.data(), 6, /*firstRow=*/1, /*column=*/2, /*width=*/3,
                 /*height=*/5, image.data());
  const std::vector<uint16_t> expected = {1012, 1013, 1014, 2012, 2013, 2014,
                                          1022, 1023, 1024, 2022, 2023, 2024};
  EXPECT_EQ(image, expected);
}

TEST(AssembleRows, CopiesConsecutiveRowsFromTheRegionStart) {
  const std::vector<uint16_t> raw = Field(0, 6, 5);
  std::vector<uint16_t> image(2 * 2);
  // The braces give the source data, its line length 5 and its row count 6. Rows 4 and 5 at
  // columns 1 and 2 give 41, 42, 51, 52.
  AssembleRows({raw.data(), 5, 6}, /*firstRow=*/4, /*column=*/1, /*width=*/2, /*height=*/2,
               image.data());
  EXPECT_EQ(image, (std::vector<uint16_t>{41, 42, 51, 52}));
}

// The one-pass forms against the in-place swap followed by the plain copies, over regions
// whose widths leave every tail length and whose starts are not vector-aligned.
TEST(AssembleFromBigEndian, WritesWhatSwapThenCopyWrites) {
  const int lineLength = 203, rows = 11;
  // Two fields, each 11 rows of 203 pixels. The odd line length and the region starts put the
  // copies on unaligned addresses with leftover tails.
  const std::vector<uint16_t> wire = golden::Frame(2 * size_t(lineLength) * rows, 3);
  std::vector<uint16_t> swapped = wire;
  SwapBytes16(swapped.data(), swapped.size());
  const size_t field = size_t(lineLength) * rows;
  // {0,0,203,22} covers both whole fields. The last region has width 0 and must write nothing.
  const struct {
    int firstRow, column, width, height;
  } regions[] = {{0, 0, 203, 22}, {1, 3, 1, 4},   {2, 5, 17, 9}, {0, 1, 64, 2},
                 {3, 7, 33, 16},  {5, 0, 190, 3}, {0, 2, 15, 1}, {4, 9, 0, 4}};
  golden::ForEachSimdPath([&] {
    for (const auto& g : regions) {
      SCOPED_TRACE(::testing::Message() << "region " << g.firstRow << "," << g.column << " "
                                        << g.width << " x " << g.height);
      const size_t pixels = size_t(g.width) * g.height;
      // One sentinel element past width * height catches a write beyond the region.
      std::vector<uint16_t> expected(pixels + 1, 0xEEEE), actual(pixels + 1, 0xEEEE);
      AssembleFields(swapped.data(), swapped.data() + field, lineLength, g.firstRow, g.column,
                     g.width, g.height, expected.data());
      AssembleFieldsFromBigEndian(wire.data(), wire.data() + field, lineLength, g.firstRow,
                                  g.column, g.width, g.height, actual.data());
      EXPECT_EQ(actual, expected);
      std::fill(expected.begin(), expected.end(), 0xEEEE);
      std::fill(actual.begin(), actual.end(), 0xEEEE);
      // The same buffer is read as 22 consecutive rows. Doubling firstRow keeps every region
      // inside it, e.g. {5,0,190,3} reads rows 10 to 12.
      AssembleRows({swapped.data(), lineLength, 2 * rows}, 2 * g.firstRow, g.column, g.width,
                   g.height, expected.data());
      AssembleRowsFromBigEndian({wire.data(), lineLength, 2 * rows}, 2 * g.firstRow, g.column,
                                g.width, g.height, actual.data());
      EXPECT_EQ(actual, expected);
    }
    // Starting at wire + 1 with an odd count gives SwapCopy16 an unaligned source and a tail.
    std::vector<uint16_t> copied(wire.size() - 1);
    SwapCopy16(wire.data() + 1, copied.size(), copied.data());
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), swapped.begin() + 1));
  });
}

TEST(BuildExposureBlock, LaysOutEveryFieldBigEndian) {
  ExposureBlockFields f;
  f.gain = 100;
  f.exposureMs = 0x01ABCDEF;  // wraps to 24 bits
  f.flags = kFlagAlways | kFlagHighSpeed;
  f.readoutMode = 99;
  f.offset = 50;
  f.bytesPerRow = 4280;
  f.rows = 1560;
  // Traced: gain 100 gives 63, then 0xAB 0xCD 0xEF; flags 0x04 | 0x80 = 0x84; the constant 0x40;
  // readout mode 99 unchanged; offset 50 + 60 = 110; markers 0xAC at bytes 8, 9 and 23; 4280 =
  // 0x10B8 and 1560 = 0x0618, high byte first; the rest zero.
  const ExposureBlock expected = {63, 0xAB, 0xCD, 0xEF, 0x84, 0x40, 99, 110, 0xAC, 0xAC, 0, 0,
                                  0,  0,    0x10, 0xB8, 0x06, 0x18, 0,  0,   0,    0,    0, 0xAC};
  EXPECT_EQ(BuildExposureBlock(f), expected);
}

TEST(BuildExposureBlock, GainAndOffsetScaling) {
  const struct {
    int gain, gainByte, offset, offsetByte;
  } cases[] = {{100, 63, 0, 60}, {50, 31, 50, 110}, {0, 0, 195, 255}, {1, 0, 196, 0}};
  for (const auto& c : cases) {
    ExposureBlockFields f;
    f.gain = c.gain;
    f.offset = c.offset;
    const ExposureBlock block = BuildExposureBlock(f);
    EXPECT_EQ(block[kBlockGain], c.gainByte) << "gain " << c.gain;
    EXPECT_EQ(block[kBlockOffset], c.offsetByte) << "offset " << c.offset;
  }
}

}  // namespace
}  // namespace telvane::drivers
