// libFuzzer target over the FITS reading of `telvane-cli focus`.
#include <cstddef>
#include <cstdint>
#include <string>

#include "focus_fits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  telvane::cli::FocusFrame frame;
  std::string error;
  telvane::cli::ReadFocusFrameFromMemory(data, size, "input.fit", frame, error);
  return 0;
}
