// The generic half of every camera driver library: open index and handle, the exposing flag,
// refusing a second start, cancel before and during a readout, the worker thread and its join,
// stopping a readout before a re-open, the last readout result, GetBuffer and getbufptr over
// the library's static image buffer, and the settings the exports store. A library supplies
// its constants (LibraryTraits) and a Protocol object that speaks its camera's USB protocol.
//
// Threading: every DriverCore member may be called from the host's threads; a ThreadExposure
// readout runs on a worker thread owned by the core. The exposing flag hands the image buffer
// over: while it is 1 only the readout writes it. Settings the host may change during a
// readout are atomics and are captured in the ExposureRequest when an exposure starts. The
// device handle is a shared_ptr under a mutex, so a readout keeps its handle alive even if
// the host re-opens the camera. Protocol calls come from the readout's thread, except Cancel
// (the caller of CancelExposure) and Identify (the caller of checkdevice / OpenCamera).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "telvane/drivers/buffer_modes.h"
#include "telvane/drivers/exposure_block.h"
#include "telvane/usb/transport.h"

namespace telvane::drivers {

// Results of Exposure / ThreadExposure: which value means started, done and refused.
struct ExposureResults {
  int started;
  int done;
  int refused;
};
inline constexpr ExposureResults kResultsZeroOrOne{0, 0, 1};     // camdrv2, camdrv6p
inline constexpr ExposureResults kResultsOneOrNine{0, 1, 9};     // the other four

// FrameSize code: the frame selected by ShowOB divided by these.
struct FrameSizeCode {
  int code;
  int widthDivisor;
  int heightDivisor;
};

struct SensorGeometry {
  int fullWidth = 0, fullHeight = 0;
  int trimmedWidth = 0, trimmedHeight = 0;
  int trimmedXOffset = 0, trimmedYOffset = 0;
  double pixelWidthUm = 0, pixelHeightUm = 0;
  std::span<const FrameSizeCode> frameSizes;
};

// Everything about a library that is a constant.
struct LibraryTraits {
  const char* library = "";  // file stem, the key of TELVANE_USB_IDS ("camdrv2")
  std::span<const usb::UsbId> defaultIds;  // ids that are the camera's own
  usb::UsbId simulatedId;                  // presented by its simulated device
  const char* nameBeforeCheck = "";
  const char* nameAfterCheck = "";  // once a checkdevice has seen the camera
  const char* copyright = "";
  SensorGeometry geometry;
  ExposureResults results = kResultsZeroOrOne;
  int highestBufferMode = kBufferFits16;
  ColourVariant colourVariant;
  std::span<const int> binnings;          // horizontal binnings the camera has
  std::span<const int> verticalBinnings;  // empty: the same as binnings
  // OpenCamera resets gain and offset to 50 and the exposure mode to 1.
  bool resetSettingsOnOpen = true;
  // The start command goes out from the exposure call itself, so a camera that does not
  // accept it refuses the call; otherwise it is sent at the beginning of the readout.
  bool startOnCaller = false;
};

enum class ReadoutResult {
  kComplete,
  kNotOpen,         // no camera open: nothing sent, image buffer unchanged
  kControlFailed,   // a control write before the start (parameters, register block) failed
  kStartFailed,     // start request not accepted
  kCancelledEarly,  // cancelled before the start request went out
  kTransferFailed,  // a bulk read failed or came back short
};

// One exposure as accepted: the call's arguments and the settings captured at its start.
struct ExposureRequest {
  int exposureMs = 0;
  int xStart = 0, yStart = 0, width = 0, height = 0;
  int binning = 1, verticalBinning = 1;
  int option = 0;
  int gain = 0, offset = 0, exposureMode = 0;
  int xOffset = 0, yOffset = 0;  // image-area offset of the ShowOB setting at start
};

// A library's camera protocol. Results: true on success, *rc the transfer result (bytes, or
// a negative usb::TransferError) that the core records for a failure.
class Protocol {
 public:
  virtual ~Protocol() = default;
  // Asks the device for its identification; true when it is this model.
  virtual bool Identify(usb::Transport& transport, int* rc) = 0;
  // Control writes that precede the register block on every exposure.
  virtual bool BeforeBlock(usb::Transport&, const ExposureRequest&, int* rc) {
    *rc = 0;
    return true;
  }
  // The register block of this exposure, or none for a protocol without one. The core sends
  // it only when it differs from the last block the camera accepted.
  virtual std::optional<ExposureBlock> BuildBlock(const ExposureRequest&) { return std::nullopt; }
  virtual bool WriteBlock(usb::Transport&, const ExposureBlock&, int* rc) {
    *rc = 0;
    return true;
  }
  // Sends the start command.
  virtual bool Start(usb::Transport& transport, const ExposureRequest& request, int* rc) = 0;
  // Reads the frame and assembles the request's region into image (width x height pixels).
  virtual ReadoutResult ReadFrame(usb::Transport& transport, const ExposureRequest& request,
                                  uint16_t* image, int* rc) = 0;
  // Makes a started camera end its exposure; called from the host's thread while the readout
  // may be blocked in a bulk read.
  virtual void Cancel(usb::Transport& transport) = 0;
};

class DriverCore {
 public:
  // image is the library's static image buffer (one full unbinned frame); traits and
  // protocol must outlive the core.
  DriverCore(const LibraryTraits& traits, Protocol& protocol, std::span<uint16_t> image);
  ~DriverCore();  // cancels a running readout and waits for its worker
  DriverCore(const DriverCore&) = delete;
  DriverCore& operator=(const DriverCore&) = delete;

  const LibraryTraits& Traits() const { return traits_; }

  int Open(int index);  // 0 opened, 1 failed
  void Close();         // cancels and waits for a running readout, then releases the device
  int CheckDevice(int index);
  const char* Name() const { return name_.load(); }
  const char* Copyright() const { return traits_.copyright; }
  void PixSize(int bin, double* width, double* height) const;
  void FrameSize(int mode, int* width, int* height) const;
  void ShowOB(int on);
  void SetColorMode(int mode) { colourMode_.store(mode); }
  void SetGain(int gain) { gain_.store(gain); }
  void SetOffset(int offset) { offset_.store(offset); }
  void SetExposureMode(int mode) { exposureMode_.store(mode); }
  void SetBufferMode(int mode);

  // Exposure (threaded false) and ThreadExposure (true); verticalBinning 0 means the same as
  // binning. Returns the library's started / done / refused value.
  int Expose(bool threaded, int exposureMs, int xStart, int yStart, int width, int height,
             int binning, int verticalBinning, int option);
  int IsExposing() const { return exposing_.load(); }
  void CancelExposure();
  void GetBuffer(void* destination, int count) const;
  uint16_t* BufferPointer() { return image_.data(); }

  // The open device, for a library's extra exports (nullptr when none is open).
  std::shared_ptr<usb::Transport> Device() const;
  // The ids this library answers to: defaults plus TELVANE_USB_IDS, and the simulated id
  // while the simulator is active.
  std::vector<usb::UsbId> Ids() const;

  // Outcome of the last readout routine (any thread); kComplete before the first exposure.
  ReadoutResult LastReadoutResult() const { return lastResult_.load(); }
  // Transfer result that ended the last failed readout; 0 when none.
  int LastReadoutError() const { return lastError_.load(); }

 private:
  ReadoutResult Readout(ExposureRequest request);  // clears the exposing flag
  ReadoutResult Transfer(usb::Transport& transport, const ExposureRequest& request, int* rc);
  bool SendBlock(usb::Transport& transport, const ExposureRequest& request, int* rc);
  bool StartLocked(usb::Transport& transport, const ExposureRequest& request, int* rc);
  void Finish(const ExposureRequest& request, ReadoutResult result, int error);
  bool AcceptsRegion(int xStart, int yStart, int width, int height, int binning,
                     int verticalBinning) const;
  void StopReadout();
  void ForgetDevice();

  const LibraryTraits& traits_;
  Protocol& protocol_;
  std::span<uint16_t> image_;

  mutable std::mutex deviceMutex_;
  std::shared_ptr<usb::Transport> device_;  // guarded by deviceMutex_
  int openIndex_ = -1;                      // guarded by deviceMutex_

  std::atomic<int> frameWidth_, frameHeight_, xOffset_, yOffset_;
  std::atomic<int> roiX_{0}, roiY_{0}, roiWidth_, roiHeight_;
  std::atomic<int> colourMode_{1}, exposureMode_{0}, offset_{0}, gain_{0};
  std::atomic<int> bufferMode_{kBufferNative16};
  std::atomic<const char*> name_;

  std::atomic<int> exposing_{0};
  // Geometry of the frame in the image buffer; published before exposing drops to 0.
  std::atomic<int> imageWidth_{0}, imageHeight_{0};

  // A cancel before the start request went out means: do not start. startMutex_ orders the
  // readout's "check, then start" against CancelExposure's "request, then cancel".
  std::mutex startMutex_;
  bool cancelRequested_ = false;  // guarded by startMutex_
  bool started_ = false;          // guarded by startMutex_

  std::mutex blockMutex_;
  std::optional<ExposureBlock> lastBlock_;  // guarded by blockMutex_; none until one is taken

  std::atomic<ReadoutResult> lastResult_{ReadoutResult::kComplete};
  std::atomic<int> lastError_{0};

  std::mutex workerMutex_;
  std::thread worker_;  // guarded by workerMutex_
};

}  // namespace telvane::drivers

namespace telvane::drivers {

// The one core of the library being built; each library defines it. The shared export
// sources (src/exports/) forward to it.
DriverCore& LibraryCore();

}  // namespace telvane::drivers
