/*
 * Pins down how the text window lays characters into its frame, when that frame reaches the
 * screen, and how tones reach a device or fall back to the beep. The Window and Sound tests each
 * build their own fakes::Console, drive its window and read what the fake screen, tone device and
 * beeper recorded. Writing alters only the frame in memory, so a test has to block, with DELAY for
 * one, before it looks at `screen`. Tone and beep records begin with the fake clock's
 * milliseconds, which DELAY and a sounding beep move on.
 */
#include "console/console_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.h"

namespace {

using console::Position;
using fakes::Beep;
using fakes::Tone;
using testing::ElementsAre;
using testing::ElementsAreArray;

TEST(Window, StartsWithTheFoundColourAndSize) {
  // Sizes are rows first, then columns; the second argument is the colour attribute the window
  // starts from.
  fakes::Console c({7, 33}, 0x1E);
  EXPECT_EQ(c.window.TEXTATTR, 0x1E);
  EXPECT_EQ(c.window.frame().size, (console::Size{7, 33}));
}

TEST(Window, ClearFillsWithBlanksInTheCurrentColourAndHomesTheCursor) {
  fakes::Console c({3, 4});
  c.window.write("abcdef");
  // Changed after the text is written, so the blanks must take the colour current at the clear,
  // not the one the cells had.
  c.window.TEXTCOLOR(0x0C);
  c.window.CLRSCR();
  for (const console::Cell& cell : c.window.frame().cells) {
    EXPECT_EQ(cell, (console::Cell{' ', 0x0C}));
  }
  EXPECT_EQ(c.window.frame().cursor, (Position{0, 0}));
}

struct ColourCase {
  std::uint8_t before;
  std::uint8_t c;
  std::uint8_t after;
};

class TextColor : public testing::TestWithParam<ColourCase> {};

TEST_P(TextColor, TakesForegroundAndBlinkBitFromTheArgumentAndKeepsTheBackground) {
  fakes::Console c({5, 10}, GetParam().before);
  c.window.TEXTCOLOR(GetParam().c);
  EXPECT_EQ(c.window.TEXTATTR, GetParam().after);
}

// These cases fit (before & 0x70) | (c & 0x8F): 0xF0 with 15 gives 0x70 | 0x0F = 0x7F, and an
// argument of 0xF2 loses its own background bits, leaving 0x82.
INSTANTIATE_TEST_SUITE_P(Attributes, TextColor,
                         testing::Values(ColourCase{0xF0, 15, 0x7F},  // bright background lost
                                         ColourCase{0x07, 2, 0x02}, ColourCase{0x1E, 4, 0x14},
                                         ColourCase{0x07, 0x84, 0x84},
                                         ColourCase{0x07, 0xF2, 0x82}));

TEST(Window, WritesInTheCurrentColourAndWrapsAfterTheLastColumn) {
  fakes::Console c({4, 5});
  c.window.TEXTCOLOR(2);
  c.window.write("abcdefg");
  EXPECT_THAT(fakes::rows_text(c.window.frame()), ElementsAre("abcde", "fg"));
  EXPECT_EQ(c.window.frame().at(1, 1), (console::Cell{'g', 0x02}));
  EXPECT_EQ(c.window.frame().cursor, (Position{1, 2}));
}

// The fifth character already moves the cursor to (1, 0), and the line end then moves it to (2,
// 0), so row 1 stays empty and "f" lands on row 2.
TEST(Window, ALineExactlyAsWideAsTheWindowLeavesAnEmptyRow) {
  fakes::Console c({5, 5});
  c.window.writeln("abcde");
  c.window.writeln("f");
  EXPECT_THAT(fakes::rows_text(c.window.frame()), ElementsAre("abcde", "", "f"));
  EXPECT_EQ(c.window.frame().cursor, (Position{3, 0}));
}

TEST(Window, ALineEndReturnsToTheFirstColumn) {
  fakes::Console c({4, 8});
  c.window.write("ab");
  c.window.writeln();
  c.window.write("c");
  EXPECT_THAT(fakes::rows_text(c.window.frame()), ElementsAre("ab", "c"));
}

TEST(Window, PassingTheLastRowScrollsAndBlanksTheNewRowInTheCurrentColour) {
  fakes::Console c({3, 4});
  c.window.writeln("a");
  c.window.writeln("b");
  c.window.writeln("c");
  // Ending line "c" has already scrolled once, with a new row in 0x07. Only the scroll after "d"
  // happens in colour 4, so (2, 3) is 0x04 while the moved "c" keeps 0x07.
  c.window.TEXTCOLOR(4);
  c.window.writeln("d");
  EXPECT_THAT(fakes::rows_text(c.window.frame()), ElementsAre("c", "d"));
  EXPECT_EQ(c.window.frame().at(0, 0), (console::Cell{'c', 0x07}));
  EXPECT_EQ(c.window.frame().at(2, 3), (console::Cell{' ', 0x04}));
  EXPECT_EQ(c.window.frame().cursor, (Position{2, 0}));
}

// No wrap is held back until the next character: "f" fills (1, 2), the rows move up, and the
// cursor waits at (1, 0) on a blank row.
TEST(Window, WritingTheBottomRightCellScrollsAtOnce) {
  fakes::Console c({2, 3});
  c.window.write("abcdef");
  EXPECT_THAT(fakes::rows_text(c.window.frame()), ElementsAre("def"));
  EXPECT_EQ(c.window.frame().cursor, (Position{1, 0}));
}

TEST(Window, AResizeTakesEffectAtTheNextClear) {
  fakes::Console c({4, 10});
  c.window.write("0123456789abc");
  c.window.DELAY(1);
  c.screen.resize({6, 20});
  c.window.write("d");  // still laid out for the old size
  EXPECT_EQ(c.window.frame().size, (console::Size{4, 10}));
  c.window.CLRSCR();
  // Thirteen characters wrap at 10 columns but fit in one row of 20, so the text shows which width
  // is in force.
  c.window.write("0123456789abc");
  EXPECT_EQ(c.window.frame().size, (console::Size{6, 20}));
  EXPECT_THAT(fakes::rows_text(c.window.frame()), ElementsAre("0123456789abc"));
  c.window.DELAY(1);
  EXPECT_EQ(c.screen.repaints, 2);  // the first frame, then the new size
  EXPECT_EQ(c.screen.shown.cells, c.window.frame().cells);
}

TEST(Window, TheScreenIsBroughtUpToDateOnlyBeforeBlocking) {
  fakes::Console c({4, 10});
  c.window.writeln("abc");
  EXPECT_EQ(c.screen.shows, 0);
  c.window.DELAY(10);
  EXPECT_EQ(c.screen.shows, 1);
  EXPECT_EQ(c.screen.shown.cells, c.window.frame().cells);
  EXPECT_EQ(c.screen.shown.cursor, c.window.frame().cursor);
  c.window.write("d");
  c.window.SOUND(0);
  EXPECT_EQ(c.screen.shows, 2);
  EXPECT_EQ(c.screen.shown.cells, c.window.frame().cells);
}

TEST(Window, AnUnchangedRedrawSendsNothingAndAChangeSendsOnlyItsCells) {
  fakes::Console c({4, 10});
  const auto draw = [&](const char* text) {
    c.window.CLRSCR();
    c.window.writeln(text);
    c.window.DELAY(1000);
  };
  // The first draw gets the initial full repaint out of the way, so the counts taken next measure
  // later redraws alone.
  draw("87%");
  const int shows = c.screen.shows;
  const long sent = c.screen.cells_sent;
  draw("87%");
  EXPECT_EQ(c.screen.shows, shows);
  draw("86%");
  EXPECT_EQ(c.screen.shows, shows + 1);
  // Clearing and rewriting touches many cells, but against what the screen shows only the '7'
  // turned into '6'.
  EXPECT_EQ(c.screen.cells_sent, sent + 1);
  EXPECT_EQ(c.screen.shown.cells, c.window.frame().cells);
}

TEST(Window, OutputTheScreenDidNotTakeIsRepaintedInFull) {
  fakes::Console c({4, 10});
  c.window.writeln("abc");
  c.window.DELAY(1);
  c.screen.answer = platform::Shown::lost;
  c.window.write("d");
  c.window.DELAY(1);
  c.screen.answer = platform::Shown::ok;
  // Nothing was written since the lost output, yet this call must send: what the screen holds is
  // no longer known, so a difference against it would not do.
  c.window.DELAY(1);
  EXPECT_EQ(c.screen.repaints, 2);
  EXPECT_EQ(c.screen.shown.cells, c.window.frame().cells);
}

TEST(Window, AnOutputErrorEndsTheProgramWith217AndClosesTheToneDevice) {
  fakes::Console c({4, 10});
  c.window.SOUND(432);
  c.screen.answer = platform::Shown::failed;
  // Needed to make the frame differ from the screen, as an unchanged one sends nothing and could
  // not fail.
  c.window.write("x");
  try {
    c.window.DELAY(1);
    FAIL() << "the program went on after an output error";
  } catch (const fakes::Ended& ended) {
    EXPECT_EQ(ended.status, 217);
  }
  EXPECT_EQ(c.tone.closes, 1);
}

TEST(Sound, OpensTheDeviceOnceAtTheFirstToneAndPlaysEachRequest) {
  fakes::Console c;
  EXPECT_EQ(c.tone.opens, 0);
  c.window.SOUND(432);
  c.window.DELAY(500);
  c.window.SOUND(0);
  EXPECT_EQ(c.tone.opens, 1);
  EXPECT_THAT(c.tone.played, ElementsAre(Tone{0, 432}, Tone{500, 0}));
  EXPECT_TRUE(c.beeper.beeps.empty());
}

TEST(Sound, WhileTheDeviceCannotOpenEachRequestIsAOneSecondBeepAndOpeningIsRetried) {
  fakes::Console c;
  c.tone.opens_left = 0;
  c.window.SOUND(432);
  c.window.SOUND(0);
  // Only a tone tries the device: a silence has nothing to silence.
  EXPECT_EQ(c.tone.opens, 1);
  EXPECT_THAT(c.beeper.beeps, ElementsAre(Beep{0, 432, 1000}, Beep{1000, 0, 1000}));
  c.window.SOUND(432);
  EXPECT_EQ(c.tone.opens, 2);
  // Allows one opening. The silence leaves it unused, so the third try belongs to the tone after
  // it, the only one played.
  c.tone.opens_left = 1;
  c.window.SOUND(0);
  c.window.SOUND(432);
  EXPECT_EQ(c.tone.opens, 3);
  EXPECT_THAT(c.tone.played, ElementsAre(Tone{2000, 432}));
}

TEST(Sound, ADeviceThatFailsFallsBackToTheBeepAndIsOpenedAgainLater) {
  fakes::Console c;
  c.tone.plays_left = 1;
  c.window.SOUND(432);
  c.window.SOUND(440);  // the device fails on this tone
  EXPECT_THAT(c.beeper.beeps, ElementsAre(Beep{0, 440, 1000}));
  c.tone.plays_left = 1;
  c.window.SOUND(432);
  // One opening for the first tone and one for the last: the 440 that failed went to the beep
  // without reopening the device.
  EXPECT_EQ(c.tone.opens, 2);
  EXPECT_EQ(c.tone.played.back(), (Tone{1000, 432}));
}

// A stretch is row, first column and length, so a full repaint of 3 rows by 7 columns is three
// runs of 7.
TEST(Whole, CoversEveryRow) {
  std::vector<console::Stretch> runs;
  console::whole({3, 7}, runs);
  EXPECT_THAT(runs, ElementsAreArray({console::Stretch{0, 0, 7}, console::Stretch{1, 0, 7},
                                      console::Stretch{2, 0, 7}}));
}

}  // namespace
