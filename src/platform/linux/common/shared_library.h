#pragma once

// For a list of (member, symbol) pairs: binds `functions.member` to `symbol` in
// `library` while every one before it was found.
#define BM_BIND_FUNCTION(member, symbol) found = found && library.bind(#symbol, functions.member);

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

  // Opens `soname` and fills `functions` with `bind_all(*this, functions)` at the first
  // call; the table, or nullptr when the library or any of its functions is missing.
  template <typename Functions, typename BindAll>
  const Functions* load(const char* soname, Functions& functions, BindAll bind_all) {
    if (is_open()) {
      return &functions;
    }
    if (!open(soname)) {
      return nullptr;
    }
    if (!bind_all(*this, functions)) {
      close();
      functions = {};
      return nullptr;
    }
    return &functions;
  }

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
