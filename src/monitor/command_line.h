#pragma once

#include <optional>
#include <string_view>

namespace monitor {

// What differs from one platform's answers to the next.
struct CommandPlatform {
  std::string_view version;
  std::string_view how_to_end;  // a sentence: how a user ends the monitor there
  std::string_view manual;      // a sentence: where the manual is
};

// The program takes no options; its command line only answers the conventional
// questions: --help and --version on standard output, anything else on standard error
// with the usage status. Gives the status to exit with, or nothing when there is no
// argument and the monitor starts. An answer that cannot be written ends with 1, as
// for any command, unless the usage status stands.
std::optional<int> answer_command_line(int argc, const char* const* argv,
                                       const CommandPlatform& platform);

}  // namespace monitor
