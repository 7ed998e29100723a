// indi_telvane_ccd: serves one of our cameras to every INDI client as "Telvane CCD".
//
// indiserver starts drivers without arguments, so the choice comes from the environment:
// TELVANE_CAMERA names the Camera-menu entry (its number 1..4 or its caption; the first
// found otherwise) and TELVANE_SIMULATOR=1 attaches the simulated cameras; --simulate does
// the same when the driver is run by hand.
//
// Threading: the INDI event loop (the library's main thread) runs every property handler
// and TimerHit. Exposures and Poll run on one camera thread, so that exposure and readout
// are started by exactly one thread as TCamera asks; the event loop only hands it jobs,
// reads the published results, and calls CancelExposure, SetGain and SetOffset directly,
// which the bindings accept while an exposure runs.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <indiccd.h>
#include <indilogger.h>

#include "ccd_geometry.h"
#include "telvane/camera_registry.h"
#include "telvane/sim/bus.h"

namespace {

using telvane::CameraMenuEntry;
using telvane::CameraRegistry;
using telvane::TCamera;
using telvane::indi::CameraMode;
using Clock = std::chrono::steady_clock;

constexpr const char* kDeviceName = "Telvane CCD";
constexpr const char* kReadoutMode = "READOUT_MODE";
constexpr uint32_t kIdlePollMs = 1000;
constexpr uint32_t kExposurePollMs = 20;  // also how late a finished frame may go out
constexpr int32_t kDefaultGain = 50, kDefaultOffset = 50;  // as the main window starts

// What the camera thread reports back to the event loop.
struct FrameResult {
  std::vector<uint16_t> pixels;  // the mode's whole frame
  int32_t width = 0, height = 0;
  uint64_t request = 0;  // which StartExposure it answers
  bool failed = false;   // the camera reported a failed readout: no frame to serve
};

class TelvaneCCD : public INDI::CCD {
 public:
  TelvaneCCD() { setVersion(1, 0); }
  ~TelvaneCCD() override { StopCameraThread(); }

  const char* getDefaultName() override { return kDeviceName; }

  bool initProperties() override {
    INDI::CCD::initProperties();
    IUFillNumber(&gainN_[0], "GAIN", "Gain", "%.0f", 0, 100, 1, kDefaultGain);
    IUFillNumberVector(&gainNP_, gainN_, 1, getDeviceName(), "CCD_GAIN", "Gain", MAIN_CONTROL_TAB,
                       IP_RW, 60, IPS_IDLE);
    IUFillNumber(&offsetN_[0], "OFFSET", "Offset", "%.0f", 0, 100, 1, kDefaultOffset);
    IUFillNumberVector(&offsetNP_, offsetN_, 1, getDeviceName(), "CCD_OFFSET", "Offset",
                       MAIN_CONTROL_TAB, IP_RW, 60, IPS_IDLE);
    addDebugControl();
    setDefaultPollingPeriod(kIdlePollMs);
    return true;
  }

  bool updateProperties() override {
    INDI::CCD::updateProperties();
    if (isConnected()) {
      defineProperty(&gainNP_);
      defineProperty(&offsetNP_);
      defineProperty(&modeSP_);
      SetTimer(kIdlePollMs);
    } else {
      deleteProperty(gainNP_.name);
      deleteProperty(offsetNP_.name);
      deleteProperty(modeSP_.name);
    }
    return true;
  }

  bool Connect() override {
    if (camera_) return true;
    CameraRegistry registry(
        [this](const std::string& text) { LOGF_WARN("%s", text.c_str()); });
    const auto& entries = registry.Scan();
    const std::optional<CameraMenuEntry> entry = ChooseEntry(entries);
    if (!entry) {
      LOG_ERROR(entries.empty() ? "No camera found." : "TELVANE_CAMERA names no camera found.");
      return false;
    }
    std::unique_ptr<TCamera> camera = registry.Take(*entry);
    if (!camera || camera->Open(entry->DeviceIndex()) != 0) {
      LOGF_ERROR("Cannot open %s.", entry->caption.c_str());
      return false;
    }
    modes_ = telvane::indi::ReadModes(*camera);
    if (modes_.empty()) {
      LOGF_ERROR("%s reports no readout mode.", entry->caption.c_str());
      return false;
    }
    camera->SetOffset(kDefaultOffset);
    camera->SetGain(kDefaultGain);
    camera_ = std::move(camera);
    LOGF_INFO("Serving %s (%s).", entry->caption.c_str(), camera_->FirmwareDate());

    uint32_t caps = CCD_CAN_ABORT | CCD_CAN_SUBFRAME;
    if (telvane::indi::MaxBinning(modes_) > 1) caps |= CCD_CAN_BIN;
    if (camera_->HasCooler()) caps |= CCD_HAS_COOLER;
    if (camera_->HasShutter()) caps |= CCD_HAS_SHUTTER;
    SetCCDCapability(caps);

    // The sensor at binning 1 comes from the first full-resolution mode.
    const CameraMode& full = modes_[size_t(FirstUnbinnedMode())];
    SetCCDParams(full.width, full.height, 16, float(full.pixelWidth), float(full.pixelHeight));
    PrimaryCCD.setFrameBufferSize(uint32_t(full.width) * uint32_t(full.height) * 2);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "HOR_BIN", 1, telvane::indi::MaxBinning(modes_), 1,
                             false);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "VER_BIN", 1, telvane::indi::MaxBinning(modes_), 1,
                             false);

    modeS_.assign(modes_.size(), ISwitch{});
    for (size_t i = 0; i < modes_.size(); ++i)
      IUFillSwitch(&modeS_[i], ("MODE_" + std::to_string(modes_[i].number)).c_str(),
                   modes_[i].name.c_str(), ISS_OFF);
    IUFillSwitchVector(&modeSP_, modeS_.data(), int(modeS_.size()), getDeviceName(), kReadoutMode,
                       "Readout mode", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60, IPS_IDLE);
    SelectModeIndex(FirstUnbinnedMode());
    StartCameraThread();
    return true;
  }

  bool Disconnect() override {
    StopCameraThread();
    camera_.reset();
    modes_.clear();
    return true;
  }

  bool StartExposure(float duration) override {
    std::lock_guard lock(jobMutex_);
    if (InExposure) {
      LOG_ERROR("An exposure is running already.");
      return false;
    }
    // An aborted readout may still be finishing on the camera thread; this one follows it.
    exposureMs_ = int32_t(std::lround(double(duration) * 1000.0));
    exposureRequested_ = true;
    ++request_;
    exposureStart_ = Clock::now();
    PrimaryCCD.setExposureDuration(duration);
    InExposure = true;
    jobReady_.notify_all();
    SetTimer(kExposurePollMs);
    return true;
  }

  bool AbortExposure() override {
    {
      std::lock_guard lock(jobMutex_);
      aborted_ = request_;
      exposureRequested_ = false;
    }
    if (camera_) camera_->CancelExposure();
    InExposure = false;
    return true;
  }

  bool UpdateCCDFrame(int x, int y, int w, int h) override {
    const int sensorW = PrimaryCCD.getXRes(), sensorH = PrimaryCCD.getYRes();
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > sensorW || y + h > sensorH) {
      LOGF_ERROR("Frame %dx%d at %d,%d does not fit the %dx%d sensor.", w, h, x, y, sensorW,
                 sensorH);
      return false;
    }
    PrimaryCCD.setFrame(x, y, w, h);
    return true;
  }

  bool UpdateCCDBin(int hor, int ver) override {
    const int index = hor == ver ? telvane::indi::FindModeForBinning(modes_, hor, modeIndex_) : -1;
    if (index < 0) {
      LOGF_ERROR("No readout mode bins %dx%d.", hor, ver);
      return false;
    }
    if (index != modeIndex_) SelectModeIndex(index);
    PrimaryCCD.setBin(uint8_t(hor), uint8_t(ver));
    return UpdateCCDFrame(PrimaryCCD.getSubX(), PrimaryCCD.getSubY(), PrimaryCCD.getSubW(),
                          PrimaryCCD.getSubH());
  }

  bool UpdateCCDFrameType(INDI::CCDChip::CCD_FRAME type) override {
    if (camera_) camera_->SetDarkFrame(type == INDI::CCDChip::DARK_FRAME ||
                                       type == INDI::CCDChip::BIAS_FRAME);
    return INDI::CCD::UpdateCCDFrameType(type);
  }

  // The bindings take their set-point from the temperature window through Poll; the driver
  // has no other way to reach a cooler, so it reports the temperature and refuses targets.
  int SetTemperature(double) override {
    LOG_ERROR("This camera's cooler cannot be set through INDI.");
    return -1;
  }

  bool ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                   int n) override {
    if (dev && std::strcmp(dev, getDeviceName()) == 0 && camera_) {
      for (INumberVectorProperty* p : {&gainNP_, &offsetNP_}) {
        if (std::strcmp(name, p->name) != 0) continue;
        if (IUUpdateNumber(p, values, names, n) != 0) {
          p->s = IPS_ALERT;
          IDSetNumber(p, nullptr);
          return false;
        }
        const int32_t v = int32_t(std::lround(p->np[0].value));
        if (p == &gainNP_) camera_->SetGain(v); else camera_->SetOffset(v);
        p->s = IPS_OK;
        IDSetNumber(p, nullptr);
        return true;
      }
    }
    return INDI::CCD::ISNewNumber(dev, name, values, names, n);
  }

  bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[],
                   int n) override {
    if (dev && std::strcmp(dev, getDeviceName()) == 0 && camera_ &&
        std::strcmp(name, kReadoutMode) == 0) {
      if (exposing_.load()) {
        modeSP_.s = IPS_ALERT;
        IDSetSwitch(&modeSP_, "The readout mode cannot change during an exposure.");
        return false;
      }
      ISwitchVectorProperty probe = modeSP_;
      std::vector<ISwitch> copy(modeS_);
      probe.sp = copy.data();
      if (IUUpdateSwitch(&probe, states, names, n) != 0) return false;
      const int index = IUFindOnSwitchIndex(&probe);
      if (index < 0) return false;
      SelectModeIndex(index);
      // The binning follows the mode; the frame stays in sensor pixels.
      double bin[2] = {double(modes_[size_t(index)].binning), double(modes_[size_t(index)].binning)};
      char hor[] = "HOR_BIN", ver[] = "VER_BIN";
      char* axes[2] = {hor, ver};
      return INDI::CCD::ISNewNumber(dev, "CCD_BINNING", bin, axes, 2);
    }
    return INDI::CCD::ISNewSwitch(dev, name, states, names, n);
  }

  void TimerHit() override {
    if (!isConnected() || !camera_) return;
    bool finished = false;
    {
      std::lock_guard lock(jobMutex_);
      finished = resultReady_;
    }
    if (finished) {
      FinishExposure();
    } else if (InExposure && Clock::now() >= nextLeftUpdate_) {
      // Clients see the countdown twice a second; the fast timer is only for the frame.
      nextLeftUpdate_ = Clock::now() + std::chrono::milliseconds(500);
      const double elapsed =
          std::chrono::duration<double>(Clock::now() - exposureStart_).count();
      PrimaryCCD.setExposureLeft(std::max(0.0, exposureMs_ / 1000.0 - elapsed));
    }
    if (HasCooler()) {
      TemperatureN[0].value = camera_->Temperature.load();
      IDSetNumber(&TemperatureNP, nullptr);
    }
    SetTimer(InExposure ? kExposurePollMs : kIdlePollMs);
  }

 private:
  // TELVANE_CAMERA: a menu number 1..4 or an entry's caption; the first entry otherwise.
  static std::optional<CameraMenuEntry> ChooseEntry(const std::vector<CameraMenuEntry>& entries) {
    if (entries.empty()) return std::nullopt;
    const char* wanted = std::getenv("TELVANE_CAMERA");
    if (!wanted || !*wanted) return entries.front();
    char* end = nullptr;
    const long k = std::strtol(wanted, &end, 10);
    if (end && *end == '\0' && k >= 1 && k <= long(entries.size())) return entries[size_t(k - 1)];
    for (const CameraMenuEntry& e : entries)
      if (e.caption == wanted) return e;
    return std::nullopt;
  }

  int FirstUnbinnedMode() const {
    const int index = telvane::indi::FindModeForBinning(modes_, 1, -1);
    return index < 0 ? 0 : index;
  }

  // Makes the mode current on the camera thread's next job and ticks its switch.
  void SelectModeIndex(int index) {
    modeIndex_ = index;
    {
      std::lock_guard lock(jobMutex_);
      pendingMode_ = modes_[size_t(index)].number;
    }
    for (size_t i = 0; i < modeS_.size(); ++i)
      modeS_[i].s = int(i) == index ? ISS_ON : ISS_OFF;
    modeSP_.s = IPS_OK;
    if (isConnected()) IDSetSwitch(&modeSP_, nullptr);
  }

  void StartCameraThread() {
    {
      std::lock_guard lock(jobMutex_);
      stop_ = false;
      resultReady_ = exposureRequested_ = false;
    }
    cameraThread_ = std::thread([this] { CameraLoop(); });
  }

  void StopCameraThread() {
    {
      std::lock_guard lock(jobMutex_);
      stop_ = true;
      aborted_ = request_;
      jobReady_.notify_all();
    }
    if (camera_ && exposing_.load()) camera_->CancelExposure();
    if (cameraThread_.joinable()) cameraThread_.join();
  }

  // Camera thread: re-applies a pending mode, polls, and takes the requested exposure.
  void CameraLoop() {
    TCamera& cam = *camera_;
    for (;;) {
      int32_t ms = 0, mode = 0;
      uint64_t request = 0;
      {
        std::unique_lock lock(jobMutex_);
        jobReady_.wait_for(lock, std::chrono::milliseconds(kIdlePollMs),
                           [&] { return stop_ || exposureRequested_ || pendingMode_ != 0; });
        if (stop_) return;
        mode = std::exchange(pendingMode_, 0);
        if (exposureRequested_) {
          ms = exposureMs_;
          request = request_;
          exposureRequested_ = false;
          exposing_ = true;
        }
      }
      if (mode != 0) {
        std::string name;
        int32_t w = 0, h = 0, bin = 0;
        bool colour = false;
        cam.SelectMode(mode, name, w, h, bin, colour);
        cam.SetExposureMode(mode);
        current_ = {mode, name, w, h, std::max(1, bin), colour};
      }
      cam.Poll();
      if (!exposing_.load()) continue;

      FrameResult result;
      result.width = current_.width;
      result.height = current_.height;
      result.failed = cam.Expose(ms, cam.XOffset.load(), cam.YOffset.load(), current_.width,
                                 current_.height, current_.binning, 0) != 0;
      result.pixels.resize(size_t(current_.width) * size_t(current_.height));
      cam.SetBufferMode(0);
      cam.ReadBuffer(result.pixels.data(), int32_t(result.pixels.size()));
      std::lock_guard lock(jobMutex_);
      result.request = request;
      result_ = std::move(result);
      resultReady_ = true;
      exposing_ = false;
    }
  }

  // Event loop: the camera thread has the frame; cut the sub-frame into the chip's buffer,
  // top row first, as the FITS the base class writes says (ROWORDER 'TOP-DOWN').
  void FinishExposure() {
    FrameResult result;
    bool current = false;
    {
      std::lock_guard lock(jobMutex_);
      result = std::move(result_);
      resultReady_ = false;
      current = result.request == request_ && result.request != aborted_;
    }
    // An aborted exposure's frame goes nowhere: the client expects none.
    if (!current || !InExposure) return;
    InExposure = false;
    if (result.failed) {
      // A zeroed region must not reach the client as a frame.
      LOG_ERROR("The camera reported a failed readout; no frame was taken.");
      PrimaryCCD.setExposureFailed();
      return;
    }
    const int bin = std::max(1, PrimaryCCD.getBinX());
    const int32_t w = PrimaryCCD.getSubW() / bin, h = PrimaryCCD.getSubH() / bin;
    const uint32_t bytes = uint32_t(w) * uint32_t(h) * 2;
    if (int(bytes) > PrimaryCCD.getFrameBufferSize()) PrimaryCCD.setFrameBufferSize(bytes);
    telvane::indi::CutRegionTopDown(result.pixels.data(), result.width, result.height,
                             PrimaryCCD.getSubX() / bin, PrimaryCCD.getSubY() / bin, w, h,
                             reinterpret_cast<uint16_t*>(PrimaryCCD.getFrameBuffer()));
    PrimaryCCD.setExposureLeft(0);
    ExposureComplete(&PrimaryCCD);
  }

  std::unique_ptr<TCamera> camera_;
  std::vector<CameraMode> modes_;
  int modeIndex_ = 0;
  CameraMode current_;  // camera thread only

  INumber gainN_[1]{}, offsetN_[1]{};
  INumberVectorProperty gainNP_{}, offsetNP_{};
  std::vector<ISwitch> modeS_;
  ISwitchVectorProperty modeSP_{};

  std::thread cameraThread_;
  std::mutex jobMutex_;
  std::condition_variable jobReady_;
  bool stop_ = false;
  bool exposureRequested_ = false;
  uint64_t request_ = 0;  // last StartExposure
  uint64_t aborted_ = 0;  // last request aborted
  bool resultReady_ = false;
  int32_t exposureMs_ = 0;
  int32_t pendingMode_ = 0;
  FrameResult result_;
  std::atomic<bool> exposing_{false};
  Clock::time_point exposureStart_{};
  Clock::time_point nextLeftUpdate_{};  // event loop only
};

std::unique_ptr<TelvaneCCD> gDriver(new TelvaneCCD());

}  // namespace

// The INDI library brings its own main(); ours only takes --simulate off the command line
// before handing over, because that main refuses options it does not know.
int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--simulate") == 0)
      telvane::sim::Bus::Instance().Enable();
    else
      args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  using Main = int (*)(int, char**);
  auto libraryMain = reinterpret_cast<Main>(dlsym(RTLD_NEXT, "main"));
  if (!libraryMain) {
    std::fprintf(stderr, "indi_telvane_ccd: the INDI driver library has no main()\n");
    return 1;
  }
  return libraryMain(int(args.size() - 1), args.data());
}
