#include "alsa_tone.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console/oscillator.h"

namespace platform {

namespace {

constexpr unsigned kRate = 48000;
// The whole queue, in four periods: a tone starts and stops within this.
constexpr unsigned kLatencyUs = 20000;
// The feeder looks at the stop flag at least this often, even if the device stalls.
constexpr int kWaitMs = 10;

// The program owns the terminal: ALSA must not print to it.
// NOLINTNEXTLINE(cert-dcl50-cpp): the handler's type is ALSA's, variadic.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
           const char* /*fmt*/, ...) {}

// Playback starts with the first period written, not once the queue is full.
bool start_at_first_period(snd_pcm_t* pcm, snd_pcm_uframes_t period) {
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  return snd_pcm_sw_params_current(pcm, sw) >= 0 &&
         snd_pcm_sw_params_set_start_threshold(pcm, sw, period) >= 0 &&
         snd_pcm_sw_params(pcm, sw) >= 0;
}

// Asynchronous signals go to the program's own threads, whose waits they are meant
// to interrupt; faults stay deliverable here.
void block_async_signals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    sigdelset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// While the feeder runs it alone calls ALSA and the oscillator; the caller's thread
// touches them only when no feeder exists.
struct AlsaTone::Impl {
  std::string name;
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;
  console::Oscillator osc{kRate};
  std::thread feeder;
  std::atomic<unsigned> hz{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};

  void feed();
  bool start();
  bool silence();
  void shut();
};

void AlsaTone::Impl::feed() {
  block_async_signals();
  std::vector<std::int16_t> buffer(period);
  std::span<const std::int16_t> left;  // filled, not yet taken by the device
  while (!stop.load()) {
    if (left.empty()) {
      osc.set_frequency(hz.load());
      osc.fill(buffer);
      left = buffer;
    }
    auto n = snd_pcm_writei(pcm, left.data(), left.size());
    if (n >= 0) {
      left = left.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == -EAGAIN) {
      const int woke = snd_pcm_wait(pcm, kWaitMs);
      if (woke >= 0) {
        continue;
      }
      n = woke;
    }
    // An underrun or a suspend is mended in place; anything else ends the device.
    if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
      failed.store(true);
      return;
    }
  }
}

bool AlsaTone::Impl::start() {
  // From a zero crossing, so the tone starts without a click.
  osc = console::Oscillator(kRate);
  stop.store(false);
  try {
    feeder = std::thread([this] { feed(); });
  } catch (const std::system_error&) {
    shut();
    return false;
  }
  return true;
}

bool AlsaTone::Impl::silence() {
  if (!feeder.joinable()) {
    return true;
  }
  stop.store(true);
  feeder.join();
  // Drop what is queued rather than drain it: the tone ends now.
  if (failed.load() || snd_pcm_drop(pcm) < 0 || snd_pcm_prepare(pcm) < 0) {
    shut();
    return false;
  }
  return true;
}

void AlsaTone::Impl::shut() {
  if (feeder.joinable()) {
    stop.store(true);
    feeder.join();
  }
  if (pcm != nullptr) {
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
  }
  failed.store(false);
}

AlsaTone::AlsaTone(const char* pcm_name) : impl_(new Impl{}) { impl_->name = pcm_name; }

AlsaTone::~AlsaTone() {
  close();
  delete impl_;
}

bool AlsaTone::open() {
  if (impl_->pcm != nullptr) {
    return true;
  }
  snd_lib_error_set_handler(quiet);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, impl_->name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    return false;
  }
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                         kLatencyUs) < 0 ||
      snd_pcm_get_params(pcm, &buffer, &period) < 0 || period == 0 ||
      !start_at_first_period(pcm, period)) {
    snd_pcm_close(pcm);
    return false;
  }
  impl_->pcm = pcm;
  impl_->period = period;
  return true;
}

bool AlsaTone::play(unsigned hz) {
  Impl& m = *impl_;
  if (m.pcm == nullptr) {
    return false;
  }
  if (m.failed.load()) {
    m.shut();
    return false;
  }
  if (hz == 0) {
    return m.silence();
  }
  m.hz.store(hz);
  return m.feeder.joinable() || m.start();
}

void AlsaTone::close() {
  if (impl_->pcm == nullptr) {
    return;
  }
  impl_->shut();
}

}  // namespace platform
