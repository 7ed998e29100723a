// telvane-cli focus: measures the star of a saved 16-bit FITS frame the way the focus window
// measures a live frame: the star finder of libprocess in a search box, then the focus analysis
// on the 41 x 41 patch around the star (monochrome path).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "focus_fits.h"
#include "process.h"
#include "telvane/display.h"
#include "telvane/display_frame.h"

namespace telvane::cli {

namespace {

// Reads a saved 16-bit FITS frame and chooses a search box, either the one given with --box or the
// frame inset by a fixed border. It runs the star finder in that box, passes the star's position,
// diameters and brightness to the display computation in focus mode, and prints the focus results.
// FindStar must return 1 before GetStarX, GetStarY, GetXdia, GetYdia and GetBright are read. Usage
// mistakes and bad boxes exit with 2; an unreadable frame, a frame too small for the default box,
// no star, or a star too near the edge exits with 1.
constexpr int kExitData = 1;
constexpr int kExitUsage = 2;
// The capture thread's default search box keeps this far from every edge.
constexpr int32_t kDefaultBoxBorder = 30;

void PrintUsage() { std::fputs("usage: telvane-cli focus FILE.fit [--box x1,y1,x2,y2]\n", stderr); }

// The format holds exactly one %s, which detail fills; callers pass "%s" for whole messages so
// that a percent sign in the text is never taken as a conversion.
void Fail(const char* format, const std::string& detail) {
  std::fputs("telvane-cli: focus: ", stderr);
  std::fprintf(stderr, format, detail.c_str());
  std::fputc('\n', stderr);
}

// Four comma-separated integers, nothing else.
bool ParseBox(std::string_view text, StarBoxRect& box) {
  int32_t values[4];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int k = 0; k < 4; ++k) {
    // from_chars accepts a leading minus but no plus sign or spaces. For example, "10,20,300,400"
    // yields four values, "10,20,300" fails for want of a comma after the third value, and
    // "1,2,3,4," fails the final end check.
    const auto [next, ec] = std::from_chars(p, end, values[k]);
    if (ec != std::errc() || next == p) return false;
    p = next;
    if (k < 3) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  if (p != end) return false;
  box = {values[0], values[1], values[2], values[3]};
  return true;
}

}  // namespace

int RunFocusCommand(int argc, char** argv) {
  std::string path;
  StarBoxRect box;
  bool boxGiven = false;
  for (int k = 0; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--box") {
      if (k + 1 >= argc || !ParseBox(argv[k + 1], box)) {
        Fail("%s", "--box wants four integers x1,y1,x2,y2");
        PrintUsage();
        return kExitUsage;
      }
      boxGiven = true;
      ++k;
    } else if (arg.size() > 1 && arg[0] == '-') {
      Fail("unknown option %s", std::string(arg));
      PrintUsage();
      return kExitUsage;
    } else if (path.empty()) {
      path = arg;
    } else {
      Fail("%s", "only one file can be measured at a time");
      PrintUsage();
      return kExitUsage;
    }
  }
  if (path.empty()) {
    PrintUsage();
    return kExitUsage;
  }

  FocusFrame frame;
  std::string error;
  if (!ReadFocusFrame(path, frame, error)) {
    Fail("%s", error);
    return kExitData;
  }
  const std::string size = std::to_string(frame.width) + " x " + std::to_string(frame.height);

  if (boxGiven) {
    // Box corners are inclusive pixel indices, so for a 640 x 480 frame the largest accepted box
    // is 0,0,639,479.
    if (box.X1 > box.X2 || box.Y1 > box.Y2 || box.X1 < 0 || box.Y1 < 0 || box.X2 >= frame.width ||
        box.Y2 >= frame.height) {
      Fail("%s", "--box must lie inside the " + size + " frame with x1 <= x2 and y1 <= y2");
      return kExitUsage;
    }
  } else {
    // For a 640 x 480 frame this gives 30,30,610,450; a frame narrower than 60 makes x1 > x2 and
    // is rejected.
    box = {kDefaultBoxBorder, kDefaultBoxBorder, frame.width - kDefaultBoxBorder, frame.height - kDefaultBoxBorder};
    if (box.X1 > box.X2 || box.Y1 > box.Y2) {
      Fail("%s", "the " + size + " frame is too small to search without --box");
      return kExitData;
    }
  }

  if (FindStar(frame.pixels.data(), frame.width, frame.height, box.X1, box.Y1, box.X2, box.Y2) != 1) {
    Fail("%s", "no star found in the search box");
    return kExitData;
  }
  float foundX = GetStarX(), foundY = GetStarY();
  if (foundX == 0.0f && foundY == 0.0f) {  // the finder's "no position"
    // The fallback is the frame centre with integer division, so a frame 641 wide gives x 320.
    foundX = static_cast<float>(frame.width / 2);
    foundY = static_cast<float>(frame.height / 2);
  }

  DisplayInputs in;
  in.Pixels = frame.pixels.data();
  in.Width = frame.width;
  in.Height = frame.height;
  in.NewFrame = true;
  in.FocusMode = true;
  in.StarBox = box;
  in.Info.FrameWidth = frame.width;
  in.Info.FrameHeight = frame.height;
  in.Info.StarX = foundX;
  // The row is flipped against the frame height: y 100 in a 480-row frame becomes 380.
  in.Info.StarY = static_cast<float>(frame.height) - foundY;  // rows counted as the preview shows them
  in.Info.StarXDiameter = GetXdia();
  in.Info.StarYDiameter = GetYdia();
  in.Info.StarBrightness = GetBright();
  auto display = std::make_unique<DisplayFrame>();
  ComputeDisplay(in, *display);
  // FocusUpdated stays false when the 41 x 41 patch around the star does not fit inside the frame.
  if (!display->FocusUpdated) {
    char where[64];
    std::snprintf(where, sizeof where, "%.2f, %.2f", foundX, foundY);
    Fail("%s", std::string("the star at ") + where +
                   " is too close to the frame edge for the 41 x 41 focus patch");
    return kExitData;
  }

  std::printf("x: %.2f\n", foundX);
  std::printf("y: %.2f\n", foundY);
  // llrint rounds the brightness to the nearest integer in the current rounding mode before
  // printing.
  std::printf("brightness: %lld\n", std::llrint(display->FocusBrightness));
  std::printf("peak: %d\n", display->FocusPeak);
  std::printf("fwhm: %.1f\n", display->FocusFwhm);
  return 0;
}

}  // namespace telvane::cli
