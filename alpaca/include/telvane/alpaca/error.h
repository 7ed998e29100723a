// The one error every Alpaca call reports: the Linux stand-in for the COM error that the
// camera, focuser and wheel callers catch and turn into their defaults.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "telvane/alpaca/protocol.h"

namespace telvane::alpaca {

enum class Failure {
  kDevice,      // the device answered with a non-zero ErrorNumber
  kHttpStatus,  // any status other than 200, whatever the body
  kTimeout,     // no connection or no answer within the set time
  kConnection,  // refused, reset or dropped connection
  kMalformed,   // a body that is not the JSON or ImageBytes it should be, or is cut short
  kTooLarge,    // an image that does not fit the caller's buffer
};

const char* FailureName(Failure failure);

class AlpacaError : public std::runtime_error {
 public:
  AlpacaError(Failure failure, std::string message, int32_t errorNumber = 0, int httpStatus = 0);

  Failure failure() const { return failure_; }
  int32_t errorNumber() const { return errorNumber_; }  // kDevice only
  int httpStatus() const { return httpStatus_; }        // kHttpStatus only

 private:
  Failure failure_;
  int32_t errorNumber_;
  int httpStatus_;
};

}  // namespace telvane::alpaca
