#pragma once

#include <termios.h>

#include <cstddef>

// What must be undone however the process ends, or while it is stopped: kept where a
// signal handler can reach it without locks or allocation.

namespace platform::leaving {

// The terminal whose settings the program changed, and the settings it had before.
void note_terminal(int fd, const termios& found);

// That terminal, -1 when none was noted. Async-signal-safe.
int terminal() noexcept;

// The terminal the screen draws on and the row (from 1) the cursor goes to when
// the program ends; row 0 while nothing has been drawn, rows+1 for "below the last".
void note_screen(int fd, int row, int rows);

// The program holds the terminal again after it was given back (Ctrl+Z, then fg).
void note_retaken();

// Writes `size` bytes of `text` to `fd`, best effort: at the end there is nobody left to
// tell that a write failed. Async-signal-safe.
void say(int fd, const char* text, std::size_t size) noexcept;

// Silences the speaker and, while the program holds the terminal, gives it back: the
// keys typed meanwhile are discarded, the colours reset, the cursor put below the last
// row written and the settings found at set-up put back. Async-signal-safe.
void restore() noexcept;

}  // namespace platform::leaving
