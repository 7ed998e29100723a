/*
 * Pure helpers for the preview: the zoom percentage that fits a frame into a view, mapping a mouse
 * point to a pixel of the stored frame, readout text, keeping black and white levels ordered,
 * placing the crosshair and framing-box lines, and a case-insensitive extension test.
 */
#include "telvane/app/preview_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace telvane::app {

int FittingZoom(int viewWidth, int viewHeight, int frameWidth, int frameHeight) {
  if (frameWidth <= 0 || frameHeight <= 0) return 0;
  // The smaller ratio fits both sides: an 800x600 view and a 1600x900 frame give min(0.5, 0.667),
  // so zoom 50, never below 1.
  const double scale = std::min(double(viewWidth) / frameWidth, double(viewHeight) / frameHeight);
  return std::max(1, int(std::nearbyint(scale * 100.0)));
}

std::optional<PixelPosition> PixelReadout(int32_t X, int32_t Y, int32_t zoom, bool flip,
                                          int32_t width, int32_t height) {
  if (zoom <= 0 || X < 0 || Y < 0) return std::nullopt;
  PixelPosition p;
  // X 150 at zoom 50 is pixel 300.
  p.x = int32_t(int64_t{X} * 100 / zoom);
  p.y = int32_t(int64_t{Y} * 100 / zoom);
  if (p.x >= width || p.y >= height) return std::nullopt;
  if (flip) p.x = width - 1 - p.x;
  // Rows are stored bottom-up: with height 100, screen row 0 is stored row 99.
  p.index = size_t(height - 1 - p.y) * size_t(width) + size_t(p.x);
  return p;
}

std::string ReadoutText(const PixelPosition& p, uint16_t value) {
  return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") = " + std::to_string(value);
}

void PullForBlack(int& black, int& white) {
  if (white < black) white = black;
}

void PullForWhite(int& black, int& white) {
  // Black drops to one below the new white.
  if (white < black) black = white - 1;
}

OverlayLayout LayoutOverlay(int w, int h, int left, int top, bool crosshair, bool framingBox) {
  OverlayLayout o;
  o.h[0].visible = o.l[0].visible = crosshair;
  // h[1] and l[1] serve both overlays; the box positions are set last.
  o.h[1].visible = o.l[1].visible = crosshair || framingBox;
  for (int k = 2; k < 5; ++k) o.h[k].visible = o.l[k].visible = framingBox;
  auto hline = [](OverlayLine& line, int x, int y, int width) {
    line.left = x, line.top = y, line.width = width, line.height = 1;
  };
  auto vline = [](OverlayLine& line, int x, int y, int height) {
    line.left = x, line.top = y, line.width = 1, line.height = height;
  };
  if (crosshair) {
    hline(o.h[0], left, top + h / 2 - 5, w);
    hline(o.h[1], left, top + h / 2 + 5, w);
    vline(o.l[0], left + w / 2 - 5, top, h);
    vline(o.l[1], left + w / 2 + 5, top, h);
  }
  if (framingBox) {
    const int w6 = w / 6, h6 = h / 6, w3 = w / 3, h3 = h / 3;
    hline(o.h[1], left + w6, top + h6, 4 * w6);
    hline(o.h[2], left + w6, top + 5 * h6, 4 * w6);
    vline(o.l[1], left + w6, top + h6, 4 * h6);
    vline(o.l[2], left + 5 * w6, top + h6, 4 * h6);
    hline(o.h[3], left + w3, top + h3, w3);
    hline(o.h[4], left + w3, top + 2 * h3, w3);
    vline(o.l[3], left + w3, top + h3, h3);
    vline(o.l[4], left + 2 * w3, top + h3, h3);
  }
  return o;
}

// The extension must be given in upper case; only the name's tail is upper-cased, so "m31.fit"
// matches ".FIT".
bool HasExtension(const std::string& name, const char* upperExtension) {
  const size_t n = std::strlen(upperExtension);
  if (name.size() < n) return false;
  for (size_t k = 0; k < n; ++k) {
    const char c = char(std::toupper(static_cast<unsigned char>(name[name.size() - n + k])));
    if (c != upperExtension[k]) return false;
  }
  return true;
}

}  // namespace telvane::app
