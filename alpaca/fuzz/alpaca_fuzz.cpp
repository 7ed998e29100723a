// libFuzzer program over the Alpaca decoders (see alpaca_fuzz_entry.h).
#include <cstdio>
#include <cstdlib>

#include "alpaca_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = telvane::alpaca::fuzz::RunAlpacaInput(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
