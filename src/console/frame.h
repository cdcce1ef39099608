#pragma once

#include <vector>

#include "seam/frame.h"

namespace console {

// Appends to `runs` every maximal stretch of cells in which `now` differs from `shown`.
// Both frames must have the same size.
void diff(const Frame& shown, const Frame& now, std::vector<Stretch>& runs);

// Every row, whole: what a screen whose contents are unknown has to draw.
void whole(Size size, std::vector<Stretch>& runs);

}  // namespace console
