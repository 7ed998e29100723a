// ImageBytes and JSON ImageArray decoding: every element type widened the same way, the
// x-outer order turned into rows, and every malformed body refused without writing past the
// buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "telvane/alpaca/error.h"
#include "telvane/alpaca/image.h"

namespace telvane::alpaca {
namespace {

// The builder writes an ImageBytes body: a header whose transmission and image types are the same,
// rank 3 when planes is nonzero and 2 otherwise, then each x-major value cast to T. The cast
// truncates doubles for integer T.
template <typename T>
std::string ImageBytesBody(ElementType type, int w, int h, const std::vector<double>& xMajor,
                           int planes = 0) {
  ImageBytesHeader hd;
  hd.transmissionElementType = type;
  hd.imageElementType = type;
  hd.rank = planes ? 3 : 2;
  hd.dimension1 = w;
  hd.dimension2 = h;
  hd.dimension3 = planes;
  std::string body(kImageBytesHeaderSize, '\0');
  EncodeImageBytesHeader(hd, reinterpret_cast<uint8_t*>(body.data()));
  for (double v : xMajor) {
    const T t = T(v);
    body.append(reinterpret_cast<const char*>(&t), sizeof t);
  }
  return body;
}

// The JSON Value holds w column arrays of h values each, so x is the outer index. Integers are
// printed after truncation to long long, and floats with to_string's six decimals.
std::string JsonBody(int w, int h, const std::vector<double>& xMajor, bool floating) {
  std::string s = "{\"Type\":" + std::string(floating ? "3" : "2") + ",\"Rank\":2,\"Value\":[";
  for (int x = 0; x < w; ++x) {
    s += x ? ",[" : "[";
    for (int y = 0; y < h; ++y) {
      if (y) s += ',';
      // Value x*h+y is column x, row y. With h=2, x=1, y=0 gives index 2, which is 20 in kSmall.
      const double v = xMajor[size_t(x * h + y)];
      std::string t = floating ? std::to_string(v) : std::to_string((long long)v);
      s += t;
    }
    s += ']';
  }
  return s + "],\"ErrorNumber\":0,\"ErrorMessage\":\"\"}";
}

// 3 columns x 2 rows, x-major: column 0 is (10, 40), column 1 (20, 50), column 2 (30, 60).
const std::vector<double> kSmall{10, 40, 20, 50, 30, 60};
// These are the same values in row-major order, y*w+x, which every decode must produce.
const std::vector<uint16_t> kSmallRows{10, 20, 30, 40, 50, 60};

// Each element type is paired with its typed body builder and with whether its JSON form is
// written with decimals.
struct TypeCase {
  const char* name;
  ElementType type;
  std::string (*body)(ElementType, int, int, const std::vector<double>&, int);
  bool floating;
};
const TypeCase kTypes[] = {
    {"byte", ElementType::kByte, ImageBytesBody<uint8_t>, false},
    {"int16", ElementType::kInt16, ImageBytesBody<int16_t>, false},
    {"uint16", ElementType::kUInt16, ImageBytesBody<uint16_t>, false},
    {"int32", ElementType::kInt32, ImageBytesBody<int32_t>, false},
    {"uint32", ElementType::kUInt32, ImageBytesBody<uint32_t>, false},
    {"single", ElementType::kSingle, ImageBytesBody<float>, true},
    {"double", ElementType::kDouble, ImageBytesBody<double>, true},
    {"int64", ElementType::kInt64, ImageBytesBody<int64_t>, false},
    {"uint64", ElementType::kUInt64, ImageBytesBody<uint64_t>, false},
};

TEST(ImageDecode, EveryElementTypeGivesTheSameRowsAsJson) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    ImageDecoder d;
    // The buffers are prefilled with different markers, so any pixel a decode leaves unwritten
    // fails the comparison.
    std::vector<uint16_t> fromBytes(6, 0xEEEE), fromJson(6, 0xDDDD);
    const std::string bytes = c.body(c.type, 3, 2, kSmall, 0);
    const ImageSize a = d.DecodeImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size(), 0, fromBytes.data(), fromBytes.size());
    const std::string json = JsonBody(3, 2, kSmall, c.floating);
    const ImageSize b = d.DecodeJson(json.data(), json.size(), 0, fromJson.data(), fromJson.size());
    EXPECT_EQ(a.width, 3);
    EXPECT_EQ(a.height, 2);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 2);
    EXPECT_EQ(fromBytes, kSmallRows);
    EXPECT_EQ(fromJson, kSmallRows);
  }
}

TEST(ImageDecode, WideningRule) {
  // ((value << shift) & 0xFFFF), floating values rounded halves to even first.
  struct Case {
    double value;
    int shift;
    ElementType type;
    uint16_t expected;
  };
  // 255<<8 = 65280 and 1023<<6 = 65472. 70000 & 0xFFFF = 4464, -1 becomes 65535 and -2 becomes
  // 65534. Halves round to even, so 2.5 gives 2 and 3.5 gives 4. -0.4 rounds to 0, and 65535.4 to
  // 65535.
  const Case cases[] = {
      {255, 8, ElementType::kInt32, 65280},  {1023, 6, ElementType::kInt32, 65472},
      {70000, 0, ElementType::kInt32, 4464}, {-1, 0, ElementType::kInt32, 65535},
      {-2, 0, ElementType::kInt16, 65534},   {2.5, 0, ElementType::kDouble, 2},
      {3.5, 0, ElementType::kDouble, 4},     {-0.4, 0, ElementType::kDouble, 0},
      {65535.4, 0, ElementType::kSingle, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ImageDecoder d;
    uint16_t out = 0;
    std::string body;
    switch (c.type) {
      case ElementType::kInt32: body = ImageBytesBody<int32_t>(c.type, 1, 1, {c.value}); break;
      case ElementType::kInt16: body = ImageBytesBody<int16_t>(c.type, 1, 1, {c.value}); break;
      case ElementType::kDouble: body = ImageBytesBody<double>(c.type, 1, 1, {c.value}); break;
      // The default branch handles kSingle, whose ImageBytes body holds floats.
      default: body = ImageBytesBody<float>(c.type, 1, 1, {c.value}); break;
    }
    d.DecodeImageBytes(reinterpret_cast<const uint8_t*>(body.data()), body.size(), c.shift, &out, 1);
    EXPECT_EQ(out, c.expected);
    // The JSON form of the same value.
    char json[128];
    std::snprintf(json, sizeof json, "{\"Value\":[[%s]],\"ErrorNumber\":0}",
                  c.type == ElementType::kDouble || c.type == ElementType::kSingle
                      ? std::to_string(c.value).c_str()
                      : std::to_string((long long)c.value).c_str());
    uint16_t fromJson = 0;
    d.DecodeJson(json, std::strlen(json), c.shift, &fromJson, 1);
    // For kSingle only the ImageBytes result is compared; the JSON result is not checked.
    if (c.type != ElementType::kSingle) {
      EXPECT_EQ(fromJson, c.expected);
    }
  }
}

TEST(ImageDecode, ColourPlanesAverageAlike) {
  // 2 x 1 pixels of 3 planes: (1, 2, 4) and (10, 20, 31): means 2.333 -> 2, 20.333 -> 20.
  const std::vector<double> planes{1, 2, 4, 10, 20, 31};
  // Passing planes makes the body rank 3, with the three planes of a pixel stored next to each
  // other, as in the JSON form's innermost arrays.
  const std::string bytes = ImageBytesBody<int32_t>(ElementType::kInt32, 2, 1, planes, 3);
  const std::string json = "{\"Value\":[[[1,2,4]],[[10,20,31]]],\"Rank\":3,\"ErrorNumber\":0}";
  ImageDecoder d;
  std::vector<uint16_t> a(2), b(2);
  d.DecodeImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, a.data(), 2);
  d.DecodeJson(json.data(), json.size(), 0, b.data(), 2);
  EXPECT_EQ(a, (std::vector<uint16_t>{2, 20}));
  EXPECT_EQ(b, a);
}

TEST(ImageDecode, LargeFrameTransposesAcrossBlocks) {
  // Sizes that are not multiples of the transpose block.
  const int w = 131, h = 70;
  std::vector<double> xMajor(size_t(w * h));
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) xMajor[size_t(x * h + y)] = x * 100 + y;
  const std::string bytes = ImageBytesBody<uint16_t>(ElementType::kUInt16, w, h, xMajor);
  ImageDecoder d;
  std::vector<uint16_t> out(size_t(w * h));
  d.DecodeImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, out.data(), out.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[size_t(y * w + x)], x * 100 + y) << x << "," << y;
}

TEST(ImageDecode, ErrorAnswersCarryTheDeviceError) {
  ImageBytesHeader hd;
  // 0x40B is 1035, the same ErrorNumber as the JSON body. The text after the header must appear in
  // the message.
  hd.errorNumber = 0x40B;
  std::string bytes(kImageBytesHeaderSize, '\0');
  EncodeImageBytesHeader(hd, reinterpret_cast<uint8_t*>(bytes.data()));
  bytes += "no image is ready";
  const std::string json = R"({"ErrorNumber":1035,"ErrorMessage":"no image is ready"})";
  ImageDecoder d;
  uint16_t out[4];
  for (int form = 0; form < 2; ++form) {
    try {
      if (form == 0)
        d.DecodeImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, out, 4);
      else
        d.DecodeJson(json.data(), json.size(), 0, out, 4);
      FAIL() << "no error";
    } catch (const AlpacaError& e) {
      EXPECT_EQ(e.failure(), Failure::kDevice);
      EXPECT_EQ(e.errorNumber(), 0x40B);
      EXPECT_NE(std::string(e.what()).find("no image is ready"), std::string::npos);
    }
  }
}

// Patched overwrites four bytes at offset in host byte order. The offsets used below are the
// header fields named by each case.
std::string Patched(std::string body, size_t offset, int32_t value) {
  std::memcpy(body.data() + offset, &value, sizeof value);
  return body;
}

TEST(ImageDecode, MalformedImageBytesAreRefused) {
  const std::string good = ImageBytesBody<uint16_t>(ElementType::kUInt16, 3, 2, kSmall);
  struct Case {
    const char* what;
    std::string body;
    size_t capacity;
    Failure failure;
  };
  const Case cases[] = {
      {"empty", "", 6, Failure::kMalformed},
      {"header cut", good.substr(0, 20), 6, Failure::kMalformed},
      {"data cut", good.substr(0, good.size() - 1), 6, Failure::kMalformed},
      {"extra byte", good + "x", 6, Failure::kMalformed},
      {"version 2", Patched(good, 0, 2), 6, Failure::kMalformed},
      {"DataStart past the end", Patched(good, 16, 1 << 30), 6, Failure::kMalformed},
      {"DataStart inside the header", Patched(good, 16, 8), 6, Failure::kMalformed},
      {"unknown type", Patched(good, 24, 42), 6, Failure::kMalformed},
      {"rank 1", Patched(good, 28, 1), 6, Failure::kMalformed},
      {"zero width", Patched(good, 32, 0), 6, Failure::kMalformed},
      {"negative height", Patched(good, 36, -2), 6, Failure::kMalformed},
      {"huge dimensions", Patched(Patched(good, 32, 1 << 30), 36, 1 << 30), 6, Failure::kMalformed},
      {"larger than the buffer", good, 5, Failure::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageDecoder d;
    // One extra element past capacity holds the 0x1234 sentinel, which must survive every refused
    // decode.
    std::vector<uint16_t> out(c.capacity + 1, 0x1234);
    try {
      d.DecodeImageBytes(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), 0,
                         out.data(), c.capacity);
      ADD_FAILURE() << "accepted";
    } catch (const AlpacaError& e) {
      EXPECT_EQ(e.failure(), c.failure) << e.what();
    }
    EXPECT_EQ(out[c.capacity], 0x1234) << "wrote past the buffer";
  }
}

TEST(ImageDecode, MalformedJsonIsRefused) {
  struct Case {
    const char* body;
    size_t capacity;
    Failure failure;
  };
  // A 3 x 3 Value needs 9 pixels against a capacity of 6 and gives kTooLarge. A duplicated Value
  // member and a fractional ErrorNumber are malformed.
  const Case cases[] = {
      {"", 6, Failure::kMalformed},
      {"<html>not json</html>", 6, Failure::kMalformed},
      {R"({"Value":[[1,2],[3,4]],"ErrorNumber":0)", 6, Failure::kMalformed},  // cut short
      {R"({"Value":[[1,2],[3,4)", 6, Failure::kMalformed},
      {R"({"ErrorNumber":0})", 6, Failure::kMalformed},  // no Value
      {R"({"Value":[],"ErrorNumber":0})", 6, Failure::kMalformed},
      {R"({"Value":[1,2,3]})", 6, Failure::kMalformed},  // one-dimensional
      {R"({"Value":[[1,2],[3]]})", 6, Failure::kMalformed},  // ragged
      {R"({"Value":[[1,"2"]]})", 6, Failure::kMalformed},
      {R"({"Value":[[1,null]]})", 6, Failure::kMalformed},
      {R"({"Value":[[[[1]]]]})", 6, Failure::kMalformed},
      {R"({"Value":[[1,[2]]]})", 6, Failure::kMalformed},  // mixed levels
      {R"({"Value":[[{"a":1}]]})", 6, Failure::kMalformed},
      {R"({"Value":[[1]],"Value":[[2]]})", 6, Failure::kMalformed},
      {R"({"Value":[[1,2,3],[4,5,6],[7,8,9]]})", 6, Failure::kTooLarge},
      {R"({"ErrorNumber":1.5,"Value":[[1]]})", 6, Failure::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ImageDecoder d;
    std::vector<uint16_t> out(c.capacity + 1, 0x1234);
    try {
      d.DecodeJson(c.body, std::strlen(c.body), 0, out.data(), c.capacity);
      ADD_FAILURE() << "accepted";
    } catch (const AlpacaError& e) {
      EXPECT_EQ(e.failure(), c.failure) << e.what();
    }
    EXPECT_EQ(out[c.capacity], 0x1234) << "wrote past the buffer";
  }
}

// Unknown members, even nested ones, are skipped, and Value may come before Type and Rank.
// [[7],[8]] is two columns of one row, so the width is 2 and the height is 1.
TEST(ImageDecode, JsonMembersInAnyOrderAndUnknownOnesSkipped) {
  const char* body =
      R"({"ClientTransactionID":3,"Extra":{"nested":[1,{"x":[2]}]},"ErrorNumber":0,)"
      R"("ErrorMessage":"","Value":[[7],[8]],"Type":2,"Rank":2})";
  ImageDecoder d;
  uint16_t out[2] = {};
  const ImageSize s = d.DecodeJson(body, std::strlen(body), 0, out, 2);
  EXPECT_EQ(s.width, 2);
  EXPECT_EQ(s.height, 1);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
}

}  // namespace
}  // namespace telvane::alpaca
