// The preview's arithmetic, free of widgets: zoom choices and the fitting zoom, the pixel
// readout under the mouse, the pull rules of the two level sliders, the overlay lines and the
// file-name rules of the save dialogs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace telvane::app {

// Zoom menu entries in menu order; 0 stands for "AUTO".
inline constexpr std::array<int, 7> kZoomChoices{25, 50, 100, 150, 200, 400, 0};
inline constexpr int kZoomAuto = 0;

// round(min(viewW / frameW, viewH / frameH) x 100), halves to even; 0 while no frame size is
// known (the zoom then stays as it is). At least 1, so the preview never vanishes.
int FittingZoom(int viewWidth, int viewHeight, int frameWidth, int frameHeight);

struct PixelPosition {
  int32_t x = 0, y = 0;  // frame column, and display row counted from the top
  size_t index = 0;      // into the frame (first row first)
};

// The frame pixel under preview-control point (X, Y) at zoom percent. The preview shows the
// frame's first row at the bottom, so display row y is frame row Height - 1 - y: the top row
// reads the frame's last row. With the horizontal flip, x mirrors against the frame width.
// Nothing when the point lies beyond the frame.
std::optional<PixelPosition> PixelReadout(int32_t X, int32_t Y, int32_t zoom, bool flip,
                                          int32_t width, int32_t height);
// "(x,y) = value".
std::string ReadoutText(const PixelPosition& p, uint16_t value);

// Slider reactions: black pushes white up to itself; white pulls black to one below itself.
// Black runs 0..99, white 1..100.
void PullForBlack(int& black, int& white);
void PullForWhite(int& black, int& white);

struct OverlayLine {
  bool visible = false;
  int left = 0, top = 0, width = 0, height = 0;
};

// H1..H5 horizontal and L1..L5 vertical lines (index 0 = H1 / L1).
struct OverlayLayout {
  std::array<OverlayLine, 5> h{};
  std::array<OverlayLine, 5> l{};
};

// Lines over an image of w x h at (left, top): the crosshair leaves a 10-pixel gap around
// the centre; the framing box marks the middle two thirds and the centre third. Both are
// placed relative to the image, so they stay right when the image is centred.
OverlayLayout LayoutOverlay(int w, int h, int left, int top, bool crosshair, bool framingBox);

// The dialogs' name rule: the last four characters, upper-cased, must be the extension.
bool HasExtension(const std::string& name, const char* upperExtension);

}  // namespace telvane::app
