/*
 * Runs the alarm on a virtual clock and checks the time and frequency of each request, once with a
 * tone device that opens and once with the beeper used in its place.
 */
#include "monitor/alarm_signal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"

namespace {

using fakes::Beep;
using fakes::Tone;
using testing::ElementsAre;

TEST(Beep1, ThreeTonesOf432HzEachHalfASecondThenATenthOfSilence) {
  fakes::Console c;
  monitor::BEEP1(c.window);
  EXPECT_THAT(c.tone.played, ElementsAre(Tone{0, 432}, Tone{500, 0}, Tone{600, 432}, Tone{1100, 0},
                                         Tone{1200, 432}, Tone{1700, 0}));
  EXPECT_EQ(c.clock.now, 1800);  // returns when the third silence has ended
  EXPECT_EQ(monitor::I, 3);
}

TEST(Beep1, EveryCallGivesThreeTonesAgain) {
  fakes::Console c;
  monitor::BEEP1(c.window);
  monitor::BEEP1(c.window);
  EXPECT_EQ(c.tone.played.size(), 12U);
  EXPECT_EQ(c.tone.played[6], (Tone{1800, 432}));
  EXPECT_EQ(monitor::I, 3);
}

TEST(Beep1, WithoutADeviceEachToneRequestBecomesAFixedLengthBeep) {
  fakes::Console c;
  c.tone.opens_left = 0;
  monitor::BEEP1(c.window);
  // The stop request beeps too, at frequency 0, which returns at once.
  EXPECT_THAT(c.beeper.beeps,
              ElementsAre(Beep{0, 432, 1000}, Beep{1500, 0, 1000}, Beep{1600, 432, 1000},
                          Beep{3100, 0, 1000}, Beep{3200, 432, 1000}, Beep{4700, 0, 1000}));
  // Each round takes 1000 ms of blocking beep, 500 ms of tone and 100 ms of silence: 3 * 1600 =
  // 4800.
  EXPECT_EQ(c.clock.now, 4800);
}

}  // namespace
