/*
 * Shares one 32-bit atomic integer between processes through a named POSIX shared memory object.
 * Open creates or opens the object, grows it to the cell's size when it is smaller, maps it shared
 * and closes the descriptor. Read, Write and CompareExchange all act on the mapped cell with
 * sequentially consistent atomics. Unlink removes only the name, and mappings that already exist
 * stay usable.
 */
#include "telvane/platform/shm_mailbox.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telvane::platform {
namespace {
constexpr size_t kSize = sizeof(int32_t);
// An atomic that needed a lock would keep that lock in process memory, where the other process
// cannot see it.
static_assert(std::atomic<int32_t>::is_always_lock_free, "the cell is shared between processes");
}  // namespace

std::unique_ptr<ShmMailbox> ShmMailbox::Open(const std::string& name, std::string* error) {
  auto fail = [&](const char* what) -> std::unique_ptr<ShmMailbox> {
    if (error) *error = std::string(what) + " " + name + ": " + std::strerror(errno);
    return nullptr;
  };
  // Mode 0600 limits the object to processes of the same user.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return fail("shm_open");
  struct stat st {};
  // A new object has size 0; grow it (never shrink one another side made larger).
  if (fstat(fd, &st) != 0 || (static_cast<size_t>(st.st_size) < kSize && ftruncate(fd, kSize) != 0)) {
    // close may overwrite errno, and fail reports strerror(errno).
    const int saved = errno;
    close(fd);
    errno = saved;
    return fail("sizing");
  }
  void* mapping = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);  // the mapping keeps the object
  if (mapping == MAP_FAILED) return fail("mmap");
  return std::unique_ptr<ShmMailbox>(new ShmMailbox(mapping));
}

void ShmMailbox::Unlink(const std::string& name) { shm_unlink(name.c_str()); }

ShmMailbox::~ShmMailbox() { munmap(mapping_, kSize); }

std::atomic<int32_t>& ShmMailbox::Cell() const {
  return *static_cast<std::atomic<int32_t>*>(mapping_);
}

int32_t ShmMailbox::Read() const { return Cell().load(); }
void ShmMailbox::Write(int32_t value) { Cell().store(value); }
// Gets expected by value, so on failure the caller does not learn the cell's current value.
bool ShmMailbox::CompareExchange(int32_t expected, int32_t desired) {
  return Cell().compare_exchange_strong(expected, desired);
}

}  // namespace telvane::platform
