#include "sound/speaker_beep.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "common/write_all.h"
#include "seam/beep_range.h"

namespace platform {

namespace {

// The speaker's descriptor while a beep sounds on it, -1 while it is silent: read by the
// end path, which may run in a signal handler.
std::atomic<int> sounding_fd{-1};

bool has_bit(const unsigned char* bits, unsigned bit) {
  return ((static_cast<unsigned>(bits[bit / CHAR_BIT]) >> (bit % CHAR_BIT)) & 1U) != 0;
}

// An event device that takes tones: it reports EV_SND and, within it, SND_TONE.
bool plays_tones(int fd) {
  unsigned char types[EV_MAX / CHAR_BIT + 1] = {};
  unsigned char sounds[SND_MAX / CHAR_BIT + 1] = {};
  return ioctl(fd, EVIOCGBIT(0, sizeof types), types) >= 0 && has_bit(types, EV_SND) &&
         ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 && has_bit(sounds, SND_TONE);
}

// The names under the open folder `dir` that start with "event", sorted. Plain
// readdir rather than std::filesystem: that one brings the C++ runtime's locale and
// stream machinery into the static binary, most of its size. A listing that fails
// part way keeps what it found; one that cannot start finds nothing.
std::vector<std::string> event_names(DIR* dir) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      break;  // the end, or an error (errno set): either way the list is what it is
    }
    if (std::string_view(entry->d_name).starts_with("event")) {
      names.emplace_back(entry->d_name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first event device under `dir_path`, by name, that opens for writing and plays
// tones; -1 when there is none or the folder cannot be read.
int find_speaker(const char* dir_path) {
  DIR* dir = ::opendir(dir_path);
  if (dir == nullptr) {
    return -1;
  }
  int found = -1;
  for (const auto& name : event_names(dir)) {
    // Non-blocking so that a FIFO of that name cannot hang the open.
    const int fd = ::openat(dirfd(dir), name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    if (plays_tones(fd)) {
      found = fd;
      break;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return found;
}

bool send_tone(int fd, unsigned hz) noexcept {
  input_event ev{};
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = static_cast<int>(hz);
  return write_all(fd, &ev, sizeof ev);
}

}  // namespace

void silence_speaker() noexcept {
  const int fd = sounding_fd.exchange(-1);
  if (fd >= 0) {
    send_tone(fd, 0);
  }
}

SpeakerBeep::SpeakerBeep(const char* input_dir, int bell_fd, Clock& clock)
    : input_dir_(input_dir), bell_fd_(bell_fd), clock_(clock) {}

SpeakerBeep::~SpeakerBeep() {
  if (speaker_fd_ >= 0) {
    ::close(speaker_fd_);
  }
}

void SpeakerBeep::beep(unsigned hz, unsigned ms) {
  if (!can_beep(hz)) {
    return;
  }
  if (!searched_) {
    speaker_fd_ = find_speaker(input_dir_);
    searched_ = true;
  }
  if (speaker_fd_ >= 0) {
    sounding_fd.store(speaker_fd_);
    if (send_tone(speaker_fd_, hz)) {
      clock_.sleep(ms);
      silence_speaker();
      return;
    }
    // The speaker went away: the bell from now on.
    sounding_fd.store(-1);
    ::close(speaker_fd_);
    speaker_fd_ = -1;
  }
  if (bell_fd_ >= 0) {
    write_all(bell_fd_, "\a", 1);
  }
  clock_.sleep(ms);
}

}  // namespace platform
