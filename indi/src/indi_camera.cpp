/*
 * Implements TCamera for an INDI CCD over a Session. Create connects, waits for CCD_INFO and
 * CCD_EXPOSURE, and switches the driver to uncompressed FITS. It then builds the binning modes and
 * sizes the frame buffer, setting Width last so that Connect can tell success. Expose runs on the
 * capture thread: it sets frame type, binning and CCD_FRAME, starts CCD_EXPOSURE and waits on
 * session snapshots for a new BLOB, an alert, a cancel or the deadline. DecodeFrame then rewrites
 * image_ under imageMutex_. CancelExposure and RequestSetPoint reach the capture thread through
 * the atomic flags, and lastError_ is shared under errorMutex_.
 */
#include "telvane/indi/indi_camera.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "session.h"

namespace telvane {
namespace {

using indi::Clock;
using indi::DeviceState;
using indi::PropertyStatus;

// Buffer modes of ReadBuffer that the capture thread uses.
constexpr int32_t kBufferNative = 0;
constexpr int32_t kBufferGrey24 = 2;
constexpr int32_t kBufferFits = 5;

constexpr auto kPollInterval = std::chrono::milliseconds(1000);
// Binning and frame changes are acknowledged within this time by any sane driver.
constexpr auto kSettleTimeout = std::chrono::seconds(5);
constexpr const char* kDegrees = "\xC2\xB0" "C";
// Temperature that Poll reports when the driver has no CCD_TEMPERATURE or the server is gone.
constexpr double kNoTemperature = -99.0;

std::string FormatTemperature(double t) {
  char text[32];
  // One decimal, so 12.34 becomes "12.3" followed by the degree sign.
  std::snprintf(text, sizeof text, "%3.1f%s", t, kDegrees);
  return text;
}

}  // namespace

// address_ is declared before session_, so it is already built when the session is made from it.
INDI::INDI(indi::IndiAddress address, IndiCameraOptions options)
    : address_(std::move(address)),
      options_(options),
      session_(std::make_unique<indi::Session>(address_)) {}

// Any running exposure is aborted at the driver and its wait woken before the session goes away.
INDI::~INDI() {
  CancelExposure();
  session_->Disconnect();
}

std::unique_ptr<INDI> INDI::Connect(const indi::IndiAddress& address, std::string& error,
                                    IndiCameraOptions options) {
  // The constructor is private, so make_unique cannot reach it and plain new is used.
  std::unique_ptr<INDI> camera(new INDI(address, options));
  camera->Create();
  // Create sets Width only after every step has passed, so a positive Width means success;
  // otherwise LastError says which step failed.
  if (camera->Width.load() <= 0) {
    error = camera->LastError();
    return nullptr;
  }
  return camera;
}

void INDI::SetError(std::string text) {
  std::lock_guard lock(errorMutex_);
  lastError_ = std::move(text);
}

std::string INDI::LastError() const {
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

// Connecting happens here rather than in Open: an INDI CCD defines CCD_INFO only once it is
// connected, and the modes come from it.
void INDI::Create() {
  std::string error;
  // The server and device connects each get the full timeout, but the CCD wait below only gets
  // what is left of this deadline.
  const auto deadline = Clock::now() + options_.connectTimeout;
  if (!session_->ConnectServer(options_.connectTimeout, error) ||
      !session_->ConnectDevice(options_.connectTimeout, error)) {
    SetError(error);
    return;
  }
  const bool ccd = session_->WaitUntil(
      [this](const indi::Snapshot& s) {
        const DeviceState& d = session_->DeviceOf(s);
        return d.Number("CCD_INFO", "CCD_MAX_X", 0) > 0 && d.Find("CCD_EXPOSURE") != nullptr;
      },
      deadline);
  if (!ccd) {
    SetError("'" + address_.device + "' is not a CCD (no CCD_INFO and CCD_EXPOSURE)");
    return;
  }
  // Drivers define CCD_INFO first and fill in the pixel size a moment later.
  session_->WaitUntil(
      [this](const indi::Snapshot& s) {
        return session_->DeviceOf(s).Number("CCD_INFO", "CCD_PIXEL_SIZE_X", 0) > 0;
      },
      std::min(deadline, Clock::now() + kSettleTimeout));
  // A driver left in native transfer format would send frames we cannot decode.
  const DeviceState d = session_->Device();
  // Each switch is sent only when the driver has the property and it is not already in the wanted
  // state.
  if (d.Find("CCD_TRANSFER_FORMAT") && !d.SwitchOn("CCD_TRANSFER_FORMAT", "FORMAT_FITS"))
    session_->SendSwitch("CCD_TRANSFER_FORMAT", "FORMAT_FITS", error);
  if (d.Find("CCD_COMPRESSION") && d.SwitchOn("CCD_COMPRESSION", "INDI_ENABLED"))
    session_->SendSwitch("CCD_COMPRESSION", "INDI_DISABLED", error);

  const int64_t w = int64_t(d.Number("CCD_INFO", "CCD_MAX_X", 0));
  const int64_t h = int64_t(d.Number("CCD_INFO", "CCD_MAX_Y", 0));
  // A 5000 x 4000 sensor (20,000,000 pixels) is over kMaxPixels and is refused.
  if (w <= 0 || h <= 0 || w * h > kMaxPixels) {
    SetError("'" + address_.device + "' reports an unusable sensor size " + std::to_string(w) +
             " x " + std::to_string(h));
    return;
  }
  const double pw = d.Number("CCD_INFO", "CCD_PIXEL_SIZE_X", 0);
  const double ph = d.Number("CCD_INFO", "CCD_PIXEL_SIZE_Y", 0);
  const int bpp = int(d.Number("CCD_INFO", "CCD_BITSPERPIXEL", 16));
  // Scales 8-bit and 10-bit samples up to the 16-bit range; for example, a 10-bit 1023 becomes
  // 1023 << 6 = 65472. Other depths are left as they are.
  adcShift_ = bpp == 8 ? 8 : bpp == 10 ? 6 : 0;

  int maxBin = 1;
  if (const indi::PropertyState* bin = d.Find("CCD_BINNING")) {
    const indi::Element* hb = bin->Find("HOR_BIN");
    const indi::Element* vb = bin->Find("VER_BIN");
    // Binning is offered only when both axes exist and the property is writable; otherwise there
    // is just the 1x1 mode.
    if (hb && vb && bin->writable) maxBin = std::max(1, int(std::min(hb->max, vb->max)));
  }
  modes_.clear();
  for (int b = 1; b <= maxBin && int(modes_.size()) < kMaxModes; ++b) {
    // For example, a 3000 x 2000 sensor at b = 3 gives 1000 x 666, which rounds down to 1000 x
    // 664; a 3.8 µm pixel becomes 11.4 µm.
    const int32_t mw = int32_t(w / b), mh = int32_t(h / b);
    modes_.push_back({std::to_string(b) + "x" + std::to_string(b), mw - mw % 4, mh - mh % 4, b,
                      pw * b, ph * b});
  }
  {
    std::lock_guard lock(imageMutex_);
    // Sized for the full unbinned sensor. DecodeFrame may grow it later, but it never shrinks.
    image_.assign(size_t(w * h), 0);
  }
  XOffset = 0;
  YOffset = 0;
  // The starting set-point is the current reading, rounded (0 without CCD_TEMPERATURE). Nothing is
  // sent until RequestSetPoint marks a change.
  requestedSetPoint_ = int32_t(std::lround(d.Number("CCD_TEMPERATURE",
                                                    "CCD_TEMPERATURE_VALUE", 0)));
  SetPoint = requestedSetPoint_.load();
  Height = int32_t(h);
  Width = int32_t(w);  // last: Connect tells success by it
}

std::string INDI::CameraName() { return address_.device; }

int32_t INDI::ModeCount() { return int32_t(modes_.size()); }

void INDI::SelectMode(int32_t Mode, std::string& ModeName, int32_t& FrameWidth,
                      int32_t& FrameHeight, int32_t& Binning, bool& ColourFrame) {
  ColourFrame = false;
  // Modes count from 1, so 0 or anything above ModeCount gives "INVALID MODE" with a zero size.
  if (Mode < 1 || Mode > ModeCount()) {
    ModeName = "INVALID MODE";
    FrameWidth = FrameHeight = Binning = 0;
    PixelWidth = PixelHeight = 0.0;
    return;
  }
  const ModeEntry& m = modes_[size_t(Mode - 1)];
  ModeName = m.name;
  FrameWidth = m.width;
  FrameHeight = m.height;
  Binning = m.binning;
  PixelWidth = m.pixelWidth;
  PixelHeight = m.pixelHeight;
}

void INDI::Poll() {
  const auto now = Clock::now();
  // Calls closer together than kPollInterval do nothing, and that includes sending a pending
  // set-point.
  if (now < nextPoll_) return;
  nextPoll_ = now + kPollInterval;
  const DeviceState d = session_->Device();
  Temperature = d.Find("CCD_TEMPERATURE") && !session_->Lost()
                    ? d.Number("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE", kNoTemperature)
                    : kNoTemperature;
  CoolerPower = d.Number("CCD_COOLER_POWER", "CCD_COOLER_VALUE", 0.0);
  SupplyVoltage = 0.0;
  // exchange clears the flag in one step, so a RequestSetPoint that arrives after this point is
  // kept for the next poll. SetPoint takes the target even when there is no cooler to send it to.
  if (setPointPending_.exchange(false)) {
    const int32_t target = requestedSetPoint_.load();
    if (HasCooler()) Send("CCD_TEMPERATURE", {{"CCD_TEMPERATURE_VALUE", double(target)}});
    SetPoint = target;
  }
  // Posted on every poll that gets past the throttle, whether or not anything changed.
  if (options_.messages) options_.messages->post(MSG_TEMPERATURE_UPDATED);
}

bool INDI::HasCooler() {
  // A writable CCD_TEMPERATURE is taken as the presence of a cooler.
  return session_->Read([](const DeviceState& d) {
    const indi::PropertyState* p = d.Find("CCD_TEMPERATURE");
    return p && p->writable;
  });
}

std::string INDI::TemperatureText() {
  const DeviceState d = session_->Device();
  if (!d.Find("CCD_TEMPERATURE") || session_->Lost()) return std::string("----") + kDegrees;
  return FormatTemperature(d.Number("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE", 0));
}

void INDI::RequestSetPoint(int32_t Celsius) {
  requestedSetPoint_ = Celsius;
  setPointPending_ = true;
}

bool INDI::SetCooler(bool On) {
  std::string error;
  if (!session_->SendSwitch("CCD_COOLER", On ? "COOLER_ON" : "COOLER_OFF", error)) {
    SetError(error);
    return false;
  }
  return true;
}

// 0 means usable: Create succeeded and the server is still connected. The device index plays no
// part.
int32_t INDI::Open(int32_t) { return Width.load() > 0 && !session_->Lost() ? 0 : 1; }

int32_t INDI::IsExposing() { return exposing_.load() ? 1 : 0; }

void INDI::SetBufferMode(int32_t Mode) { bufferMode_ = Mode; }

int32_t INDI::ReadBuffer(void* Dest, int32_t PixelCount) {
  std::lock_guard lock(imageMutex_);
  // PixelCount is clamped to 0 .. the buffer size, so a negative count copies nothing.
  const size_t n = std::min(size_t(std::max(PixelCount, 0)), image_.size());
  switch (bufferMode_.load()) {
    case kBufferNative:
      // Two bytes per pixel, in the buffer's own layout.
      std::memcpy(Dest, image_.data(), n * 2);
      break;
    case kBufferGrey24: {
      auto* out = static_cast<uint8_t*>(Dest);
      // Keeps the high byte in all three channels, so 0x1234 becomes 0x12, 0x12, 0x12.
      for (size_t i = 0; i < n; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] =
          uint8_t(image_[i] >> 8);
      break;
    }
    case kBufferFits: {
      auto* out = static_cast<uint8_t*>(Dest);
      for (size_t i = 0; i < n; ++i) {
        const uint16_t v = uint16_t(image_[i] ^ 0x8000);  // pixel - 32768, two's complement
        // Most significant byte first. For example, 0x1234 ^ 0x8000 = 0x9234 gives the bytes 0x92,
        // 0x34.
        out[2 * i] = uint8_t(v >> 8);
        out[2 * i + 1] = uint8_t(v);
      }
      break;
    }
    default:
      // Any other mode writes nothing and returns 0.
      return 0;
  }
  return 1;
}

bool INDI::Send(const std::string& property,
                const std::vector<std::pair<std::string, double>>& values) {
  std::string error;
  if (session_->SendNumbers(property, values, error)) return true;
  SetError(error);
  return false;
}

int32_t INDI::StartExposure(int32_t Milliseconds, int32_t XOffset, int32_t YOffset,
                            int32_t Width, int32_t Height, int32_t Binning, int32_t) {
  (void)XOffset, (void)YOffset, (void)Width, (void)Height, (void)Binning;
  // Only starts the exposure (1500 ms is sent as 1.5 s). It neither waits for the frame nor
  // applies the geometry.
  return Send("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", Milliseconds / 1000.0}}) ? 1 : 0;
}

int32_t INDI::Expose(int32_t Milliseconds, int32_t XOffset, int32_t YOffset, int32_t Width,
                     int32_t Height, int32_t Binning, int32_t) {
  // Clears exposing_ on every return path below.
  struct Exposing {
    std::atomic<bool>& flag;
    ~Exposing() { flag = false; }
  } guard{exposing_};
  // cancel_ is reset before exposing_ is raised, so a cancel that sees exposing_ set is not wiped
  // out here.
  cancel_ = false;
  exposing_ = true;
  SetError("");
  if (session_->Lost()) {
    SetError("the INDI server closed the connection");
    // Results follow TCamera: 0 for a frame (or a cancel), 1 for failure.
    return 1;
  }
  const int32_t bin = std::max(1, Binning);
  const int64_t sensorW = this->Width.load(), sensorH = this->Height.load();
  // Width and Height are binned, while the offsets and sensor size are unbinned. On a 3000-wide
  // sensor at bin 2, Width 1000 fits at XOffset 1000 (1000 + 2000 = 3000) but not at XOffset 1001.
  if (Width <= 0 || Height <= 0 || XOffset < 0 || YOffset < 0 ||
      XOffset + int64_t(Width) * bin > sensorW || YOffset + int64_t(Height) * bin > sensorH) {
    SetError("the frame " + std::to_string(Width) + " x " + std::to_string(Height) + " at " +
             std::to_string(XOffset) + "," + std::to_string(YOffset) + " binned " +
             std::to_string(bin) + " does not fit the sensor");
    return 1;
  }

  DeviceState d = session_->Device();
  if (d.Find("CCD_FRAME_TYPE")) {
    std::string error;
    const char* type = dark_.load() ? "FRAME_DARK" : "FRAME_LIGHT";
    // The frame type is sent only when the driver is not already on it.
    if (!d.SwitchOn("CCD_FRAME_TYPE", type) &&
        !session_->SendSwitch("CCD_FRAME_TYPE", type, error)) {
      SetError(error);
      return 1;
    }
  }
  if (d.Find("CCD_BINNING") && (d.Number("CCD_BINNING", "HOR_BIN", 1) != bin ||
                                d.Number("CCD_BINNING", "VER_BIN", 1) != bin)) {
    if (!Send("CCD_BINNING", {{"HOR_BIN", bin}, {"VER_BIN", bin}})) return 1;
    // The driver recomputes the frame for the new binning; wait so that our frame below is
    // not overwritten by that.
    session_->WaitUntil(
        [&](const indi::Snapshot& s) {
          const DeviceState& dev = session_->DeviceOf(s);
          const indi::PropertyState* p = dev.Find("CCD_BINNING");
          // The wait ends when the property is gone, when it is no longer busy with the new
          // HOR_BIN, or when it reports an alert. Its result is not checked.
          return !p || (p->status != PropertyStatus::kBusy &&
                        dev.Number("CCD_BINNING", "HOR_BIN", 0) == bin) ||
                 p->status == PropertyStatus::kAlert;
        },
        Clock::now() + kSettleTimeout);
  }
  // Our rows count from the bottom of the image, INDI's from the top.
  const int64_t indiY = sensorH - (YOffset + int64_t(Height) * bin);
  const std::vector<std::pair<std::string, double>> frame = {
      {"X", XOffset}, {"Y", double(indiY)}, {"WIDTH", double(Width) * bin},
      {"HEIGHT", double(Height) * bin}};
  // Sent only when it changes (one message less per frame); read again, since a binning
  // change may have made the driver recompute it.
  d = session_->Device();
  const bool frameSet = std::all_of(frame.begin(), frame.end(), [&](const auto& e) {
    // The default of -1 makes a missing element count as different from any requested value.
    return d.Number("CCD_FRAME", e.first, -1) == e.second;
  });
  // A driver without CCD_FRAME keeps its own frame.
  if (d.Find("CCD_FRAME") && !frameSet && !Send("CCD_FRAME", frame)) return 1;

  d = session_->Device();
  // These counters are taken before the send, so only a BLOB or exposure update that arrives
  // afterwards can end the wait.
  const uint64_t blobsBefore = d.blobs;
  const indi::PropertyState* exposure = d.Find("CCD_EXPOSURE");
  const uint64_t updatesBefore = exposure ? exposure->updates : 0;
  // A cancel during setup returns before anything is exposed, leaving the previous frame in place.
  if (cancel_.load()) return 0;
  if (!Send("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", Milliseconds / 1000.0}})) return 1;

  // Frame arrives, the driver reports the exposure failed, we cancel, or the server leaves.
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(Milliseconds) + options_.readoutGrace;
  bool failed = false;
  const bool ended = session_->WaitUntil(
      [&](const indi::Snapshot& s) {
        const DeviceState& dev = session_->DeviceOf(s);
        const indi::PropertyState* p = dev.Find("CCD_EXPOSURE");
        // Only an alert newer than the counter taken before the send counts, so an alert left over
        // from an earlier exposure does not end this one.
        failed = p && p->updates > updatesBefore && p->status == PropertyStatus::kAlert;
        return dev.blobs > blobsBefore || failed || cancel_.load();
      },
      deadline);
  // A cancelled exposure reports success, and the buffer still holds the previous frame.
  if (cancel_.load()) return 0;  // the frame that follows is whatever we hold
  // Checked before failed and ended, so a lost server is reported as such.
  if (session_->Lost()) {
    SetError("the INDI server closed the connection during the exposure");
    return 1;
  }
  if (failed) {
    const std::string why = session_->Read([](const DeviceState& s) { return s.lastMessage; });
    SetError("'" + address_.device + "' reported the exposure failed" +
             (why.empty() ? "" : ": " + why));
    return 1;
  }
  if (!ended) {
    SetError("no frame from '" + address_.device + "' within " +
             std::to_string(Milliseconds / 1000.0) + " s + " +
             std::to_string(options_.readoutGrace.count() / 1000) + " s");
    // The driver may still be busy with it; the next exposure must not take its frame.
    std::string ignored;
    if (session_->Read([](const DeviceState& s) { return s.Find("CCD_ABORT_EXPOSURE") != nullptr; }))
      session_->SendSwitch("CCD_ABORT_EXPOSURE", "ABORT", ignored);
    return 1;
  }
  d = session_->Device();
  // The requested binned size sets the layout DecodeFrame writes, whatever size the FITS file has.
  expectedWidth_ = Width;
  expectedHeight_ = Height;
  return DecodeFrame(d.blob, d.blobFormat) ? 0 : 1;
}

// Decodes the first image of a FITS file into the frame buffer, laid out as the exposure
// asked (rows of the requested width, bottom row first); a frame of another size is cut or
// padded with zeros rather than read with the wrong stride.
bool INDI::DecodeFrame(const std::vector<uint8_t>& fits, const std::string& format) {
  // The format must begin with ".fits" and contain no ".fz": ".fits" is read, while ".fits.fz" and
  // ".raw" are refused.
  if (format.find(".fits") != 0 || format.find(".fz") != std::string::npos) {
    SetError("'" + address_.device + "' sent a frame in format '" + format +
             "'; only uncompressed FITS is read");
    return false;
  }
  // The file is opened read-only with no reallocation function, so cfitsio only reads the vector's
  // bytes.
  void* memory = const_cast<uint8_t*>(fits.data());
  size_t size = fits.size();
  fitsfile* f = nullptr;
  int status = 0;
  if (fits_open_memfile(&f, "frame.fits", READONLY, &memory, &size, 0, nullptr, &status)) {
    SetError("the frame of '" + address_.device + "' is not a readable FITS file");
    return false;
  }
  int bitpix = 0, naxis = 0;
  long axes[3] = {0, 0, 0};
  // Up to three axes are read, but only the first fw * fh pixels (the first plane) are decoded.
  fits_get_img_param(f, 3, &bitpix, &naxis, axes, &status);
  const int64_t fw = axes[0], fh = naxis >= 2 ? axes[1] : 0;
  if (status || naxis < 2 || fw <= 0 || fh <= 0 || fw * fh > kMaxPixels) {
    fits_close_file(f, &status);
    SetError("the frame of '" + address_.device + "' is not a 2-D image");
    return false;
  }
  std::vector<uint16_t> pixels(size_t(fw * fh));
  int anyNull = 0;
  unsigned short nullValue = 0;
  // TUSHORT has cfitsio convert to unsigned 16-bit, and a null value of 0 turns off null checking.
  fits_read_img(f, TUSHORT, 1, long(fw * fh), &nullValue, pixels.data(), &anyNull, &status);
  // INDI drivers send the top row first and say so; our frames hold the bottom row first,
  // as FITS files without that card do.
  char rowOrder[FLEN_VALUE] = "";
  int keyStatus = 0;
  // A separate status lets a missing ROWORDER card fall back to bottom-up without failing the
  // read.
  const bool topDown = fits_read_key(f, TSTRING, "ROWORDER", rowOrder, nullptr, &keyStatus) == 0 &&
                       std::string(rowOrder) == "TOP-DOWN";
  int closeStatus = 0;
  // The file is closed before status is checked, and with its own status, so a close error cannot
  // hide a read error.
  fits_close_file(f, &closeStatus);
  if (status) {
    SetError("the frame of '" + address_.device + "' could not be read from its FITS data");
    return false;
  }
  const int64_t ew = expectedWidth_, eh = expectedHeight_;
  std::lock_guard lock(imageMutex_);
  if (int64_t(image_.size()) < ew * eh) image_.resize(size_t(ew * eh));
  // Only the expected area is zeroed; pixels beyond it keep their old values.
  std::fill(image_.begin(), image_.begin() + ew * eh, 0);
  for (int64_t y = 0; y < std::min(eh, fh); ++y) {
    // For example, with fh = 500 and TOP-DOWN, output row 0 comes from source row 499. A 1024-wide
    // frame for an expected 1000 loses columns 1000 to 1023, while a 900-wide one leaves columns
    // 900 to 999 at 0.
    const int64_t srcRow = topDown ? fh - 1 - y : y;
    for (int64_t x = 0; x < std::min(ew, fw); ++x)
      image_[size_t(y * ew + x)] = uint16_t(pixels[size_t(srcRow * fw + x)] << adcShift_);
  }
  // Reports the size that arrived, not the size that was requested.
  frameWidth_ = int32_t(fw);
  frameHeight_ = int32_t(fh);
  return true;
}

void INDI::SendScaled(const char* property, const char* element, int32_t value) {
  const DeviceState d = session_->Device();
  const indi::PropertyState* p = d.Find(property);
  const indi::Element* e = p ? p->Find(element) : nullptr;
  if (!e) return;  // the camera has no such control
  // For example, GAIN from 0 to 300 with value 50 sends 150, and 150 is clamped to 100 and sends
  // 300. Without a usable range the value is sent unchanged.
  const double v = e->max > e->min ? e->min + (e->max - e->min) * std::clamp(value, 0, 100) / 100.0
                                   : double(value);
  Send(property, {{element, v}});
}

void INDI::SetGain(int32_t Value) { SendScaled("CCD_GAIN", "GAIN", Value); }

void INDI::SetOffset(int32_t Value) { SendScaled("CCD_OFFSET", "OFFSET", Value); }

uint16_t* INDI::BufferPointer() {
  std::lock_guard lock(imageMutex_);
  // The pointer stays valid until DecodeFrame grows image_.
  return image_.data();
}

void INDI::CancelExposure() {
  // Outside Expose nothing is sent.
  if (!exposing_.load()) return;
  cancel_ = true;
  std::string ignored;
  if (session_->Read([](const DeviceState& d) { return d.Find("CCD_ABORT_EXPOSURE") != nullptr; }))
    session_->SendSwitch("CCD_ABORT_EXPOSURE", "ABORT", ignored);
  // Lets the wait in Expose see cancel_ without waiting for another message from the server.
  session_->Notify();
}

// Every index is reported available.
int32_t INDI::DeviceAvailable(int32_t) { return 1; }

bool INDI::HasShutter() {
  return session_->Read([](const DeviceState& d) {
    const indi::PropertyState* p = d.Find("CCD_FRAME_TYPE");
    // A camera counts as having a shutter when it can take FRAME_DARK frames.
    return p && p->Find("FRAME_DARK") != nullptr;
  });
}

// Read only when the next Expose sets the frame type.
void INDI::SetDarkFrame(bool Dark) { dark_ = Dark; }

}  // namespace telvane
