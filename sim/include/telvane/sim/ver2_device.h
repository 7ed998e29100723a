// The simulated VER2: the camera's side of the EZ-USB protocol that libcamdrv2 speaks.
//
// Control requests (vendor, device recipient):
//   0xC2 IN   10 bytes identification (bytes 2..8 = 03 1B 02 54 02 01 59, byte 9 = 0)
//   0xB5 OUT  the 24-byte exposure register block (kept until the next one)
//   0xBB OUT  4 bytes delay parameters (two little-endian 16-bit values)
//   0xB3 OUT  start: integrate for the block's exposure time (bytes 1..3, ms, big-endian);
//             in the VBE readout modes (byte 6 = 1, or 99 for long exposures) the two fields
//             are exposed one after the other, so the frame takes twice that
// Unknown requests and wrong data stages stall (-9).
// Bulk endpoints:
//   0x82 IN   the frame, 16-bit pixels high byte first. The block's bytes 14..17 give the
//             bytes per row and rows of the transfer. At binning 1 (flags byte 4 without
//             0x48) the rows arrive as two fields, field A = even sensor rows, then field
//             B = odd rows; at binning 2 as one field of binned rows.
//   0x01 OUT  cancel: ends the integration at once and the camera reads the frame out
//             early, so the pending read receives a frame exposed for the elapsed time.
//             A cancel while nothing integrates only counts.
// Timing, faults, records and threading: see SimulatedDevice.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "telvane/sim/simulated_device.h"
#include "telvane/sim/sky.h"
#include "telvane/usb/constants.h"
#include "telvane/usb/ver2_wire.h"

namespace telvane::sim {

class Ver2Device : public SimulatedDevice {
 public:
  static constexpr uint16_t kVendorId = usb::kVer2SimulatedId.vendor;
  static constexpr uint16_t kProductId = usb::kVer2SimulatedId.product;

  static constexpr uint8_t kRequestIdentify = usb::ver2::kRequestIdentify;
  static constexpr uint8_t kRequestRegisterBlock = usb::ver2::kRequestRegisters;
  static constexpr uint8_t kRequestDelay = usb::ver2::kRequestDelays;
  static constexpr uint8_t kRequestStart = usb::ver2::kRequestStart;
  static constexpr uint8_t kEndpointFrame = usb::kEzusbBulkIn;
  static constexpr uint8_t kEndpointCancel = usb::kEzusbBulkOut;
  static constexpr int kIdentifyLength = usb::ver2::kIdentifyLength;
  static constexpr int kRegisterBlockLength = usb::ver2::kRegisterBlockLength;
  static constexpr int kSensorWidth = usb::ver2::kSensorWidth;
  static constexpr int kSensorHeight = usb::ver2::kSensorHeight;

  enum class Source { kSky, kTestPattern };

  struct Options {
    Source source = Source::kSky;
    SkyParams sky;       // sensor size is forced to the VER2's
    bool colour = true;  // the VER2 ships with a complementary-colour mosaic
    // Real waits are exposure time x timeScale (tests shorten long exposures).
    double timeScale = 1.0;
  };

  Ver2Device();
  explicit Ver2Device(Options options);
  ~Ver2Device() override;

  // Pixel value of the test pattern at (row, column) of the transferred image: sensor row at
  // binning 1, binned row at binning 2. Neighbouring rows and columns, and the two bytes of a
  // word, differ, so a swapped field, a row slip or a missed byte swap shows.
  static uint16_t TestPattern(int row, int column);

  uint16_t VendorId() const override { return kVendorId; }
  uint16_t ProductId() const override { return kProductId; }
  std::string Model() const override { return "VER2"; }

  void SetSource(Source source);

  using Block = std::array<uint8_t, kRegisterBlockLength>;
  std::optional<Block> LastRegisterBlock() const;
  std::array<uint16_t, 2> DelayParameters() const;

 private:
  int HandleControl(ControlRecord& record, uint8_t* data, uint16_t length) override;
  Frame RenderFrame(std::unique_lock<std::mutex>& lock, double integratedMs) override;

  Options options_;
  std::unique_ptr<SkyRenderer> sky_;
  uint64_t frames_ = 0;
  Block exposureBlock_{};  // latched at the start request
  std::optional<Block> block_;
  std::array<uint16_t, 2> delay_{};
};

}  // namespace telvane::sim
