// Loading a shared library by file name the way the program itself would find it: the
// directories the dynamic linker searches for the program (LD_LIBRARY_PATH, the program's
// RUNPATH: <build>/lib in the build tree, <prefix>/lib/telvane once installed, then the
// system directories), then the linker's cache. A plain dlopen(name) would search the
// caller's RUNPATH, and the caller is not always the program: a sanitizer's dlopen
// interceptor, for one, has none. Used by the camera bindings and the libusb 0.1 loader.
//
// Threading: safe from any thread.
#pragma once

#include <string>

namespace telvane::platform {

// dlopen(RTLD_NOW | RTLD_LOCAL) of `file` (a name, or a path used as given); nullptr with
// the linker's reason in *error.
void* LoadLibrary(const std::string& file, std::string* error = nullptr);

}  // namespace telvane::platform
