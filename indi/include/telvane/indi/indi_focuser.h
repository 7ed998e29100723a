// IndiFocuser: an INDI focuser offering what the focus window asks of any focuser: whether
// it is absolute, its position, moves to a target (absolute) or by a signed step (relative),
// the largest position and step, halt, and whether it is moving.
//
// Absolute focusers take ABS_FOCUS_POSITION; relative ones FOCUS_MOTION (inward for
// negative steps) followed by REL_FOCUS_POSITION. Targets outside the driver's range are
// clamped to it, as a held "Cont." button asks for the end of travel. Halt sends
// FOCUS_ABORT_MOTION where the driver has it.
//
// Failures (no such property, server gone) return false with LastError() set; the focus
// window disconnects on them.
//
// Threading: one thread (the UI thread) calls the operations; the library's listener
// thread feeds the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "telvane/indi/address.h"

namespace telvane::indi {

class Session;

class IndiFocuser {
 public:
  static std::unique_ptr<IndiFocuser> Connect(
      const IndiAddress& address, std::string& error,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~IndiFocuser();

  std::string Name() const { return address_.device; }
  bool Absolute() const;
  // Absolute position, or 0 on a relative focuser.
  int64_t Position() const;
  // Absolute: moves to target. Relative: moves by target steps (negative is inward).
  bool Move(int64_t target);
  // Moves by steps (negative is inward) through FOCUS_MOTION and REL_FOCUS_POSITION, on any
  // focuser that has them.
  bool MoveRelative(int64_t steps);
  int64_t MaxStep() const;
  int64_t MaxIncrement() const;
  bool Halt();
  bool IsMoving() const;
  // Waits until no move is running; false on timeout or a lost server.
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  bool Lost() const;
  std::string LastError() const { return lastError_; }

 private:
  IndiFocuser(IndiAddress address, std::unique_ptr<Session> session);
  bool Fail(std::string error);

  IndiAddress address_;
  std::unique_ptr<Session> session_;
  std::string lastError_;
};

}  // namespace telvane::indi
