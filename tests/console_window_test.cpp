/*
 * Drives the text window and its sound through fakes::Console, where the window, tone device and
 * beeper share one virtual clock, so waits cost no real time and recorded times are exact. Writing
 * changes just the window's own frame; the fake screen gets the changed cells when DELAY or SOUND
 * is called and applies them to its own copy. Comparing that copy with the frame therefore exposes
 * a wrong diff. The Sound cases then follow a request from the tone device to the fallback beep.
 */
#include "console/console_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"

namespace {

using console::Position;
using fakes::Beep;
using fakes::Tone;
using testing::ElementsAre;
using testing::ElementsAreArray;

TEST(Window, StartsWithTheFoundColourAndSize) {
  fakes::Console c({7, 33}, 0x1E);
  EXPECT_EQ(c.crt.TEXTATTR, 0x1E);
  EXPECT_EQ(c.crt.frame().size, (console::Size{7, 33}));
}

TEST(Window, ClearFillsWithBlanksInTheCurrentColourAndHomesTheCursor) {
  fakes::Console c({3, 4});
  c.crt.write("abcdef");
  c.crt.TEXTCOLOR(0x0C);
  c.crt.CLRSCR();
  for (const console::Cell& cell : c.crt.frame().cells) {
    EXPECT_EQ(cell, (console::Cell{' ', 0x0C}));
  }
  EXPECT_EQ(c.crt.frame().cursor, (Position{0, 0}));
}

// The attribute byte before the call, the argument of TEXTCOLOR, and the attribute expected after
// it.
struct ColourCase {
  std::uint8_t before;
  std::uint8_t c;
  std::uint8_t after;
};

class TextColor : public testing::TestWithParam<ColourCase> {};

TEST_P(TextColor, TakesForegroundAndBlinkBitFromTheArgumentAndKeepsTheBackground) {
  fakes::Console c({5, 10}, GetParam().before);
  c.crt.TEXTCOLOR(GetParam().c);
  EXPECT_EQ(c.crt.TEXTATTR, GetParam().after);
}

// The results follow (before & 0x70) | (c & 0x8F). For 0x07 and 0xF2, the background bits of the
// argument are dropped, leaving 0x00 | 0x82 = 0x82.
INSTANTIATE_TEST_SUITE_P(Attributes, TextColor,
                         testing::Values(ColourCase{0xF0, 15, 0x7F},  // bright background lost
                                         ColourCase{0x07, 2, 0x02}, ColourCase{0x1E, 4, 0x14},
                                         ColourCase{0x07, 0x84, 0x84},
                                         ColourCase{0x07, 0xF2, 0x82}));

TEST(Window, WritesInTheCurrentColourAndWrapsAfterTheLastColumn) {
  fakes::Console c({4, 5});
  c.crt.TEXTCOLOR(2);
  c.crt.write("abcdefg");
  EXPECT_THAT(fakes::rows_text(c.crt.frame()), ElementsAre("abcde", "fg"));
  EXPECT_EQ(c.crt.frame().at(1, 1), (console::Cell{'g', 0x02}));
  EXPECT_EQ(c.crt.frame().cursor, (Position{1, 2}));
}

// The fifth letter already wraps the cursor to row 1, so the line end moves it on to row 2 and row
// 1 stays empty.
TEST(Window, ALineExactlyAsWideAsTheWindowLeavesAnEmptyRow) {
  fakes::Console c({5, 5});
  c.crt.writeln("abcde");
  c.crt.writeln("f");
  EXPECT_THAT(fakes::rows_text(c.crt.frame()), ElementsAre("abcde", "", "f"));
  EXPECT_EQ(c.crt.frame().cursor, (Position{3, 0}));
}

TEST(Window, ALineEndReturnsToTheFirstColumn) {
  fakes::Console c({4, 8});
  c.crt.write("ab");
  c.crt.writeln();
  c.crt.write("c");
  EXPECT_THAT(fakes::rows_text(c.crt.frame()), ElementsAre("ab", "c"));
}

// Each line end on row 2 scrolls. After "c" the rows are b, c and a blank in 0x07; "d" fills that
// blank row, and its line end scrolls in another, now in 0x04. Rows that move up keep their
// colours.
TEST(Window, PassingTheLastRowScrollsAndBlanksTheNewRowInTheCurrentColour) {
  fakes::Console c({3, 4});
  c.crt.writeln("a");
  c.crt.writeln("b");
  c.crt.writeln("c");
  c.crt.TEXTCOLOR(4);
  c.crt.writeln("d");
  EXPECT_THAT(fakes::rows_text(c.crt.frame()), ElementsAre("c", "d"));
  EXPECT_EQ(c.crt.frame().at(0, 0), (console::Cell{'c', 0x07}));
  EXPECT_EQ(c.crt.frame().at(2, 3), (console::Cell{' ', 0x04}));
  EXPECT_EQ(c.crt.frame().cursor, (Position{2, 0}));
}

TEST(Window, WritingTheBottomRightCellScrollsAtOnce) {
  fakes::Console c({2, 3});
  c.crt.write("abcdef");
  EXPECT_THAT(fakes::rows_text(c.crt.frame()), ElementsAre("def"));
  EXPECT_EQ(c.crt.frame().cursor, (Position{1, 0}));
}

TEST(Window, AResizeTakesEffectAtTheNextClear) {
  fakes::Console c({4, 10});
  c.crt.write("0123456789abc");
  // Shows the old layout first, so that the repaint after the resize is the second.
  c.crt.DELAY(1);
  c.screen.resize({6, 20});
  c.crt.write("d");  // still laid out for the old size
  EXPECT_EQ(c.crt.frame().size, (console::Size{4, 10}));
  c.crt.CLRSCR();
  c.crt.write("0123456789abc");
  EXPECT_EQ(c.crt.frame().size, (console::Size{6, 20}));
  EXPECT_THAT(fakes::rows_text(c.crt.frame()), ElementsAre("0123456789abc"));
  c.crt.DELAY(1);
  EXPECT_EQ(c.screen.repaints, 2);  // the first frame, then the new size
  EXPECT_EQ(c.screen.shown.cells, c.crt.frame().cells);
}

TEST(Window, TheScreenIsBroughtUpToDateOnlyBeforeBlocking) {
  fakes::Console c({4, 10});
  c.crt.writeln("abc");
  EXPECT_EQ(c.screen.shows, 0);
  c.crt.DELAY(10);
  EXPECT_EQ(c.screen.shows, 1);
  EXPECT_EQ(c.screen.shown.cells, c.crt.frame().cells);
  EXPECT_EQ(c.screen.shown.cursor, c.crt.frame().cursor);
  c.crt.write("d");
  c.crt.SOUND(0);
  EXPECT_EQ(c.screen.shows, 2);
  EXPECT_EQ(c.screen.shown.cells, c.crt.frame().cells);
}

TEST(Window, AnUnchangedRedrawSendsNothingAndAChangeSendsOnlyItsCells) {
  fakes::Console c({4, 10});
  const auto draw = [&](const char* text) {
    c.crt.CLRSCR();
    c.crt.writeln(text);
    c.crt.DELAY(1000);
  };
  draw("87%");
  // Counted after the first draw, which repaints everything and would hide the cost of the later
  // ones.
  const int shows = c.screen.shows;
  const long sent = c.screen.cells_sent;
  draw("87%");
  EXPECT_EQ(c.screen.shows, shows);
  draw("86%");
  EXPECT_EQ(c.screen.shows, shows + 1);
  // Clearing and rewriting in between costs nothing: the frames are compared at the wait, and just
  // the 7 that became 6 differs.
  EXPECT_EQ(c.screen.cells_sent, sent + 1);
  EXPECT_EQ(c.screen.shown.cells, c.crt.frame().cells);
}

TEST(Window, OutputTheScreenDidNotTakeIsRepaintedInFull) {
  fakes::Console c({4, 10});
  c.crt.writeln("abc");
  c.crt.DELAY(1);
  c.screen.answer = platform::Shown::lost;
  c.crt.write("d");
  c.crt.DELAY(1);
  c.screen.answer = platform::Shown::ok;
  // Nothing was written since the lost output, yet this wait must show the frame again. The fake
  // applies cells even when it answers lost, so the repaint count is what proves it.
  c.crt.DELAY(1);
  EXPECT_EQ(c.screen.repaints, 2);
  EXPECT_EQ(c.screen.shown.cells, c.crt.frame().cells);
}

TEST(Window, AnOutputErrorEndsTheProgramWith217AndClosesTheToneDevice) {
  fakes::Console c({4, 10});
  c.crt.SOUND(432);
  c.screen.answer = platform::Shown::failed;
  c.crt.write("x");
  try {
    c.crt.DELAY(1);
    FAIL() << "the program went on after an output error";
  } catch (const fakes::Ended& ended) {
    EXPECT_EQ(ended.status, 217);
  }
  EXPECT_EQ(c.tone.closes, 1);
}

TEST(Sound, OpensTheDeviceOnceAtTheFirstToneAndPlaysEachRequest) {
  fakes::Console c;
  EXPECT_EQ(c.tone.opens, 0);
  c.crt.SOUND(432);
  c.crt.DELAY(500);
  c.crt.SOUND(0);
  EXPECT_EQ(c.tone.opens, 1);
  EXPECT_THAT(c.tone.played, ElementsAre(Tone{0, 432}, Tone{500, 0}));
  EXPECT_TRUE(c.beeper.beeps.empty());
}

TEST(Sound, WhileTheDeviceCannotOpenEachRequestIsAOneSecondBeepAndOpeningIsRetried) {
  fakes::Console c;
  c.tone.opens_left = 0;
  c.crt.SOUND(432);
  c.crt.SOUND(0);
  EXPECT_EQ(c.tone.opens, 2);
  // The 432 Hz beep moves the clock by 1000 ms. A beep of 0 Hz takes no time in the fake, so the
  // later tone also starts at 1000.
  EXPECT_THAT(c.beeper.beeps, ElementsAre(Beep{0, 432, 1000}, Beep{1000, 0, 1000}));
  c.tone.opens_left = 1;
  c.crt.SOUND(432);
  EXPECT_EQ(c.tone.opens, 3);
  EXPECT_THAT(c.tone.played, ElementsAre(Tone{1000, 432}));
}

TEST(Sound, ADeviceThatFailsFallsBackToTheBeepAndIsOpenedAgainLater) {
  fakes::Console c;
  // The first play uses up the count and succeeds; the second is recorded but returns false and
  // leaves the device closed.
  c.tone.plays_left = 1;
  c.crt.SOUND(432);
  c.crt.SOUND(0);  // the device fails here
  EXPECT_THAT(c.beeper.beeps, ElementsAre(Beep{0, 0, 1000}));
  // The failed play took the count to -1, so it is set again for the reopened device to work.
  c.tone.plays_left = 1;
  c.crt.SOUND(432);
  EXPECT_EQ(c.tone.opens, 2);
  EXPECT_EQ(c.tone.played.back(), (Tone{0, 432}));
}

}  // namespace
