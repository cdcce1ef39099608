#pragma once

namespace tone {

// A device that plays a continuous tone until told otherwise. No call waits long on
// the device: one that does not answer soon counts as one that cannot play.
class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  // Opens the device, at once when it is open; false when it cannot be opened now.
  virtual bool open() = 0;
  // False once the device is closed: by the caller, by a failure, or let go after a
  // silence. The next `open` opens it anew.
  [[nodiscard]] virtual bool is_open() const = 0;
  // Plays `hz` from now on, 0 for silence, and returns once it sounds. A tone opens a
  // closed device first. False when the device cannot play it now, or is not open
  // for a silence.
  virtual bool play(unsigned hz) = 0;
  // Silences and closes the device.
  virtual void close() = 0;
};

}  // namespace tone
