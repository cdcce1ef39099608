#include "sound/pulse_tone.h"

#include <pulse/def.h>
#include <pulse/sample.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "common/doorbell.h"
#include "sound/pulse_library.h"
#include "tone/oscillator.h"
#include "tone/tone_table.h"

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kFrameBytes = sizeof(std::int16_t);

constexpr std::uint32_t bytes_for_ms(unsigned ms) {
  return tone::kSampleRate / 1000 * ms * kFrameBytes;
}

// What the start of a tone writes: more than an alarm's tone, so each is written once.
// The prebuffering is left to the server, which otherwise runs its sink at its
// shortest latency.
constexpr std::uint32_t kQueueBytes = bytes_for_ms(2000);

// On PulseAudio, early requests of this size set the sink's latency, and so how far
// ahead it renders: a flush at a tone's end takes back only what is not rendered yet,
// and where nothing rewinds (a recorded monitor) the rest still plays. This keeps a
// tone's end well inside the pause after it; shorter requests wake the sink and the
// program more often.
constexpr std::uint32_t kPulseRequestBytes = bytes_for_ms(40);

// PipeWire's server runs its graph at its own quantum whatever the queue and stops a
// stream at its next cycle: a second queued, refilled a quarter at a time, wakes the
// program least.
constexpr std::uint32_t kPipeWireQueueBytes = bytes_for_ms(1000);
constexpr std::uint32_t kPipeWireRequestBytes = bytes_for_ms(250);
constexpr std::uint32_t kServerChooses = std::numeric_limits<std::uint32_t>::max();

// On PipeWire a silence this long pauses the stream, since a running stream, even dry,
// keeps its graph running: longer than the pause between an alarm's tones, shorter
// than the wait between alarms. On PulseAudio a dry stream costs nothing, and pausing
// costs more than it saves.
constexpr std::chrono::milliseconds kPauseAfter{300};

// PipeWire's PulseAudio server names itself "PulseAudio (on PipeWire 0.3.65)".
bool is_pipewire(const char* server_name) {
  return server_name != nullptr &&
         std::string_view(server_name).find("PipeWire") != std::string_view::npos;
}

// Every libpulse call is made on the device's thread, from `open` to `close`, in a
// mainloop of the backend's own; the caller's rings reach it through the doorbell the
// loop watches, which stays readable until the loop has read it, so none is lost.
class PulseBackend final : public tone::Backend {
 public:
  PulseBackend(std::unique_ptr<PulseLibrary> library, std::chrono::milliseconds answer,
               Doorbell& bell)
      : library_(std::move(library)), answer_(answer), bell_(bell) {}
  ~PulseBackend() override { close(); }
  PulseBackend(const PulseBackend&) = delete;
  PulseBackend& operator=(const PulseBackend&) = delete;
  PulseBackend(PulseBackend&&) = delete;
  PulseBackend& operator=(PulseBackend&&) = delete;

  bool open() override;
  bool start(unsigned hz) override;
  bool stop() override;
  void close() override;
  bool serve(Steady::time_point until) override;

 private:
  bool turn(Steady::time_point until);
  bool connect_stream();
  bool write_ahead(std::size_t bytes, pa_seek_mode_t seek);
  bool ask(pa_operation* operation);
  [[nodiscard]] bool overdue(Steady::time_point now) const {
    return unanswered_ > 0 && now >= asked_ + answer_;
  }

  static void on_wake(pa_mainloop_api* api, pa_io_event* event, int fd, pa_io_event_flags_t flags,
                      void* self);
  static void on_context_state(pa_context* context, void* self);
  static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_request(pa_stream* stream, std::size_t bytes, void* self);
  static void on_answer(pa_stream* stream, int success, void* self);

  std::unique_ptr<PulseLibrary> library_;
  std::chrono::milliseconds answer_;
  Doorbell& bell_;

  const PulseFunctions* pulse_ = nullptr;  // from `open` to `close`
  pa_mainloop* mainloop_ = nullptr;
  pa_io_event* wake_event_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;    // the stream can play
  bool running_ = false;  // uncorked, at the first tone
  bool failed_ = false;   // the server went away, refused, or failed a request
  bool on_pipewire_ = false;
  unsigned sounding_ = 0;
  std::size_t ahead_bytes_ = kQueueBytes;  // what the start of a tone writes
  tone::ToneTable table_{tone::kSampleRate};
  Steady::time_point pause_at_ = Steady::time_point::max();  // in a silence, while running
  int unanswered_ = 0;        // requests the server has not answered yet
  Steady::time_point asked_;  // when the oldest of them went
};

bool PulseBackend::open() {
  if (!bell_.made()) {
    return false;
  }
  pulse_ = library_->load();
  if (pulse_ == nullptr) {
    return false;
  }
  mainloop_ = pulse_->mainloop_new();
  if (mainloop_ == nullptr) {
    close();
    return false;
  }
  pa_mainloop_api* api = pulse_->mainloop_get_api(mainloop_);
  wake_event_ = api->io_new(api, bell_.fd(), PA_IO_EVENT_INPUT, on_wake, this);
  context_ = pulse_->context_new(api, "battery-monitor");
  if (wake_event_ == nullptr || context_ == nullptr) {
    close();
    return false;
  }
  pulse_->context_set_state_callback(context_, on_context_state, this);
  // The server the user's session names, as every client finds it; never one started
  // for the program.
  if (pulse_->context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    close();
    return false;
  }
  const auto by = Steady::now() + answer_;
  while (!ready_ && !failed_) {
    if (Steady::now() >= by || !turn(by)) {
      close();
      return false;
    }
  }
  if (failed_) {
    close();
    return false;
  }
  return true;
}

// One turn of the loop: a wait for the server, a wake-up or `until`, then what came.
bool PulseBackend::turn(Steady::time_point until) {
  int timeout_us = -1;
  if (until != Steady::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(until - Steady::now());
    timeout_us = static_cast<int>(std::max<std::chrono::microseconds::rep>(left.count(), 0));
  }
  return pulse_->mainloop_prepare(mainloop_, timeout_us) >= 0 &&
         pulse_->mainloop_poll(mainloop_) >= 0 && pulse_->mainloop_dispatch(mainloop_) >= 0;
}

bool PulseBackend::serve(Steady::time_point until) {
  const auto now = Steady::now();
  if (overdue(now)) {
    return false;
  }
  if (now >= pause_at_) {
    pause_at_ = Steady::time_point::max();
    running_ = false;
    if (!ask(pulse_->stream_cork(stream_, 1, on_answer, this))) {
      return false;
    }
  }
  until = std::min(until, pause_at_);
  if (unanswered_ > 0) {
    until = std::min(until, asked_ + answer_);
  }
  return turn(until) && !failed_ && !overdue(Steady::now());
}

bool PulseBackend::connect_stream() {
  const pa_sample_spec spec{PA_SAMPLE_S16NE, tone::kSampleRate, 1};
  stream_ = pulse_->stream_new(context_, "alarm", &spec, nullptr);
  if (stream_ == nullptr) {
    return false;
  }
  pulse_->stream_set_state_callback(stream_, on_stream_state, this);
  pulse_->stream_set_write_callback(stream_, on_request, this);
  const std::uint32_t queue = on_pipewire_ ? kPipeWireQueueBytes : kQueueBytes;
  ahead_bytes_ = queue;
  const pa_buffer_attr wanted_buffer{kServerChooses, queue, kServerChooses,
                                     on_pipewire_ ? kPipeWireRequestBytes : kPulseRequestBytes,
                                     kServerChooses};
  // Paused until the first tone; no timing updates asked for, as none is used.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED |
      (on_pipewire_ ? PA_STREAM_ADJUST_LATENCY : PA_STREAM_EARLY_REQUESTS));
  return pulse_->stream_connect_playback(stream_, nullptr, &wanted_buffer, flags, nullptr,
                                         nullptr) >= 0;
}

// At the server's read position, over whatever is queued of a tone before: a change of
// tone is heard at once. The stream is paused from its opening to the first tone, so a
// device opened ahead of a tone does not keep PipeWire's graph running; from then on
// it runs, a silence lets it run dry (`stop`), and a longer one pauses it again.
bool PulseBackend::start(unsigned hz) {
  if (table_.hz() != hz) {
    table_.set(hz, ahead_bytes_ / kFrameBytes);
  } else {
    table_.restart();
  }
  sounding_ = hz;
  pause_at_ = Steady::time_point::max();
  if (!write_ahead(ahead_bytes_, PA_SEEK_RELATIVE_ON_READ)) {
    return false;
  }
  if (running_) {
    return true;
  }
  running_ = true;
  return ask(pulse_->stream_cork(stream_, 0, on_answer, this));
}

// What is queued past the tone's end is dropped, and the stream, left running, runs
// dry: the server then waits for its prebuffering, which the next tone's write fills.
// One request a silence instead of a pause and a resume, and the sink's latency stays
// fitted to the stream: so PulseAudio woke about a fifth less often for the alarm, and
// on PipeWire the program woke about once a second less. On PipeWire a silence longer
// than kPauseAfter, between alarms and after the last, pauses it (`serve`).
bool PulseBackend::stop() {
  sounding_ = 0;
  if (running_ && on_pipewire_) {
    pause_at_ = Steady::now() + kPauseAfter;
  }
  return ask(pulse_->stream_flush(stream_, on_answer, this));
}

bool PulseBackend::write_ahead(std::size_t bytes, pa_seek_mode_t seek) {
  std::size_t left = bytes / kFrameBytes;
  while (left > 0) {
    const auto run = table_.ahead(left);
    if (run.empty() ||
        pulse_->stream_write(stream_, run.data(), run.size_bytes(), nullptr, 0, seek) < 0) {
      return false;
    }
    table_.advance(run.size());
    left -= run.size();
    seek = PA_SEEK_RELATIVE;
  }
  return true;
}

// A request is sent; its answer is counted in by `on_answer`.
bool PulseBackend::ask(pa_operation* operation) {
  if (operation == nullptr) {
    return false;
  }
  pulse_->operation_unref(operation);
  if (unanswered_++ == 0) {
    asked_ = Steady::now();
  }
  return true;
}

void PulseBackend::close() {
  if (pulse_ == nullptr) {
    return;
  }
  // Callbacks first: a disconnect reports the change of state it makes.
  if (stream_ != nullptr) {
    pulse_->stream_set_state_callback(stream_, nullptr, nullptr);
    pulse_->stream_set_write_callback(stream_, nullptr, nullptr);
    // An error here changes nothing: the stream goes either way.
    static_cast<void>(pulse_->stream_disconnect(stream_));
    pulse_->stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pulse_->context_set_state_callback(context_, nullptr, nullptr);
    pulse_->context_disconnect(context_);
    pulse_->context_unref(context_);
    context_ = nullptr;
  }
  if (mainloop_ != nullptr) {
    // Freed with the loop's other events.
    wake_event_ = nullptr;
    pulse_->mainloop_free(mainloop_);
    mainloop_ = nullptr;
  }
  // libpulse stays loaded: it is built to stay once loaded.
  pulse_ = nullptr;
  ready_ = false;
  running_ = false;
  failed_ = false;
  on_pipewire_ = false;
  sounding_ = 0;
  pause_at_ = Steady::time_point::max();
  unanswered_ = 0;
}

void PulseBackend::on_wake(pa_mainloop_api* /*api*/, pa_io_event* /*event*/, int /*fd*/,
                           pa_io_event_flags_t /*flags*/, void* self) {
  static_cast<PulseBackend*>(self)->bell_.take();
}

void PulseBackend::on_context_state(pa_context* context, void* self) {
  auto& b = *static_cast<PulseBackend*>(self);
  switch (b.pulse_->context_get_state(context)) {
    case PA_CONTEXT_READY: {
      // The stream is asked for once the server has said what it is.
      pa_operation* asked = b.pulse_->context_get_server_info(context, on_server_info, self);
      if (asked == nullptr) {
        b.failed_ = true;
      } else {
        b.pulse_->operation_unref(asked);
      }
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      b.failed_ = true;
      break;
    default:
      break;
  }
}

void PulseBackend::on_server_info(pa_context* /*context*/, const pa_server_info* info, void* self) {
  auto& b = *static_cast<PulseBackend*>(self);
  b.on_pipewire_ = info != nullptr && is_pipewire(info->server_name);
  if (info == nullptr || !b.connect_stream()) {
    b.failed_ = true;
  }
}

void PulseBackend::on_stream_state(pa_stream* stream, void* self) {
  auto& b = *static_cast<PulseBackend*>(self);
  switch (b.pulse_->stream_get_state(stream)) {
    case PA_STREAM_READY: {
      // The start of a tone fills the queue the server settled on, and at least its
      // prebuffering, which a stream run dry waits for before it plays again.
      if (const pa_buffer_attr* got = b.pulse_->stream_get_buffer_attr(stream); got != nullptr) {
        b.ahead_bytes_ =
            std::max({b.ahead_bytes_, std::size_t{got->tlength}, std::size_t{got->prebuf}}) /
            kFrameBytes * kFrameBytes;
      }
      b.ready_ = true;
      break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      b.failed_ = true;
      break;
    default:
      break;
  }
}

// The server asks for more: a tone longer than what was written ahead goes on. It is
// given more only once no more than a quarter of the queue is left (libpulse offers
// what the server asked for, all told, since the last write), so a tone shorter than
// that, an alarm's, is written once, and each request costs the server no write.
void PulseBackend::on_request(pa_stream* /*stream*/, std::size_t bytes, void* self) {
  auto& b = *static_cast<PulseBackend*>(self);
  if (b.sounding_ != 0 && bytes >= b.ahead_bytes_ / 4 * 3 &&
      !b.write_ahead(bytes, PA_SEEK_RELATIVE)) {
    b.failed_ = true;
  }
}

void PulseBackend::on_answer(pa_stream* /*stream*/, int success, void* self) {
  auto& b = *static_cast<PulseBackend*>(self);
  --b.unanswered_;
  if (success == 0) {
    b.failed_ = true;
  }
}

}  // namespace

worker::Parts<unsigned> pulse_tone(std::unique_ptr<PulseLibrary> library,
                                   std::chrono::milliseconds answer) {
  auto wake = std::make_unique<Doorbell>();
  auto backend = std::make_unique<PulseBackend>(std::move(library), answer, *wake);
  return {std::move(wake), std::make_unique<Doorbell>(), std::move(backend)};
}

}  // namespace platform
