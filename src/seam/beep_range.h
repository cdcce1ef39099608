#pragma once

namespace platform {

// The tones a fixed-length beep can sound: what the kernel's PC speaker driver and
// Windows' Beep() both take. A beep refuses any other at once.
constexpr bool can_beep(unsigned hz) { return hz >= 37 && hz <= 32767; }

}  // namespace platform
