/*
 * Holds one dlopen handle, null while closed, so opening an open library takes no second reference
 * and closing a closed one does nothing.
 */
#include "common/shared_library.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary::~SharedLibrary() { close(); }

bool SharedLibrary::open(const char* soname) {
  if (handle_ == nullptr) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  }
  return handle_ != nullptr;
}

void SharedLibrary::close() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

void* SharedLibrary::symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace platform
