// Writes the seed corpus of focus_fits_fuzz: small frames saved by the capture thread's own
// writer, and damaged copies of them (the ways a file on disk goes wrong: cut short, a card
// changed, the END card lost). Run from a fuzz build: focus_fits_make_corpus DIR.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "telvane/fits.h"

namespace {

// Buffer-mode-5 form of a frame with one Gaussian star on a flat sky.
std::vector<uint8_t> StarFrame(int width, int height, double x, double y, double peak) {
  // Pixels go row by row, two bytes each, big-endian, with the top bit of the high byte flipped,
  // which stores p - 32768 as a signed value: p = 500 becomes 0x01F4, stored as bytes 81 F4. The
  // Gaussian has sigma 1.5. The largest value produced here is 500 + 60000 = 60500, which still
  // fits in 16 bits.
  std::vector<uint8_t> data;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const double d2 = (c - x) * (c - x) + (r - y) * (r - y);
      // With peak 0 every pixel is exactly 500, which is how the flat frame is made.
      const auto p = static_cast<uint16_t>(500 + peak * std::exp(-d2 / (2 * 1.5 * 1.5)));
      data.push_back(static_cast<uint8_t>((p >> 8) ^ 0x80));
      data.push_back(static_cast<uint8_t>(p));
    }
  }
  return data;
}

// Each call writes and then deletes the same dir/seed.fit, so calls must run one after another.
// The file is read back from the name SaveFits reports. c.Data borrows the caller's vector, which
// lives through the save. A failed save ends the program with status 1.
std::string Saved(const std::string& dir, int width, int height, const std::vector<uint8_t>& data) {
  telvane::FitsCapture c;
  c.FileName = dir + "/seed.fit";
  c.Width = width;
  c.Height = height;
  c.Data = data.data();
  c.CameraName = "VER2";
  c.CaptureExposure = 1500;
  c.Gain = 50;
  c.Offset = 50;
  c.PixelWidth = c.PixelHeight = 7.4;
  c.TemperatureText = "n/a";
  const telvane::FitsSaveResult saved = telvane::SaveFits(c);
  if (!saved.Saved) {
    std::fprintf(stderr, "%s\n", saved.Message.c_str());
    std::exit(1);
  }
  std::ifstream in(saved.Name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(saved.Name.c_str());
  return bytes;
}

// The file with the card of `keyword` replaced (an empty card text blanks it).
std::string WithCard(std::string file, const std::string& keyword, const std::string& card) {
  // Walks the file in whole cards from offset 0 and replaces only the first card whose trimmed
  // 8-byte key matches. The file keeps its length only when the replacement is exactly
  // kFitsCardSize long.
  for (size_t at = 0; at + telvane::kFitsCardSize <= file.size(); at += telvane::kFitsCardSize) {
    const std::string key = file.substr(at, 8);
    // Trailing blanks are cut from the key: "END     " has its last non-blank at index 2, so it
    // compares as "END".
    if (key.substr(0, key.find_last_not_of(' ') + 1) == keyword) {
      file.replace(at, telvane::kFitsCardSize,
                   card.empty() ? std::string(telvane::kFitsCardSize, ' ') : card);
      return file;
    }
  }
  // A missing keyword stops the run, so no seed is written undamaged under a damaged name.
  std::fprintf(stderr, "no %s card\n", keyword.c_str());
  std::exit(1);
}

std::string WithValue(const std::string& file, const std::string& keyword,
                      const std::string& value) {
  return WithCard(file, keyword, telvane::FitsValueCard(keyword, value));
}

// The temporary stream closes, and so flushes, at the end of the statement.
void Write(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: focus_fits_make_corpus DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  // Three good frames: a 64x48 star off-centre, an 8x8 flat, and a single 1x3 column whose middle
  // pixel reaches 60500.
  const std::string star = Saved(dir, 64, 48, StarFrame(64, 48, 30.5, 20.0, 20000));
  const std::string flat = Saved(dir, 8, 8, StarFrame(8, 8, 0, 0, 0));
  const std::string rows = Saved(dir, 1, 3, StarFrame(1, 3, 0, 1, 60000));
  Write(dir, "good_capture_star.fits", star);
  Write(dir, "good_capture_flat.fits", flat);
  Write(dir, "good_capture_one_column.fits", rows);
  Write(dir, "bad_empty.fits", "");
  Write(dir, "bad_text.fits", "not a FITS file\n");
  // 1000 bytes ends partway through the header.
  Write(dir, "bad_header_cut.fits", star.substr(0, 1000));
  Write(dir, "bad_header_only.fits", star.substr(0, telvane::kFitsRecordSize));
  // Keeps 3001 of the 6144 data bytes (64 x 48 x 2), an odd count that splits a pixel.
  Write(dir, "bad_data_cut.fits", star.substr(0, telvane::kFitsRecordSize + 3001));
  // Blanking the END card leaves a header with no end.
  Write(dir, "bad_no_end.fits", WithCard(star, "END", ""));
  Write(dir, "bad_bitpix_8.fits", WithValue(star, "BITPIX", "8"));
  Write(dir, "bad_bitpix_float.fits", WithValue(star, "BITPIX", "-32"));
  Write(dir, "bad_bitpix_text.fits", WithValue(star, "BITPIX", "'16'"));
  Write(dir, "bad_naxis_0.fits", WithValue(star, "NAXIS", "0"));
  Write(dir, "bad_naxis_3.fits", WithValue(star, "NAXIS", "3"));
  Write(dir, "bad_naxis1_zero.fits", WithValue(star, "NAXIS1", "0"));
  Write(dir, "bad_naxis1_negative.fits", WithValue(star, "NAXIS1", "-64"));
  Write(dir, "bad_naxis1_huge.fits", WithValue(star, "NAXIS1", "100000000"));
  // 64 x 4000 x 2 = 512000 bytes of data are claimed, far more than the file holds.
  Write(dir, "bad_naxis2_beyond_data.fits", WithValue(star, "NAXIS2", "4000"));
  Write(dir, "bad_frame_too_large.fits",
        WithValue(WithValue(star, "NAXIS1", "5000"), "NAXIS2", "3501"));
  // Without the BZERO offset the stored values are read as signed, so a pixel of 500 stays at
  // -32268.
  Write(dir, "bad_no_bzero.fits", WithCard(star, "BZERO", ""));
  Write(dir, "bad_bscale_2.fits", WithValue(star, "BSCALE", "2"));
  Write(dir, "bad_not_simple.fits", WithValue(star, "SIMPLE", "F"));
  return 0;
}
