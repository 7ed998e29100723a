// INDI: the camera behind TCamera for any INDI CCD, reached through an indiserver.
//
// Modes are derived as for other platform cameras: for binning b = 1 .. the smaller of the
// CCD_BINNING maxima (at most nine modes) the frame is CCD_INFO's size div b, rounded down
// to a multiple of 4, with the pixel size times b; a mode is named "bxb". Expose sets
// CCD_BINNING, CCD_FRAME (in unbinned sensor pixels) and the frame type, starts
// CCD_EXPOSURE and waits for the frame's BLOB, a FITS image that is decoded in memory.
// CancelExposure sends CCD_ABORT_EXPOSURE. Temperature and cooler come from
// CCD_TEMPERATURE, CCD_COOLER and CCD_COOLER_POWER where the driver has them.
//
// Every wait is bounded: a frame must arrive within the exposure time plus the readout
// grace, and a server that goes away ends the running exposure at once with result 0 and
// LastError() set. The frame buffer then keeps the previous frame.
//
// Threading: as TCamera. The capture thread exposes, polls and reads; the UI thread may
// call CancelExposure, SetDarkFrame, RequestSetPoint, SetCooler and the queries at any
// time. The INDI library's own listener thread feeds the session (see session.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telvane/camera.h"
#include "telvane/host.h"
#include "telvane/indi/address.h"

namespace telvane {

namespace indi {
class Session;
}

struct IndiCameraOptions {
  std::chrono::milliseconds connectTimeout{10'000};
  // Time allowed for readout and transfer after the exposure time has passed.
  std::chrono::milliseconds readoutGrace{30'000};
  // Receives MSG_TEMPERATURE_UPDATED from Poll; may be null.
  MessageSink* messages = nullptr;
};

class INDI : public TCamera {
 public:
  static constexpr int kMaxModes = 9;
  // Frames larger than the capture thread's buffers are refused.
  static constexpr int64_t kMaxPixels = 17'500'000;

  // Connects to the device and builds the mode table; nullptr with the reason in error when
  // the server or device cannot be reached or the device is not a CCD.
  static std::unique_ptr<INDI> Connect(const indi::IndiAddress& address, std::string& error,
                                       IndiCameraOptions options = {});
  ~INDI() override;

  std::string CameraName() override;
  int32_t ModeCount() override;
  void SelectMode(int32_t Mode, std::string& ModeName, int32_t& FrameWidth, int32_t& FrameHeight,
                  int32_t& Binning, bool& ColourFrame) override;
  void Poll() override;
  bool HasCooler() override;
  std::string TemperatureText() override;
  int32_t Open(int32_t DeviceIndex) override;
  int32_t IsExposing() override;
  void SetBufferMode(int32_t Mode) override;
  int32_t ReadBuffer(void* Dest, int32_t PixelCount) override;
  int32_t StartExposure(int32_t Milliseconds, int32_t XOffset, int32_t YOffset, int32_t Width,
                        int32_t Height, int32_t Binning, int32_t Option) override;
  int32_t Expose(int32_t Milliseconds, int32_t XOffset, int32_t YOffset, int32_t Width,
                 int32_t Height, int32_t Binning, int32_t Option) override;
  void SetGain(int32_t Value) override;
  void SetOffset(int32_t Value) override;
  uint16_t* BufferPointer() override;
  void CancelExposure() override;
  int32_t DeviceAvailable(int32_t Index) override;
  void Create() override;
  bool HasShutter() override;
  void SetDarkFrame(bool Dark) override;

  // The temperature window's set-point; Poll sends it to the driver when it changes.
  void RequestSetPoint(int32_t Celsius);
  // Switches the cooler where the driver has CCD_COOLER.
  bool SetCooler(bool On);

  const indi::IndiAddress& Address() const { return address_; }
  // Why the last exposure or send failed ("" when it did not).
  std::string LastError() const;
  // Size of the last decoded frame.
  int32_t FrameWidth() const { return frameWidth_.load(); }
  int32_t FrameHeight() const { return frameHeight_.load(); }

 private:
  struct ModeEntry {
    std::string name;
    int32_t width, height, binning;
    double pixelWidth, pixelHeight;
  };
  INDI(indi::IndiAddress address, IndiCameraOptions options);
  void SetError(std::string text);
  bool Send(const std::string& property,
            const std::vector<std::pair<std::string, double>>& values);
  // Maps 0..100 onto the property's own range.
  void SendScaled(const char* property, const char* element, int32_t value);
  bool DecodeFrame(const std::vector<uint8_t>& fits, const std::string& format);

  indi::IndiAddress address_;
  IndiCameraOptions options_;
  std::unique_ptr<indi::Session> session_;
  std::vector<ModeEntry> modes_;  // written by Create only
  int32_t adcShift_ = 0;
  // Frame size the running exposure asked for (capture thread only).
  int32_t expectedWidth_ = 0, expectedHeight_ = 0;

  std::atomic<bool> exposing_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> dark_{false};
  std::atomic<int32_t> bufferMode_{0};
  std::atomic<int32_t> requestedSetPoint_{0};
  std::atomic<bool> setPointPending_{false};
  std::atomic<int32_t> frameWidth_{0}, frameHeight_{0};
  std::chrono::steady_clock::time_point nextPoll_{};

  // The last frame; the capture thread reads it, the decoder (same thread) replaces it.
  std::mutex imageMutex_;
  std::vector<uint16_t> image_;

  mutable std::mutex errorMutex_;
  std::string lastError_;
};

}  // namespace telvane
