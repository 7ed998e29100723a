// The class table's rules: SelectMode arithmetic, exposure-mode styles and the device-index
// limit, as rows, over a stand-in library with a 1001 x 700 frame.
#include "telvane/cameras/table_camera.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "telvane/cameras/ver2.h"

namespace telvane {
namespace {

constexpr const char* kStandIn = "libcamdrv_standin.so";

// Rows in the shapes the seven classes need: binned codes, a fixed centre window, a centred
// window, a doubled pixel height.
constexpr CameraModeRow kModes[] = {
    {"1x1", 1, 1, 1, true},
    {"2x2", 2, 2, 2, false},
    {"1X2", 3, 1, 1, false, 0, 0, 0, 0, false, 2},
    {"1x1 (CENTER)", 0, 1, 1, true, 640, 480, 1200, 760},
    {"800x600 CENTER", 1, 1, 1, false, 800, 600, 0, 0, true},
    {"4x4", 3, 4, 3, false},
};

constexpr CameraClass kPlain{"Plain", kStandIn, kModes, kAnyDevice, ExposureModeStyle::kNone,
                             false, true, true, true, false};
constexpr CameraClass kVertical{"Vertical", kStandIn, kModes, 0,
                                ExposureModeStyle::kExposureModeVerticalBinning,
                                false, false, false, false, true};

class Bound : public TableCamera {
 public:
  explicit Bound(const CameraClass& c) : TableCamera(c, [](const std::string&) {}) {}
};

struct SelectCase {
  int32_t mode;
  const char* name;
  int32_t width, height, binning;
  bool colour;
  int32_t xOffset, yOffset;
  double pixelWidth, pixelHeight;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectModeRows : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectModeRows, ReportTheRowsValues) {
  const SelectCase& c = GetParam();
  Bound camera(kPlain);
  ASSERT_TRUE(camera.Available());
  camera.XOffset = 7;  // reset at the start of every SelectMode in this class
  std::string name;
  int32_t w = -5, h = -5, bin = -5;
  bool colour = !c.colour;
  camera.SelectMode(c.mode, name, w, h, bin, colour);
  EXPECT_EQ(name, c.name);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_EQ(bin, c.binning);
  EXPECT_EQ(colour, c.colour);
  EXPECT_EQ(camera.XOffset.load(), c.xOffset);
  EXPECT_EQ(camera.YOffset.load(), c.yOffset);
  EXPECT_DOUBLE_EQ(camera.PixelWidth.load(), c.pixelWidth);
  EXPECT_DOUBLE_EQ(camera.PixelHeight.load(), c.pixelHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectModeRows,
    ::testing::Values(
        SelectCase{1, "1x1", 1001, 700, 1, true, 0, 0, 5, 6},
        SelectCase{2, "2x2", 500, 350, 2, false, 0, 0, 10, 12},
        // The height-binned mode: code 3's size, code 1's pixel with a doubled height.
        SelectCase{3, "1X2", 1001, 350, 1, false, 0, 0, 5, 12},
        SelectCase{4, "1x1 (CENTER)", 640, 480, 1, true, 1200, 760, 5, 6},
        // (1001 - 800) / 2 and (700 - 600) / 2, truncated.
        SelectCase{5, "800x600 CENTER", 800, 600, 1, false, 100, 50, 5, 6},
        // Binning code and pixel code differ ("4x4" on code 3 with pixel code 4).
        SelectCase{6, "4x4", 1001, 350, 3, false, 0, 0, 20, 24}),
    [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

TEST(TableCamera, UnknownModesLeaveTheCallersValuesButClearColourWhereTheClassDoes) {
  for (const CameraClass* c : {&kPlain, &kVertical}) {
    Bound camera(*c);
    std::string name = "kept";
    int32_t w = 11, h = 12, bin = 13;
    bool colour = true;
    for (int32_t mode : {0, 7, -1}) camera.SelectMode(mode, name, w, h, bin, colour);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(bin, 13);
    EXPECT_EQ(colour, !c->clearColourOnSelect);
  }
}

TEST(TableCamera, ExposureModeStylesAndTheDeviceIndexLimit) {
  Bound plain(kPlain);
  Bound vertical(kVertical);
  void* library = dlopen(kStandIn, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto lastMode = reinterpret_cast<int (*)()>(dlsym(library, "standin_exposure_mode"));
  ASSERT_NE(lastMode, nullptr);

  plain.SetExposureMode(2);  // no exposure modes: nothing forwarded, factor stays 1
  EXPECT_EQ(lastMode(), -1);
  EXPECT_EQ(plain.ExposureTimeFactor(), 1);

  struct Row {
    int32_t mode, forwarded, factor, verticalBinning;
  };
  for (const Row& r : {Row{1, 0, 1, 1}, Row{2, 1, 2, 1}, Row{3, 2, 1, 2}, Row{4, 3, 1, 2}}) {
    vertical.SetExposureMode(r.mode);
    EXPECT_EQ(lastMode(), r.forwarded) << r.mode;
    EXPECT_EQ(vertical.ExposureTimeFactor(), r.factor) << r.mode;
    EXPECT_EQ(vertical.VerticalBinning.load(), r.verticalBinning) << r.mode;
  }

  // Only device 0 is asked for in a class limited to index 0.
  EXPECT_EQ(vertical.DeviceAvailable(0), 1);
  EXPECT_EQ(vertical.DeviceAvailable(1), 0);
  EXPECT_EQ(plain.DeviceAvailable(4), 1);
  EXPECT_TRUE(plain.IsColourCamera());
  EXPECT_FALSE(vertical.IsColourCamera());
  EXPECT_TRUE(vertical.HasShutter());
  dlclose(library);
}

TEST(TableCamera, Ver2IsARow) {
  EXPECT_STREQ(kVer2Class.className, "VER2");
  ASSERT_EQ(kVer2Class.modes.size(), 3u);
  EXPECT_STREQ(kVer2Class.modes[2].name, "2X2");
  EXPECT_EQ(kVer2Class.exposureModes, ExposureModeStyle::kExposureMode);
  EXPECT_TRUE(kVer2Class.colourModeForwarded);
}

}  // namespace
}  // namespace telvane
