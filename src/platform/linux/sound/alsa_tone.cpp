#include "sound/alsa_tone.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/doorbell.h"
#include "sound/alsa_library.h"
#include "tone/tone_table.h"

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

// The queue, in chunks of a quarter (the device's periods). Short, because a sound
// server's plugin asks its server for requests of a period, and the server's sink then
// renders no further ahead of what is heard than that.
constexpr unsigned kBufferUs = 200'000;

// A tone is written an alarm's tone ahead, then silence: the alarm stops it about when
// that much has played, so a sink that renders ahead has nothing of it past its end to
// render, and the device runs on in the silence until the stop pauses it there. A tone
// that outlasts its silence is written again from there.
constexpr snd_pcm_uframes_t kToneAhead = tone::kSampleRate / 2;
// The silence is two periods: longer than a sound server renders ahead of what is
// heard (a period), so that the device has not run dry by the time the stop comes.
constexpr snd_pcm_uframes_t kSilencePeriods = 2;
// Of the silence, what the device still holds when it pauses: the next tone, which
// goes on from the pause, starts after that much.
constexpr snd_pcm_sframes_t kSilenceLeft = tone::kSampleRate / 200;

// A device that has played nothing of what it was given within this time is no device:
// ALSA's plugin for a sound server that has frozen opens, takes samples and never
// plays them. A live device starts within a period of its server; the bound is wide
// because its progress shows in steps of the server's requests, which come late from a
// server that is catching up.
constexpr auto kStartWithin = std::chrono::milliseconds(1000);

Steady::duration frames_time(snd_pcm_sframes_t frames) {
  return std::chrono::microseconds(frames * 1'000'000 / tone::kSampleRate);
}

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

class AlsaBackend final : public tone::ToneBackend {
 public:
  AlsaBackend(const char* pcm_name, std::unique_ptr<AlsaLibrary> library, Doorbell& bell)
      : name_(pcm_name), library_(std::move(library)), bell_(bell) {}
  ~AlsaBackend() override { close(); }

  bool open() override;
  bool start(unsigned hz) override;
  bool stop() override;
  void close() override;
  bool serve(Steady::time_point until) override;

 private:
  bool open_device();
  bool fill(snd_pcm_uframes_t frames);
  bool feed(Steady::time_point until);
  bool wait(Steady::time_point until);
  bool plays();
  bool drop();
  [[nodiscard]] snd_pcm_sframes_t queued() const;

  std::string name_;
  std::unique_ptr<AlsaLibrary> library_;
  Doorbell& bell_;

  const AlsaFunctions* alsa_ = nullptr;  // while the device is open
  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_uframes_t buffer_ = 0;       // the queue's length
  snd_pcm_uframes_t chunk_ = 0;        // the device's period: what playback starts with
  std::vector<std::int16_t> silence_;  // written after a tone's worth
  tone::ToneTable table_{tone::kSampleRate};

  // What the device thread does next for the tone.
  enum class Feed : std::uint8_t {
    silent,
    // The first chunk alone is in: the rest of the queue is written at the next turn,
    // so that however long that takes (through a sound server's plugin, on a busy
    // machine) it does not lengthen the tone, which is timed from the start.
    started,
    feeding,   // written as the device has room
    trailing,  // a tone's worth and its silence are in: until the stop, or the silence ends
    pausing,   // stopped: the device pauses once it holds only the end of the silence
  };
  Feed feed_ = Feed::silent;
  snd_pcm_uframes_t written_ = 0;  // of the tone and its silence, since the tone started
  Steady::time_point pause_at_;
  Steady::time_point last_fill_;
  // Never two fills within this time (half a chunk's): a device that always has room
  // (ALSA's null device) is topped up at that pace instead of without end.
  Steady::duration spacing_{};
  std::vector<pollfd> fds_;  // what `wait` polls beside the doorbell: the device's, when fed
};

bool AlsaBackend::open() {
  if (open_device()) {
    return true;
  }
  close();
  return false;
}

// The device opened, set up and seen to play.
bool AlsaBackend::open_device() {
  alsa_ = library_->load();
  if (alsa_ == nullptr) {
    return false;
  }
  alsa_->lib_error_set_handler(quiet);
  // The library was unloaded since the last device, and its configuration with it, so
  // this reads the configuration afresh: a sound server started since is found.
  snd_pcm_t* opened = nullptr;
  if (alsa_->pcm_open(&opened, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    return false;
  }
  pcm_ = opened;
  if (alsa_->pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                            tone::kSampleRate, 1, kBufferUs) < 0 ||
      alsa_->pcm_get_params(pcm_, &buffer_, &chunk_) < 0 || chunk_ == 0 || buffer_ < chunk_ ||
      !start_at_first_chunk(*alsa_, pcm_, chunk_)) {
    return false;
  }
  silence_.assign(kSilencePeriods * chunk_, 0);
  spacing_ = frames_time(static_cast<snd_pcm_sframes_t>(chunk_)) / 2;
  return plays();
}

// Whether the device plays what it is given: a chunk of silence, which must start to
// go within its time, then dropped. Seen in what the device still holds.
bool AlsaBackend::plays() {
  const snd_pcm_sframes_t n = alsa_->pcm_writei(pcm_, silence_.data(), chunk_);
  if (n <= 0) {
    return false;
  }
  const auto by = Steady::now() + kStartWithin;
  fds_.clear();
  while (true) {
    snd_pcm_sframes_t held = 0;
    // An error (an underrun) or nothing left: it has played it all.
    if (alsa_->pcm_delay(pcm_, &held) < 0 || held < n) {
      break;
    }
    if (Steady::now() >= by || !wait(std::min(by, Steady::now() + std::chrono::milliseconds(5)))) {
      return false;
    }
  }
  return drop();
}

// Whatever is queued goes now; prepared again at once, so that the next tone only has
// to write.
bool AlsaBackend::drop() { return alsa_->pcm_drop(pcm_) >= 0 && alsa_->pcm_prepare(pcm_) >= 0; }

// What the device holds that it has not played yet, by its room; nothing when it cannot
// tell.
snd_pcm_sframes_t AlsaBackend::queued() const {
  const snd_pcm_sframes_t room = alsa_->pcm_avail(pcm_);
  return room >= 0 ? std::max<snd_pcm_sframes_t>(static_cast<snd_pcm_sframes_t>(buffer_) - room, 0)
                   : 0;
}

// Writes up to `frames` of the tone, then of its silence, in one write. False when the
// device failed.
bool AlsaBackend::fill(snd_pcm_uframes_t frames) {
  last_fill_ = Steady::now();
  const bool tone = written_ < kToneAhead;
  frames = std::min(frames, tone ? kToneAhead - written_ : kToneAhead + silence_.size() - written_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::span<const std::int16_t> samples =
        tone ? table_.ahead(frames) : std::span<const std::int16_t>(silence_).first(frames);
    const snd_pcm_sframes_t n = alsa_->pcm_writei(pcm_, samples.data(), samples.size());
    if (n >= 0) {
      if (tone) {
        table_.advance(static_cast<std::size_t>(n));
      }
      written_ += static_cast<snd_pcm_uframes_t>(n);
      if (written_ == kToneAhead + silence_.size()) {
        feed_ = Feed::trailing;
      }
      return true;
    }
    if (n == -EAGAIN) {
      return true;
    }
    // An underrun or a suspend is mended in place, and the write tried again (it
    // starts playback anew); anything else ends the device.
    if (alsa_->pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
      return false;
    }
  }
  return false;
}

bool AlsaBackend::start(unsigned hz) {
  // A tone in the silence after the last one goes on after what is left of it.
  if (feed_ != Feed::silent && feed_ != Feed::pausing && !stop()) {
    return false;
  }
  // Paused in the silence after the last tone: it goes on from there.
  if (alsa_->pcm_state(pcm_) == SND_PCM_STATE_PAUSED && alsa_->pcm_pause(pcm_, 0) < 0) {
    return false;
  }
  table_.set(hz, buffer_);
  written_ = 0;
  feed_ = Feed::started;
  // The first chunk alone starts playback.
  return fill(chunk_);
}

// Once a tone's worth is written, what the device still holds of it plays out and the
// device pauses in the silence after it: a drop through a sound server's plugin makes a
// new stream, which a sink that renders ahead renders ahead of what is heard. A tone
// stopped sooner is dropped: it ends now.
bool AlsaBackend::stop() {
  if (feed_ == Feed::silent) {
    return true;
  }
  if (written_ >= kToneAhead) {
    feed_ = Feed::pausing;
    pause_at_ = Steady::now() + frames_time(std::max(queued() - kSilenceLeft, 0L));
    return true;
  }
  feed_ = Feed::silent;
  return drop();
}

void AlsaBackend::close() {
  if (pcm_ != nullptr) {
    // Their errors change nothing: the device is given up either way.
    alsa_->pcm_drop(pcm_);
    alsa_->pcm_close(pcm_);
    pcm_ = nullptr;
  }
  if (alsa_ != nullptr) {
    alsa_ = nullptr;
    library_->unload();
  }
  table_.clear();
  feed_ = Feed::silent;
}

// poll() on `fds_` and the doorbell until `until`, its rings taken. False on an error.
bool AlsaBackend::wait(Steady::time_point until) {
  fds_.push_back({bell_.fd(), POLLIN, 0});
  while (poll(fds_.data(), fds_.size(), worker::ms_until(until)) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  fds_.pop_back();
  bell_.take();
  return true;
}

bool AlsaBackend::serve(Steady::time_point until) {
  fds_.clear();
  switch (feed_) {
    case Feed::silent:
      return wait(until);
    case Feed::started:
      // The queue has room for it: only a chunk is in.
      feed_ = Feed::feeding;
      return fill(buffer_);
    case Feed::feeding:
      return feed(until);
    case Feed::trailing:
      // Asleep until the stop, or until the silence has nearly played: the tone goes on.
      if (const snd_pcm_sframes_t held = queued(); held > kSilenceLeft) {
        return wait(std::min(until, Steady::now() + frames_time(held - kSilenceLeft)));
      }
      written_ = 0;
      feed_ = Feed::feeding;
      return fill(buffer_);
    case Feed::pausing:
      if (const snd_pcm_sframes_t held = queued();
          held > kSilenceLeft && Steady::now() < pause_at_) {
        return wait(std::min(until, pause_at_));
      }
      feed_ = Feed::silent;
      // A device that cannot pause drops the silence instead.
      return alsa_->pcm_pause(pcm_, 1) >= 0 || drop();
  }
  return false;
}

// Until the device has room, never two writes within the spacing.
bool AlsaBackend::feed(Steady::time_point until) {
  if (Steady::now() < last_fill_ + spacing_) {
    return wait(std::min(until, last_fill_ + spacing_));
  }
  const int count = alsa_->pcm_poll_descriptors_count(pcm_);
  if (count <= 0) {
    return false;
  }
  fds_.resize(static_cast<std::size_t>(count));
  if (alsa_->pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(count)) != count ||
      !wait(until)) {
    return false;
  }
  // Until the device has room; a wake-up returns sooner, with nothing to write.
  unsigned short revents = 0;
  if (alsa_->pcm_poll_descriptors_revents(pcm_, fds_.data(), static_cast<unsigned>(count),
                                          &revents) < 0) {
    return false;
  }
  return (revents & (POLLOUT | POLLERR)) == 0 || fill(buffer_);
}

}  // namespace

worker::Parts<unsigned> alsa_tone(const char* pcm_name, std::unique_ptr<AlsaLibrary> library) {
  return worker::parts_of<Doorbell, AlsaBackend>(pcm_name, std::move(library));
}

}  // namespace platform
