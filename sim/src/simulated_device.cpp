/*
 * Provides the USB-facing behaviour shared by the simulated cameras: control requests are recorded
 * and handed to the subclass's HandleControl, and exposures run through an idle, integrating and
 * readout state machine. All state is guarded by mutex_, and changes are signalled on changed_.
 * The first bulk read that finds the integration over renders the frame through the subclass's
 * RenderFrame, then reads hand it out field by field. Faults come from explicit setters, or from a
 * random draw at each start configured by TELVANE_SIM_FAULTS.
 */
#include "telvane/sim/simulated_device.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "telvane/usb/constants.h"

namespace telvane::sim {
namespace {

// shortNext_ is -1 when no short read is pending, and a length of 0 or more for an exact cut.
constexpr int kShortSomewhere = -2;  // shortNext_: a random length below the field's rest

// Trims spaces only; tabs stay and make a field fail to parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kShortRead: return "short read";
    case Fault::kFailedRead: return "failed transfer";
    case Fault::kStall: return "stall";
    case Fault::kFailedStart: return "failed start";
    case Fault::kUnplugMidFrame: return "unplug mid-frame";
  }
  return "?";
}

// The text is rate[,seed[,unplug]]. For example, "0.1,42,unplug" gives rate 0.1, seed 42 (seeded)
// and unplug. An empty seed field, as in "0.1,,unplug", leaves the generator unseeded.
std::optional<RandomFaults> ParseRandomFaults(std::string_view text, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<RandomFaults> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::vector<std::string_view> parts;
  while (true) {
    const size_t comma = text.find(',');
    parts.push_back(Trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (parts.size() > 3) return fail("too many fields (expected rate[,seed[,unplug]])");
  RandomFaults faults;
  // strtod needs a terminated string; the rate is short.
  const std::string rate(parts[0]);
  char* end = nullptr;
  faults.rate = std::strtod(rate.c_str(), &end);
  // The negated range test also rejects NaN and infinities, and the end check rejects trailing
  // text such as "0.1x".
  if (rate.empty() || end != rate.c_str() + rate.size() || !(faults.rate >= 0 && faults.rate <= 1))
    return fail("the rate must be a number from 0 to 1");
  if (parts.size() >= 2 && !parts[1].empty()) {
    const auto [ptr, ec] =
        std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), faults.seed);
    if (ec != std::errc{} || ptr != parts[1].data() + parts[1].size())
      return fail("the seed must be a whole number");
    faults.seeded = true;
  }
  if (parts.size() == 3) {
    if (parts[2] != "unplug") return fail("the third field can only be \"unplug\"");
    faults.unplug = true;
  }
  return faults;
}

std::optional<RandomFaults> RandomFaultsFromEnvironment() {
  // The variable is read and parsed once per process, so a bad value is reported once and later
  // changes to it are ignored.
  static const std::optional<RandomFaults> faults = [] () -> std::optional<RandomFaults> {
    const char* env = std::getenv("TELVANE_SIM_FAULTS");
    if (!env || !*env) return std::nullopt;
    std::string error;
    auto parsed = ParseRandomFaults(env, &error);
    if (!parsed) {
      std::fprintf(stderr, "telvane: TELVANE_SIM_FAULTS=\"%s\" ignored: %s\n", env,
                   error.c_str());
    }
    return parsed;
  }();
  return faults;
}

SimulatedDevice::SimulatedDevice(uint8_t frameEndpoint, uint8_t cancelEndpoint, double timeScale)
    : frameEndpoint_(frameEndpoint), cancelEndpoint_(cancelEndpoint), timeScale_(timeScale) {
  // Each device gets the environment's faults, so with a fixed seed every device draws the same
  // sequence.
  SetRandomFaults(RandomFaultsFromEnvironment());
}

SimulatedDevice::~SimulatedDevice() = default;

bool SimulatedDevice::Attached() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

int SimulatedDevice::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                             uint8_t* data, uint16_t length, unsigned /*timeoutMs*/) {
  std::lock_guard lock(mutex_);
  // A request to an unplugged device fails without being recorded.
  if (!attached_) return usb::kErrorNoDevice;
  const bool in = (requestType & usb::kRequestDirectionIn) != 0;
  ControlRecord record{requestType, request, value, index, {}};
  // Data is recorded only for OUT stages; an IN request is recorded before the handler fills its
  // buffer.
  if (!in && data && length) record.data.assign(data, data + length);
  const int result = HandleControl(record, data, length);
  controls_.push_back(std::move(record));
  return result;
}

void SimulatedDevice::DrawRandomFault() {
  if (!randomFaults_ || randomFaults_->rate <= 0) return;
  // At most one fault is drawn per start: at rate 0.25, about a quarter of starts inject one.
  if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= randomFaults_->rate) return;
  // The drawn index is cast straight to Fault; the fifth kind is only reachable when unplug was
  // requested.
  const int kinds = randomFaults_->unplug ? 5 : 4;
  const auto fault = static_cast<Fault>(std::uniform_int_distribution<int>(0, kinds - 1)(random_));
  injected_.push_back(fault);
  switch (fault) {
    case Fault::kShortRead: shortNext_ = kShortSomewhere; break;
    case Fault::kFailedRead: failNextRead_ = true; break;
    case Fault::kStall: stalled_ = true; break;
    case Fault::kFailedStart: failNextStart_ = true; break;
    // The next bulk read that completes detaches the device after returning its data.
    case Fault::kUnplugMidFrame: unplugAfter_ = 1; break;
  }
}

int SimulatedDevice::BeginExposure(uint32_t exposureMs, int exposuresPerFrame) {
  DrawRandomFault();
  if (failNextStart_) {
    failNextStart_ = false;
    // A failed start leaves the state, the frame and the counters as they were.
    return usb::kErrorIo;
  }
  // A start while a frame is still on the wire abandons the rest of it, as the firmware
  // restarts its state machine.
  exposureMs_ = exposureMs;
  exposures_ = std::max(1, exposuresPerFrame);
  // The generation lets PrepareFrame notice a start that happened while a frame was being
  // rendered.
  ++generation_;
  ++starts_;
  state_ = State::kIntegrating;
  startTime_ = Clock::now();
  // Real wait = exposure x exposures x timeScale. For example, 2000 ms with two fields at scale
  // 0.01 ends 40 ms after the start.
  endTime_ = startTime_ + std::chrono::microseconds(int64_t(double(exposureMs_) * exposures_ *
                                                            1000.0 * timeScale_));
  frame_ = Frame{};
  changed_.notify_all();
  return 0;
}

void SimulatedDevice::PrepareFrame(std::unique_lock<std::mutex>& lock) {
  const uint64_t generation = generation_;
  const double realMs = std::chrono::duration<double, std::milli>(endTime_ - startTime_).count();
  // Each field integrates for the exposure time; a cancel shortens that in proportion.
  const double integratedMs = timeScale_ > 0
                                  ? std::min(double(exposureMs_), realMs / (timeScale_ * exposures_))
                                  : double(exposureMs_);
  Frame frame = RenderFrame(lock, integratedMs);
  // A frame rendered for a superseded start is dropped; the new integration stays pending.
  if (generation != generation_ || state_ != State::kIntegrating) return;  // restarted meanwhile
  frame_ = std::move(frame);
  if (frame_.wire.empty()) frame_.fields = 0;
  field_ = 0;
  fieldOffset_ = 0;
  // An empty frame goes straight to idle, so waiting reads time out.
  state_ = frame_.fields == 0 ? State::kIdle : State::kReadout;
  changed_.notify_all();
}

int SimulatedDevice::BulkRead(uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs) {
  std::unique_lock lock(mutex_);
  // Every requested length is logged, including those of reads that are then rejected.
  readLengths_.push_back(length);
  if (!attached_) return usb::kErrorNoDevice;
  if (endpoint != frameEndpoint_ || length < 0 || (length > 0 && !data)) return usb::kErrorIo;
  if (failNextRead_) {
    failNextRead_ = false;
    return usb::kErrorIo;
  }
  const auto deadline =
      timeoutMs ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
  for (;;) {
    if (!attached_) return usb::kErrorNoDevice;
    if (stalled_) return usb::kErrorPipe;
    const auto now = Clock::now();
    if (state_ == State::kReadout) break;
    // rendering_ lets one reader render while the others wait on changed_ instead of rendering the
    // same frame twice.
    if (state_ == State::kIntegrating && now >= endTime_ && !rendering_) {
      rendering_ = true;
      PrepareFrame(lock);
      rendering_ = false;
      changed_.notify_all();
      continue;
    }
    if (now >= deadline) return usb::kErrorTimeout;
    const auto wake =
        state_ == State::kIntegrating && !rendering_ ? std::min(endTime_, deadline) : deadline;
    if (wake == Clock::time_point::max())
      changed_.wait(lock);
    else
      changed_.wait_until(lock, wake);
  }

  const size_t remaining = frame_.fieldBytes - fieldOffset_;
  // A read never crosses into the next field. With fieldBytes 1000, a read of 4096 returns 1000,
  // and the next read starts field B.
  size_t n = std::min(size_t(length), remaining);
  const bool shortPacket = shortNext_ != -1;
  if (shortPacket) {
    size_t limit = size_t(std::max(0, shortNext_));
    // With one byte left, the random cut is 0, and a zero-length read ends the field.
    if (shortNext_ == kShortSomewhere && remaining > 1) {
      limit = std::uniform_int_distribution<size_t>(0, remaining - 1)(random_);
    }
    n = std::min(n, limit);
    shortNext_ = -1;
  }
  std::memcpy(data, frame_.wire.data() + field_ * frame_.fieldBytes + fieldOffset_, n);
  // A short packet ends the transfer: the firmware drops the rest of that field.
  fieldOffset_ = shortPacket ? frame_.fieldBytes : fieldOffset_ + n;
  if (fieldOffset_ == frame_.fieldBytes) {
    ++field_;
    fieldOffset_ = 0;
    // After the last field, reads wait for the next start.
    if (field_ >= frame_.fields) state_ = State::kIdle;
  }
  // The read that triggers the unplug still succeeds; only later calls fail.
  if (unplugAfter_ > 0 && --unplugAfter_ == 0) {
    attached_ = false;
    changed_.notify_all();
  }
  return int(n);
}

int SimulatedDevice::BulkWrite(uint8_t endpoint, const uint8_t* /*data*/, int length,
                               unsigned /*timeoutMs*/) {
  std::lock_guard lock(mutex_);
  if (!attached_) return usb::kErrorNoDevice;
  if (endpoint != cancelEndpoint_) return usb::kErrorIo;
  ++cancels_;
  if (state_ == State::kIntegrating) {
    const auto now = Clock::now();
    // A cancel after the end time, or a second cancel, leaves endTime_ alone; the write still
    // counts.
    if (now < endTime_) endTime_ = now;  // read out what has been collected so far
    changed_.notify_all();
  }
  return length;
}

int SimulatedDevice::ClearHalt(uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  if (!attached_) return usb::kErrorNoDevice;
  // Clearing a halt on any other endpoint succeeds and does nothing.
  if (endpoint == frameEndpoint_) stalled_ = false;
  return 0;
}

void SimulatedDevice::SetTimeScale(double scale) {
  std::lock_guard lock(mutex_);
  // Negative scales become 0, which makes exposures end at once. The scale applies from the next
  // BeginExposure and to the integration time PrepareFrame computes.
  timeScale_ = std::max(0.0, scale);
}

std::vector<SimulatedDevice::ControlRecord> SimulatedDevice::ControlRequests() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

std::vector<int> SimulatedDevice::BulkReadLengths() const {
  std::lock_guard lock(mutex_);
  return readLengths_;
}

int SimulatedDevice::CancelWrites() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

int SimulatedDevice::ExposuresStarted() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

uint32_t SimulatedDevice::LastExposureMs() const {
  std::lock_guard lock(mutex_);
  return exposureMs_;
}

std::vector<Fault> SimulatedDevice::RandomFaultsInjected() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

// Pending faults, the exposure state and LastExposureMs are not reset.
void SimulatedDevice::ClearRecords() {
  std::lock_guard lock(mutex_);
  controls_.clear();
  readLengths_.clear();
  cancels_ = 0;
  starts_ = 0;
  injected_.clear();
}

void SimulatedDevice::ShortNextBulkRead(int bytes) {
  std::lock_guard lock(mutex_);
  // A negative count becomes 0: the next read returns no bytes and drops the rest of its field.
  shortNext_ = std::max(0, bytes);
}

void SimulatedDevice::FailNextBulkRead() {
  std::lock_guard lock(mutex_);
  failNextRead_ = true;
}

void SimulatedDevice::FailNextStart() {
  std::lock_guard lock(mutex_);
  failNextStart_ = true;
}

void SimulatedDevice::StallBulkIn() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
  changed_.notify_all();
}

void SimulatedDevice::Unplug() {
  std::lock_guard lock(mutex_);
  attached_ = false;
  changed_.notify_all();
}

void SimulatedDevice::Replug() {
  std::lock_guard lock(mutex_);
  attached_ = true;
  state_ = State::kIdle;
  frame_ = Frame{};
  stalled_ = false;
  // Pending failed reads, failed starts and short reads survive a replug; only the stall and a
  // pending mid-frame unplug are cleared.
  unplugAfter_ = -1;
}

void SimulatedDevice::UnplugAfterBulkReads(int reads) {
  std::lock_guard lock(mutex_);
  unplugAfter_ = reads;
}

void SimulatedDevice::SetRandomFaults(std::optional<RandomFaults> faults) {
  std::lock_guard lock(mutex_);
  randomFaults_ = faults;
  // Unseeded, the generator is reseeded from std::random_device on every call.
  if (faults) random_.seed(faults->seeded ? faults->seed : std::random_device{}());
}

}  // namespace telvane::sim
