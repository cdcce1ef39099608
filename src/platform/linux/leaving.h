#pragma once

// What must be undone however the process ends: kept where a signal handler can
// reach it without locks or allocation.

namespace platform::leaving {

// The terminal the screen draws on and the row (from 1) the cursor goes to when
// the program ends; row 0 while nothing has been drawn, rows+1 for "below the last".
void note_screen(int fd, int row, int rows);

// The PC speaker's device while it sounds, -1 when it is silent.
void note_speaker(int fd);

// Puts back what set-up changed and silences the speaker. Async-signal-safe.
void restore() noexcept;

}  // namespace platform::leaving
