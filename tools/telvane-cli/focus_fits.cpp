#include "focus_fits.h"

#include <fitsio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace telvane::cli {

namespace {

// The capture thread's frame buffer holds no more than this.
constexpr int64_t kMaxFramePixels = 17'500'001;
constexpr int kFitsShortBitpix = 16;

std::string FitsError(int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  return text;
}

struct Closer {
  void operator()(fitsfile* f) const {
    int ignored = 0;
    fits_close_file(f, &ignored);
  }
};

// The checks after the open, whatever the file came from. `quoted` is the name in quotes.
bool ReadOpened(fitsfile* file, const std::string& quoted, FocusFrame& frame, std::string& error) {
  int status = 0;
  int bitpix = 0, naxis = 0;
  long naxes[3] = {0, 0, 0};
  if (fits_get_img_param(file, 3, &bitpix, &naxis, naxes, &status) != 0) {
    error = "cannot read " + quoted + ": " + FitsError(status);
    return false;
  }
  if (bitpix != kFitsShortBitpix) {
    error = quoted + " is not a 16-bit image (BITPIX " + std::to_string(bitpix) + ")";
    return false;
  }
  if (naxis != 2 || naxes[0] <= 0 || naxes[1] <= 0) {
    error = quoted + " is not a two-dimensional image (NAXIS " + std::to_string(naxis) + ")";
    return false;
  }
  if (naxes[0] > kMaxFramePixels || naxes[1] > kMaxFramePixels / naxes[0]) {
    error = quoted + " is larger than a camera frame (" + std::to_string(naxes[0]) + " x " +
            std::to_string(naxes[1]) + ")";
    return false;
  }
  frame.width = static_cast<int32_t>(naxes[0]);
  frame.height = static_cast<int32_t>(naxes[1]);
  const auto count = static_cast<LONGLONG>(naxes[0]) * naxes[1];
  frame.pixels.assign(static_cast<size_t>(count), 0);
  unsigned short blank = 0;
  int anyBlank = 0;
  if (fits_read_img(file, TUSHORT, 1, count, &blank, frame.pixels.data(), &anyBlank, &status) !=
      0) {
    if (status == NUM_OVERFLOW) {
      error = quoted + " holds values outside 0..65535 (is BZERO 32768?)";
    } else {
      error = "cannot read the pixels of " + quoted + ": " + FitsError(status);
    }
    return false;
  }
  return true;
}

// The regular file `path`, named `shown` in messages.
bool ReadFile(const std::string& path, const std::string& shown, FocusFrame& frame,
              std::string& error) {
  const std::string quoted = "'" + shown + "'";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = "cannot open " + quoted + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "cannot open " + quoted + ": not a regular file";
    return false;
  }
  int status = 0;
  fitsfile* file = nullptr;
  // The disk-file opener takes the name literally: no cfitsio filename filters or URLs.
  if (fits_open_diskfile(&file, path.c_str(), READONLY, &status) != 0) {
    error = "cannot read " + quoted + " as FITS: " + FitsError(status);
    return false;
  }
  const std::unique_ptr<fitsfile, Closer> closer(file);
  return ReadOpened(file, quoted, frame, error);
}

}  // namespace

bool ReadFocusFrame(const std::string& path, FocusFrame& frame, std::string& error) {
  return ReadFile(path, path, frame, error);
}

bool ReadFocusFrameFromMemory(const void* data, size_t size, const std::string& name,
                              FocusFrame& frame, std::string& error) {
  // An anonymous in-memory file, read through the same cfitsio disk driver as a saved frame
  // (cfitsio's own memory driver reads whole records past the end of a short buffer).
  const int fd = memfd_create("telvane-focus-fits", MFD_CLOEXEC);
  if (fd < 0) {
    error = "cannot hold " + name + " in memory: " + std::strerror(errno);
    return false;
  }
  const auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) {
      error = "cannot hold " + name + " in memory: " + std::strerror(errno);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  const bool read = ReadFile("/proc/self/fd/" + std::to_string(fd), name, frame, error);
  close(fd);
  return read;
}

}  // namespace telvane::cli
