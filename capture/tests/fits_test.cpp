/*
 * Checks FITS output: card layout and number text, unique file naming, byte-exact files from
 * SaveFits, and how saving reports or survives failures. The FitsSave fixture renders a marked
 * frame on a TestCamera and reads it in buffer mode 5, which is big-endian and offset by 32768;
 * those bytes become SaveFits' data block. The failure cases use file-size limits, unreadable
 * folders and /dev/full, and the cases that could hang or kill the process run in a forked child.
 * When a Python with astropy or fitsverify is present, they also read the same files.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "telvane/fits.h"
#include "test_camera.h"

namespace fs = std::filesystem;

namespace telvane {
namespace {

// mkdtemp replaces XXXXXX with a unique suffix, so each fixture gets its own folder; the
// destructor removes it with everything inside.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "telvane-fits-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Spaces(size_t n) { return std::string(n, ' '); }

struct CardCase {
  const char* what;
  std::string card;
  std::string expected;
};

// Value cards right-align to column 30: "SIMPLE  = " fills 10 columns and 19 spaces follow, so T
// lands in column 30. String cards open a quote in column 11 and keep at most 67 characters inside
// the quotes (11 + 67 + 1 = 79, plus one space). A 66-character text ending in a quote would need
// 68 once the quote is doubled, so the pair is dropped whole.
TEST(FitsCards, ColumnsAndQuoting) {
  const std::string long67(67, 'x');
  const std::vector<CardCase> cases = {
      {"SIMPLE: value in column 30", FitsValueCard("SIMPLE", "T"),
       "SIMPLE  = " + Spaces(19) + "T" + Spaces(50)},
      {"NAXIS1 752 in columns 28-30", FitsValueCard("NAXIS1", "752"),
       "NAXIS1  = " + Spaces(17) + "752" + Spaces(50)},
      {"first comma becomes a point", FitsValueCard("EXPOSURE", "1,5000"),
       "EXPOSURE= " + Spaces(14) + "1.5000" + Spaces(50)},
      {"value over 20 characters starts in column 11",
       FitsValueCard("K", "123456789012345678901234"),
       "K       = 123456789012345678901234" + Spaces(46)},
      {"string card keeps a comma", FitsStringCard("TEMPERAT", "-10,5"),
       "TEMPERAT= '-10,5'" + Spaces(63)},
      {"string card from column 11", FitsStringCard("GAIN", "45%"),
       "GAIN    = '45%'" + Spaces(65)},
      {"long text shortened to 67", FitsStringCard("CAMERA", std::string(100, 'x')),
       "CAMERA  = '" + long67 + "'" + Spaces(1)},
      {"embedded quote doubled", FitsStringCard("CAMERA", "Bob's"),
       "CAMERA  = 'Bob''s'" + Spaces(62)},
      {"doubled quote not split by the cut",
       FitsStringCard("CAMERA", std::string(66, 'x') + "'"),
       "CAMERA  = '" + std::string(66, 'x') + "'" + Spaces(2)},
      {"value running past column 80 is cut", FitsValueCard("K", std::string(90, '9')),
       "K       = " + std::string(70, '9')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.card.size(), kFitsCardSize);
    EXPECT_EQ(c.card, c.expected);
  }
}

// Exposure text turns milliseconds into seconds with four decimals (1 gives 0.0010, -250 gives
// -0.2500); Fixed2 rounds to two decimals (1234.567 gives 1234.57).
TEST(FitsCards, NumberTexts) {
  const std::vector<std::pair<int32_t, std::string>> exposures = {
      {1500, "1.5000"}, {0, "0.0000"}, {1, "0.0010"}, {123456, "123.4560"}, {-250, "-0.2500"}};
  for (const auto& [ms, text] : exposures) EXPECT_EQ(FitsExposureText(ms), text) << ms;
  const std::vector<std::pair<double, std::string>> sizes = {
      {7.4, "7.40"}, {14.8, "14.80"}, {0.004, "0.00"}, {1234.567, "1234.57"}, {0.0, "0.00"}};
  for (const auto& [v, text] : sizes) EXPECT_EQ(FitsFixed2Text(v), text) << v;
}

// A decimal-comma locale must not reach the numbers in value cards.
TEST(FitsCards, DecimalCommaLocaleStillWritesPoints) {
  // The name is copied at once because a later setlocale call may overwrite the text this pointer
  // refers to.
  const char* saved = std::setlocale(LC_ALL, nullptr);
  const std::string restore = saved ? saved : "C";
  const char* found = nullptr;
  // Locale names differ between systems, so several spellings are tried. A failed setlocale leaves
  // the locale unchanged, so the skip needs no restore.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "de_DE"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
  // Both texts are made under the comma locale, and the saved locale returns before any check so
  // later tests run under it.
  const std::string exposure = FitsExposureText(1500);
  const std::string size = FitsFixed2Text(7.4);
  std::setlocale(LC_ALL, restore.c_str());
  EXPECT_EQ(exposure, "1.5000") << found;
  EXPECT_EQ(size, "7.40") << found;
}

TEST(FitsNames, CounterFromZeroFillsGapsAndUpperCasesExtension) {
  TempDir dir;
  const std::string base = dir / "m42.fit";
  EXPECT_EQ(MakeUniqueFileName(base), dir / "m42_00000.FIT");
  std::ofstream(dir / "m42_00000.FIT").put('x');
  EXPECT_EQ(MakeUniqueFileName(base), dir / "m42_00001.FIT");
  std::ofstream(dir / "m42_00001.FIT").put('x');
  fs::remove(dir / "m42_00000.FIT");
  EXPECT_EQ(MakeUniqueFileName(base), dir / "m42_00000.FIT");
  EXPECT_EQ(MakeUniqueFileName("ab"), "_00000AB");  // shorter than an extension: no stem
}

// A 100 x 50 frame with three marked pixels, read from the camera in buffer mode 5.
class FitsSave : public ::testing::Test {
 protected:
  static constexpr int32_t kW = 100, kH = 50;
  // With TZ at UTC, local-time formatting gives the same clock time as the UTC instant Capture
  // builds with timegm, on any host.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Puts both ends and the middle of the 16-bit range in row 0 and a distinct value at the start
    // of row 1, so the byte checks see both the value conversion and the row order.
    cam_.SetPixelFunction([](int32_t x, int32_t y, int32_t) -> uint16_t {
      if (x == 0 && y == 0) return 0;
      if (x == 1 && y == 0) return 32768;
      if (x == 2 && y == 0) return 65535;
      if (x == 0 && y == 1) return 1;  // first pixel of the second row
      return 1000;
    });
    // With zero milliseconds and no blocking, Expose renders and returns at once.
    cam_.Expose(0, 0, 0, kW, kH, 1, 0);
    cam_.SetBufferMode(5);
    data_.resize(kW * kH * 2);
    cam_.ReadBuffer(data_.data(), kW * kH);
  }
  // Data points into data_, so the fixture must outlive any SaveFits call on the result; tm_mon
  // counts from 0.
  FitsCapture Capture(const std::string& base) {
    FitsCapture c;
    c.FileName = base;
    c.Width = kW;
    c.Height = kH;
    c.Data = data_.data();
    c.CameraName = "Test Camera";
    c.CaptureExposure = 1500;
    c.Gain = 45;
    c.Offset = 10;
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 11;
    tm.tm_hour = 21;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    c.ExposureStartTime = std::chrono::system_clock::from_time_t(::timegm(&tm));
    c.PixelWidth = 7.4;
    c.PixelHeight = 14.8;
    c.TemperatureText = "N/A";
    return c;
  }
  testing::TestCamera cam_;
  std::vector<uint8_t> data_;
  TempDir dir_;
};

TEST_F(FitsSave, HeaderDataAndPaddingAreByteExact) {
  const FitsSaveResult r = SaveFits(Capture(dir_ / "m42.fit"));
  ASSERT_TRUE(r.Saved) << r.Message;
  EXPECT_EQ(r.Name, dir_ / "m42_00000.FIT");
  const std::string f = ReadFile(r.Name);
  // 2880 header bytes plus 10000 data bytes is 12880, padded up to five 2880-byte records.
  ASSERT_EQ(f.size(), 14400u);  // 2880 + 10000 + 1520

  const std::vector<std::string> expected = {
      FitsValueCard("SIMPLE", "T"),          FitsValueCard("BITPIX", "16"),
      FitsValueCard("NAXIS", "2"),           FitsValueCard("NAXIS1", "100"),
      FitsValueCard("NAXIS2", "50"),         FitsValueCard("BZERO", "32768"),
      FitsValueCard("BSCALE", "1"),          FitsStringCard("CAMERA", "Test Camera"),
      FitsValueCard("EXPOSURE", "1.5000"),   FitsStringCard("GAIN", "45%"),
      FitsValueCard("OFFSET", "70"),         FitsStringCard("DATE-LOC", "2026-12-11T21:05:09.0"),
      FitsValueCard("PIXXSIZE", "7.40"),     FitsValueCard("PIXYSIZE", "14.80"),
      FitsStringCard("TEMPERAT", "N/A"),     "END" + Spaces(77),
  };
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(f.substr(i * 80, 80), expected[i]) << "card " << i;
  // The 16 cards end at byte 1280, and spaces fill the rest of the header record.
  EXPECT_EQ(f.substr(1280, 1600), Spaces(1600));

  // Data starts at 2880. Byte 200 is pixel 100 at 2 bytes each, the first pixel of row 1, so its
  // value 1 appears as 80 01.
  auto byte = [&](size_t i) { return static_cast<uint8_t>(f[2880 + i]); };
  EXPECT_EQ(byte(0), 0x80);  // 0
  EXPECT_EQ(byte(1), 0x00);
  EXPECT_EQ(byte(2), 0x00);  // 32768
  EXPECT_EQ(byte(3), 0x00);
  EXPECT_EQ(byte(4), 0x7F);  // 65535
  EXPECT_EQ(byte(5), 0xFF);
  EXPECT_EQ(byte(200), 0x80);  // row 1 follows row 0
  EXPECT_EQ(byte(201), 0x01);
  EXPECT_EQ(f.substr(12880), std::string(1520, '\0'));
}

// EXPOSURE is the ninth card, at byte 8 * 80.
TEST_F(FitsSave, AbortedCaptureRecordsZeroExposure) {
  FitsCapture c = Capture(dir_ / "m42.fit");
  c.CaptureAborted = true;
  const FitsSaveResult r = SaveFits(c);
  ASSERT_TRUE(r.Saved);
  EXPECT_EQ(ReadFile(r.Name).substr(8 * 80, 80), FitsValueCard("EXPOSURE", "0.0000"));
}

// The parent folder does not exist, so creating fails; is_empty shows that nothing was made, not
// even that folder.
TEST_F(FitsSave, CreateFailureNamesTheFile) {
  const FitsSaveResult r = SaveFits(Capture(dir_ / "missing/m42.fit"));
  EXPECT_FALSE(r.Saved);
  EXPECT_EQ(r.Message,
            "Error creating " + (dir_ / "missing/m42_00000.FIT") + "\nNo such file or directory");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// Runs f in a child process that is killed after a few seconds; returns its wait status.
template <typename F>
int InChild(F f) {
  // alarm turns a hang in f into SIGALRM, which the parent sees as a signalled status. _exit ends
  // the forked copy without exit handlers or static destructors.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    _exit(f());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A name whose lookup fails for a reason other than "no such file" fails the same way for
// every counter: the search must stop, and the create step names the file and the reason.
TEST_F(FitsSave, UnsearchableNamesStopAndAreReported) {
  std::ofstream(dir_ / "plain").put('x');
  fs::create_directory(dir_ / "locked");
  // With no permissions the folder cannot be searched, so lookups inside it fail with permission
  // denied, not "no such file".
  fs::permissions(dir_ / "locked", fs::perms::none);
  struct Case {
    const char* what;
    std::string base;
    const char* reason;
    bool needsPermissions;
  };
  const std::vector<Case> cases = {
      {"inside a plain file", dir_ / "plain/m42.fit", "Not a directory", false},
      {"name too long", dir_ / (std::string(300, 'n') + ".fit"), "File name too long", false},
      {"folder without permission", dir_ / "locked/m42.fit", "Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsPermissions && ::geteuid() == 0) continue;  // root may search any folder
    // If SaveFits in the child kept searching, the alarm would kill it and the status check would
    // fail.
    const std::string expected = MakeUniqueFileName(c.base);  // must return at all
    const int status = InChild([&] {
      const FitsSaveResult r = SaveFits(Capture(c.base));
      return !r.Saved && r.Name == expected &&
                     r.Message == "Error creating " + expected + "\n" + c.reason
                 ? 0
                 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(expected.substr(expected.size() - 10), "_00000.FIT");
  }
  // Restores access so TempDir can delete the folder; the loop has only EXPECT checks, so this
  // line is always reached.
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

// A write killed by the file-size limit (SIGXFSZ at its default action, as in a plain shell)
// leaves no file under a capture name: the frame is only named once it is complete.
TEST_F(FitsSave, WriteKilledByFileSizeLimitLeavesNoCaptureFile) {
  // With SIGXFSZ at its default, passing the 4096-byte soft limit kills the child mid-write: the
  // 2880-byte header fits, but the 14400-byte file does not. Reading the limits first keeps the
  // hard limit as it was.
  const int status = InChild([&] {
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit small {};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    SaveFits(Capture(dir_ / "m42.fit"));
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_FALSE(fs::exists(dir_ / "m42_00000.FIT"));
  // The next capture still gets the first name.
  const FitsSaveResult r = SaveFits(Capture(dir_ / "m42.fit"));
  ASSERT_TRUE(r.Saved) << r.Message;
  EXPECT_EQ(r.Name, dir_ / "m42_00000.FIT");
}

// Two writers saving at the same moment never take the same name or overwrite each other.
TEST_F(FitsSave, ConcurrentWritersTakeDistinctNames) {
  constexpr int kEach = 25;
  std::vector<std::string> names[2];
  auto writer = [&](int k) {
    for (int i = 0; i < kEach; ++i) {
      const FitsSaveResult r = SaveFits(Capture(dir_ / "m42.fit"));
      if (r.Saved) names[k].push_back(r.Name);
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  std::set<std::string> all(names[0].begin(), names[0].end());
  all.insert(names[1].begin(), names[1].end());
  EXPECT_EQ(all.size(), size_t{2 * kEach});
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    ++files;
    EXPECT_EQ(fs::file_size(e.path()), 14400u) << e.path();
  }
  EXPECT_EQ(files, size_t{2 * kEach});  // no temporary file left behind
}

TEST_F(FitsSave, WriteFailureIsReportedAndLeavesNoFile) {
  // Limit the file size so the data cannot be written; the header still fits.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process.
  // Limit and handler are restored before the checks.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const FitsSaveResult r = SaveFits(Capture(dir_ / "m42.fit"));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(r.Saved);
  // rfind from position 0 returns 0 only when the message starts with that prefix.
  EXPECT_EQ(r.Message.rfind("Error writing " + r.Name, 0), 0u) << r.Message;
  EXPECT_TRUE(fs::is_empty(dir_.path()));  // neither the capture name nor a temporary file
}

// Every write to /dev/full fails for lack of space; the failure must show at Close, while
// BytesWritten still counts whole records.
TEST(FitsWriterErrors, FullDeviceIsReportedOnClose) {
  FitsWriter w;
  ASSERT_TRUE(w.Create("/dev/full"));
  w.WriteValueCard("SIMPLE", "T");
  w.WriteEndCard();
  w.PadRecord();
  EXPECT_EQ(w.BytesWritten() % kFitsRecordSize, 0u);
  EXPECT_FALSE(w.Close());
  EXPECT_FALSE(w.ErrorText().empty());
}

// Runs a Python script (with astropy) on a file; false when astropy is not available.
bool RunAstropy(const TempDir& dir, const std::string& code, const std::string& file,
                std::string& output, int& rc) {
  const std::string py = TELVANE_PYTHON;
  if (!fs::exists(py) || std::system((py + " -c 'import astropy' 2>/dev/null").c_str()) != 0)
    return false;
  const std::string script = dir / "read.py", out = dir / "out.txt";
  std::ofstream(script) << code;
  rc = std::system((py + " " + script + " " + file + " > " + out + " 2>&1").c_str());
  output = ReadFile(out);
  return true;
}

// fitsverify's report on a file; false when fitsverify is not installed.
bool RunFitsverify(const TempDir& dir, const std::string& file, std::string& report, int& rc) {
  const std::string verify = TELVANE_FITSVERIFY;
  if (!fs::exists(verify)) return false;
  const std::string out = dir / "verify.txt";
  rc = std::system((verify + " " + file + " > " + out + " 2>&1").c_str());
  report = ReadFile(out);
  return true;
}

// Independent readers agree with our bytes.
TEST_F(FitsSave, AstropyAndFitsverifyReadTheFile) {
  const FitsSaveResult r = SaveFits(Capture(dir_ / "check.fit"));
  ASSERT_TRUE(r.Saved);
  std::string text;
  int rc = -1;
  // Astropy applies BZERO, so d[0, 1] reads back 32768, and the shape lists rows first, (50, 100).
  if (!RunAstropy(dir_, R"(import sys
from astropy.io import fits
with fits.open(sys.argv[1]) as f:
    h, d = f[0].header, f[0].data
    print(d.shape, int(d[0, 0]), int(d[0, 1]), int(d[0, 2]), int(d[1, 0]), int(d[49, 99]),
          h['CAMERA'], h['EXPOSURE'], h['GAIN'], h['OFFSET'], h['PIXYSIZE'], h['DATE-LOC'])
)",
                  r.Name, text, rc))
    GTEST_SKIP() << TELVANE_PYTHON << " with astropy is not available";
  ASSERT_EQ(rc, 0) << text;
  EXPECT_EQ(text,
            "(50, 100) 0 32768 65535 1 1000 Test Camera 1.5 45% 70 14.8 2026-12-11T21:05:09.0\n");

  // Even if this skips, the astropy comparison has already passed.
  if (!RunFitsverify(dir_, r.Name, text, rc)) GTEST_SKIP() << "fitsverify is not installed";
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("0 error(s)"), std::string::npos) << text;
}

// The optional keywords sit between TEMPERAT and END in the same 2880-byte header, and other
// programs read them with our values: EXPTIME, DATE-OBS as a UTC time, binning, CCD-TEMP.
TEST_F(FitsSave, StandardKeywordsAreReadByAstropyAndFitsverify) {
  // c is saved again below with the same base, so the second file takes the next counter.
  FitsCapture c = Capture(dir_ / "std.fit");
  c.StandardKeywords = true;
  c.Binning = 2;
  c.HasTemperature = true;
  c.Temperature = -10.25;
  c.DarkFrame = true;
  c.Filter = "Ha 7nm";
  c.ExposureStartTime += std::chrono::milliseconds(250);
  const FitsSaveResult r = SaveFits(c);
  ASSERT_TRUE(r.Saved) << r.Message;
  const std::string f = ReadFile(r.Name);
  ASSERT_EQ(f.size(), 14400u);  // still one header record
  const std::vector<std::string> expected = {
      FitsValueCard("EXPTIME", "1.5000"),
      FitsStringCard("DATE-OBS", "2026-12-11T21:05:09.250"),
      FitsValueCard("XBINNING", "2"),
      FitsValueCard("YBINNING", "2"),
      FitsValueCard("XPIXSZ", "7.40"),
      FitsValueCard("YPIXSZ", "14.80"),
      FitsValueCard("CCD-TEMP", "-10.25"),
      FitsStringCard("IMAGETYP", "Dark Frame"),
      FitsStringCard("INSTRUME", "Test Camera"),
      FitsStringCard("FILTER", "Ha 7nm"),
      FitsStringCard("ROWORDER", "BOTTOM-UP"),
      "END" + Spaces(77),
  };
  // TEMPERAT is card 14, so the standard cards start at card 15. END is card 26, and spaces fill
  // from card 27 to the end of the record.
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(f.substr((15 + i) * 80, 80), expected[i]) << "card " << 15 + i;
  EXPECT_EQ(f.substr(27 * 80, 2880 - 27 * 80), Spaces(2880 - 27 * 80));

  // Without a sensor and a wheel, CCD-TEMP and FILTER are left out.
  c.HasTemperature = false;
  c.Filter.clear();
  const std::string plain = ReadFile(SaveFits(c).Name);
  EXPECT_EQ(plain.find("CCD-TEMP"), std::string::npos);
  EXPECT_EQ(plain.find("FILTER"), std::string::npos);
  // Leaving out CCD-TEMP and FILTER moves ROWORDER up two cards, from 25 to 23.
  EXPECT_EQ(plain.substr(23 * 80, 80), FitsStringCard("ROWORDER", "BOTTOM-UP"));

  std::string text;
  int rc = -1;
  // DATE-OBS is parsed on the utc scale, so the printed scale and isot text show the time
  // round-trips unchanged.
  if (!RunAstropy(dir_, R"(import sys
from astropy.io import fits
from astropy.time import Time
with fits.open(sys.argv[1]) as f:
    h = f[0].header
    t = Time(h['DATE-OBS'], scale='utc')
    print(h['EXPTIME'], t.scale, t.isot, h['XBINNING'], h['YBINNING'], h['CCD-TEMP'],
          h['IMAGETYP'], h['FILTER'], h['ROWORDER'])
)",
                  r.Name, text, rc))
    GTEST_SKIP() << TELVANE_PYTHON << " with astropy is not available";
  ASSERT_EQ(rc, 0) << text;
  EXPECT_EQ(text, "1.5 utc 2026-12-11T21:05:09.250 2 2 -10.25 Dark Frame Ha 7nm BOTTOM-UP\n");

  if (!RunFitsverify(dir_, r.Name, text, rc)) GTEST_SKIP() << "fitsverify is not installed";
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("0 error(s)"), std::string::npos) << text;
  // This file must also pass with no warnings.
  EXPECT_NE(text.find("0 warning(s)"), std::string::npos) << text;
}

}  // namespace
}  // namespace telvane
