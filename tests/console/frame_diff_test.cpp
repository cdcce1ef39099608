/*
 * Checks that console::diff reduces two frames of the same size to the runs of cells that differ,
 * with text cases built by `frame_of` and a separate test for colour, which those cases hold
 * constant.
 */
#include "frame_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using console::Cell;
using console::Frame;
using console::Stretch;
using testing::ElementsAreArray;

// A frame from rows of text, all in one colour.
Frame frame_of(const std::vector<std::string>& rows) {
  // The width comes from the first row alone, so `rows` must not be empty and the others must be
  // as long, or the cells would not match the size.
  Frame frame{{static_cast<int>(rows.size()), static_cast<int>(rows[0].size())}, {}, {}};
  for (const std::string& row : rows) {
    for (const char ch : row) {
      frame.cells.push_back(Cell{ch, 0x07});
    }
  }
  return frame;
}

struct DiffCase {
  // Ends up in the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<console::Stretch> runs;
};

class Diff : public testing::TestWithParam<DiffCase> {};

TEST_P(Diff, FindsExactlyTheChangedStretches) {
  const DiffCase& c = GetParam();
  std::vector<console::Stretch> runs;
  console::diff(frame_of(c.before), frame_of(c.after), runs);
  EXPECT_THAT(runs, ElementsAreArray(c.runs));
}

// In SplitByUnchanged the equal "bcd" parts the changes into column 0, length 1, and column 4,
// length 2.
INSTANTIATE_TEST_SUITE_P(
    Frames, Diff,
    testing::Values(DiffCase{"Same", {"abc", "def"}, {"abc", "def"}, {}},
                    DiffCase{"OneCell", {"abc", "def"}, {"abc", "dXf"}, {{1, 1, 1}}},
                    DiffCase{"SplitByUnchanged", {"abcdef"}, {"XbcdYZ"}, {{0, 0, 1}, {0, 4, 2}}},
                    DiffCase{"WholeRowsAndEnds",
                             {"abc", "def", "ghi"},
                             {"xyz", "def", "ghX"},
                             {{0, 0, 3}, {2, 2, 1}}}),
    [](const auto& p) { return p.param.name; });

TEST(Diff, SeesAColourChangeOnTheSameCharacter) {
  const Frame before = frame_of({"ab"});
  Frame after = before;
  // Only the attribute differs; comparing characters alone would leave the old colour on the
  // screen.
  after.at(0, 1).attr = 0x0F;
  std::vector<console::Stretch> runs;
  console::diff(before, after, runs);
  EXPECT_THAT(runs, ElementsAreArray({console::Stretch{0, 1, 1}}));
}

}  // namespace
