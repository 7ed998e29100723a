// The DAV6/255's register block and frame assembly, without a device.
#include <gtest/gtest.h>

#include <vector>

#include "camdrv6b_internal.h"

namespace telvane::camdrv6b {
namespace {

// The base flags are 0x04; horizontal binning 2 adds 0x08 and vertical binning 2 adds 0x40, and
// the last case's extra 0x80 comes with option 1. Vertical binning 2 forces readout mode 2 over
// the requested mode 1. Bytes per row are 2 x (540 / h) and rows are 600 / v.
TEST(Dav6Block, FlagsModeAndTransferGeometryFollowBothBinnings) {
  struct Case {
    int h, v, option;
    uint8_t flags, readoutMode;
    int bytesPerRow, rows;
  };
  const Case cases[] = {
      {1, 1, 0, 0x04, 1, 1080, 600},
      {2, 1, 0, 0x0C, 1, 540, 600},
      {1, 2, 0, 0x44, 2, 1080, 300},
      {2, 2, 1, 0xCC, 2, 540, 300},
  };
  for (const Case& c : cases) {
    // 500 ms, gain 50, offset 50, exposure mode 1.
    const auto b = BuildRegisterBlock({500, c.h, c.v, c.option, 50, 50, 1});
    SCOPED_TRACE(testing::Message() << "binning " << c.h << " x " << c.v);
    EXPECT_EQ(b[drivers::kBlockFlags], c.flags);
    EXPECT_EQ(b[drivers::kBlockReadoutMode], c.readoutMode);
    // Both 16-bit fields are stored high byte first.
    EXPECT_EQ(b[drivers::kBlockBytesPerRow] << 8 | b[drivers::kBlockBytesPerRow + 1],
              c.bytesPerRow);
    EXPECT_EQ(b[drivers::kBlockRows] << 8 | b[drivers::kBlockRows + 1], c.rows);
  }
}

TEST(Dav6Guide, OwnDirectionBits) {
  // Two bytes of duration 2 x (|x| + |y|), high byte first, then the direction bits. For -100, 0
  // the duration is 200 = 0xC8; for 1, -1 it is 4, and 0x30 combines x-positive with y-negative.
  EXPECT_EQ(vav6::GuideData(kGuideBits, -100, 0), (std::array<uint8_t, 3>{0x00, 0xC8, 0x80}));
  EXPECT_EQ(vav6::GuideData(kGuideBits, 1, -1), (std::array<uint8_t, 3>{0x00, 0x04, 0x30}));
  EXPECT_EQ(vav6::GuideData(kGuideBits, 0, 2), (std::array<uint8_t, 3>{0x00, 0x04, 0x40}));
}

// Pixel i of the transfer holds Mark(i), never 0 or the poison values, so 0 in the image
// means "not from the transfer"; beyond the transfer the buffer holds kPoison.
constexpr uint16_t kPoison = 0xFFFF, kStale = 0xFFFE;
// Values run from 1 to 60000, so no mark equals 0 or either poison value. Marks repeat every 60000
// positions, which is harmless because each check compares against Mark of the exact expected
// position.
uint16_t Mark(int i) { return uint16_t(i % 60000 + 1); }
// High byte first, as the camera sends it.
uint16_t Wire(uint16_t v) { return uint16_t(v >> 8 | v << 8); }
// A full-frame buffer whose first `transferred` pixels hold marks in wire order and whose rest
// holds poison, so any read past the transfer shows up as kPoison.
std::vector<uint16_t> Counting(int transferred) {
  std::vector<uint16_t> raw(size_t(kFullWidth) * kFullHeight, Wire(kPoison));
  for (int i = 0; i < transferred; ++i) raw[size_t(i)] = Wire(Mark(i));
  return raw;
}

// Only the region fields are set; every other field keeps ExposureRequest's default.
drivers::ExposureRequest Region(int x, int y, int w, int h, int hbin, int vbin, int xOff = 0,
                                int yOff = 0) {
  drivers::ExposureRequest r;
  r.xStart = x;
  r.yStart = y;
  r.width = w;
  r.height = h;
  r.binning = hbin;
  r.verticalBinning = vbin;
  r.xOffset = xOff;
  r.yOffset = yOff;
  return r;
}

TEST(Dav6Assembly, EachBinningPairStartsWhereTheCameraPutsItsRows) {
  struct Case {
    int h, v;
    int x, y, xOff, yOff;
    int row0, row1;  // raw position of output rows 0 and 1 (-1000: not checked)
  };
  // At 1 x 1 with x 3, y 4, x offset 32 and y offset 8, the base is (4 >> 1) + 8 = 10 rows of 540
  // plus 3 + 32, to which the even rows add 161,788 and the odd rows -4. 2 x 1 counts rows of 270
  // and uses x offset 32 >> 1 = 16. Vertical binning 2 halves the y offset to 4 and puts row 1 one
  // line after row 0; 2 x 2 still counts rows of 540.
  const Case cases[] = {
      {1, 1, 0, 0, 0, 0, 161'788, -4},
      {1, 1, 3, 4, 32, 8, (2 + 8) * 540 + 35 + 161'788, (2 + 8) * 540 + 35 - 4},
      {2, 1, 0, 0, 0, 0, 81'005, 5},
      {2, 1, 3, 4, 32, 8, (2 + 8) * 270 + 3 + 16 + 81'005, (2 + 8) * 270 + 19 + 5},
      {1, 2, 0, 0, 0, 0, 2'160, 2'160 + 540},
      {1, 2, 3, 4, 32, 8, (2 + 4) * 540 + 35 + 2'160, (2 + 4) * 540 + 35 + 2'160 + 540},
      {2, 2, 0, 0, 0, 0, 5, 5 + 270},
      {2, 2, 3, 4, 32, 8, (2 + 4) * 540 + 19 + 5, (2 + 4) * 540 + 19 + 5 + 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " x " << c.v << " at " << c.x << ", " << c.y);
    const int transferred = LineLength(c.h) * TransferRows(c.v);
    const std::vector<uint16_t> raw = Counting(transferred);
    std::vector<uint16_t> image(2 * 8);
    Assemble(Region(c.x, c.y, 8, 2, c.h, c.v, c.xOff, c.yOff), raw.data(), image.data());
    for (int col = 0; col < 8; ++col) {
      // Positions outside the transfer must come out 0.
      const auto expected = [&](int position) {
        return position < 0 || position >= transferred ? uint16_t{0} : Mark(position);
      };
      EXPECT_EQ(image[size_t(col)], expected(c.row0 + col)) << col;
      EXPECT_EQ(image[size_t(8 + col)], expected(c.row1 + col)) << col;
    }
  }
}

// For each binning pair on the full frame, no output pixel may keep kStale (left unwritten) or
// show kPoison (read past the transfer).
TEST(Dav6Assembly, FullFrameRowsBeyondTheTransferComeOutZero) {
  struct Case {
    int h, v, width, height;
  };
  const Case cases[] = {{1, 1, 540, 600}, {2, 1, 270, 600}, {1, 2, 540, 300}, {2, 2, 270, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " x " << c.v);
    const std::vector<uint16_t> raw = Counting(LineLength(c.h) * TransferRows(c.v));
    std::vector<uint16_t> image(size_t(c.width) * c.height, kStale);
    Assemble(Region(0, 0, c.width, c.height, c.h, c.v), raw.data(), image.data());
    for (uint16_t p : image) ASSERT_TRUE(p != kPoison && p != kStale);
  }
  // Horizontal binning 2: the last even row runs 5 pixels past the transfer.
  const std::vector<uint16_t> raw = Counting(270 * 600);
  std::vector<uint16_t> image(size_t(270) * 600);
  Assemble(Region(0, 0, 270, 600, 2, 1), raw.data(), image.data());
  // Row 598 is even row 299, which starts at 81,005 + 299 x 270 = 161,735. Column 264 reaches
  // 161,999, the transfer's last pixel, so columns 265 to 269 fall past it.
  const uint16_t* lastEven = image.data() + size_t(598) * 270;
  EXPECT_EQ(lastEven[264], Mark(270 * 600 - 1));
  for (int col = 265; col < 270; ++col) EXPECT_EQ(lastEven[col], 0) << col;
}

}  // namespace
}  // namespace telvane::camdrv6b
