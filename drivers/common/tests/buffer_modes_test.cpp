/*
 * Tests ConvertPixels and ClampBufferMode. Parameterised cases pin each flat mode's exact bytes
 * for four sample pixels. A golden test hashes every mode's output under each SIMD path. Further
 * tests check that kBufferColour24 and modes 8 and -1 are refused and that out-of-range modes
 * clamp to the highest.
 */
#include "telvane/drivers/buffer_modes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "golden.h"

namespace telvane::drivers {
namespace {

static_assert(std::endian::native == std::endian::little,
              "expected bytes below are written for a little-endian host");

// Zero, an ordinary value, the top bit alone, and all bits set.
const std::vector<uint16_t> kPixels = {0x0000, 0x1234, 0x8000, 0xFFFF};

struct ModeCase {
  int mode;
  std::vector<uint8_t> expected;
};

class ConvertPixelsTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ConvertPixelsTest, WritesTheModesLayout) {
  const ModeCase& c = GetParam();
  // Keeps each expected table in step with BytesPerPixel, so a wrong table fails here rather than
  // as a mismatch.
  ASSERT_EQ(BytesPerPixel(c.mode) * kPixels.size(), c.expected.size());
  // One spare byte shows a write past the end.
  std::vector<uint8_t> out(c.expected.size() + 1, 0xEE);
  ASSERT_TRUE(ConvertPixels(c.mode, kPixels.data(), kPixels.size(), out.data()));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.expected);
  EXPECT_EQ(out.back(), 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    AllFlatModes, ConvertPixelsTest,
    ::testing::Values(
        ModeCase{0, {0x00, 0x00, 0x34, 0x12, 0x00, 0x80, 0xFF, 0xFF}},
        ModeCase{1, {0x00, 0x12, 0x80, 0xFF}},
        ModeCase{2, {0x00, 0x00, 0x00, 0x12, 0x12, 0x12, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF}},
        ModeCase{3, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12,
                     0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // p - 32768, big-endian signed: 0 -> -32768, 0x8000 -> 0, 0xFFFF -> 32767.
        ModeCase{5, {0x80, 0x00, 0x92, 0x34, 0x00, 0x00, 0x7F, 0xFF}},
        ModeCase{6, {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x34, 0x12, 0x00, 0x00, 0, 0, 0, 0,
                     0x00, 0x80, 0x00, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0}},
        ModeCase{7,
                 {0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF,
                  0xFF, 0x00, 0x00}}),
    [](const auto& test) { return "Mode" + std::to_string(test.param.mode); });

// Every flat mode over a frame whose size is no multiple of any vector width, with the
// conversion started at every offset of a 64-byte line, so that vector bodies and their
// scalar tails are both pinned.
TEST(ConvertPixels, GoldenOutput) {
  const struct {
    int mode;
    uint64_t checksum;
  } cases[] = {
      {0, 11453886511615212627ull}, {1, 5736448316486585782ull}, {2, 188070432336856600ull},
      {3, 4191781716517508367ull},  {5, 9089902018438325955ull}, {6, 18024174496465184339ull},
      {7, 11457774073336928723ull},
  };
  const std::vector<uint16_t> frame = golden::Frame(4099, 7);
  // Runs the body once per SIMD path, so every path has to produce the same checksum.
  golden::ForEachSimdPath([&] {
    for (const auto& c : cases) {
      // Seeds one hash that is chained over all 32 starts, which leaves a single checksum per
      // mode.
      uint64_t hash = golden::Checksum(nullptr, 0);
      for (size_t start = 0; start < 32; ++start) {
        // Shortens each run by a varying amount, for example start 5 gives 4099 − 5 − 2 = 4092
        // pixels, so the tail lengths differ.
        const size_t count = frame.size() - start - (start % 3);
        // The one extra byte at 0xEE catches a write past count pixels.
        std::vector<uint8_t> out(BytesPerPixel(c.mode) * count + 1, 0xEE);
        ASSERT_TRUE(ConvertPixels(c.mode, frame.data() + start, count, out.data()));
        ASSERT_EQ(out.back(), 0xEE) << "mode " << c.mode << " wrote past its end";
        hash = golden::Checksum(out.data(), out.size() - 1, hash);
      }
      EXPECT_EQ(hash, c.checksum) << "mode " << c.mode;
    }
  });
}

TEST(ConvertPixels, LeavesModeFourAndUnknownModesToTheirOwnCode) {
  uint8_t out[16] = {};
  // A false return means ConvertPixels declines the mode; the assertions only check that return
  // value.
  EXPECT_FALSE(ConvertPixels(kBufferColour24, kPixels.data(), kPixels.size(), out));
  EXPECT_FALSE(ConvertPixels(8, kPixels.data(), kPixels.size(), out));
  EXPECT_FALSE(ConvertPixels(-1, kPixels.data(), kPixels.size(), out));
}

TEST(ClampBufferMode, OutOfRangeSelectsTheHighestMode) {
  const struct {
    int mode, highest, expected;
  } cases[] = {{9, 5, 5}, {6, 5, 5},  {-1, 5, 5}, {0, 5, 0}, {5, 5, 5},
               {9, 7, 7}, {-3, 7, 7}, {6, 7, 6},  {4, 7, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(ClampBufferMode(c.mode, c.highest), c.expected)
        << "mode " << c.mode << " highest " << c.highest;
  }
}

}  // namespace
}  // namespace telvane::drivers
