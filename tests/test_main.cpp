// The main of every GoogleTest program here. With BM_NO_SKIP=1, as in CI, a skipped
// test fails, as a skipped whole-program case does: a skip there means something the
// run was meant to have is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

// Turns a skip into a failure of the same test, before its result is printed (the
// listeners added last hear of a test's end first). Reported as a failure, it is no
// "[  SKIPPED ]" either, which ctest would take for a skip whatever the exit status.
class SkipFails final : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo& test) override {
    if (test.result() != nullptr && test.result()->Skipped()) {
      ADD_FAILURE() << "skipped, and BM_NO_SKIP=1 makes a skip a failure";
    }
  }
};

bool no_skip() {
  const char* value = std::getenv("BM_NO_SKIP");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (no_skip()) {
    // The listener list owns it.
    testing::UnitTest::GetInstance()->listeners().Append(new SkipFails);
  }
  return RUN_ALL_TESTS();
}
