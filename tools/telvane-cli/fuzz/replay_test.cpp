// Replays the seed corpus and every input that once made the fuzzer fail, in every build:
// each must be read cleanly or refused with a message, and the files named good_* must read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "focus_fits.h"

namespace fs = std::filesystem;

namespace {

// Gathers the regular files of both folders and sorts them together, so test order and test names
// stay stable from run to run.
std::vector<fs::path> Inputs() {
  std::vector<fs::path> files;
  for (const char* dir : {FOCUS_FITS_FUZZ_DIR "/corpus", FOCUS_FITS_FUZZ_DIR "/regressions"}) {
    if (!fs::is_directory(dir)) continue;  // git keeps no empty folder
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FocusFitsReplay : public testing::TestWithParam<fs::path> {};

// Reads the whole file and hands its bytes to the in-memory reader under the file's name.
TEST_P(FocusFitsReplay, ReadsOrRefusesWithAMessage) {
  std::ifstream in(GetParam(), std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  telvane::cli::FocusFrame frame;
  std::string error;
  const bool read = telvane::cli::ReadFocusFrameFromMemory(data.data(), data.size(),
                                                           GetParam().filename(), frame, error);
  if (read) {
    EXPECT_EQ(error, "");
    // The product is taken in size_t so that large dimensions cannot overflow an int.
    EXPECT_EQ(frame.pixels.size(), size_t(frame.width) * size_t(frame.height));
  } else {
    EXPECT_NE(error, "");
  }
  // rfind at position 0 works as a prefix test for the good_ files.
  if (GetParam().filename().string().rfind("good_", 0) == 0) {
    EXPECT_TRUE(read) << error;
  }
}

// The hand-made damaged seeds, each refused for its own reason (and every message names the
// file).
TEST(ReadFocusFrame, DamagedSeedsAreRefusedWithTheirReason) {
  // Each reason is matched as a substring of the message, and the message must also quote the full
  // path.
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"bad_bitpix_8.fits", "not a 16-bit image (BITPIX 8)"},
      {"bad_bitpix_float.fits", "not a 16-bit image (BITPIX -32)"},
      {"bad_bscale_2.fits", "outside 0..65535"},
      {"bad_no_bzero.fits", "outside 0..65535"},
      {"bad_data_cut.fits", "cannot read the pixels"},
      {"bad_header_only.fits", "cannot read the pixels"},
      {"bad_naxis2_beyond_data.fits", "cannot read the pixels"},
      {"bad_empty.fits", "as FITS"},
      {"bad_text.fits", "as FITS"},
      {"bad_header_cut.fits", "as FITS"},
      {"bad_no_end.fits", "as FITS"},
      {"bad_naxis_3.fits", "as FITS"},
      {"bad_naxis1_negative.fits", "as FITS"},
      {"bad_naxis_0.fits", "not a two-dimensional image (NAXIS 0)"},
      {"bad_naxis1_zero.fits", "not a two-dimensional image"},
      {"bad_naxis1_huge.fits", "larger than a camera frame (100000000 x 48)"},
      {"bad_frame_too_large.fits", "larger than a camera frame (5000 x 3501)"},
  };
  for (const auto& c : cases) {
    // Uses the path-reading form, so these seeds must already sit in the corpus folder as written
    // by the corpus maker.
    const std::string path = std::string(FOCUS_FITS_FUZZ_DIR "/corpus/") + c.file;
    telvane::cli::FocusFrame frame;
    std::string error;
    EXPECT_FALSE(telvane::cli::ReadFocusFrame(path, frame, error)) << c.file;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.file << ": " << error;
    EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << c.file << ": " << error;
  }
}

// The path form checks the file itself before cfitsio sees it.
TEST(ReadFocusFrame, RefusesWhatIsNotARegularFile) {
  telvane::cli::FocusFrame frame;
  std::string error;
  // A directory must be refused, and so must a name that does not exist.
  EXPECT_FALSE(telvane::cli::ReadFocusFrame(FOCUS_FITS_FUZZ_DIR, frame, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(telvane::cli::ReadFocusFrame(FOCUS_FITS_FUZZ_DIR "/none.fit", frame, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// gtest names may hold only letters, digits and '_', so the folder and file name are joined and
// every other character becomes '_': corpus/bad_no_end.fits becomes corpus_bad_no_end_fits.
INSTANTIATE_TEST_SUITE_P(Inputs, FocusFitsReplay, testing::ValuesIn(Inputs()),
                         [](const testing::TestParamInfo<fs::path>& test) {
                           std::string name = test.param.parent_path().filename().string() + "_" +
                                              test.param.filename().string();
                           for (char& ch : name) {
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
