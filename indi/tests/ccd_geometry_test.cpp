// The driver's mode and sub-frame rules, without a server.
#include "ccd_geometry.h"

#include <gtest/gtest.h>

#include <numeric>

#include "test_camera.h"

namespace telvane::indi {
namespace {

TEST(CcdGeometry, ModesAsTheCameraReportsThemAndTheBinningTheyServe) {
  telvane::testing::TestCamera camera;
  const std::vector<CameraMode> modes = ReadModes(camera);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].name, "1x1");
  EXPECT_EQ(modes[1].binning, 2);
  EXPECT_EQ(modes[1].width, 100);
  EXPECT_DOUBLE_EQ(modes[1].pixelWidth, 2 * modes[0].pixelWidth);
  EXPECT_EQ(MaxBinning(modes), 2);

  // Like VER2: two full-resolution modes and a binned one.
  const std::vector<CameraMode> ver2 = {{1, "1x1 NVBE", 8, 8, 1}, {2, "1x1 VBE", 8, 8, 1},
                                        {3, "2X2", 4, 4, 2}};
  const struct {
    int32_t binning;
    int current, expected;
  } cases[] = {
      {1, 1, 1},   // the current mode bins so already: keep it
      {1, 2, 0},   // from the binned mode back to the first unbinned one
      {2, 0, 2},
      {3, 0, -1},  // no mode bins 3x3
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindModeForBinning(ver2, c.binning, c.current), c.expected)
        << "binning " << c.binning << " from mode index " << c.current;
}

// Source 4 x 3, bottom row first: value = 10 * row-from-bottom + column.
TEST(CcdGeometry, RegionsAreCutTopRowFirstAndPaddedOutsideTheFrame) {
  const uint16_t src[] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
  const struct {
    int32_t x, y, w, h;
    std::vector<uint16_t> expected;
  } cases[] = {
      {0, 0, 4, 3, {20, 21, 22, 23, 10, 11, 12, 13, 0, 1, 2, 3}},  // whole frame, flipped
      {1, 1, 2, 2, {11, 12, 1, 2}},                               // y counts from the top
      {2, 2, 3, 2, {2, 3, 0, 0, 0, 0}},                           // past the right and bottom
      {4, 0, 1, 1, {0}},                                          // entirely outside
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> dst(size_t(c.w * c.h), 0xFFFF);
    CutRegionTopDown(src, 4, 3, c.x, c.y, c.w, c.h, dst.data());
    EXPECT_EQ(dst, c.expected) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace telvane::indi
