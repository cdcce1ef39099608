// The main of every GoogleTest program here. With BM_NO_SKIP=1, as in CI, a skipped
// test fails the run, named, as a skipped whole-program case does: a skip there means
// something the run was meant to have is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

class SkipRecorder final : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo& test) override {
    if (test.result() != nullptr && test.result()->Skipped()) {
      skipped.push_back(std::string(test.test_suite_name()) + "." + test.name());
    }
  }
  std::vector<std::string> skipped;
};

bool no_skip() {
  const char* value = std::getenv("BM_NO_SKIP");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Owned by the listener list from here on; read after the run.
  auto* recorder = new SkipRecorder;
  testing::UnitTest::GetInstance()->listeners().Append(recorder);
  const int status = RUN_ALL_TESTS();
  if (!no_skip() || recorder->skipped.empty()) {
    return status;
  }
  std::cerr << "BM_NO_SKIP=1: " << recorder->skipped.size() << " skipped, which fails the run:\n";
  for (const std::string& name : recorder->skipped) {
    std::cerr << "  " << name << '\n';
  }
  return 1;
}
