#pragma once

// Tells when power supplies may have come or gone, so that the class folder is listed
// only then and an idle cycle reads the supplies' uevent files alone. The kernel says so
// in a uevent; a folder mounted in the class folder's place shows in the mount table.
// Both wait behind one descriptor, which the cycle's sleep watches.

namespace supply {

class Events {
 public:
  Events();
  ~Events();
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // Readable when something may have changed; -1 when nothing can tell, and the folder
  // is to be listed every time.
  [[nodiscard]] int descriptor() const { return watch_; }
  // Takes what is waiting behind the descriptor.
  void take();
  // True once after something may have changed, and always when nothing can tell.
  bool changed();

 private:
  void close_all();

  int watch_ = -1;       // epoll over the two below
  int kernel_ = -1;      // the kernel's uevents
  int mounts_ = -1;      // this process's mount table
  bool changed_ = true;  // the folder is listed once to start with
};

}  // namespace supply
