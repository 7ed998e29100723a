// Alpaca wire constants shared by the client and our simulator (header-only, so the
// simulator takes the constants without linking the client).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace telvane::alpaca {

// Alpaca error numbers (API reference: 0x400..0xFFF for driver errors).
inline constexpr int32_t kNotImplemented = 0x400;
inline constexpr int32_t kInvalidValue = 0x401;
inline constexpr int32_t kValueNotSet = 0x402;
inline constexpr int32_t kNotConnected = 0x407;
inline constexpr int32_t kInvalidWhileParked = 0x408;
inline constexpr int32_t kInvalidOperation = 0x40B;
inline constexpr int32_t kActionNotImplemented = 0x40C;
inline constexpr int32_t kUnspecifiedError = 0x500;

// Discovery: a UDP datagram to this port, answered by unicast {"AlpacaPort": n}.
inline constexpr int kDiscoveryPort = 32227;
inline constexpr char kDiscoveryMessage[] = "alpacadiscovery1";  // 16 bytes, no terminator sent
inline constexpr size_t kDiscoveryMessageSize = sizeof kDiscoveryMessage - 1;
inline constexpr char kDiscoveryIpv6Group[] = "ff12::a1:9aca";

inline constexpr char kImageBytesMime[] = "application/imagebytes";
inline constexpr size_t kImageBytesHeaderSize = 44;
inline constexpr int32_t kImageBytesMetadataVersion = 1;

// Element types of the ImageBytes metadata (ImageElementType / TransmissionElementType).
enum class ElementType : int32_t {
  kUnknown = 0,
  kInt16 = 1,
  kInt32 = 2,
  kDouble = 3,
  kSingle = 4,
  kUInt64 = 5,
  kByte = 6,
  kInt64 = 7,
  kUInt16 = 8,
  kUInt32 = 9,
};

// Bytes per element on the wire; 0 for kUnknown and values outside the enumeration.
constexpr size_t ElementSize(ElementType type) {
  switch (type) {
    case ElementType::kByte: return 1;
    case ElementType::kInt16:
    case ElementType::kUInt16: return 2;
    case ElementType::kInt32:
    case ElementType::kUInt32:
    case ElementType::kSingle: return 4;
    case ElementType::kDouble:
    case ElementType::kInt64:
    case ElementType::kUInt64: return 8;
    case ElementType::kUnknown: break;
  }
  return 0;
}

struct ImageBytesHeader {
  int32_t metadataVersion = kImageBytesMetadataVersion;
  int32_t errorNumber = 0;
  uint32_t clientTransactionId = 0;
  uint32_t serverTransactionId = 0;
  int32_t dataStart = int32_t(kImageBytesHeaderSize);
  ElementType imageElementType = ElementType::kInt32;
  ElementType transmissionElementType = ElementType::kInt32;
  int32_t rank = 2;
  int32_t dimension1 = 0;  // NumX
  int32_t dimension2 = 0;  // NumY
  int32_t dimension3 = 0;  // colour planes, 0 for rank 2
};

// The 44 header bytes, little-endian int32 fields in order (x86 and ARM hosts are
// little-endian; the decoder asserts it).
inline void EncodeImageBytesHeader(const ImageBytesHeader& h, uint8_t* out) {
  const int32_t fields[] = {h.metadataVersion,
                            h.errorNumber,
                            int32_t(h.clientTransactionId),
                            int32_t(h.serverTransactionId),
                            h.dataStart,
                            int32_t(h.imageElementType),
                            int32_t(h.transmissionElementType),
                            h.rank,
                            h.dimension1,
                            h.dimension2,
                            h.dimension3};
  static_assert(sizeof fields == kImageBytesHeaderSize);
  std::memcpy(out, fields, sizeof fields);
}

}  // namespace telvane::alpaca
