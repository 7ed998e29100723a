// IndiFilterWheel: an INDI filter wheel for the wheel code, counting slots from 0 as the
// other wheels do (INDI's FILTER_SLOT counts from 1). Position() is -1 while the wheel
// moves (FILTER_SLOT busy), so the wheel code holds exposures back exactly as for the other
// wheels. A slot outside the wheel is refused before anything is sent, which is also how
// probing for the number of slots finds the highest one.
//
// Threading: one thread (the UI thread) calls the operations; the library's listener
// thread feeds the session.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "telvane/indi/address.h"

namespace telvane::indi {

class Session;

class IndiFilterWheel {
 public:
  static std::unique_ptr<IndiFilterWheel> Connect(
      const IndiAddress& address, std::string& error,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~IndiFilterWheel();

  std::string Name() const { return address_.device; }
  int SlotCount() const;
  // Current slot from 0, or -1 while moving.
  int Position() const;
  // Starts the move to slot (from 0); false when the wheel has no such slot.
  bool SetPosition(int slot);
  // FILTER_NAME texts in slot order (empty when the driver names none).
  std::vector<std::string> Names() const;
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  bool Lost() const;
  std::string LastError() const { return lastError_; }

 private:
  IndiFilterWheel(IndiAddress address, std::unique_ptr<Session> session);
  bool Fail(std::string error);

  IndiAddress address_;
  std::unique_ptr<Session> session_;
  std::string lastError_;
};

}  // namespace telvane::indi
