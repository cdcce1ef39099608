#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "seam/services.h"
#include "seam/worker_thread.h"

namespace tone {

using Steady = std::chrono::steady_clock;

// The calls into one sound library. The runner makes every one of them on its own
// thread, one at a time; only `wake` comes from other threads.
class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the device; false when it cannot, now.
  virtual bool open() = 0;
  // Plays `hz` (never 0) from the return on, over whatever sounded before.
  virtual bool start(unsigned hz) = 0;
  // Silences the device, which stays open.
  virtual bool stop() = 0;
  // Closes the device and lets its library go.
  virtual void close() = 0;
  // Serves the open device (feeds the tone, takes the server's answers) until `until`,
  // or sooner when woken or when it has something to do. False when the device failed.
  virtual bool serve(Steady::time_point until) = 0;
  // From any thread, at any time in the backend's life: `serve` returns soon.
  virtual void wake() = 0;
};

// A streaming tone device: a backend on a thread of its own, so that the caller never
// calls a sound library. A request is handed to the thread and waited for at most
// `answer`; a thread that has not answered by then is stuck in its library, and the
// device is passed over (it cannot open nor play) until the thread comes back. After
// a failure, or once stuck, the device is opened again in the background, unwaited
// for, and serves again once open. The thread lives from the device's opening to its
// closing: let go after `let_go` of silence, a failure, or the caller's close. One
// thread at most, ever.
class DeviceRunner final : public platform::ToneDevice {
 public:
  struct Times {
    std::chrono::milliseconds answer;
    std::chrono::milliseconds let_go;
  };

  // Where the device is. The caller's calls and the thread's move it, under one lock.
  enum class State : std::uint8_t {
    closed,   // no thread: never opened, closed, or let go after a silence
    opening,  // the thread is opening the device (unwaited for: after a failure)
    silent,   // open, nothing sounds
    playing,  // open, a tone sounds
    failed,   // the device failed; the thread closes it and ends
    stuck,    // the caller stopped waiting for the thread, which is inside its library
  };

  DeviceRunner(std::unique_ptr<Backend> backend, Times times, platform::StartThread start);
  ~DeviceRunner() override;
  DeviceRunner(const DeviceRunner&) = delete;
  DeviceRunner& operator=(const DeviceRunner&) = delete;
  DeviceRunner(DeviceRunner&&) = delete;
  DeviceRunner& operator=(DeviceRunner&&) = delete;

  // Waits at most `answer` for the device to open.
  bool open() override;
  [[nodiscard]] bool is_open() const override;
  // Waits at most `answer` for the tone to sound, or for the silence. A tone opens a
  // closed device first; a silence does not, and is false on a device that is not open.
  bool play(unsigned hz) override;
  // Waits at most `answer` for the thread to close the device and end. A stuck one is
  // left to end by itself when it comes back.
  void close() override;

  [[nodiscard]] State state() const;

 private:
  struct Shared;
  bool ask(std::unique_lock<std::mutex>& lock, unsigned hz);
  void give_up();
  void launch(std::unique_lock<std::mutex>& lock);

  // The thread holds the shared part too: a thread that is stuck at the end keeps
  // its backend, and with it the library it is inside.
  std::shared_ptr<Shared> shared_;
  platform::WorkerThread thread_;
};

// The times every tone device runs by. A device that has not started a tone within
// 400 ms is stuck: a sound server connects and starts a first tone in under a third of
// that, beside a full load too, and with two devices passed over in a row the beep
// still has a fifth of its second, so the bells keep the alarm's rhythm. A device
// silent for 2 s is let go, so that between alarms no client of a sound server keeps
// a thread awake.
inline constexpr DeviceRunner::Times kDeviceTimes{std::chrono::milliseconds(400),
                                                  std::chrono::milliseconds(2000)};

}  // namespace tone
