// The DAV6/255 driver: the VAV6 family's protocol with its own geometry, register block
// values, guide bits and single-transfer readout, under the common driver core.
//
// Threading: as DriverCore and vav6::FamilyProtocol. The raw transfer buffer is written only
// by the readout (one at a time).
#include "camdrv6b.h"

#include "camdrv6b_internal.h"

namespace telvane::camdrv6b {
namespace {

namespace wire = usb::dav6;
using drivers::ExposureBlock;
using drivers::ExposureRequest;

constexpr int kFramePixels = kFullWidth * kFullHeight;

uint16_t gRawBuffer[kFramePixels];
uint16_t gImageBuffer[kFramePixels];

constexpr drivers::FrameSizeCode kFrameSizes[] = {{1, 1, 1}, {2, 2, 2}, {3, 1, 2}};
constexpr int kBinnings[] = {1, 2};

constexpr drivers::LibraryTraits kTraits{
    .library = "camdrv6b",
    .defaultIds = {},
    .simulatedId = wire::kSimulatedId,
    .nameBeforeCheck = kName,
    .nameAfterCheck = kName,
    .copyright =
        "Telvane DAV6/255 camera driver (libcamdrv6b). Copyright (c) 2026 the Telvane authors.",
    .geometry = {kFullWidth, kFullHeight, kTrimmedWidth, kTrimmedHeight, kTrimmedXOffset,
                 kTrimmedYOffset, kPixelWidthUm, kPixelHeightUm, kFrameSizes},
    .results = drivers::kResultsOneOrNine,
    .highestBufferMode = drivers::kBufferFits16,
    .colourVariant = {.columnParityReversed = true},
    .binnings = kBinnings,
    .verticalBinnings = kBinnings,
    .resetSettingsOnOpen = true,
    .startOnCaller = true,
};

// How the region's first row and column are found in the transfer, by binning pair: the
// design of the camera's firmware, kept as it is.
struct RegionBase {
  int verticalBinning, horizontalBinning;
  int rowUnit;        // pixels per step of (y start >> 1) + (y offset >> yOffsetShift)
  int yOffsetShift;   // y offset >> this
  int xOffsetShift;   // x offset >> this
};
constexpr RegionBase kRegionBases[] = {
    {1, 1, 540, 0, 0},
    {1, 2, 270, 0, 1},
    {2, 1, 540, 1, 0},
    {2, 2, 540, 1, 1},
};

class Dav6Protocol final : public vav6::FamilyProtocol {
 public:
  std::optional<ExposureBlock> BuildBlock(const ExposureRequest& r) override {
    return BuildRegisterBlock({r.exposureMs, r.binning, r.verticalBinning, r.option, r.gain,
                               r.offset, r.exposureMode});
  }

  drivers::ReadoutResult ReadFrame(usb::Transport& transport, const ExposureRequest& r,
                                   uint16_t* image, int* rc) override {
    const int pixels = LineLength(r.binning) * TransferRows(r.verticalBinning);
    *rc = ReadTransfer(transport, r, reinterpret_cast<uint8_t*>(gRawBuffer), 2 * pixels);
    if (*rc != 2 * pixels) return drivers::ReadoutResult::kTransferFailed;
    Assemble(r, gRawBuffer, image);
    return drivers::ReadoutResult::kComplete;
  }
};

}  // namespace

drivers::ExposureBlock BuildRegisterBlock(const ExposureSettings& e) {
  drivers::ExposureBlockFields f = vav6::BaseBlockFields(e.gain, e.exposureMs, e.offset, e.option);
  if (e.horizontalBinning == 2) f.flags |= drivers::kFlagHorizontalBin2;
  if (e.verticalBinning == 2) f.flags |= drivers::kFlagVerticalBin2;
  f.readoutMode = static_cast<uint8_t>(e.verticalBinning == 2 ? kVerticalBinned2ReadoutMode
                                                              : e.exposureMode);
  f.bytesPerRow = static_cast<uint16_t>(2 * LineLength(e.horizontalBinning));
  f.rows = static_cast<uint16_t>(TransferRows(e.verticalBinning));
  return drivers::BuildExposureBlock(f);
}

void Assemble(const ExposureRequest& r, const uint16_t* raw, uint16_t* image) {
  const wire::RowLayout* layout = wire::FindRowLayout(r.verticalBinning, r.binning);
  const RegionBase* base = nullptr;
  for (const RegionBase& b : kRegionBases) {
    if (b.verticalBinning == r.verticalBinning && b.horizontalBinning == r.binning) base = &b;
  }
  if (!layout || !base) return;  // the core accepts binnings 1 and 2 only
  const int lineLength = LineLength(r.binning);
  const int64_t transferred = int64_t{lineLength} * TransferRows(r.verticalBinning);
  const int64_t b =
      int64_t{(r.yStart >> 1) + (r.yOffset >> base->yOffsetShift)} * base->rowUnit + r.xStart +
      (r.xOffset >> base->xOffsetShift);
  for (int k = 0; k < r.height; ++k) {
    // Vertical binning 1: the second half of the transfer gives the even rows, the first
    // half the odd ones; an odd height's last row continues the even ones.
    int64_t first;
    if (r.verticalBinning == 2) {
      first = b + layout->evenRows + int64_t{k} * lineLength;
    } else {
      first = b + ((k & 1) ? layout->oddRows : layout->evenRows) + int64_t{k / 2} * lineLength;
    }
    vav6::CopyClamped(raw, transferred, first, r.width, image + size_t(k) * r.width);
  }
}

}  // namespace telvane::camdrv6b

namespace telvane::drivers {

DriverCore& LibraryCore() {
  // The protocol outlives the core, whose destructor may still cancel through it.
  static camdrv6b::Dav6Protocol protocol;
  static DriverCore core(camdrv6b::kTraits, protocol, camdrv6b::gImageBuffer);
  return core;
}

}  // namespace telvane::drivers

// ---- DAV6/255's own export ----------------------------------------------------------------

extern "C" __attribute__((visibility("default"))) int Guide(int x, int y) {
  return telvane::vav6::SendGuide(telvane::drivers::LibraryCore(), telvane::camdrv6b::kGuideBits,
                                  x, y);
}
