// The two forms an Alpaca camera sends its ImageArray in, decoded straight into our 16-bit
// frame.
//
// Both forms carry the array x-outer, y-inner (the first index is the column); the frame is
// row-major, first row first. Every element is widened as ((value << shift) & 0xFFFF), the
// rule the ASCOM camera applies with its ADC shift; floating-point elements are rounded to
// the nearest integer (halves to even) first. A colour (rank 3) array becomes the mean of
// its planes. Nothing is written past `capacity` pixels: a larger image is an error.
//
// Threading: a decoder keeps scratch memory for the JSON form; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "telvane/alpaca/protocol.h"

namespace telvane::alpaca {

struct ImageSize {
  int32_t width = 0;
  int32_t height = 0;
  size_t Pixels() const { return size_t(width) * size_t(height); }
};

class ImageDecoder {
 public:
  // An application/imagebytes body. Throws AlpacaError: kDevice for an error answer (its
  // message is the UTF-8 text after the header), kMalformed for a bad or cut-short body,
  // kTooLarge when the frame exceeds capacity.
  ImageSize DecodeImageBytes(const uint8_t* data, size_t size, int shift, uint16_t* out,
                             size_t capacity);
  // An application/json ImageArray answer ({"Type":..,"Rank":..,"Value":[[..],..],
  // "ErrorNumber":..,...}), parsed without building a document. Same errors.
  ImageSize DecodeJson(const char* data, size_t size, int shift, uint16_t* out,
                       size_t capacity);

 private:
  std::vector<uint16_t> columns_;  // x-major scratch of the JSON form
};

}  // namespace telvane::alpaca
