#include "alsa_tone.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console/oscillator.h"

namespace platform {

namespace {

constexpr unsigned kRate = 48000;
// The whole queue, in four periods. A tone starts with its first period and stops by
// dropping the queue, so this buys room against a late feeder, not latency.
constexpr unsigned kLatencyUs = 50000;
// The feeder looks at the stop flag at least this often, even if the device stalls.
constexpr int kWaitMs = 10;

// libasound is opened at the first tone, not at start: a program that is only ever
// silent then never maps it, and it would be a good part of an idle program's memory.
// These are the ALSA functions used, looked up once.
struct Alsa {
  decltype(&snd_lib_error_set_handler) lib_error_set_handler;
  decltype(&snd_config_update_free_global) config_update_free_global;
  decltype(&snd_pcm_open) pcm_open;
  decltype(&snd_pcm_set_params) pcm_set_params;
  decltype(&snd_pcm_get_params) pcm_get_params;
  decltype(&snd_pcm_sw_params_malloc) pcm_sw_params_malloc;
  decltype(&snd_pcm_sw_params_free) pcm_sw_params_free;
  decltype(&snd_pcm_sw_params_current) pcm_sw_params_current;
  decltype(&snd_pcm_sw_params_set_start_threshold) pcm_sw_params_set_start_threshold;
  decltype(&snd_pcm_sw_params) pcm_sw_params;
  decltype(&snd_pcm_writei) pcm_writei;
  decltype(&snd_pcm_wait) pcm_wait;
  decltype(&snd_pcm_recover) pcm_recover;
  decltype(&snd_pcm_drop) pcm_drop;
  decltype(&snd_pcm_close) pcm_close;
};

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The library's functions, or nullptr when it cannot be loaded. Only the caller's
// thread asks, and never while a feeder runs.
const Alsa* alsa() {
  static Alsa table{};
  static bool tried = false;
  static bool loaded = false;
  if (tried) {
    return loaded ? &table : nullptr;
  }
  tried = true;
  // Never closed: ALSA's plugins keep pointers into it.
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  loaded = library != nullptr &&
           look_up(library, "snd_lib_error_set_handler", table.lib_error_set_handler) &&
           look_up(library, "snd_config_update_free_global", table.config_update_free_global) &&
           look_up(library, "snd_pcm_open", table.pcm_open) &&
           look_up(library, "snd_pcm_set_params", table.pcm_set_params) &&
           look_up(library, "snd_pcm_get_params", table.pcm_get_params) &&
           look_up(library, "snd_pcm_sw_params_malloc", table.pcm_sw_params_malloc) &&
           look_up(library, "snd_pcm_sw_params_free", table.pcm_sw_params_free) &&
           look_up(library, "snd_pcm_sw_params_current", table.pcm_sw_params_current) &&
           look_up(library, "snd_pcm_sw_params_set_start_threshold",
                   table.pcm_sw_params_set_start_threshold) &&
           look_up(library, "snd_pcm_sw_params", table.pcm_sw_params) &&
           look_up(library, "snd_pcm_writei", table.pcm_writei) &&
           look_up(library, "snd_pcm_wait", table.pcm_wait) &&
           look_up(library, "snd_pcm_recover", table.pcm_recover) &&
           look_up(library, "snd_pcm_drop", table.pcm_drop) &&
           look_up(library, "snd_pcm_close", table.pcm_close);
  return loaded ? &table : nullptr;
}

// The program owns the terminal: ALSA must not print to it.
// NOLINTNEXTLINE(cert-dcl50-cpp): the handler's type is ALSA's, variadic.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
           const char* /*fmt*/, ...) {}

// Playback starts with the first period written, not once the queue is full.
bool start_at_first_period(const Alsa& lib, snd_pcm_t* pcm, snd_pcm_uframes_t period) {
  snd_pcm_sw_params_t* sw = nullptr;
  if (lib.pcm_sw_params_malloc(&sw) < 0) {
    return false;
  }
  const bool set = lib.pcm_sw_params_current(pcm, sw) >= 0 &&
                   lib.pcm_sw_params_set_start_threshold(pcm, sw, period) >= 0 &&
                   lib.pcm_sw_params(pcm, sw) >= 0;
  lib.pcm_sw_params_free(sw);
  return set;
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
  const Alsa* lib = nullptr;  // set once the device has opened
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;
  console::Oscillator osc{kRate};
  std::thread feeder;
  std::atomic<unsigned> hz{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  bool wanted = false;  // opened by the caller and not closed since

  bool open_pcm(bool fresh_configuration);
  void feed();
  bool start();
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
    auto n = lib->pcm_writei(pcm, left.data(), left.size());
    if (n >= 0) {
      left = left.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == -EAGAIN) {
      const int woke = lib->pcm_wait(pcm, kWaitMs);
      if (woke >= 0) {
        continue;
      }
      n = woke;
    }
    // An underrun or a suspend is mended in place; anything else ends the device.
    if (lib->pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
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

void AlsaTone::Impl::shut() {
  if (feeder.joinable()) {
    stop.store(true);
    feeder.join();
  }
  if (pcm != nullptr) {
    // Drop what is queued rather than drain it: the tone ends now.
    lib->pcm_drop(pcm);
    lib->pcm_close(pcm);
    pcm = nullptr;
  }
  failed.store(false);
}

AlsaTone::AlsaTone(const char* pcm_name) : impl_(std::make_unique<Impl>()) {
  impl_->name = pcm_name;
}

// The feeding thread is joined before its state goes.
AlsaTone::~AlsaTone() { close(); }

bool AlsaTone::Impl::open_pcm(bool fresh_configuration) {
  const Alsa* alsa_lib = alsa();
  if (alsa_lib == nullptr) {
    return false;
  }
  alsa_lib->lib_error_set_handler(quiet);
  // ALSA keeps the configuration it read first, and with it the choice of default
  // device: read it afresh, so a sound server started since then is found. Not when
  // a tone opens the device again after a silence: that device was found already.
  if (fresh_configuration) {
    alsa_lib->config_update_free_global();
  }
  snd_pcm_t* opened = nullptr;
  if (alsa_lib->pcm_open(&opened, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    return false;
  }
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period_size = 0;
  if (alsa_lib->pcm_set_params(opened, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                               1, kLatencyUs) < 0 ||
      alsa_lib->pcm_get_params(opened, &buffer, &period_size) < 0 || period_size == 0 ||
      !start_at_first_period(*alsa_lib, opened, period_size)) {
    alsa_lib->pcm_close(opened);
    return false;
  }
  lib = alsa_lib;
  pcm = opened;
  period = period_size;
  return true;
}

bool AlsaTone::open() {
  if (impl_->pcm == nullptr && !impl_->open_pcm(true)) {
    return false;
  }
  impl_->wanted = true;
  return true;
}

bool AlsaTone::play(unsigned hz) {
  Impl& m = *impl_;
  if (!m.wanted) {
    return false;
  }
  if (m.failed.load()) {
    m.shut();
    m.wanted = false;
    return false;
  }
  if (hz == 0) {
    // Silent, the device is let go, and opened again by the next tone: a sound
    // server's client keeps a thread of its own awake for as long as it is open.
    m.shut();
    return true;
  }
  if (m.pcm == nullptr && !m.open_pcm(false)) {
    m.wanted = false;
    return false;
  }
  m.hz.store(hz);
  return m.feeder.joinable() || m.start();
}

void AlsaTone::close() {
  impl_->shut();
  impl_->wanted = false;
}

}  // namespace platform
