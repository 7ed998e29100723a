/*
 * Reads and writes script files for the engine's host. ReadScriptFile refuses anything but a
 * regular file no larger than kMaxScriptFileBytes, then reads to end of file with a buffer that
 * can grow to one byte past the limit, so a file that grew after fstat is still caught.
 * WriteScriptFile writes each line followed by CR LF. Both report failures as text built from the
 * path and the system's message.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "telvane/script/dbasic.h"

namespace telvane::script {
namespace {

// err is passed in rather than read here, so each caller can keep the errno of the call that
// failed.
std::string Reason(const std::string& path, int err) { return path + ": " + std::strerror(err); }

}  // namespace

ScriptFileText ReadScriptFile(const std::string& path) {
  ScriptFileText out;
  // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    out.Error = "cannot read " + Reason(path, errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.Error = "cannot read " + Reason(path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.Error = path + " is not a regular file";
  } else if (st.st_size > static_cast<off_t>(kMaxScriptFileBytes)) {
    out.Error = path + " is larger than " + std::to_string(kMaxScriptFileBytes >> 20) + " MiB";
  } else {
    // The size may change while reading: read one byte past the limit at most to see that.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
      // Example: fstat says 10 bytes, so the buffer holds 11; if the file grew, the buffer doubles
      // to 22 when full, but never past limit + 1.
      if (have == text.size()) {
        if (text.size() > kMaxScriptFileBytes) break;
        text.resize(std::min(text.size() * 2, kMaxScriptFileBytes + 1));
      }
      const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.Error = "cannot read " + Reason(path, errno);
        break;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    // Only a file that grew past the limit during the read gets here.
    if (out.Error.empty() && have > kMaxScriptFileBytes) {
      out.Error = path + " is larger than " + std::to_string(kMaxScriptFileBytes >> 20) + " MiB";
    } else if (out.Error.empty()) {
      text.resize(have);
      out.Text = std::move(text);
      out.Ok = true;
    }
  }
  ::close(fd);
  return out;
}

bool WriteScriptFile(const std::string& path, std::span<const std::string> lines,
                     std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot write " + Reason(path, errno);
    return false;
  }
  bool ok = true;
  // After the first failed write, the && skips every later write.
  for (const std::string& line : lines) {
    ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
         std::fwrite("\r\n", 1, 2, f) == 2;
  }
  // errno is saved before fclose can change it; a close error is reported only when all writes
  // succeeded.
  int err = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error = "cannot write " + Reason(path, err);
    std::remove(path.c_str());
  }
  return ok;
}

}  // namespace telvane::script
