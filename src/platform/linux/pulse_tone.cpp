#include "pulse_tone.h"

#include <pulse/def.h>
#include <pulse/sample.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "device_thread.h"
#include "pulse_library.h"
#include "tone/let_go_timer.h"
#include "tone/tone_table.h"

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;
constexpr std::uint32_t kFrameBytes = sizeof(std::int16_t);

constexpr std::uint32_t bytes_for_ms(unsigned ms) { return kRate / 1000 * ms * kFrameBytes; }

// The buffer asked of the server, chosen for what it makes the server do: a second
// queued, refilled a quarter of a second at a time, the sink's latency fitted to the
// stream, and the server's own prebuffering. So PulseAudio ran its sink at 26 ms and
// woke a dozen times a second with the program; with half the queue asked for at a
// time, or no prebuffering, it ran its sink at its shortest latency and woke about
// 2,000 times a second.
constexpr std::uint32_t kQueueBytes = bytes_for_ms(1000);
constexpr std::uint32_t kRequestBytes = bytes_for_ms(250);
constexpr std::uint32_t kServerChooses = std::numeric_limits<std::uint32_t>::max();

enum class State : std::uint8_t {
  closed,      // never opened, closed by the caller, or let go by the loop after a silence
  connecting,  // the loop is reaching the server, within the caller's open()
  open,        // the stream is ready and plays what the caller last asked for
  failed,      // the server went away, refused, or did not answer in time
};

}  // namespace

// The caller's thread and the loop's meet under `mutex`, over the state, the tone
// wanted and the loop's mainloop (to wake it). Every libpulse call is made by the
// loop's thread, which owns the connection from its start to its end.
struct PulseTone::Impl {
  Impl(PulseLibrary& pulse_library, unsigned let_go_ms, unsigned answer_ms)
      : library(pulse_library),
        let_go(std::chrono::milliseconds(let_go_ms)),
        answer_within(answer_ms) {}

  // The caller's side, holding the lock.
  void wake() const;
  void end_loop(std::unique_lock<std::mutex>& lock);

  // The loop's thread.
  void run();
  bool step(pa_mainloop* own);
  [[nodiscard]] int timeout_us(bool ready) const;
  bool connect_stream();
  bool sound(unsigned hz);
  bool write_ahead(std::size_t bytes, pa_seek_mode_t seek);
  bool ask(pa_operation* operation);
  void become(State to);
  void tear_down();

  static void on_context_state(pa_context* context, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_request(pa_stream* stream, std::size_t bytes, void* self);
  static void on_answer(pa_stream* stream, int success, void* self);

  PulseLibrary& library;
  tone::LetGoTimer let_go;
  std::chrono::milliseconds answer_within;

  mutable std::mutex mutex;
  std::condition_variable changed;  // the state changed
  State state = State::closed;
  unsigned wanted = 0;  // the tone the caller asked for, 0 for silence
  bool quit = false;    // the caller ends the loop
  pa_mainloop* mainloop = nullptr;
  const PulseFunctions* pulse = nullptr;
  std::thread loop;

  // The loop's own.
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  unsigned sounding = 0;                  // what the stream plays, 0 while paused
  std::size_t ahead_bytes = kQueueBytes;  // what the start of a tone writes
  tone::ToneTable table{kRate};
  int unanswered = 0;        // requests the server has not answered yet
  Steady::time_point asked;  // when the oldest of them went
  Steady::time_point connect_by;
};

void PulseTone::Impl::wake() const {
  if (mainloop != nullptr) {
    pulse->mainloop_wakeup(mainloop);
  }
}

void PulseTone::Impl::end_loop(std::unique_lock<std::mutex>& lock) {
  if (loop.joinable()) {
    quit = true;
    wake();
    lock.unlock();
    loop.join();
    lock.lock();
    quit = false;
  }
  state = State::closed;
  wanted = 0;
}

void PulseTone::Impl::become(State to) {
  {
    const std::lock_guard lock(mutex);
    if (state == State::failed || (state == State::closed && to == State::failed)) {
      return;
    }
    state = to;
  }
  changed.notify_all();
}

void PulseTone::Impl::run() {
  block_async_signals();
  pa_mainloop* own = pulse->mainloop_new();
  if (own == nullptr) {
    become(State::failed);
    return;
  }
  {
    const std::lock_guard lock(mutex);
    mainloop = own;
  }
  connect_by = Steady::now() + answer_within;
  context = pulse->context_new(pulse->mainloop_get_api(own), "battery-monitor");
  if (context == nullptr) {
    become(State::failed);
  } else {
    pulse->context_set_state_callback(context, on_context_state, this);
    // The server the user's session names, as every client finds it; never one started
    // for the program.
    if (pulse->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      become(State::failed);
    }
  }
  while (step(own)) {
  }
  tear_down();
  {
    const std::lock_guard lock(mutex);
    mainloop = nullptr;
  }
  pulse->mainloop_free(own);
}

// One turn of the loop: what the caller asked for, then a wait for the server, for
// the caller, or for the next deadline. False when the loop is to end.
bool PulseTone::Impl::step(pa_mainloop* own) {
  const auto now = Steady::now();
  unsigned hz = 0;
  bool ready = false;
  {
    const std::lock_guard lock(mutex);
    if (quit || state == State::failed || state == State::closed) {
      return false;
    }
    ready = state == State::open;
    hz = wanted;
  }
  if ((!ready && now >= connect_by) || (unanswered > 0 && now >= asked + answer_within)) {
    become(State::failed);
    return false;
  }
  if (ready && hz != sounding && !sound(hz)) {
    become(State::failed);
    return false;
  }
  if (ready && sounding == 0 && unanswered == 0 && let_go.due(now)) {
    const std::unique_lock lock(mutex);
    // A tone asked for since the look above keeps the stream.
    if (wanted == 0) {
      state = State::closed;
      return false;
    }
  }
  if (pulse->mainloop_prepare(own, timeout_us(ready)) < 0) {
    become(State::failed);
    return false;
  }
  {
    // Preparing empties the loop's wake-up pipe, so a call that came since the look
    // above would not end the sleep: while a tone sounds, a stop would wait for the
    // server's next request. The loop wakes itself for it instead.
    const std::lock_guard lock(mutex);
    if (quit || wanted != hz) {
      pulse->mainloop_wakeup(own);
    }
  }
  if (pulse->mainloop_poll(own) < 0 || pulse->mainloop_dispatch(own) < 0) {
    become(State::failed);
    return false;
  }
  return true;
}

// Until the nearest deadline: the server's answer, or the let-go. None while a tone
// sounds and the server owes nothing: the server's requests and the caller wake it.
int PulseTone::Impl::timeout_us(bool ready) const {
  auto until = Steady::time_point::max();
  if (!ready) {
    until = connect_by;
  }
  if (unanswered > 0) {
    until = std::min(until, asked + answer_within);
  }
  if (ready && sounding == 0) {
    until = std::min(until, let_go.deadline());
  }
  if (until == Steady::time_point::max()) {
    return -1;
  }
  const auto left = std::chrono::ceil<std::chrono::microseconds>(until - Steady::now());
  return static_cast<int>(std::max<std::chrono::microseconds::rep>(left.count(), 0));
}

bool PulseTone::Impl::connect_stream() {
  const pa_sample_spec spec{PA_SAMPLE_S16NE, kRate, 1};
  stream = pulse->stream_new(context, "alarm", &spec, nullptr);
  if (stream == nullptr) {
    return false;
  }
  pulse->stream_set_state_callback(stream, on_stream_state, this);
  pulse->stream_set_write_callback(stream, on_request, this);
  const pa_buffer_attr wanted_buffer{kServerChooses, kQueueBytes, kServerChooses, kRequestBytes,
                                     kServerChooses};
  // Paused until the first tone; no timing updates asked for, as none is used.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  return pulse->stream_connect_playback(stream, nullptr, &wanted_buffer, flags, nullptr, nullptr) >=
         0;
}

// Starts, changes or stops the tone. The stream is paused in every silence: a running
// stream keeps PipeWire's graph running.
bool PulseTone::Impl::sound(unsigned hz) {
  if (hz == 0) {
    sounding = 0;
    let_go.silent(Steady::now());
    // Only paused: what is queued stays, unheard, and the next tone is written over it
    // from the read position, so a flush would be one more round trip for nothing.
    return ask(pulse->stream_cork(stream, 1, on_answer, this));
  }
  const bool was_paused = sounding == 0;
  if (table.hz() != hz) {
    table.set(hz, ahead_bytes / kFrameBytes);
  } else {
    table.restart();
  }
  sounding = hz;
  // At the server's read position, over whatever is queued of a tone before: a change
  // of tone is heard at once.
  if (!write_ahead(ahead_bytes, PA_SEEK_RELATIVE_ON_READ)) {
    return false;
  }
  return !was_paused || ask(pulse->stream_cork(stream, 0, on_answer, this));
}

bool PulseTone::Impl::write_ahead(std::size_t bytes, pa_seek_mode_t seek) {
  std::size_t left = bytes / kFrameBytes;
  while (left > 0) {
    const auto run = table.ahead(left);
    if (run.empty() ||
        pulse->stream_write(stream, run.data(), run.size_bytes(), nullptr, 0, seek) < 0) {
      return false;
    }
    table.advance(run.size());
    left -= run.size();
    seek = PA_SEEK_RELATIVE;
  }
  return true;
}

// A request is sent; its answer is counted in by `on_answer`.
bool PulseTone::Impl::ask(pa_operation* operation) {
  if (operation == nullptr) {
    return false;
  }
  pulse->operation_unref(operation);
  if (unanswered++ == 0) {
    asked = Steady::now();
  }
  return true;
}

void PulseTone::Impl::tear_down() {
  // Callbacks first: a disconnect reports the change of state it makes.
  if (stream != nullptr) {
    pulse->stream_set_state_callback(stream, nullptr, nullptr);
    pulse->stream_set_write_callback(stream, nullptr, nullptr);
    // An error here changes nothing: the stream goes either way.
    static_cast<void>(pulse->stream_disconnect(stream));
    pulse->stream_unref(stream);
    stream = nullptr;
  }
  if (context != nullptr) {
    pulse->context_set_state_callback(context, nullptr, nullptr);
    pulse->context_disconnect(context);
    pulse->context_unref(context);
    context = nullptr;
  }
  sounding = 0;
  unanswered = 0;
}

void PulseTone::Impl::on_context_state(pa_context* context, void* self) {
  auto& m = *static_cast<Impl*>(self);
  switch (m.pulse->context_get_state(context)) {
    case PA_CONTEXT_READY:
      if (!m.connect_stream()) {
        m.become(State::failed);
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      m.become(State::failed);
      break;
    default:
      break;
  }
}

void PulseTone::Impl::on_stream_state(pa_stream* stream, void* self) {
  auto& m = *static_cast<Impl*>(self);
  switch (m.pulse->stream_get_state(stream)) {
    case PA_STREAM_READY: {
      // The start of a tone fills the queue the server settled on, and at least its
      // prebuffering, which a paused, emptied stream waits for before it plays.
      if (const pa_buffer_attr* got = m.pulse->stream_get_buffer_attr(stream); got != nullptr) {
        m.ahead_bytes = std::max({std::size_t{kQueueBytes}, std::size_t{got->tlength},
                                  std::size_t{got->prebuf}}) /
                        kFrameBytes * kFrameBytes;
      }
      m.let_go.silent(Steady::now());
      m.become(State::open);
      break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      m.become(State::failed);
      break;
    default:
      break;
  }
}

// The server asks for more: a tone longer than what was written ahead goes on. It is
// given more only once no more than a quarter of the queue is left (libpulse offers
// what the server asked for, all told, since the last write), so a tone shorter than
// that, an alarm's, is written once, and each request costs the server no write.
void PulseTone::Impl::on_request(pa_stream* /*stream*/, std::size_t bytes, void* self) {
  auto& m = *static_cast<Impl*>(self);
  if (m.sounding != 0 && bytes >= m.ahead_bytes / 4 * 3 &&
      !m.write_ahead(bytes, PA_SEEK_RELATIVE)) {
    m.become(State::failed);
  }
}

void PulseTone::Impl::on_answer(pa_stream* /*stream*/, int success, void* self) {
  auto& m = *static_cast<Impl*>(self);
  --m.unanswered;
  if (success == 0) {
    m.become(State::failed);
  }
}

PulseTone::PulseTone(PulseLibrary& library, unsigned let_go_ms, unsigned answer_ms)
    : impl_(std::make_unique<Impl>(library, let_go_ms, answer_ms)) {}

PulseTone::~PulseTone() { close(); }

bool PulseTone::open() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  if (m.state == State::open) {
    return true;
  }
  m.end_loop(lock);  // one that failed or let go has ended by itself
  m.pulse = m.library.load();
  if (m.pulse == nullptr) {
    return false;
  }
  m.state = State::connecting;
  try {
    m.loop = std::thread([&m] { m.run(); });
  } catch (const std::system_error&) {
    m.state = State::closed;
    return false;
  }
  // The loop gives up at its own deadline; this one bounds the wait should it not.
  const bool settled =
      m.changed.wait_for(lock, 2 * m.answer_within, [&m] { return m.state != State::connecting; });
  if (settled && m.state == State::open) {
    return true;
  }
  m.end_loop(lock);
  return false;
}

bool PulseTone::is_open() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->state == State::open;
}

bool PulseTone::play(unsigned hz) {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  if (m.state != State::open) {
    m.end_loop(lock);
    return false;
  }
  if (hz != m.wanted) {
    m.wanted = hz;
    m.wake();
  }
  return true;
}

void PulseTone::close() {
  std::unique_lock lock(impl_->mutex);
  impl_->end_loop(lock);
}

}  // namespace platform
