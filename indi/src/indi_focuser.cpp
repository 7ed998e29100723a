/*
 * Drives one INDI focuser through a Session. Connect opens the session, waits until the device
 * defines an absolute or a relative focus property, and only then builds the object that owns that
 * session. Every query runs under the session's lock through Read, so each value reflects the
 * latest update the listener thread stored. Move prefers the absolute property and clamps the
 * target to its range; without one, it falls back to MoveRelative, which sets a direction switch
 * and then sends a step count capped by MaxIncrement. After each send the code waits briefly for
 * the driver's answer, so IsMoving and WaitIdle do not take the state from before the command as
 * its result.
 */
#include "telvane/indi/indi_focuser.h"

#include <algorithm>
#include <cmath>

#include "session.h"

namespace telvane::indi {
namespace {

constexpr const char* kAbsolute = "ABS_FOCUS_POSITION";
constexpr const char* kAbsoluteValue = "FOCUS_ABSOLUTE_POSITION";
constexpr const char* kRelative = "REL_FOCUS_POSITION";
constexpr const char* kRelativeValue = "FOCUS_RELATIVE_POSITION";
// Bounds the wait for the driver's first answer after a send. The result of that wait is ignored,
// so a move still returns true when no answer came in time.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);

// True only when the property exists and the driver marks it busy; a missing property counts as
// not moving.
bool Busy(const DeviceState& d, const char* property) {
  const PropertyState* p = d.Find(property);
  return p && p->status == PropertyStatus::kBusy;
}

}  // namespace

IndiFocuser::IndiFocuser(IndiAddress address, std::unique_ptr<Session> session)
    : address_(std::move(address)), session_(std::move(session)) {}

IndiFocuser::~IndiFocuser() = default;

std::unique_ptr<IndiFocuser> IndiFocuser::Connect(const IndiAddress& address, std::string& error,
                                                  std::chrono::milliseconds timeout) {
  auto session = OpenSession(address, timeout, error);
  if (!session) return nullptr;
  // The deadline starts afresh here, after OpenSession has already spent its own timeout. If the
  // server goes away, WaitUntil returns false and the message below calls the device not a
  // focuser.
  const bool focuser = session->WaitUntil(
      [&](const Snapshot& s) {
        const DeviceState& d = session->DeviceOf(s);
        return d.Find(kAbsolute) || d.Find(kRelative);
      },
      Clock::now() + timeout);
  if (!focuser) {
    error = "'" + address.device + "' is not a focuser (no " + kAbsolute + " or " + kRelative +
            ")";
    return nullptr;
  }
  return std::unique_ptr<IndiFocuser>(new IndiFocuser(address, std::move(session)));
}

// Stores the reason in lastError_ and returns false, so each failing path can end with return
// Fail(error).
bool IndiFocuser::Fail(std::string error) {
  lastError_ = std::move(error);
  return false;
}

bool IndiFocuser::Absolute() const {
  return session_->Read([](const DeviceState& d) { return d.Find(kAbsolute) != nullptr; });
}

// With no absolute property, Number's fallback makes the position read 0.
int64_t IndiFocuser::Position() const {
  return session_->Read(
      [](const DeviceState& d) { return std::llround(d.Number(kAbsolute, kAbsoluteValue, 0)); });
}

// Takes the first element of FOCUS_MAX, whatever its name; failing that, the upper bound of the
// absolute element; 0 when neither exists.
int64_t IndiFocuser::MaxStep() const {
  return session_->Read([](const DeviceState& d) {
    if (const PropertyState* p = d.Find("FOCUS_MAX"); p && !p->elements.empty())
      return std::llround(p->elements[0].value);
    const PropertyState* a = d.Find(kAbsolute);
    const Element* e = a ? a->Find(kAbsoluteValue) : nullptr;
    return e ? std::llround(e->max) : 0LL;
  });
}

int64_t IndiFocuser::MaxIncrement() const {
  const int64_t rel = session_->Read([](const DeviceState& d) {
    const PropertyState* p = d.Find(kRelative);
    const Element* e = p ? p->Find(kRelativeValue) : nullptr;
    return e ? std::llround(e->max) : 0LL;
  });
  // The relative element's max caps one relative move. When that is 0 or missing, the absolute
  // maximum stands in: relative max 0 with FOCUS_MAX 50000 gives 50000.
  return rel > 0 ? rel : MaxStep();
}

bool IndiFocuser::Move(int64_t target) {
  std::string error;
  if (Absolute()) {
    const auto [lo, hi] = session_->Read([](const DeviceState& d) {
      const Element* e = d.Find(kAbsolute)->Find(kAbsoluteValue);
      // A missing element yields the range 0..0, which turns off clamping below.
      return std::pair<double, double>(e ? e->min : 0, e ? e->max : 0);
    });
    // Clamps only to a real range: with min 0 and max 10000, a target of 12000 is sent as 10000;
    // with min equal to max, the target goes out unchanged.
    const double value = hi > lo ? std::clamp(double(target), lo, hi) : double(target);
    // Taken before the send, so WaitAnswer waits only for an update that arrives after it.
    const uint64_t before = session_->Updates(kAbsolute);
    if (!session_->SendNumbers(kAbsolute, {{kAbsoluteValue, value}}, error))
      return Fail(error);
    // Until the driver answers (busy, or already there) the old state must not pass for the
    // result of this move.
    session_->WaitAnswer(kAbsolute, before, Clock::now() + kAnswerTimeout);
    return true;
  }
  // Without an absolute property, the target is read as a signed step count, not a position.
  return MoveRelative(target);
}

bool IndiFocuser::MoveRelative(int64_t steps) {
  // Zero steps send nothing and succeed.
  if (steps == 0) return true;
  std::string error;
  // The direction goes out first, so the step count that follows applies in that direction;
  // negative means inward.
  if (!session_->SendSwitch("FOCUS_MOTION", steps < 0 ? "FOCUS_INWARD" : "FOCUS_OUTWARD", error))
    return Fail(error);
  // One call moves at most MaxIncrement steps: 3000 requested with a max of 1000 sends 1000. A
  // MaxIncrement of 0 sends 0.
  const double count = std::min(double(std::llabs(steps)), double(MaxIncrement()));
  const uint64_t before = session_->Updates(kRelative);
  if (!session_->SendNumbers(kRelative, {{kRelativeValue, count}}, error)) return Fail(error);
  session_->WaitAnswer(kRelative, before, Clock::now() + kAnswerTimeout);
  return true;
}

// Only sends the abort; it does not wait for the properties to leave busy.
bool IndiFocuser::Halt() {
  std::string error;
  if (!session_->SendSwitch("FOCUS_ABORT_MOTION", "ABORT", error)) return Fail(error);
  return true;
}

bool IndiFocuser::IsMoving() const {
  return session_->Read(
      [](const DeviceState& d) { return Busy(d, kAbsolute) || Busy(d, kRelative); });
}

// False on timeout, or at once when the server is lost, through WaitUntil.
bool IndiFocuser::WaitIdle(std::chrono::milliseconds timeout) const {
  return session_->WaitUntil(
      [this](const Snapshot& s) {
        const DeviceState& d = session_->DeviceOf(s);
        return !Busy(d, kAbsolute) && !Busy(d, kRelative);
      },
      Clock::now() + timeout);
}

bool IndiFocuser::Lost() const { return session_->Lost(); }

}  // namespace telvane::indi
