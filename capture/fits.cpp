#include "telvane/fits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

namespace telvane {
namespace {

constexpr size_t kKeywordColumns = 8;
constexpr size_t kValueEndColumn = 30;  // value cards right-justify their value to here
constexpr size_t kValueStartColumn = 11;
constexpr int kCaptureCards = 15;  // before the optional standard keywords
constexpr int kHeaderCards = 36;   // one 2880-byte record: cards, END, blank cards
constexpr int32_t kOffsetCardBias = 60;

std::string CardStart(std::string_view keyword) {
  std::string card(keyword.substr(0, kKeywordColumns));
  card.resize(kKeywordColumns, ' ');
  card += "= ";
  return card;
}

void PadCard(std::string& card) {
  // A value that overruns column 80 is cut: a longer card would shift every following card.
  card.resize(kFitsCardSize, ' ');
}

// Header text must be printable ASCII; anything else would make the header unreadable.
char CardChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 || u > 0x7E) ? '?' : c;
}

}  // namespace

std::string FitsValueCard(std::string_view keyword, std::string_view value) {
  std::string v;
  v.reserve(value.size());
  for (char c : value) v += CardChar(c);
  if (auto comma = v.find(','); comma != std::string::npos) v[comma] = '.';
  std::string card = CardStart(keyword);
  const size_t width = kValueEndColumn - kValueStartColumn + 1;
  if (v.size() < width) card.append(width - v.size(), ' ');
  card += v;
  PadCard(card);
  return card;
}

std::string FitsStringCard(std::string_view keyword, std::string_view value) {
  // Quotes inside the text are doubled so readers do not take them for the closing quote;
  // the text is cut at 67 characters without splitting such a pair.
  std::string v;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The degree sign of a temperature text (UTF-8) becomes "deg": '-10.0degC'.
    const bool degree = value.substr(i, 2) == "\xC2\xB0";
    if (degree) ++i;
    const std::string piece = degree      ? std::string("deg")
                              : c == '\'' ? std::string("''")
                                          : std::string(1, CardChar(c));
    if (v.size() + piece.size() > kFitsMaxStringValue) break;
    v += piece;
  }
  std::string card = CardStart(keyword);
  card += '\'';
  card += v;
  card += '\'';
  PadCard(card);
  return card;
}

std::string FitsExposureText(int32_t milliseconds) {
  // Integer arithmetic: exact, and no locale decimal separator can slip in.
  int64_t ms = milliseconds;
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  std::string frac = std::to_string((ms % 1000) * 10);
  frac.insert(0, 4 - frac.size(), '0');
  return sign + std::to_string(ms / 1000) + "." + frac;
}

std::string FitsFixed2Text(double value) {
  char buf[64];
  // to_chars never consults the locale.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

std::string FitsLocalDateText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.0", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

// Base split into the part before the counter and the upper-cased extension.
struct NameParts {
  std::string stem, ext;
};

NameParts SplitBase(const std::string& Base) {
  constexpr size_t kExtensionLength = 4;
  const size_t split = Base.size() >= kExtensionLength ? Base.size() - kExtensionLength : 0;
  NameParts p{Base.substr(0, split), Base.substr(split)};
  for (char& c : p.ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return p;
}

std::string CounterName(const NameParts& p, uint64_t counter) {
  std::string digits = std::to_string(counter);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return p.stem + "_" + digits + p.ext;
}

// First counter from `counter` on whose name is free. An lstat error other than "no such
// file" (a base inside a plain file, a folder we may not search, a name too long) would be
// the same for every counter, so the search stops there and the caller's create reports it.
std::string NextFreeName(const NameParts& p, uint64_t& counter) {
  for (;; ++counter) {
    std::string name = CounterName(p, counter);
    struct stat st;
    // lstat: a dangling link still occupies the name.
    if (lstat(name.c_str(), &st) != 0) return name;
  }
}

// A hidden name beside `name` that no other writer uses: "dir/.m42_00000.FIT.<pid>.<n>".
int CreateTemporaryBeside(const std::string& name, std::string& temporary) {
  static std::atomic<uint32_t> serial{0};
  const size_t slash = name.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  constexpr int kAttempts = 100;
  int err = EEXIST;
  for (int attempt = 0; attempt < kAttempts && err == EEXIST; ++attempt) {
    temporary = folder + "." + leaf + "." + std::to_string(::getpid()) + "." +
                std::to_string(serial.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    err = errno;
  }
  errno = err;
  return -1;
}

// Gives the finished temporary file the first free counter name. link() fails when the
// name exists, so two writers never take the same name; on file systems without hard links
// the name is claimed with an exclusive create and the file renamed over the empty claim.
bool PublishAs(const std::string& temporary, const NameParts& parts, uint64_t counter,
               std::string& name, int& err) {
  for (;; ++counter) {
    name = NextFreeName(parts, counter);
    if (::link(temporary.c_str(), name.c_str()) == 0) {
      ::unlink(temporary.c_str());
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != ENOTSUP && errno != EXDEV && errno != EMLINK) {
      err = errno;
      return false;
    }
    const int claim = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (claim < 0) {
      if (errno == EEXIST) continue;
      err = errno;
      return false;
    }
    ::close(claim);
    if (::rename(temporary.c_str(), name.c_str()) == 0) return true;
    err = errno;
    ::unlink(name.c_str());
    return false;
  }
}

// The optional cards readers of other programs look for; returns how many were written.
int WriteStandardKeywords(FitsWriter& w, const FitsCapture& c) {
  int cards = 0;
  auto value = [&](std::string_view key, const std::string& text) {
    w.WriteValueCard(key, text);
    ++cards;
  };
  auto text = [&](std::string_view key, const std::string& t) {
    w.WriteStringCard(key, t);
    ++cards;
  };
  value("EXPTIME", FitsExposureText(c.CaptureAborted ? 0 : c.CaptureExposure));
  text("DATE-OBS", FitsUtcDateText(c.ExposureStartTime));
  const int32_t binning = std::max(1, c.Binning);
  value("XBINNING", std::to_string(binning));
  value("YBINNING", std::to_string(binning));
  value("XPIXSZ", FitsFixed2Text(c.PixelWidth));
  value("YPIXSZ", FitsFixed2Text(c.PixelHeight));
  if (c.HasTemperature) value("CCD-TEMP", FitsFixed2Text(c.Temperature));
  text("IMAGETYP", c.DarkFrame ? "Dark Frame" : "Light Frame");
  text("INSTRUME", c.CameraName);
  if (!c.Filter.empty()) text("FILTER", c.Filter);
  // The preview shows the first row at the bottom, as FITS viewers do by default.
  text("ROWORDER", "BOTTOM-UP");
  return cards;
}

}  // namespace

std::string FitsUtcDateText(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  const std::time_t t = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(ms).count());
  const auto frac = static_cast<int>(ms.count() - int64_t{t} * 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string MakeUniqueFileName(const std::string& Base) {
  uint64_t counter = 0;
  return NextFreeName(SplitBase(Base), counter);
}

FitsWriter::~FitsWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FitsWriter::Create(const std::string& Name) {
  if (file_ != nullptr) std::fclose(file_);
  failed_ = false;
  error_.clear();
  written_ = 0;
  file_ = std::fopen(Name.c_str(), "w+b");
  if (file_ == nullptr) {
    Fail(errno);
    return false;
  }
  return true;
}

bool FitsWriter::Adopt(int Descriptor) {
  if (file_ != nullptr) std::fclose(file_);
  failed_ = false;
  error_.clear();
  written_ = 0;
  file_ = ::fdopen(Descriptor, "w+b");
  if (file_ == nullptr) {
    Fail(errno);
    ::close(Descriptor);
    return false;
  }
  return true;
}

void FitsWriter::Fail(int err) {
  if (!failed_) error_ = std::strerror(err != 0 ? err : EIO);
  failed_ = true;
}

void FitsWriter::WriteData(const void* Bytes, size_t Count) {
  if (file_ == nullptr) {
    Fail(EBADF);
    return;
  }
  if (failed_ || Count == 0) return;
  errno = 0;
  const size_t n = std::fwrite(Bytes, 1, Count, file_);
  written_ += n;
  if (n != Count) Fail(errno);
}

void FitsWriter::WriteValueCard(std::string_view Keyword, std::string_view Value) {
  const std::string card = FitsValueCard(Keyword, Value);
  WriteData(card.data(), card.size());
}

void FitsWriter::WriteStringCard(std::string_view Keyword, std::string_view Value) {
  const std::string card = FitsStringCard(Keyword, Value);
  WriteData(card.data(), card.size());
}

void FitsWriter::WriteEndCard() {
  std::string card = "END";
  PadCard(card);
  WriteData(card.data(), card.size());
}

void FitsWriter::WriteBlankCards(int Count) {
  if (Count <= 0) return;
  const std::string blanks(static_cast<size_t>(Count) * kFitsCardSize, ' ');
  WriteData(blanks.data(), blanks.size());
}

void FitsWriter::PadRecord() {
  static const char zeros[kFitsRecordSize] = {};
  const size_t rest = written_ % kFitsRecordSize;
  if (rest != 0) WriteData(zeros, kFitsRecordSize - rest);
}

bool FitsWriter::Close() {
  if (file_ == nullptr) return !failed_;
  errno = 0;
  if (std::fflush(file_) != 0) Fail(errno);
  // On disk before the file gets its final name: a crash must not leave a named file whose
  // data never arrived. Devices and pipes cannot be synced, which is no failure.
  if (!failed_ && ::fsync(::fileno(file_)) != 0 && errno != EINVAL && errno != EROFS &&
      errno != ENOTSUP)
    Fail(errno);
  errno = 0;
  if (std::fclose(file_) != 0) Fail(errno);
  file_ = nullptr;
  return !failed_;
}

FitsSaveResult SaveFits(const FitsCapture& c) {
  FitsSaveResult result;
  const NameParts parts = SplitBase(c.FileName);
  uint64_t counter = 0;
  result.Name = NextFreeName(parts, counter);
  // Written under a temporary name in the same folder and renamed when complete, so a write
  // cut short (file-size limit, full disk, crash) never leaves a frame under a capture name.
  std::string temporary;
  const int fd = CreateTemporaryBeside(result.Name, temporary);
  FitsWriter w;
  if (fd < 0 || !w.Adopt(fd)) {
    const std::string reason = fd < 0 ? std::strerror(errno) : w.ErrorText();
    ::unlink(temporary.c_str());
    result.Message = "Error creating " + result.Name + "\n" + reason;
    return result;
  }
  w.WriteValueCard("SIMPLE", "T");
  w.WriteValueCard("BITPIX", "16");
  w.WriteValueCard("NAXIS", "2");
  w.WriteValueCard("NAXIS1", std::to_string(c.Width));
  w.WriteValueCard("NAXIS2", std::to_string(c.Height));
  w.WriteValueCard("BZERO", "32768");
  w.WriteValueCard("BSCALE", "1");
  w.WriteStringCard("CAMERA", c.CameraName);
  w.WriteValueCard("EXPOSURE", FitsExposureText(c.CaptureAborted ? 0 : c.CaptureExposure));
  w.WriteStringCard("GAIN", std::to_string(c.Gain) + "%");
  w.WriteValueCard("OFFSET", std::to_string(int64_t{c.Offset} + kOffsetCardBias));
  w.WriteStringCard("DATE-LOC", FitsLocalDateText(c.ExposureStartTime));
  w.WriteValueCard("PIXXSIZE", FitsFixed2Text(c.PixelWidth));
  w.WriteValueCard("PIXYSIZE", FitsFixed2Text(c.PixelHeight));
  w.WriteStringCard("TEMPERAT", c.TemperatureText);
  int cards = kCaptureCards;
  if (c.StandardKeywords) cards += WriteStandardKeywords(w, c);
  w.WriteEndCard();
  w.WriteBlankCards(kHeaderCards - 1 - cards);
  const size_t pixels =
      c.Width > 0 && c.Height > 0 ? static_cast<size_t>(c.Width) * static_cast<size_t>(c.Height)
                                  : 0;
  if (pixels > 0 && c.Data != nullptr) w.WriteData(c.Data, pixels * 2);
  w.PadRecord();
  if (!w.Close()) {
    result.Message = "Error writing " + result.Name + ": " + w.ErrorText();
    ::unlink(temporary.c_str());
    return result;
  }
  int err = 0;
  if (!PublishAs(temporary, parts, counter, result.Name, err)) {
    result.Message = "Error writing " + result.Name + ": " + std::strerror(err);
    ::unlink(temporary.c_str());
    return result;
  }
  result.Saved = true;
  return result;
}

}  // namespace telvane
