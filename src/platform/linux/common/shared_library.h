#pragma once

#include <dlfcn.h>

// A library's calls are one list of (member, symbol) pairs, from which both its table
// and the table's lookup are made, so that the two cannot disagree.

// A member of the table: a pointer of the symbol's own type.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a member's name, not an expression.
#define BM_DECLARE_FUNCTION(member, symbol) decltype(&::symbol) member;

// Binds `functions.member` to `symbol` in the library `handle` while every one before it
// was found.
#define BM_BIND_FUNCTION(member, symbol) \
  found = found && platform::bind_symbol(handle, #symbol, functions.member);

// The lookup of a whole list, for SharedLibrary's constructor.
#define BM_BIND_ALL(list)                \
  [](void* handle, auto& functions) {    \
    bool found = true;                   \
    list(BM_BIND_FUNCTION) return found; \
  }

namespace platform {

// Looks `name` up in the open library `handle` into `function`; false when it has none.
template <typename Function>
bool bind_symbol(void* handle, const char* name, Function& function) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's own way.
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

// A shared library opened when it is first needed rather than linked: a program that
// never needs it never maps it, and a machine without it still runs the program.
// `Functions` is the table of the calls the program makes into it, which `bind_all`
// fills from the open library; the tests stand in for a library by overriding `load`.
template <typename Functions>
class SharedLibrary {
 public:
  using BindAll = bool (*)(void* handle, Functions& functions);

  SharedLibrary(const char* soname, BindAll bind_all) : soname_(soname), bind_all_(bind_all) {}
  virtual ~SharedLibrary() { close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The functions, loading the library if it is not; nullptr when it, or any of the
  // functions, is missing.
  virtual const Functions* load() {
    if (handle_ == nullptr) {
      handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) {
        return nullptr;
      }
      if (!bind_all_(handle_, functions_)) {
        close();
        return nullptr;
      }
    }
    return &functions_;
  }

 protected:
  // The table while the library is loaded, else nullptr.
  [[nodiscard]] const Functions* loaded() const {
    return handle_ != nullptr ? &functions_ : nullptr;
  }
  // Unloads the library; nothing when it is not loaded.
  void close() {
    if (handle_ != nullptr) {
      dlclose(handle_);
      handle_ = nullptr;
      functions_ = {};
    }
  }

 private:
  const char* soname_;
  BindAll bind_all_;
  void* handle_ = nullptr;
  Functions functions_{};
};

}  // namespace platform
