#pragma once

#include <span>
#include <string>
#include <string_view>

namespace monitor {

// What differs from one platform's answers to the next.
struct CommandPlatform {
  std::string_view version;
  std::string_view how_to_end;  // a sentence: how a user ends the monitor there
  std::string_view manual;      // a sentence: where the manual is
};

// The program takes no options; its command line only answers the conventional
// questions. `run` is true when there is nothing to answer and the monitor starts;
// otherwise `text` goes to standard output (or standard error, with `to_error`) and
// the program exits with `status`.
struct CommandAnswer {
  bool run = true;
  int status = 0;
  bool to_error = false;
  std::string text;
};

// `args` are the arguments after the program's name.
CommandAnswer answer_command_line(std::span<const char* const> args,
                                  const CommandPlatform& platform);

}  // namespace monitor
