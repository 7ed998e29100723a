/*
 * Decodes an Alpaca ImageArray answer into a row-major 16-bit frame, from either the binary
 * ImageBytes form or the JSON form. Both forms arrive x-major, with each column's pixels stored
 * together, so both end in Transpose, which copies through a 64x64 tile. Each element is widened
 * by shifting it left by the ADC shift and keeping the low 16 bits; colour planes are averaged
 * first. Bad input and device errors throw AlpacaError, and the frame capacity is checked before
 * anything is written. DecodeJson streams the text through ImageArraySax into the decoder's
 * columns_ scratch vector, which is cleared on each call.
 */
#include "telvane/alpaca/image.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "telvane/alpaca/error.h"

namespace telvane::alpaca {
namespace {

static_assert(std::endian::native == std::endian::little,
              "ImageBytes is little-endian; a big-endian host needs byte swaps here");

// Dimensions beyond this are taken for a corrupt header (no sensor is 16 M pixels wide).
constexpr int64_t kMaxDimension = int64_t(1) << 24;
// A rank-3 header with more planes than this is rejected as malformed.
constexpr int64_t kMaxPlanes = 16;
// Square blocks of the transpose: both the x-major source and the row-major frame stay in
// cache while a block is copied.
constexpr int32_t kBlock = 64;

[[noreturn]] void Malformed(const std::string& what) {
  throw AlpacaError(Failure::kMalformed, "ImageArray: " + what);
}

// In the ImageBytes path both sides are at most 2^24, so the product fits in int64. The count is
// of output pixels; planes are not included.
void CheckCapacity(int64_t width, int64_t height, size_t capacity) {
  if (width * height > int64_t(capacity))
    throw AlpacaError(Failure::kTooLarge, "ImageArray: " + std::to_string(width) + " x " +
                                              std::to_string(height) +
                                              " image does not fit the frame buffer");
}

// Examples: 1023 with shift 6 gives 65472. 70000 with shift 0 gives 70000 & 0xFFFF = 4464. -1 with
// shift 0 gives 65535.
uint16_t WidenInteger(int64_t value, int shift) {
  // C++20 shifts of negative values are defined (two's complement), as the ASCOM rule needs.
  return uint16_t((uint64_t(value) << shift) & 0xFFFFu);
}

// NaN and infinities read as 0. For example, 2.5 rounds to 2 and 3.5 to 4. The clamp keeps the
// int64 cast in range, since converting an out-of-range double to an integer is undefined.
uint16_t WidenFloat(double value, int shift) {
  if (!std::isfinite(value)) return 0;
  const double r = std::nearbyint(value);  // default rounding: to nearest, halves to even
  constexpr double kLimit = 9.2e18;
  return WidenInteger(int64_t(std::fmax(-kLimit, std::fmin(kLimit, r))), shift);
}

template <typename T>
uint16_t Widen(const uint8_t* p, int shift) {
  T v;
  // memcpy reads T from a byte pointer that may not be aligned for T, because DataStart can be any
  // offset.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_floating_point_v<T>)
    return WidenFloat(double(v), shift);
  else
    return WidenInteger(int64_t(v), shift);
}

// Mean of `planes` consecutive elements, rounded and widened (the JSON form does the same).
template <typename T>
uint16_t WidenPlanes(const uint8_t* p, int planes, int shift) {
  // Summed in double, then rounded once. Example: planes 10, 11, 11 give 32/3 = 10.67, which
  // becomes 11.
  double sum = 0;
  for (int k = 0; k < planes; ++k) {
    T v;
    std::memcpy(&v, p + k * sizeof(T), sizeof v);
    sum += double(v);
  }
  return WidenFloat(sum / planes, shift);
}

// x-major source to row-major frame through a small tile: each column piece is read in order,
// each row piece written in order, and the tile itself stays in L1. (A direct strided loop
// over a power-of-two-wide frame maps every access to the same cache set and is ~30x slower.)
template <typename Load>
void Transpose(int32_t width, int32_t height, uint16_t* out, Load&& load) {
  // Column i of a block goes into tile[i * kBlock ...], and output row j reads tile[i * kBlock +
  // j]. Edge blocks are narrower: a width of 100 gives blocks of 64 and 36.
  uint16_t tile[kBlock * kBlock];
  for (int32_t y0 = 0; y0 < height; y0 += kBlock) {
    const int32_t ny = std::min(kBlock, height - y0);
    for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
      const int32_t nx = std::min(kBlock, width - x0);
      // load must write ny widened values, for rows y0 to y0 + ny - 1 of column x0 + i.
      for (int32_t i = 0; i < nx; ++i) load(x0 + i, y0, ny, tile + i * kBlock);
      for (int32_t j = 0; j < ny; ++j) {
        // Offsets are computed in size_t so that frames over 2^31 pixels don't overflow int32.
        uint16_t* row = out + size_t(y0 + j) * size_t(width) + size_t(x0);
        for (int32_t i = 0; i < nx; ++i) row[i] = tile[i * kBlock + j];
      }
    }
  }
}

template <typename T>
void TransposeElements(const uint8_t* src, int32_t width, int32_t height, int planes, int shift,
                       uint16_t* out) {
  // Bytes per pixel across all its planes. Planes sit together per pixel, so pixel (x, y) starts
  // at (x * height + y) * stride.
  const size_t stride = sizeof(T) * size_t(planes);
  Transpose(width, height, out, [&](int32_t x, int32_t y0, int32_t n, uint16_t* dst) {
    const uint8_t* p = src + (size_t(x) * size_t(height) + size_t(y0)) * stride;
    if (planes == 1) {
      for (int32_t k = 0; k < n; ++k) dst[k] = Widen<T>(p + size_t(k) * sizeof(T), shift);
    } else {
      for (int32_t k = 0; k < n; ++k) dst[k] = WidenPlanes<T>(p + size_t(k) * stride, planes, shift);
    }
  });
}

// An unaligned read; the static_assert above ensures it is little-endian like ImageBytes.
int32_t ReadInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Checks run in this order: full header, version, DataStart range, device error, element type,
// rank, dimensions, exact data length, capacity. Output is written only after all of them pass.
ImageSize ImageDecoder::DecodeImageBytes(const uint8_t* data, size_t size, int shift,
                                         uint16_t* out, size_t capacity) {
  if (size < kImageBytesHeaderSize)
    Malformed("ImageBytes answer of " + std::to_string(size) + " bytes has no full header");
  const int32_t version = ReadInt32(data);
  if (version != kImageBytesMetadataVersion)
    Malformed("ImageBytes metadata version " + std::to_string(version) + " is not known");
  const int32_t errorNumber = ReadInt32(data + 4);
  // DataStart is range-checked before any use, including reading the error message from it.
  const int64_t dataStart = ReadInt32(data + 16);
  if (dataStart < int64_t(kImageBytesHeaderSize) || dataStart > int64_t(size))
    Malformed("ImageBytes DataStart " + std::to_string(dataStart) + " lies outside the answer");
  // An error answer carries message bytes from DataStart instead of pixels, so it is handled
  // before the type and dimension checks.
  if (errorNumber != 0) {
    std::string message(reinterpret_cast<const char*>(data) + dataStart,
                        size - size_t(dataStart));
    throw AlpacaError(Failure::kDevice, "ImageArray: " + message, errorNumber);
  }
  const auto type = ElementType(ReadInt32(data + 24));
  const size_t elementSize = ElementSize(type);
  if (elementSize == 0)
    Malformed("ImageBytes transmission type " + std::to_string(int32_t(type)) + " is not known");
  const int32_t rank = ReadInt32(data + 28);
  const int64_t width = ReadInt32(data + 32);
  const int64_t height = ReadInt32(data + 36);
  // Rank 2 always counts as a single plane.
  const int64_t planes = rank == 3 ? ReadInt32(data + 40) : 1;
  if (rank != 2 && rank != 3) Malformed("ImageBytes rank " + std::to_string(rank));
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension ||
      planes < 1 || planes > kMaxPlanes)
    Malformed("ImageBytes dimensions " + std::to_string(width) + " x " +
              std::to_string(height) + " x " + std::to_string(planes));
  // Example: 320 x 240 uint16 with one plane is 153600 bytes. The limits keep the product under
  // 2^55, so it can't overflow.
  const uint64_t expected = uint64_t(width) * uint64_t(height) * uint64_t(planes) * elementSize;
  const uint64_t present = size - uint64_t(dataStart);
  // The length must match exactly, so both trailing and missing bytes are rejected.
  if (present != expected)
    Malformed("ImageBytes data holds " + std::to_string(present) + " bytes, the header says " +
              std::to_string(expected));
  CheckCapacity(width, height, capacity);

  const uint8_t* src = data + dataStart;
  const auto w = int32_t(width), h = int32_t(height);
  const int p = int(planes);
  switch (type) {
    case ElementType::kByte: TransposeElements<uint8_t>(src, w, h, p, shift, out); break;
    case ElementType::kInt16: TransposeElements<int16_t>(src, w, h, p, shift, out); break;
    case ElementType::kUInt16: TransposeElements<uint16_t>(src, w, h, p, shift, out); break;
    case ElementType::kInt32: TransposeElements<int32_t>(src, w, h, p, shift, out); break;
    case ElementType::kUInt32: TransposeElements<uint32_t>(src, w, h, p, shift, out); break;
    case ElementType::kSingle: TransposeElements<float>(src, w, h, p, shift, out); break;
    case ElementType::kDouble: TransposeElements<double>(src, w, h, p, shift, out); break;
    case ElementType::kInt64: TransposeElements<int64_t>(src, w, h, p, shift, out); break;
    case ElementType::kUInt64: TransposeElements<uint64_t>(src, w, h, p, shift, out); break;
    case ElementType::kUnknown: break;
  }
  return ImageSize{w, h};
}

namespace {

// Streams the JSON answer: the members of the top-level object are checked by key, the
// Value array goes element by element into the x-major scratch, everything else is skipped.
class ImageArraySax {
 public:
  using json = nlohmann::json;
  // columns_ is the decoder's own vector; it is referenced here, not owned, and outlives the
  // parse.
  ImageArraySax(std::vector<uint16_t>& columns, int shift, size_t capacity)
      : columns_(columns), shift_(shift), capacity_(capacity) {}

  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  // Only the top-level ErrorMessage is kept. Inside Value, a string fails through Scalar.
  bool string(std::string& s) {
    if (depth_ == 1 && key_ == "ErrorMessage") errorMessage_ = s;
    return Scalar();
  }
  bool binary(json::binary_t&) { return Scalar(); }
  bool number_integer(json::number_integer_t v) { return Number(WidenInteger(v, shift_), v); }
  bool number_unsigned(json::number_unsigned_t v) {
    // Above INT64_MAX, the exact value is clamped for ErrorNumber and plane sums, but the pixel
    // comes from the wrapped int64 cast.
    return Number(WidenInteger(int64_t(v), shift_), int64_t(std::min<uint64_t>(v, INT64_MAX)));
  }
  bool number_float(json::number_float_t v, const std::string&) {
    // Floats inside a plane array go into the sum unrounded; rounding happens once, on the mean.
    if (inValue_ && level_ == 3) {
      planeSum_ += v;
      ++planeCount_;
      return true;
    }
    // An exact value of 0 with isFloat set lets Number reject a float ErrorNumber. A float pixel
    // at level 2 is rounded by WidenFloat.
    return Number(WidenFloat(v, shift_), 0, true);
  }
  bool start_object(size_t) {
    if (inValue_) return Fail("an object inside Value");
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool key(std::string& k) {
    // Keys of nested objects are ignored, so key_ still names the top-level member when its value
    // arrives.
    if (depth_ == 1) key_ = k;
    return true;
  }
  // Inside Value, level_ counts nesting: 1 for the outer array, 2 for a column, 3 for one pixel's
  // planes. Opening level 3 resets the plane sum and count.
  bool start_array(size_t) {
    if (inValue_) {
      if (++level_ > 3) return Fail("Value nested deeper than a colour image");
      if (level_ == 3) planeSum_ = 0, planeCount_ = 0;
      return true;
    }
    // The Value array itself is not counted in depth_, so closing level 1 must leave depth_ alone.
    if (depth_ == 1 && key_ == "Value") {
      if (sawValue_) return Fail("two Value members");
      inValue_ = sawValue_ = true;
      level_ = 1;
      return true;
    }
    ++depth_;
    return true;
  }
  bool end_array() {
    if (!inValue_) {
      --depth_;
      return true;
    }
    // Switches on the level being closed, then lowers it.
    switch (level_--) {
      case 3:
        // Every pixel must have as many planes as the first one, and at least one. For example,
        // [[[1,2,3],[4,5]]] fails on the second pixel.
        if (planeCount_ == 0 || (planes_ != 0 && planeCount_ != planes_))
          return Fail("colour planes of unequal length");
        planes_ = planeCount_;
        return Store(WidenFloat(planeSum_ / double(planeCount_), shift_), 3);
      case 2:
        // The first column sets the height, and each later column must match it. Three columns of
        // two values give a width of 3 and a height of 2.
        if (height_ == 0) height_ = inColumn_;
        if (inColumn_ == 0 || inColumn_ != height_) return Fail("columns of unequal length");
        inColumn_ = 0;
        ++width_;
        return true;
      default:
        inValue_ = false;
        return true;
    }
  }
  // Returning false stops sax_parse; the reason is kept for Finish.
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) {
    return Fail("not JSON at byte " + std::to_string(position));
  }

  // The order matters. A parse failure comes first. Then a device ErrorNumber wins over a missing
  // Value. Then come a missing Value, an empty Value, and an overflow. When the image is too
  // large, CheckCapacity always throws, because at least one pixel past capacity was counted.
  ImageSize Finish() {
    if (!failure_.empty()) Malformed(failure_);
    if (errorNumber_ != 0)
      throw AlpacaError(Failure::kDevice, "ImageArray: " + errorMessage_, int32_t(errorNumber_));
    if (!sawValue_) Malformed("the answer has no Value");
    if (width_ == 0) Malformed("Value holds no pixels");
    if (tooLarge_) CheckCapacity(width_, height_, capacity_);
    return ImageSize{int32_t(width_), int32_t(height_)};
  }
  bool Failed() const { return !failure_.empty() || tooLarge_; }

 private:
  // A non-number scalar fails only inside Value; outside it is ignored.
  bool Scalar() {
    if (inValue_) return Fail("a value in Value that is not a number");
    return true;
  }
  // Integers keep their exact value for ErrorNumber; pixels go through `pixel`.
  bool Number(uint16_t pixel, int64_t exact, bool isFloat = false) {
    if (!inValue_) {
      if (depth_ == 1 && key_ == "ErrorNumber") {
        if (isFloat) return Fail("ErrorNumber is not an integer");
        errorNumber_ = exact;
      }
      return true;
    }
    if (level_ == 3) {
      planeSum_ += double(exact);
      ++planeCount_;
      return true;
    }
    if (level_ != 2) return Fail("Value is not a two-dimensional array");
    return Store(pixel, 2);
  }
  // The first stored element fixes whether Value is monochrome (level 2) or colour (level 3). At
  // capacity, storing stops but inColumn_ keeps counting, so the error reports the real geometry.
  bool Store(uint16_t pixel, int level) {
    if (elementLevel_ == 0) elementLevel_ = level;
    if (elementLevel_ != level) return Fail("Value mixes numbers and colour planes");
    if (columns_.size() >= capacity_) {
      // Keep counting the geometry for the message, but store nothing more.
      tooLarge_ = true;
      ++inColumn_;
      return true;
    }
    columns_.push_back(pixel);
    ++inColumn_;
    return true;
  }
  bool Fail(std::string what) {
    // Only the first reason is kept.
    if (failure_.empty()) failure_ = std::move(what);
    return false;
  }

  std::vector<uint16_t>& columns_;
  int shift_;
  size_t capacity_;
  int depth_ = 0;  // nesting of objects and arrays outside Value
  std::string key_;
  // inValue_ is true inside the Value array, sawValue_ once Value has been seen, and tooLarge_
  // once the pixels have exceeded capacity.
  bool inValue_ = false, sawValue_ = false, tooLarge_ = false;
  int level_ = 0;         // 1 the outer array, 2 a column, 3 the planes of one pixel
  int elementLevel_ = 0;  // where the numbers sit: 2 (monochrome) or 3 (colour)
  // width_ counts closed columns, height_ is the first column's length, and inColumn_ counts
  // pixels in the column being read.
  int64_t width_ = 0, height_ = 0, inColumn_ = 0;
  int64_t planeCount_ = 0, planes_ = 0;
  double planeSum_ = 0;
  // 0 means the answer reported no device error.
  int64_t errorNumber_ = 0;
  std::string errorMessage_;
  std::string failure_;
};

}  // namespace

// The handler records every failure itself, so sax_parse's return value isn't needed. Finish then
// throws for any of them. The pixel count is checked again before the copy. The pixels are already
// widened, so each column piece is a plain memcpy.
ImageSize ImageDecoder::DecodeJson(const char* data, size_t size, int shift, uint16_t* out,
                                   size_t capacity) {
  columns_.clear();
  ImageArraySax sax(columns_, shift, capacity);
  // The final true makes sax_parse require that the input ends after the JSON value; trailing text
  // is a parse error.
  nlohmann::json::sax_parse(data, data + size, &sax, nlohmann::json::input_format_t::json, true);
  const ImageSize s = sax.Finish();
  if (columns_.size() != s.Pixels()) Malformed("Value does not hold width x height pixels");
  const uint16_t* src = columns_.data();
  Transpose(s.width, s.height, out, [&](int32_t x, int32_t y0, int32_t n, uint16_t* dst) {
    std::memcpy(dst, src + size_t(x) * size_t(s.height) + size_t(y0), size_t(n) * sizeof(uint16_t));
  });
  return s;
}

}  // namespace telvane::alpaca
