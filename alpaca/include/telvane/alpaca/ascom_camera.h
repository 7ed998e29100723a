// The ASCOM camera: TCamera on top of an Alpaca camera device.
//
// Modes are the square binnings 1..min(MaxBinX, MaxBinY) that the camera accepts (at most
// nine), each frame size rounded down to a multiple of 4. The image is fetched once per
// exposure, widened by the ADC shift (8 for MaxADU 255, 6 for 1023) into a buffer sized for the
// largest mode. Every Alpaca failure inside an operation gives that operation's default
// result; nothing is thrown out of the class. Where the Windows original let errors of Create
// and Open escape to the main window, here Create leaves the camera unusable (Created() false)
// and Open returns 1: the selection ends the same way.
//
// The camera is connected in Create, before the sensor size is read (most Alpaca devices
// answer nothing while disconnected); Open connects again and checks it.
//
// Threading: Create runs on the UI thread before the camera is handed to the capture thread.
// Expose, StartExposure, ReadBuffer, BufferPointer, Poll, SelectMode and TemperatureText run on
// the capture thread (or on the script's thread while the capture thread is parked);
// CancelExposure, ShowSetupDialog, SetDarkFrame and ShowTemperatureWindow on the UI thread,
// also while Expose runs. The Alpaca device takes calls from both at once (its own connection
// per call); the flags both threads touch are atomics; the mode table is written by Create only.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "telvane/alpaca/client.h"
#include "telvane/camera.h"
#include "telvane/host.h"

namespace telvane::alpaca {

// What the camera needs of the main window and the temperature window (all optional).
struct AscomCameraHost {
  MessageSink* messages = nullptr;  // receives MSG_TEMPERATURE_UPDATED from Poll
  // The temperature window's visibility (ShowTemperatureWindow).
  std::function<void(bool)> showTemperatureWindow;
  // The temperature window's set-point, or nullopt while that window does not exist.
  std::function<std::optional<int32_t>()> temperatureSetPoint;
};

inline constexpr char kAscomCameraName[] = "ASCOM Camera";
// TemperatureText when CCDTemperature cannot be read; Poll's Temperature then.
inline constexpr char kNoTemperatureText[] = "----\u00B0C";
inline constexpr double kNoTemperature = -99.0;

class ASCOM : public TCamera {
 public:
  static constexpr int kMaxModes = 9;
  static constexpr int kStatePollMs = 100;
  static constexpr int kPollIntervalMs = 1000;
  // No sensor this large exists; a camera reporting more is taken for broken.
  static constexpr int64_t kMaxSensorPixels = int64_t(1) << 28;

  explicit ASCOM(std::shared_ptr<Device> device, AscomCameraHost host = {});

  // ImageBytes (true, the default) or JSON only for ImageArray.
  void SetImageBytes(bool on) { imageBytes_ = on; }
  // Create could read the sensor size.
  bool Created() const { return created_; }
  Device& device() { return *device_; }

  std::string CameraName() override { return kAscomCameraName; }
  int32_t ModeCount() override { return modeTotal_ - 1; }
  void SelectMode(int32_t Mode, std::string& ModeName, int32_t& FrameWidth,
                  int32_t& FrameHeight, int32_t& Binning, bool& ColourFrame) override;
  void Poll() override;
  void ShowTemperatureWindow(bool Visible) override;
  bool HasCooler() override;
  std::string TemperatureText() override;
  int32_t Open(int32_t DeviceIndex) override;
  int32_t IsExposing() override;
  void SetBufferMode(int32_t Mode) override { bufferMode_ = Mode; }
  // 1 when the pixels come from the camera's image, 0 when it could not be fetched (the
  // buffer then holds zeros). At most the buffer's size is copied.
  int32_t ReadBuffer(void* Dest, int32_t PixelCount) override;
  int32_t StartExposure(int32_t Milliseconds, int32_t XOffset, int32_t YOffset, int32_t Width,
                        int32_t Height, int32_t Binning, int32_t Option) override;
  int32_t Expose(int32_t Milliseconds, int32_t XOffset, int32_t YOffset, int32_t Width,
                 int32_t Height, int32_t Binning, int32_t Option) override;
  void ShowSetupDialog() override;
  uint16_t* BufferPointer() override;
  void CancelExposure() override;
  int32_t DeviceAvailable(int32_t) override { return 1; }
  void Create() override;
  bool HasShutter() override;
  void SetDarkFrame(bool Dark) override { lightFrame_ = !Dark; }

  // The fetched image's size (0 x 0 before the first or after a failed fetch).
  ImageSize LastImageSize() const { return imageSize_; }
  int32_t AdcShift() const { return adcShift_; }
  size_t BufferPixels() const { return image_.size(); }

 private:
  struct Mode {
    std::string name;
    int32_t width = 0, height = 0;
    double pixelWidth = 0, pixelHeight = 0;
    int32_t binning = 0;
  };
  void EnumerateBinModes();
  bool FetchImage();

  std::shared_ptr<Device> device_;
  AscomCameraHost host_;
  std::atomic<bool> imageBytes_{true};
  bool created_ = false;
  std::array<Mode, kMaxModes + 1> modes_{};  // 1-based
  int32_t modeTotal_ = 1;
  std::atomic<bool> lightFrame_{true};
  std::atomic<bool> imagePending_{false};
  std::atomic<int32_t> adcShift_{0};
  std::atomic<int32_t> bufferMode_{0};
  std::vector<uint16_t> image_;  // capture thread
  ImageSize imageSize_;
  bool imageValid_ = false;
  uint32_t pollDeadline_ = 0;
  bool polled_ = false;
  // Wakes Expose's state poll when the UI thread cancels.
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<bool> cancelled_{false};
};

// The chooser's connection test: Connected true, then false (a failure of the second step is
// ignored). True when the first step succeeded.
bool TestConnection(Device& device);

}  // namespace telvane::alpaca
