#pragma once

#include <chrono>

#include "tone/tone_device.h"
#include "worker/library_thread.h"

namespace tone {

// The calls into one sound library, made on the device's thread.
class ToneBackend : public worker::Backend<unsigned> {
 public:
  // Plays `hz` (never 0) from the return on, over whatever sounded before.
  virtual bool start(unsigned hz) = 0;
  // Silences the device, which stays open.
  virtual bool stop() = 0;
  // The thread's request is the tone, 0 for the silence it rests in.
  bool carry_out(const unsigned& hz) final { return hz != 0 ? start(hz) : stop(); }
};

// What a tone device asks of its thread. A device that has not started a tone within
// 400 ms is stuck: a sound server connects and starts a first tone well within that,
// and with two devices passed over in a row the beep still keeps the alarm's rhythm.
// After a failure the device is opened again in the background, so one that keeps
// failing slowly costs the rhythm nothing after its first failure. Silent for 2 s it is
// let go, so that between alarms no client of a sound server keeps a thread awake.
inline constexpr worker::Rules kToneRules{.answer = std::chrono::milliseconds(400),
                                          .let_go = std::chrono::milliseconds(2000),
                                          .reopen = true,
                                          .end_wait = std::chrono::milliseconds(400)};

// A streaming tone device: a backend on a thread of its own, so that the caller never
// calls a sound library.
class ToneThread final : public tone::ToneDevice {
 public:
  ToneThread(worker::Parts<unsigned> parts, worker::StartThread start,
             worker::Rules rules = kToneRules,
             std::shared_ptr<const worker::Clock> clock = worker::steady_clock())
      : thread_(std::move(parts), rules, std::move(clock), start) {}

  bool open() override { return thread_.open(); }
  [[nodiscard]] bool is_open() const override { return thread_.state() == worker::State::ready; }
  // A silence opens nothing: only a device that is open has something to silence.
  bool play(unsigned hz) override { return (hz != 0 || is_open()) && thread_.ask(hz); }
  void close() override { thread_.close(); }

  [[nodiscard]] worker::State state() const { return thread_.state(); }

 private:
  worker::LibraryThread<unsigned> thread_;
};

}  // namespace tone
