#include "monitor/command_line.h"

namespace monitor {

namespace {

// What a command line that asks for something else ends with, as other commands do.
constexpr int kUsageStatus = 2;

}  // namespace

CommandAnswer answer_command_line(std::span<const char* const> args,
                                  const CommandPlatform& platform) {
  CommandAnswer answer;
  if (args.empty()) {
    return answer;
  }
  answer.run = false;
  const std::string_view first = args[0];
  if (args.size() == 1 && first == "--help") {
    answer.text.append("battery-monitor ")
        .append(platform.version)
        .append(
            ": keeps a laptop battery between 15 and 90 percent.\n"
            "Once a second it shows the mains adapter and the charge, and sounds an alarm\n"
            "at 15% or less on battery and at 90% or more on mains.\n"
            "It takes no options: start it without any and leave it running, minimised.\n");
    answer.text.append(platform.how_to_end).append("\n");
    answer.text.append(platform.manual).append("\n");
    return answer;
  }
  if (args.size() == 1 && first == "--version") {
    answer.text.append("battery-monitor ").append(platform.version).append("\n");
    return answer;
  }
  answer.status = kUsageStatus;
  answer.to_error = true;
  answer.text.append("battery-monitor: it takes no options, not '")
      .append(first)
      .append("'; only --help and --version answer.\n");
  return answer;
}

}  // namespace monitor
