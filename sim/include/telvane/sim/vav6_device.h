// The simulated VAV6: the camera's side of the EZ-USB protocol that libcamdrv6 speaks.
//
// Control requests (vendor, device recipient):
//   0xC2 IN   10 bytes identification (bytes 2..8 = 03 1B 02 54 00 01 59)
//   0xB5 OUT  the 24-byte exposure register block (kept until the next one)
//   0xB3 OUT  start: integrate for the block's exposure time (bytes 1..3, ms, big-endian)
//   0xB8 OUT  3 bytes guide pulse (recorded; the relays are not simulated)
// Unknown requests and wrong data stages stall (-9).
// Bulk endpoints:
//   0x82 IN   the frame, 16-bit pixels high byte first. Unbinned (flags byte 4 without 0x48):
//             two fields of 474,112 bytes, the first of the odd sensor rows, the second of the
//             even ones, each row 796 pixels, so a field ends inside its last row. Binned 2 x 2:
//             one transfer of 237,568 bytes, 5 lead pixels and then rows of 398 pixels,
//             zero-padded at the end.
//   0x01 OUT  cancel: ends the integration at once (see SimulatedDevice).
// Timing, faults, records and threading: see SimulatedDevice.
//
// The simulated DAV6/255 (Dav6Device) answers the same requests; its frame is one transfer of
// (600 / vertical binning) rows of (540 / horizontal binning) pixels (flags 0x08: horizontal,
// 0x40: vertical binning 2), the rows placed as usb::dav6::kRowLayouts says.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telvane/drivers/register_block_layout.h"
#include "telvane/sim/simulated_device.h"
#include "telvane/sim/sky.h"
#include "telvane/usb/vav6_wire.h"

namespace telvane::sim {

// What the two models share: the control requests, the latched register block, the source
// of the frame and the sky renderer. A model adds its ids and its frame layout.
class Vav6FamilyDevice : public SimulatedDevice {
 public:
  enum class Source { kSky, kTestPattern };

  struct Options {
    Source source = Source::kSky;
    SkyParams sky;  // sensor size is forced to the model's
    double timeScale = 1.0;
  };

  ~Vav6FamilyDevice() override;

  // Value of the test pattern at raw pixel `index` of the transfer (counted from its start),
  // so a test can tell which transferred pixel landed where. Neighbouring pixels and the two
  // bytes of a word differ.
  static uint16_t TestPattern(int index);

  void SetSource(Source source);
  std::optional<drivers::ExposureBlock> LastRegisterBlock() const;

 protected:
  Vav6FamilyDevice(Options options, int sensorWidth, int sensorHeight);

  // Everything RenderFrame needs, taken under the lock.
  struct Exposure {
    drivers::ExposureBlock block;
    Source source;
    uint64_t frameNumber;
  };
  Exposure TakeExposure();
  // Renders the whole sensor at `binning` with the lock released.
  std::vector<uint16_t> RenderSky(std::unique_lock<std::mutex>& lock, double integratedMs,
                                  int binning, uint64_t frameNumber);

 private:
  int HandleControl(ControlRecord& record, uint8_t* data, uint16_t length) override;

  Options options_;
  std::unique_ptr<SkyRenderer> sky_;
  uint64_t frames_ = 0;
  drivers::ExposureBlock exposureBlock_{};  // latched at the start request
  std::optional<drivers::ExposureBlock> block_;
};

class Vav6Device : public Vav6FamilyDevice {
 public:
  static constexpr uint16_t kVendorId = usb::vav6::kSimulatedId.vendor;
  static constexpr uint16_t kProductId = usb::vav6::kSimulatedId.product;

  Vav6Device() : Vav6Device(Options{}) {}
  explicit Vav6Device(Options options);

  uint16_t VendorId() const override { return kVendorId; }
  uint16_t ProductId() const override { return kProductId; }
  std::string Model() const override { return "VAV6"; }

 private:
  Frame RenderFrame(std::unique_lock<std::mutex>& lock, double integratedMs) override;
};

class Dav6Device : public Vav6FamilyDevice {
 public:
  static constexpr uint16_t kVendorId = usb::dav6::kSimulatedId.vendor;
  static constexpr uint16_t kProductId = usb::dav6::kSimulatedId.product;

  Dav6Device() : Dav6Device(Options{}) {}
  explicit Dav6Device(Options options);

  uint16_t VendorId() const override { return kVendorId; }
  uint16_t ProductId() const override { return kProductId; }
  std::string Model() const override { return "DAV6/255"; }

 private:
  Frame RenderFrame(std::unique_lock<std::mutex>& lock, double integratedMs) override;
};

}  // namespace telvane::sim
