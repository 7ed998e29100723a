// One fuzz input through the Alpaca decoders: the first byte picks ImageBytes, the JSON
// ImageArray or the plain answer parsers, the rest is the body. Returns "" when every promise
// held (only AlpacaError thrown, nothing written past the buffer, sizes within it), else what
// broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telvane::alpaca::fuzz {

std::string RunAlpacaInput(const uint8_t* data, size_t size);

}  // namespace telvane::alpaca::fuzz
