#include "alsa_tone.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "alsa_library.h"
#include "device_thread.h"
#include "tone/let_go_timer.h"
#include "tone/tone_table.h"

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;
// The queue: three seconds, in chunks of a quarter (the device's periods). A tone is
// written that far ahead, so an alarm's half-second tones are written once each and
// a longer tone wakes the feeder once per chunk played; a stop drops whatever is
// queued, so the length costs no latency.
constexpr unsigned kBufferUs = 3'000'000;

// Where the device is.
enum class State : std::uint8_t {
  closed,   // not open: never opened, closed by the caller or a failure, or let go
  silent,   // the device open, nothing queued
  playing,  // the device open, a tone queued and fed
  failed,   // the device failed while playing; the caller is told at its next call
};

// The program owns the terminal: ALSA must not print to it.
// NOLINTNEXTLINE(cert-dcl50-cpp): the handler's type is ALSA's, variadic.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
           const char* /*fmt*/, ...) {}

// Playback starts as soon as the first chunk is in, not once the queue is full.
bool start_at_first_chunk(const AlsaFunctions& alsa, snd_pcm_t* pcm, snd_pcm_uframes_t chunk) {
  snd_pcm_sw_params_t* sw = nullptr;
  if (alsa.pcm_sw_params_malloc(&sw) < 0) {
    return false;
  }
  const bool set = alsa.pcm_sw_params_current(pcm, sw) >= 0 &&
                   alsa.pcm_sw_params_set_start_threshold(pcm, sw, chunk) >= 0 &&
                   alsa.pcm_sw_params(pcm, sw) >= 0;
  alsa.pcm_sw_params_free(sw);
  return set;
}

// poll(), again after a signal; false on any other error.
bool wait_for(std::span<pollfd> fds, int timeout_ms) {
  while (poll(fds.data(), fds.size(), timeout_ms) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Everything here is guarded by `mutex`, and every ALSA call is made holding it, by
// the caller's thread or the feeder. The feeder lives from the device's opening to
// its letting go (or a failure, or the caller's close); it waits without the lock.
struct AlsaTone::Impl {
  Impl(const char* pcm_name, AlsaLibrary& alsa_library, unsigned let_go_ms)
      : name(pcm_name), library(alsa_library), let_go(std::chrono::milliseconds(let_go_ms)) {}

  // The caller's changes of state, one function each; the feeder's own are its
  // let-go (silent -> closed) and a failure (playing -> failed).
  bool open_device();                             // closed -> silent
  bool start_tone(unsigned hz);                   // silent -> playing
  bool stop_tone();                               // playing -> silent
  void shut(std::unique_lock<std::mutex>& lock);  // any -> closed: the feeder ended first

  void close_device();
  void feed();
  void end_feeder(std::unique_lock<std::mutex>& lock);
  void wake() const;
  void take_wake_ups() const;
  bool fill(snd_pcm_uframes_t frames);

  std::string name;
  AlsaLibrary& library;
  tone::LetGoTimer let_go;

  mutable std::mutex mutex;
  State state = State::closed;
  const AlsaFunctions* alsa = nullptr;  // while the device is open
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t buffer = 0;  // the queue's length
  snd_pcm_uframes_t chunk = 0;   // the device's period: what playback starts with
  tone::ToneTable table{kRate};
  Steady::time_point last_fill;
  // Never two fills within this time (half a chunk's): a device that always has room
  // (ALSA's null device) is topped up at that pace instead of without end.
  Steady::duration spacing{};
  // A tone has started with its first chunk alone: the feeder writes the rest of the queue.
  bool rest_of_start = false;
  std::thread feeder;
  bool quit = false;  // the caller is ending the feeder
  int wake_fd = -1;   // an eventfd: the state changed, the feeder should look again
};

void AlsaTone::Impl::wake() const {
  const std::uint64_t one = 1;
  // A full counter already means a wake-up is pending, which is all a write says.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
}

// Taken under the lock, as wake-ups are given: none is lost between a look at the
// state and the wait that follows it.
void AlsaTone::Impl::take_wake_ups() const {
  std::uint64_t wakes = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_fd, &wakes, sizeof wakes);
}

// Writes up to `frames` of the tone, in one write. False when the device failed.
bool AlsaTone::Impl::fill(snd_pcm_uframes_t frames) {
  last_fill = Steady::now();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto samples = table.ahead(frames);
    const snd_pcm_sframes_t n = alsa->pcm_writei(pcm, samples.data(), samples.size());
    if (n >= 0) {
      table.advance(static_cast<std::size_t>(n));
      return true;
    }
    if (n == -EAGAIN) {
      return true;
    }
    // An underrun or a suspend is mended in place, and the write tried again (it
    // starts playback anew); anything else ends the device.
    if (alsa->pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
      return false;
    }
  }
  return false;
}

bool AlsaTone::Impl::open_device() {
  if (wake_fd < 0) {
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
      return false;
    }
  }
  alsa = library.load();
  if (alsa == nullptr) {
    return false;
  }
  alsa->lib_error_set_handler(quiet);
  // The library was unloaded since the last device, and its configuration with it, so
  // this reads the configuration afresh: a sound server started since is found.
  snd_pcm_t* opened = nullptr;
  if (alsa->pcm_open(&opened, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    close_device();
    return false;
  }
  pcm = opened;
  if (alsa->pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                           kBufferUs) < 0 ||
      alsa->pcm_get_params(pcm, &buffer, &chunk) < 0 || chunk == 0 || buffer < chunk ||
      !start_at_first_chunk(*alsa, pcm, chunk)) {
    close_device();
    return false;
  }
  spacing = std::chrono::milliseconds(chunk * 1000 / kRate) / 2;
  state = State::silent;
  let_go.silent(Steady::now());
  try {
    feeder = std::thread([this] { feed(); });
  } catch (const std::system_error&) {
    close_device();
    return false;
  }
  return true;
}

bool AlsaTone::Impl::start_tone(unsigned hz) {
  if (hz != table.hz()) {
    table.set(hz, buffer);
  } else {
    table.restart();
  }
  // The first chunk alone starts playback, and the caller times the tone from its
  // return: the rest of the queue is the feeder's, written at once, so that however
  // long that takes (through a sound server's plugin, on a busy machine) it does not
  // lengthen the tone.
  if (!fill(chunk)) {
    return false;
  }
  state = State::playing;
  rest_of_start = true;
  wake();
  return true;
}

bool AlsaTone::Impl::stop_tone() {
  // Dropped, not drained: the tone ends now, whatever is queued. Prepared again at
  // once, so that the next tone only has to write.
  if (alsa->pcm_drop(pcm) < 0 || alsa->pcm_prepare(pcm) < 0) {
    return false;
  }
  state = State::silent;
  let_go.silent(Steady::now());
  wake();
  return true;
}

void AlsaTone::Impl::close_device() {
  if (pcm != nullptr) {
    // Their errors change nothing: the device is given up either way.
    alsa->pcm_drop(pcm);
    alsa->pcm_close(pcm);
    pcm = nullptr;
  }
  alsa = nullptr;
  library.unload();
  table.clear();
  state = State::closed;
}

void AlsaTone::Impl::end_feeder(std::unique_lock<std::mutex>& lock) {
  if (!feeder.joinable()) {
    return;
  }
  quit = true;
  wake();
  lock.unlock();
  feeder.join();
  lock.lock();
  quit = false;
}

void AlsaTone::Impl::shut(std::unique_lock<std::mutex>& lock) {
  end_feeder(lock);
  close_device();
}

void AlsaTone::Impl::feed() {
  block_async_signals();
  std::unique_lock lock(mutex);
  std::vector<pollfd> fds;
  while (!quit) {
    pollfd waker{wake_fd, POLLIN, 0};
    const auto now = Steady::now();
    if (state == State::silent) {
      if (let_go.due(now)) {
        close_device();
        return;
      }
      const int ms = let_go.ms_left(now);
      lock.unlock();
      const bool waited = wait_for(std::span(&waker, 1), ms);
      lock.lock();
      take_wake_ups();
      if (!waited) {
        close_device();
        return;
      }
    } else if (state == State::playing) {
      if (rest_of_start) {
        // The queue has room for it: only a chunk is in.
        rest_of_start = false;
        if (!fill(buffer)) {
          state = State::failed;
          return;
        }
        continue;
      }
      if (now < last_fill + spacing) {
        lock.unlock();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(last_fill + spacing - now);
        const bool waited = wait_for(std::span(&waker, 1), static_cast<int>(ms.count()));
        lock.lock();
        take_wake_ups();
        if (!waited) {
          state = State::failed;
          return;
        }
        continue;
      }
      const int count = alsa->pcm_poll_descriptors_count(pcm);
      fds.resize(static_cast<std::size_t>(std::max(count, 0)));
      if (count <= 0 ||
          alsa->pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(count)) != count) {
        state = State::failed;
        return;
      }
      fds.push_back(waker);
      // Until the device has room; a stop or a close wakes it sooner.
      lock.unlock();
      const bool waited = wait_for(fds, -1);
      lock.lock();
      take_wake_ups();
      if (!waited) {
        state = State::failed;
        return;
      }
      if (state != State::playing || quit) {
        continue;
      }
      unsigned short revents = 0;
      if (alsa->pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(count),
                                             &revents) < 0 ||
          ((revents & (POLLOUT | POLLERR)) != 0 && !fill(buffer))) {
        state = State::failed;
        return;
      }
    } else {
      return;
    }
  }
}

AlsaTone::AlsaTone(const char* pcm_name, AlsaLibrary& library, unsigned let_go_ms)
    : impl_(std::make_unique<Impl>(pcm_name, library, let_go_ms)) {}

// The feeder is ended before its state goes.
AlsaTone::~AlsaTone() {
  close();
  if (impl_->wake_fd >= 0) {
    ::close(impl_->wake_fd);
  }
}

bool AlsaTone::open() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  if (m.state == State::silent || m.state == State::playing) {
    return true;
  }
  // A device that failed or was let go is closed, its feeder joined, and opened anew.
  m.shut(lock);
  return m.open_device();
}

bool AlsaTone::is_open() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->state == State::silent || impl_->state == State::playing;
}

bool AlsaTone::play(unsigned hz) {
  Impl& m = *impl_;
  std::unique_lock lock(m.mutex);
  switch (m.state) {
    case State::closed:
      return false;
    case State::failed:
      m.shut(lock);
      return false;
    case State::playing:
      if (hz == m.table.hz()) {
        return true;
      }
      if (!m.stop_tone()) {
        m.shut(lock);
        return false;
      }
      break;
    case State::silent:
      break;
  }
  if (hz == 0) {
    return true;
  }
  if (!m.start_tone(hz)) {
    m.shut(lock);
    return false;
  }
  return true;
}

void AlsaTone::close() {
  std::unique_lock lock(impl_->mutex);
  impl_->shut(lock);
}

}  // namespace platform
