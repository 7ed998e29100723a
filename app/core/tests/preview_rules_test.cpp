/*
 * Tests the preview helpers without a window: PixelReadout maps a point on the zoomed preview to a
 * frame pixel, FittingZoom picks the zoom percent that fits a frame, the level pulls keep black
 * and white ordered, LayoutOverlay places crosshair and framing-box lines, and HasExtension checks
 * file suffixes.
 */
#include "telvane/app/preview_rules.h"

#include <gtest/gtest.h>

namespace telvane::app {
namespace {

struct ReadoutCase {
  const char* name;
  int X, Y, zoom;
  bool flip;
  bool inside;
  int x, y;
  size_t index;
};

class PixelReadoutRule : public ::testing::TestWithParam<ReadoutCase> {};

// A 200 x 100 frame. The preview shows the first frame row at the bottom, so the top display
// row (y 0) reads the frame's last row, 99.
TEST_P(PixelReadoutRule, MapsControlPointToFramePixel) {
  const ReadoutCase& c = GetParam();
  // At200Percent: (100,50) at 200% is frame (50,25); rows are inverted for the index, 99 - 25 =
  // 74, giving 74 * 200 + 50, and a flip mirrors x as 199 - 50 = 149.
  const auto p = PixelReadout(c.X, c.Y, c.zoom, c.flip, 200, 100);
  ASSERT_EQ(p.has_value(), c.inside);
  if (!p) return;
  EXPECT_EQ(p->x, c.x);
  EXPECT_EQ(p->y, c.y);
  EXPECT_EQ(p->index, c.index);
}

// At25Percent divides by 0.25: (49,24) becomes (196,96) and frame row 99 - 96 = 3; in BeyondRight
// x becomes 200, which equals the width and so falls outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelReadoutRule,
    ::testing::Values(ReadoutCase{"At200Percent", 100, 50, 200, false, true, 50, 25, 74 * 200 + 50},
                      ReadoutCase{"TopLeftIsLastRow", 0, 0, 100, false, true, 0, 0, 99 * 200},
                      ReadoutCase{"BottomRowIsFirstRow", 3, 99, 100, false, true, 3, 99, 3},
                      ReadoutCase{"FlipMirrorsAgainstFrameWidth", 100, 50, 200, true, true, 149,
                                  25, 74 * 200 + 149},
                      ReadoutCase{"FlipLeftEdge", 0, 0, 50, true, true, 199, 0, 99 * 200 + 199},
                      ReadoutCase{"At25Percent", 49, 24, 25, false, true, 196, 96, 3 * 200 + 196},
                      ReadoutCase{"BeyondRight", 50, 0, 25, false, false, 0, 0, 0},
                      ReadoutCase{"BeyondBottom", 0, 100, 100, false, false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelReadout, TextFormat) {
  PixelPosition p;
  p.x = 50;
  p.y = 1025;
  EXPECT_EQ(ReadoutText(p, 65535), "(50,1025) = 65535");
}

// The first pair is the available space and the last the frame size: the zoom is the smaller of
// 100 * space / frame for each side, e.g. 1000/2140 = 46.7% against 2000/1560 = 128%.
TEST(FittingZoom, UsesTheTighterSideAndRoundsHalfToEven) {
  EXPECT_EQ(FittingZoom(1070, 780, 2140, 1560), 50);
  EXPECT_EQ(FittingZoom(1000, 2000, 2140, 1560), 47);   // 46.7 -> 47
  EXPECT_EQ(FittingZoom(1000, 1000, 400, 800), 125);    // height decides
  EXPECT_EQ(FittingZoom(5, 5, 1000, 1000), 1);          // never 0
  EXPECT_EQ(FittingZoom(1000, 800, 0, 0), 0);           // no frame yet
  EXPECT_EQ(FittingZoom(125, 1000, 1000, 100), 12);     // 12.5 -> 12 (half to even)
}

struct PullCase {
  const char* name;
  bool black;  // which slider moved
  int moveTo, blackBefore, whiteBefore, blackAfter, whiteAfter;
};

class LevelPull : public ::testing::TestWithParam<PullCase> {};

TEST_P(LevelPull, KeepsBlackBelowWhite) {
  const PullCase& c = GetParam();
  // Only the moved slider takes moveTo; the other starts from its 'before' value.
  int black = c.black ? c.moveTo : c.blackBefore, white = c.black ? c.whiteBefore : c.moveTo;
  if (c.black)
    PullForBlack(black, white);
  else
    PullForWhite(black, white);
  EXPECT_EQ(black, c.blackAfter);
  EXPECT_EQ(white, c.whiteAfter);
}

// Raising black over white drags white to the same value, while lowering white below black puts
// black one below it (20 gives 19).
INSTANTIATE_TEST_SUITE_P(Cases, LevelPull,
                         ::testing::Values(PullCase{"BlackPushesWhite", true, 70, 0, 60, 70, 70},
                                           PullCase{"BlackBelowWhiteAlone", true, 30, 0, 60, 30, 60},
                                           PullCase{"WhitePullsBlack", false, 20, 40, 100, 19, 20},
                                           PullCase{"WhiteAboveBlackAlone", false, 80, 40, 100, 40, 80}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutOverlay, CrosshairLeavesGapAroundCentre) {
  // Arguments are image width and height, left and top offsets, then the crosshair and box flags.
  const OverlayLayout o = LayoutOverlay(600, 400, 10, 20, true, false);
  EXPECT_TRUE(o.h[0].visible && o.h[1].visible && o.l[0].visible && o.l[1].visible);
  for (int k = 2; k < 5; ++k) EXPECT_FALSE(o.h[k].visible || o.l[k].visible);
  // Crosshair lines sit 5 pixels either side of the centre, rows 200 ± 5 and columns 300 ± 5,
  // shifted by the offsets and spanning the whole image.
  EXPECT_EQ(o.h[0].top, 20 + 195);
  EXPECT_EQ(o.h[1].top, 20 + 205);
  EXPECT_EQ(o.h[0].left, 10);
  EXPECT_EQ(o.h[0].width, 600);
  EXPECT_EQ(o.l[0].left, 10 + 295);
  EXPECT_EQ(o.l[1].left, 10 + 305);
  EXPECT_EQ(o.l[1].height, 400);
}

TEST(LayoutOverlay, FramingBoxMarksTwoThirdsAndCentreThird) {
  // 605 x 400: w6 100, h6 66, w3 201, h3 133 (integer division).
  const OverlayLayout o = LayoutOverlay(605, 400, 0, 0, false, true);
  EXPECT_FALSE(o.h[0].visible || o.l[0].visible);
  struct Want {
    const OverlayLine& line;
    int left, top, width, height;
  };
  // The outer box runs from the first sixth to five sixths: left 100, right 5 * 100 = 500, top 66,
  // bottom 5 * 66 = 330 rather than 400 - 66, sides 4 * 100 and 4 * 66 long; the inner box uses
  // the thirds, 201 to 402 and 133 to 266.
  const Want want[] = {
      {o.h[1], 100, 66, 400, 1},  {o.h[2], 100, 330, 400, 1}, {o.l[1], 100, 66, 1, 264},
      {o.l[2], 500, 66, 1, 264},  {o.h[3], 201, 133, 201, 1}, {o.h[4], 201, 266, 201, 1},
      {o.l[3], 201, 133, 1, 133}, {o.l[4], 402, 133, 1, 133},
  };
  for (const Want& w : want) {
    EXPECT_TRUE(w.line.visible);
    EXPECT_EQ(w.line.left, w.left);
    EXPECT_EQ(w.line.top, w.top);
    EXPECT_EQ(w.line.width, w.width);
    EXPECT_EQ(w.line.height, w.height);
  }
  const OverlayLayout none = LayoutOverlay(605, 400, 0, 0, false, false);
  for (int k = 0; k < 5; ++k) EXPECT_FALSE(none.h[k].visible || none.l[k].visible);
}

TEST(HasExtension, ComparesTheLastFourCharactersUpperCased) {
  EXPECT_TRUE(HasExtension("/tmp/m42.fit", ".FIT"));
  EXPECT_TRUE(HasExtension("M42.FIT", ".FIT"));
  EXPECT_FALSE(HasExtension("m42.fits", ".FIT"));
  EXPECT_FALSE(HasExtension("m42.AVI", ".FIT"));
  // A name shorter than the extension is refused.
  EXPECT_FALSE(HasExtension("fit", ".FIT"));
  EXPECT_TRUE(HasExtension("image.bmp", ".BMP"));
  EXPECT_FALSE(HasExtension("image.png", ".BMP"));
}

}  // namespace
}  // namespace telvane::app
