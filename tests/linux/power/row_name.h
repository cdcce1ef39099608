#pragma once

// Names each instance of a table-driven test after its row, for rows that carry a
// `name`.

#include <gtest/gtest.h>

#include <string>

namespace table {

template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

}  // namespace table
