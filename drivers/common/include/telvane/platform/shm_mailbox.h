// A named 4-byte mailbox in POSIX shared memory (shm_open + mmap) holding one int32, for the
// ZAZ9 library and its filter-wheel client, which exchange small commands through it. Both
// sides open the same name; the first creates it (zero). Reads and writes are atomic.
//
// Threading: Read and Write are safe from any thread and process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace telvane::platform {

class ShmMailbox {
 public:
  // name: "/ZAZ9FW.SHM". nullptr (with errno's text in *error) when it cannot be mapped.
  static std::unique_ptr<ShmMailbox> Open(const std::string& name, std::string* error = nullptr);
  // Removes the name; mappings already open stay valid.
  static void Unlink(const std::string& name);
  ~ShmMailbox();
  ShmMailbox(const ShmMailbox&) = delete;
  ShmMailbox& operator=(const ShmMailbox&) = delete;

  int32_t Read() const;
  void Write(int32_t value);
  // Writes `desired` only if the mailbox holds `expected`; true when it did.
  bool CompareExchange(int32_t expected, int32_t desired);

 private:
  explicit ShmMailbox(void* mapping) : mapping_(mapping) {}
  std::atomic<int32_t>& Cell() const;
  void* mapping_;
};

}  // namespace telvane::platform
