/*
 * Drives one INDI filter wheel through a Session. It presents slots counted from 0, while the
 * driver's FILTER_SLOT counts from its own minimum. Connect waits for FILTER_SLOT to be defined
 * before it builds the object that owns the session. SlotRange turns that element's min and max
 * into the offset used by SlotCount, Position and SetPosition. SetPosition sends the slot and
 * waits for the driver's first answer, so that Position, which reads -1 while the property is
 * busy, and WaitIdle do not take the old slot as arrived.
 */
#include "telvane/indi/indi_wheel.h"

#include <cmath>

#include "session.h"

namespace telvane::indi {
namespace {

constexpr const char* kSlot = "FILTER_SLOT";
constexpr const char* kSlotValue = "FILTER_SLOT_VALUE";

// FILTER_SLOT's range, INDI counting from 1.
std::pair<int, int> SlotRange(const DeviceState& d) {
  const PropertyState* p = d.Find(kSlot);
  const Element* e = p ? p->Find(kSlotValue) : nullptr;
  // {1, 0} is an empty range: SlotCount gives 0 and SetPosition refuses every slot.
  if (!e) return {1, 0};
  return {int(std::lround(e->min)), int(std::lround(e->max))};
}

}  // namespace

IndiFilterWheel::IndiFilterWheel(IndiAddress address, std::unique_ptr<Session> session)
    : address_(std::move(address)), session_(std::move(session)) {}

IndiFilterWheel::~IndiFilterWheel() = default;

std::unique_ptr<IndiFilterWheel> IndiFilterWheel::Connect(const IndiAddress& address,
                                                          std::string& error,
                                                          std::chrono::milliseconds timeout) {
  auto session = OpenSession(address, timeout, error);
  if (!session) return nullptr;
  const bool wheel = session->WaitUntil(
      [&](const Snapshot& s) { return session->DeviceOf(s).Find(kSlot) != nullptr; },
      Clock::now() + timeout);
  if (!wheel) {
    error = "'" + address.device + "' is not a filter wheel (no " + kSlot + ")";
    return nullptr;
  }
  return std::unique_ptr<IndiFilterWheel>(new IndiFilterWheel(address, std::move(session)));
}

bool IndiFilterWheel::Fail(std::string error) {
  lastError_ = std::move(error);
  return false;
}

int IndiFilterWheel::SlotCount() const {
  const auto [lo, hi] = session_->Read(SlotRange);
  // A range of 1..5 gives 5 slots.
  return hi >= lo ? hi - lo + 1 : 0;
}

int IndiFilterWheel::Position() const {
  return session_->Read([](const DeviceState& d) {
    const PropertyState* p = d.Find(kSlot);
    // -1 means unknown: FILTER_SLOT is not defined yet, or the wheel is moving.
    if (!p || p->status == PropertyStatus::kBusy) return -1;
    // Driver slot 3 with a minimum of 1 reads as position 2.
    return int(std::lround(d.Number(kSlot, kSlotValue, 1))) - SlotRange(d).first;
  });
}

bool IndiFilterWheel::SetPosition(int slot) {
  const auto [lo, hi] = session_->Read(SlotRange);
  // With range 1..5, slots 0..4 are accepted, and slot 3 goes out as 4; slot 5 fails with the
  // message "has slots 0..4, not 5".
  if (slot < 0 || lo + slot > hi)
    return Fail("'" + address_.device + "' has slots 0.." + std::to_string(hi - lo) + ", not " +
                std::to_string(slot));
  std::string error;
  const uint64_t before = session_->Updates(kSlot);
  if (!session_->SendNumbers(kSlot, {{kSlotValue, double(lo + slot)}}, error)) return Fail(error);
  // Until the driver answers (busy, or already there) the old slot must not read as arrived.
  session_->WaitAnswer(kSlot, before, Clock::now() + std::chrono::seconds(2));
  // True even when the driver did not answer within the two seconds.
  return true;
}

// One name per element of FILTER_NAME, in the driver's order; empty when the property is
// undefined.
std::vector<std::string> IndiFilterWheel::Names() const {
  return session_->Read([](const DeviceState& d) {
    std::vector<std::string> names;
    if (const PropertyState* p = d.Find("FILTER_NAME"))
      for (const Element& e : p->elements) names.push_back(e.text);
    return names;
  });
}

// A missing FILTER_SLOT keeps the wait going rather than counting as idle.
bool IndiFilterWheel::WaitIdle(std::chrono::milliseconds timeout) const {
  return session_->WaitUntil(
      [this](const Snapshot& s) {
        const PropertyState* p = session_->DeviceOf(s).Find(kSlot);
        return p && p->status != PropertyStatus::kBusy;
      },
      Clock::now() + timeout);
}

bool IndiFilterWheel::Lost() const { return session_->Lost(); }

}  // namespace telvane::indi
