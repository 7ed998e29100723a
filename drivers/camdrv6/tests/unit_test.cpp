// The VAV6's register block, guide data and frame assembly, without a device.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "camdrv6_internal.h"

namespace telvane::camdrv6 {
namespace {

using drivers::kBlockBytesPerRow;
using drivers::kBlockFlags;
using drivers::kBlockReadoutMode;
using drivers::kBlockRows;

TEST(Vav6Block, FlagsModeAndTransferGeometryFollowBinningAndOption) {
  struct Case {
    int binning, option, exposureMode;
    uint8_t flags, readoutMode;
    int bytesPerRow, rows;
  };
  // Unbinned rows carry 2 x 796 = 1,592 bytes over 596 rows; binning halves both to 796 and 298,
  // and the readout mode becomes 2 whatever exposureMode says. The option adds only the high-speed
  // flag to the flags.
  const Case cases[] = {
      {1, 0, 1, 0x04, 1, 1592, 596},
      {1, 1, 0, 0x84, 0, 1592, 596},
      {2, 0, 1, 0x4C, 2, 796, 298},
      {2, 1, 1, 0xCC, 2, 796, 298},
  };
  for (const Case& c : cases) {
    // Settings: 1000 ms, gain 50, offset 50.
    const auto b = BuildRegisterBlock({1000, c.binning, c.option, 50, 50, c.exposureMode});
    SCOPED_TRACE(testing::Message() << "binning " << c.binning << " option " << c.option);
    EXPECT_EQ(b[kBlockFlags], c.flags);
    EXPECT_EQ(b[kBlockReadoutMode], c.readoutMode);
    // Both 16-bit fields are read high byte first.
    EXPECT_EQ(b[kBlockBytesPerRow] << 8 | b[kBlockBytesPerRow + 1], c.bytesPerRow);
    EXPECT_EQ(b[kBlockRows] << 8 | b[kBlockRows + 1], c.rows);
  }
}

TEST(Vav6Guide, DirectionBitsAndDoubledLength) {
  struct Case {
    int x, y;
    std::array<uint8_t, 3> data;
  };
  // Each length is 2 x (|x| + |y|): -1, -1 gives 4; 32,767 gives 65,534 = 0xFFFE; INT_MIN gives 2
  // x 2,147,483,648, which is 0 in 32 bits, so both length bytes are 0 and only the x-negative bit
  // remains.
  const Case cases[] = {
      {-100, 0, {0x00, 0xC8, 0x08}},
      {0, 0, {0x00, 0x00, 0x00}},
      {100, 0, {0x00, 0xC8, 0x01}},
      {0, -1, {0x00, 0x02, 0x02}},
      {3, 300, {0x02, 0x5E, 0x05}},
      {-1, -1, {0x00, 0x04, 0x0A}},
      {32767, 0, {0xFF, 0xFE, 0x01}},
      {32768, 0, {0x00, 0x00, 0x01}},  // 2d = 65536 wraps in 16 bits
      {INT_MIN, 0, {0x00, 0x00, 0x08}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vav6::GuideData(kGuideBits, c.x, c.y), c.data) << c.x << ", " << c.y;
  }
}

// Raw buffer whose pixel i holds i + 1 (0 then means "not from the transfer"), high byte
// first as the camera sends it.
uint16_t Wire(uint16_t v) { return uint16_t(v >> 8 | v << 8); }
// Pixel values start at 1 so a 0 in the image can only come from the clamped copy's fill.
std::vector<uint16_t> Counting(size_t pixels) {
  std::vector<uint16_t> raw(pixels);
  for (size_t i = 0; i < pixels; ++i) raw[i] = Wire(uint16_t(i + 1));
  return raw;
}

drivers::ExposureRequest Region(int x, int y, int w, int h, int binning, int xOff = 0,
                                int yOff = 0) {
  drivers::ExposureRequest r;
  r.xStart = x;
  r.yStart = y;
  r.width = w;
  r.height = h;
  r.binning = binning;
  r.xOffset = xOff;
  r.yOffset = yOff;
  return r;
}

TEST(Vav6Assembly, FullFrameLastRowsStopAtTheTransferredField) {
  // Poison beyond the two fields: none of it may reach the image.
  std::vector<uint16_t> raw = Counting(size_t(kFullWidth) * kFullHeight);
  // The rest of the raw buffer is poisoned and the image is prefilled, so any pixel not taken from
  // the two fields shows up.
  std::fill(raw.begin() + 2 * kFieldPixels, raw.end(), Wire(0xDEAD));
  std::vector<uint16_t> image(size_t(kFullWidth) * kFullHeight, 0xBEEF);
  Assemble(Region(0, 0, kFullWidth, kFullHeight, 1), raw.data(), image.data());

  const auto at = [&](int row, int col) { return image[size_t(row) * kFullWidth + col]; };
  // Output row 0 is field B's first pixel, kFieldPixels + 1.
  EXPECT_EQ(at(0, 0), uint16_t(kFieldPixels + 1));  // field B's first pixel
  EXPECT_EQ(at(1, 0), 1);                           // field A's
  // Row 2 is field B's row 1, column 5: kFieldPixels + 796 + 5 + 1.
  EXPECT_EQ(at(2, 5), uint16_t(kFieldPixels + kFullWidth + 5 + 1));
  // Row 297 of each field is cut after 237,056 - 297 x 796 = 644 pixels.
  const int kept = kFieldPixels - 297 * kFullWidth;
  ASSERT_EQ(kept, 644);
  // Row 594 is field B's row 297, ending at the last transferred value 2 x kFieldPixels.
  EXPECT_EQ(at(594, kept - 1), uint16_t(2 * kFieldPixels));
  EXPECT_EQ(at(595, kept - 1), uint16_t(kFieldPixels));
  for (int row : {594, 595}) {
    for (int col = kept; col < kFullWidth; ++col) {
      ASSERT_EQ(at(row, col), 0) << row << ", " << col;
    }
  }
}

TEST(Vav6Assembly, OddHeightAndOffsetsPickTheRightFieldRows) {
  const std::vector<uint16_t> raw = Counting(2 * kFieldPixels);
  // Trimmed area (offsets 34, 11), y start 4: first field row (4 >> 1) + 11 = 13.
  std::vector<uint16_t> image(3 * 2);
  // Width 2 and height 3: image[0], image[2] and image[4] start output rows 0, 1 and 2, which take
  // field B row 13, field A row 13 and field B row 14, since the field row advances by k / 2.
  Assemble(Region(1, 4, 2, 3, 1, kTrimmedXOffset, kTrimmedYOffset), raw.data(), image.data());
  const int column = 1 + kTrimmedXOffset;
  EXPECT_EQ(image[0], uint16_t(kFieldPixels + 13 * kFullWidth + column + 1));
  EXPECT_EQ(image[2], uint16_t(13 * kFullWidth + column + 1));
  EXPECT_EQ(image[4], uint16_t(kFieldPixels + 14 * kFullWidth + column + 1));
}

TEST(Vav6Assembly, BinnedRowsStartFivePixelsIn) {
  const std::vector<uint16_t> raw = Counting(kBinnedPixels);
  std::vector<uint16_t> image(size_t(398) * 298);
  Assemble(Region(0, 0, 398, 298, 2), raw.data(), image.data());
  // After the five lead pixels, row 0 starts at value 6 and row 1 at 5 + 398 + 1.
  EXPECT_EQ(image[0], 5 + 1);
  EXPECT_EQ(image[398], 5 + 398 + 1);
  // Trimmed: row 2 x ((11 >> 1) + (6 >> 1)) = 16, column 3 + (34 >> 1) = 20.
  Assemble(Region(3, 6, 4, 2, 2, kTrimmedXOffset, kTrimmedYOffset), raw.data(), image.data());
  // Width 4, so image[4] starts the second output row, binned row 17.
  EXPECT_EQ(image[0], uint16_t(5 + 16 * 398 + 20 + 1));
  EXPECT_EQ(image[4], uint16_t(5 + 17 * 398 + 20 + 1));
}

}  // namespace
}  // namespace telvane::camdrv6
