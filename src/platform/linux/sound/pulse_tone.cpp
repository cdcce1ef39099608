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
#include "tone/tone_table.h"

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kFrameBytes = sizeof(std::int16_t);

std::uint32_t bytes_for(std::chrono::milliseconds length) {
  return static_cast<std::uint32_t>(tone::kSampleRate / 1000 * length.count()) * kFrameBytes;
}

// A tone is written a lease at a time, and nothing past it is ever queued: where a sink
// renders ahead and cannot take back what it rendered, a tone still ends where its
// lease does. The caller's stop comes right at the end of an alarm's tone: a tone is
// given more only once it has sounded this much past its lease, so that stop never
// meets a second lease queued. Shorter than the pause after a tone.
constexpr std::chrono::milliseconds kGrace{50};

// The queue the server is told of. Nothing past a lease is ever written, whatever it
// asks for; the longer the queue, the rarer its requests, each a wake-up.
constexpr std::chrono::milliseconds kQueue{4000};

// A silence this long pauses the stream: longer than the pause between an alarm's
// tones, shorter than the wait between alarms. A running stream, even dry, keeps
// PipeWire's graph running, and PulseAudio's sink rendering at the stream's latency.
constexpr std::chrono::milliseconds kPauseAfter{300};

// How far ahead each server renders the stream: the queue less two requests, as
// neither early requests nor an adjusted latency are asked for. PulseAudio's sink
// cannot take back what it rendered, so a tone starts at most this late and the pause
// between tones stays.
constexpr std::chrono::milliseconds kPulseAudioAhead{40};
// PipeWire's server stops a stream at its graph's next cycle, so a tone's end is where
// it was stopped however far ahead it renders; ahead here is more than its longest
// cycle, which wakes the graph least.
constexpr std::chrono::milliseconds kPipeWireAhead{200};

constexpr std::uint32_t kServerChooses = std::numeric_limits<std::uint32_t>::max();

// PipeWire's PulseAudio server names itself "PulseAudio (on PipeWire 0.3.65)".
bool is_pipewire(const char* server_name) {
  return server_name != nullptr &&
         std::string_view(server_name).find("PipeWire") != std::string_view::npos;
}

// Every libpulse call is made on the device's thread, from `open` to `close`, in a
// mainloop of the backend's own; the caller's rings reach it through the doorbell the
// loop watches, which stays readable until the loop has read it, so none is lost.
class PulseBackend final : public tone::ToneBackend {
 public:
  PulseBackend(std::unique_ptr<PulseLibrary> library, std::chrono::milliseconds answer,
               std::chrono::milliseconds lease, Doorbell& bell)
      : library_(std::move(library)), answer_(answer), lease_(lease), bell_(bell) {}
  ~PulseBackend() override { close(); }

  bool open() override;
  bool start(unsigned hz) override;
  bool stop() override;
  void close() override;
  bool serve(Steady::time_point until) override;

 private:
  // How far the connection and its stream have come.
  enum class Link : std::uint8_t { connecting, ready, failed };

  bool connect();
  bool turn(Steady::time_point until);
  bool connect_stream();
  bool write_lease();
  bool ask(pa_operation* operation);
  [[nodiscard]] bool overdue(Steady::time_point now) const {
    return unanswered_ > 0 && now >= asked_ + answer_;
  }

  static void on_wake(pa_mainloop_api* api, pa_io_event* event, int fd, pa_io_event_flags_t flags,
                      void* self);
  static void on_context_state(pa_context* context, void* self);
  static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_answer(pa_stream* stream, int success, void* self);

  std::unique_ptr<PulseLibrary> library_;
  std::chrono::milliseconds answer_;
  std::chrono::milliseconds lease_;
  Doorbell& bell_;

  const PulseFunctions* pulse_ = nullptr;  // from `open` to `close`
  pa_mainloop* mainloop_ = nullptr;
  pa_io_event* wake_event_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  Link link_ = Link::connecting;
  std::chrono::milliseconds ahead_ = kPulseAudioAhead;  // the server's, once it has said
  std::size_t lease_bytes_ = 0;                         // what a lease writes
  tone::ToneTable table_{tone::kSampleRate};
  // While a tone sounds: when it is given another lease. Max in a silence.
  Steady::time_point renew_at_ = Steady::time_point::max();
  Steady::time_point pause_at_ = Steady::time_point::max();  // in a silence, while running
  int unanswered_ = 0;        // requests the server has not answered yet
  Steady::time_point asked_;  // when the oldest of them went
};

bool PulseBackend::open() {
  if (connect()) {
    return true;
  }
  close();
  return false;
}

// The mainloop, the context and its stream, made and connected within the answer bound.
bool PulseBackend::connect() {
  pulse_ = library_->load();
  if (pulse_ == nullptr) {
    return false;
  }
  mainloop_ = pulse_->mainloop_new();
  if (mainloop_ == nullptr) {
    return false;
  }
  pa_mainloop_api* api = pulse_->mainloop_get_api(mainloop_);
  wake_event_ = api->io_new(api, bell_.fd(), PA_IO_EVENT_INPUT, on_wake, this);
  context_ = pulse_->context_new(api, "battery-monitor");
  if (wake_event_ == nullptr || context_ == nullptr) {
    return false;
  }
  pulse_->context_set_state_callback(context_, on_context_state, this);
  // The server the user's session names, as every client finds it; never one started
  // for the program.
  if (pulse_->context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return false;
  }
  const auto by = Steady::now() + answer_;
  while (link_ == Link::connecting) {
    if (Steady::now() >= by || !turn(by)) {
      return false;
    }
  }
  return link_ == Link::ready;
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
  // A tone longer than its lease goes on.
  if (now >= renew_at_ && !write_lease()) {
    return false;
  }
  if (now >= pause_at_) {
    pause_at_ = Steady::time_point::max();
    if (!ask(pulse_->stream_cork(stream_, 1, on_answer, this))) {
      return false;
    }
  }
  until = std::min({until, renew_at_, pause_at_});
  if (unanswered_ > 0) {
    until = std::min(until, asked_ + answer_);
  }
  return turn(until) && link_ != Link::failed && !overdue(Steady::now());
}

// The stream asks the server to play at once whatever it holds (no prebuffering), so
// that it runs on through a silence without waiting to be filled again; its requests
// are sized to set how far ahead the server renders. No timing updates asked for, as
// none is used.
bool PulseBackend::connect_stream() {
  const pa_sample_spec spec{PA_SAMPLE_S16NE, tone::kSampleRate, 1};
  stream_ = pulse_->stream_new(context_, "alarm", &spec, nullptr);
  if (stream_ == nullptr) {
    return false;
  }
  pulse_->stream_set_state_callback(stream_, on_stream_state, this);
  lease_bytes_ = bytes_for(lease_);
  const std::uint32_t queue = bytes_for(std::max(lease_, kQueue));
  const std::uint32_t request = (queue - bytes_for(ahead_)) / 2 / kFrameBytes * kFrameBytes;
  const pa_buffer_attr wanted_buffer{kServerChooses, queue, 0, request, kServerChooses};
  return pulse_->stream_connect_playback(stream_, nullptr, &wanted_buffer, PA_STREAM_START_CORKED,
                                         nullptr, nullptr) >= 0;
}

// At the server's read position, over whatever is queued of a tone before: a change of
// tone is heard at once. The stream is paused from its opening to the first tone, so a
// device opened ahead of a tone does not keep PipeWire's graph running; from then on
// it runs, and a long silence pauses it again (`serve`).
bool PulseBackend::start(unsigned hz) {
  table_.set(hz, lease_bytes_ / kFrameBytes);
  pause_at_ = Steady::time_point::max();
  if (!write_lease()) {
    return false;
  }
  // libpulse keeps the stream's pause as it was last asked for.
  if (pulse_->stream_is_corked(stream_) == 0) {
    return true;
  }
  return ask(pulse_->stream_cork(stream_, 0, on_answer, this));
}

// What is left of the lease is dropped, and the stream, left running, runs dry and
// plays on in silence, so the next tone's write sounds at once. The flush is also the
// one request of a tone whose answer is waited for: a server that stopped answering
// fails the device at its next stop. A long silence pauses the stream (`serve`).
bool PulseBackend::stop() {
  renew_at_ = Steady::time_point::max();
  if (pulse_->stream_is_corked(stream_) == 0) {
    pause_at_ = Steady::now() + kPauseAfter;
  }
  return ask(pulse_->stream_flush(stream_, on_answer, this));
}

// A lease of the tone at the read position: where the stream ran dry, the read
// position has moved on through the silence, and a write behind it would be lost.
bool PulseBackend::write_lease() {
  renew_at_ = Steady::now() + lease_ + kGrace;
  std::size_t left = lease_bytes_ / kFrameBytes;
  pa_seek_mode_t seek = PA_SEEK_RELATIVE_ON_READ;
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
  link_ = Link::connecting;
  ahead_ = kPulseAudioAhead;
  renew_at_ = Steady::time_point::max();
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
        b.link_ = Link::failed;
      } else {
        b.pulse_->operation_unref(asked);
      }
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      b.link_ = Link::failed;
      break;
    default:
      break;
  }
}

void PulseBackend::on_server_info(pa_context* /*context*/, const pa_server_info* info, void* self) {
  auto& b = *static_cast<PulseBackend*>(self);
  if (info != nullptr) {
    b.ahead_ = is_pipewire(info->server_name) ? kPipeWireAhead : kPulseAudioAhead;
  }
  if (info == nullptr || !b.connect_stream()) {
    b.link_ = Link::failed;
  }
}

void PulseBackend::on_stream_state(pa_stream* stream, void* self) {
  auto& b = *static_cast<PulseBackend*>(self);
  switch (b.pulse_->stream_get_state(stream)) {
    case PA_STREAM_READY: {
      // A server that holds back what it is given until it has more than a lease
      // (prebuffering it would not leave out) is given that much at each write.
      if (const pa_buffer_attr* got = b.pulse_->stream_get_buffer_attr(stream); got != nullptr) {
        b.lease_bytes_ =
            std::max(b.lease_bytes_, std::size_t{got->prebuf}) / kFrameBytes * kFrameBytes;
      }
      b.link_ = Link::ready;
      break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      b.link_ = Link::failed;
      break;
    default:
      break;
  }
}

void PulseBackend::on_answer(pa_stream* /*stream*/, int success, void* self) {
  auto& b = *static_cast<PulseBackend*>(self);
  --b.unanswered_;
  if (success == 0) {
    b.link_ = Link::failed;
  }
}

}  // namespace

worker::Parts<unsigned> pulse_tone(std::unique_ptr<PulseLibrary> library,
                                   std::chrono::milliseconds answer,
                                   std::chrono::milliseconds lease) {
  return worker::parts_of<Doorbell, PulseBackend>(std::move(library), answer, lease);
}

}  // namespace platform
