// The FITS input of `telvane-cli focus`: a saved 16-bit frame read with cfitsio and checked
// against what a camera can deliver. Shared by the command and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvane::cli {

struct FocusFrame {
  int32_t width = 0, height = 0;
  std::vector<uint16_t> pixels;  // first row first
};

// Reads the primary image of the regular file `path` as unsigned 16-bit pixels (BITPIX 16,
// BZERO 32768). On failure returns false and sets `error` to the message for the user.
bool ReadFocusFrame(const std::string& path, FocusFrame& frame, std::string& error);

// The same for a file held in memory (read through the same cfitsio driver as a file on
// disk); `name` stands for the file in messages.
bool ReadFocusFrameFromMemory(const void* data, size_t size, const std::string& name,
                              FocusFrame& frame, std::string& error);

}  // namespace telvane::cli
