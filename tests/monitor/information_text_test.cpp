/*
 * Writes the information text into a fake window and compares the resulting rows, cursor and
 * colours. A window of 120 columns holds each line on one row, while 80 columns force the long
 * ones to wrap, which fixes the height that whatever is drawn below starts from. The expected rows
 * at both widths are cut from the same constants.
 */
#include "monitor/information_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"

namespace {

using testing::ElementsAre;

// Numbered by their place in the text; the short third line and the empty sixth are spelled out in
// the tests.
const char* const kLine1 =
    "Ciao Zelq. Questo semplice programma genera un ripetuto segnale acustico quando la carica";
const char* const kLine2 =
    "della batteria e' sotto il 15% ad alimentatore disconnesso. Il segnale acustico si interrompe";
const char* const kLine4 =
    "Inoltre il programma genera un ulteriore segnale acustico quando la carica della batteria e' "
    "sopra";
const char* const kLine5 =
    "il 90 % ad alimentatore collegato, che si interrompe solo scollegando l'alimentatore.";
const char* const kLine7 =
    "Premi il pulsante [-] in alto a destra per rimpicciolire la finestra e lasciar funzionare ";
const char* const kLine8 =
    "il programma; premi invece il tasto [X] in alto a destra per terminare definitivamente il "
    "programma.";

TEST(Informazioni, WritesNineLinesExactlyInAWideWindow) {
  fakes::Console c({25, 120});
  monitor::INFORMAZIONI(c.window);
  EXPECT_THAT(fakes::rows_text(c.window.frame()),
              ElementsAre(kLine1, kLine2, "solo collegando l'alimentatore.", kLine4, kLine5, "",
                          // the seventh line's trailing blank is dropped by rows_text
                          std::string(kLine7).substr(0, 89), kLine8));
  // Eight rows are listed but the cursor is on row 9, because the ninth line is empty.
  EXPECT_EQ(c.window.frame().cursor, (console::Position{9, 0}));
}

// Six lines are longer than 80 characters and take two rows each; the third, sixth and ninth take
// one: 6 * 2 + 3 = 15.
TEST(Informazioni, TakesFifteenRowsAtEightyColumns) {
  fakes::Console c({25, 80});
  monitor::INFORMAZIONI(c.window);
  const std::string l1 = kLine1;
  const std::string l2 = kLine2;
  const std::string l4 = kLine4;
  const std::string l5 = kLine5;
  const std::string l7 = kLine7;
  const std::string l8 = kLine8;
  EXPECT_THAT(
      fakes::rows_text(c.window.frame()),
      ElementsAre(fakes::trimmed(l1.substr(0, 80)), l1.substr(80), fakes::trimmed(l2.substr(0, 80)),
                  l2.substr(80), "solo collegando l'alimentatore.",
                  fakes::trimmed(l4.substr(0, 80)), l4.substr(80), fakes::trimmed(l5.substr(0, 80)),
                  l5.substr(80), "", fakes::trimmed(l7.substr(0, 80)),
                  l7.substr(80, l7.size() - 81), fakes::trimmed(l8.substr(0, 80)), l8.substr(80)));
  EXPECT_EQ(c.window.frame().cursor, (console::Position{15, 0}));
}

TEST(Informazioni, WritesInTheCurrentColourAndLeavesItAlone) {
  fakes::Console c({25, 120});
  // Clearing comes before the colour change, so cells the text never reaches stay 0x07.
  c.window.CLRSCR();
  c.window.TEXTCOLOR(0x0E);
  monitor::INFORMAZIONI(c.window);
  EXPECT_EQ(c.window.TEXTATTR, 0x0E);
  EXPECT_EQ(c.window.frame().at(0, 0).attr, 0x0E);
  // The seventh line's trailing blank is written, so it carries the writing colour.
  EXPECT_EQ(c.window.frame().at(6, 89), (console::Cell{' ', 0x0E}));
  // The seventh line is 90 characters, columns 0 to 89, so column 90 is the first one left
  // untouched.
  EXPECT_EQ(c.window.frame().at(6, 90).attr, 0x07);
}

}  // namespace
