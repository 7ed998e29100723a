// The machinery every simulated camera shares: plugged / unplugged, the record of what the
// device received, fault injection, the exposure clock and the serving of a rendered frame
// field by field on the bulk IN endpoint. A model's class adds its control requests and
// renders its frame in its wire layout.
//
// Frame serving: BeginExposure starts the clock; the first read after the exposure ended
// renders the frame (RenderFrame, unlocked for the slow part) and reads then hand out at
// most the rest of the current field, so a driver's one read per field gets exactly a field.
// Reads block until then (timeoutMs 0 = no limit, else -7 after it). A write to the cancel
// endpoint ends the integration at once; the pending read then gets the frame exposed for
// the elapsed time. Results are bytes moved or -1 I/O, -4 unplugged, -7 timeout, -9 stall.
//
// Random faults: TELVANE_SIM_FAULTS=<rate>[,<seed>[,unplug]] gives every frame (every start
// request) a probability of 0..1 to get one fault drawn from the fault table: a short read,
// a failed bulk read, a stalled bulk IN endpoint or a failed start; with "unplug" also an
// unplug after the first field (permanent until Replug). Without a seed the sequence differs
// from run to run.
//
// Threading: every member is safe from any thread; a read may block on one thread while
// another writes the cancel, injects a fault or unplugs the device (which releases it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "telvane/sim/bus.h"

namespace telvane::sim {

enum class Fault { kShortRead, kFailedRead, kStall, kFailedStart, kUnplugMidFrame };
const char* FaultName(Fault fault);

struct RandomFaults {
  double rate = 0;  // probability per frame, 0..1
  uint32_t seed = 0;
  bool seeded = false;
  bool unplug = false;  // an unplug mid-frame may be drawn too
};
// Parses "<rate>[,<seed>[,unplug]]"; nullopt (and a reason) for anything else.
std::optional<RandomFaults> ParseRandomFaults(std::string_view text, std::string* error = nullptr);
// TELVANE_SIM_FAULTS of this process (read once; a malformed value is reported on stderr once
// and ignored).
std::optional<RandomFaults> RandomFaultsFromEnvironment();

class SimulatedDevice : public Device {
 public:
  struct ControlRecord {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    std::vector<uint8_t> data;  // bytes sent, or for IN requests the bytes answered
  };

  ~SimulatedDevice() override;

  // Device
  int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
              uint16_t length, unsigned timeoutMs) final;
  int BulkRead(uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs) final;
  int BulkWrite(uint8_t endpoint, const uint8_t* data, int length, unsigned timeoutMs) final;
  int ClearHalt(uint8_t endpoint) final;
  bool Attached() const final;

  // Real waits are exposure time x scale (tests shorten long exposures).
  void SetTimeScale(double scale);

  // Inspection.
  std::vector<ControlRecord> ControlRequests() const;
  std::vector<int> BulkReadLengths() const;  // lengths asked for, in order
  int CancelWrites() const;
  int ExposuresStarted() const;
  uint32_t LastExposureMs() const;  // of the last start
  std::vector<Fault> RandomFaultsInjected() const;
  void ClearRecords();

  // Fault injection; each one-shot fault applies to the next matching transfer.
  void ShortNextBulkRead(int bytes);  // delivers `bytes`, the rest of that field is lost
  void FailNextBulkRead();            // -1, nothing delivered, the field stays pending
  void FailNextStart();               // the next start request answers -1 and starts nothing
  void StallBulkIn();                 // reads answer -9 until ClearHalt of the frame endpoint
  void Unplug() override;             // every transfer -4 from now; blocked reads released
  void Replug();
  // Unplugs itself once this many more bulk reads have delivered data (mid-frame unplug).
  void UnplugAfterBulkReads(int reads);
  // Replaces the TELVANE_SIM_FAULTS setting for this device (nullopt: none).
  void SetRandomFaults(std::optional<RandomFaults> faults);

 protected:
  // frameEndpoint serves the frame, cancelEndpoint takes the cancel writes.
  SimulatedDevice(uint8_t frameEndpoint, uint8_t cancelEndpoint, double timeScale);

  // The frame as it goes on the wire: fields back to back, each fieldBytes long.
  struct Frame {
    std::vector<uint8_t> wire;
    size_t fieldBytes = 0;
    size_t fields = 0;
  };

  // A control request of the model, with the device's mutex held; record.data already holds
  // an OUT request's data (an IN request fills it with the answer). Returns the result.
  virtual int HandleControl(ControlRecord& record, uint8_t* data, uint16_t length) = 0;
  // Renders the frame of the exposure that just ended; integratedMs is the time each field
  // integrated. Called with `lock` held; may unlock it for the slow part and must lock it
  // again before returning.
  virtual Frame RenderFrame(std::unique_lock<std::mutex>& lock, double integratedMs) = 0;

  // For HandleControl on the model's start request: starts integrating for exposureMs, taken
  // `exposuresPerFrame` times (the VER2's VBE mode exposes its two fields one after the
  // other). Returns 0, or -1 when a failed start was injected (nothing starts).
  int BeginExposure(uint32_t exposureMs, int exposuresPerFrame);

  // The device's mutex, held during HandleControl and RenderFrame.
  mutable std::mutex mutex_;

 private:
  enum class State { kIdle, kIntegrating, kReadout };
  using Clock = std::chrono::steady_clock;

  void PrepareFrame(std::unique_lock<std::mutex>& lock);
  void DrawRandomFault();

  const uint8_t frameEndpoint_;
  const uint8_t cancelEndpoint_;
  std::condition_variable changed_;
  double timeScale_;

  bool attached_ = true;
  State state_ = State::kIdle;
  uint64_t generation_ = 0;  // bumps on every start, so a stale render is discarded
  Clock::time_point startTime_, endTime_;
  uint32_t exposureMs_ = 0;
  int exposures_ = 1;
  bool rendering_ = false;  // one reader renders (unlocked); others wait for it

  Frame frame_;
  size_t field_ = 0;        // field being read
  size_t fieldOffset_ = 0;  // bytes of it already handed out

  std::vector<ControlRecord> controls_;
  std::vector<int> readLengths_;
  int cancels_ = 0;
  int starts_ = 0;

  int shortNext_ = -1;
  bool failNextRead_ = false;
  bool failNextStart_ = false;
  bool stalled_ = false;
  int unplugAfter_ = -1;

  std::optional<RandomFaults> randomFaults_;
  std::mt19937 random_;
  std::vector<Fault> injected_;
};

}  // namespace telvane::sim
