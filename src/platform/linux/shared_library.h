#pragma once

namespace platform {

// A shared library opened when it is first needed rather than linked: a program that
// never sounds a tone never maps it, and a machine without it still runs the program.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens `soname`; false when it cannot be opened. True at once while it is open.
  bool open(const char* soname);
  // Closes it; nothing when it is not open.
  void close();
  [[nodiscard]] bool is_open() const { return handle_ != nullptr; }

  // Looks `name` up into `function`; false when the library has no such symbol.
  template <typename Function>
  bool bind(const char* name, Function& function) const {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's own way.
    function = reinterpret_cast<Function>(symbol(name));
    return function != nullptr;
  }

 private:
  [[nodiscard]] void* symbol(const char* name) const;

  void* handle_ = nullptr;
};

}  // namespace platform
