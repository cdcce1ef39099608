#pragma once

namespace platform {

// Writes a non-negative value in decimal at `at` and returns the end. No allocation and
// no locale, so a signal handler may use it too.
inline char* put_decimal(char* at, int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + (value % 10));
    value /= 10;
  } while (value != 0);
  while (n != 0) {
    *at++ = digits[--n];
  }
  return at;
}

}  // namespace platform
