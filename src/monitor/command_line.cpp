/*
 * Answers the command line before the monitor starts: the number of arguments and the first of
 * them choose a text, which is built whole, then written and flushed, and the outcome becomes the
 * exit status. With no argument the result is nullopt, and main goes on to the monitor.
 */
#include "monitor/command_line.h"

#include <cstdio>
#include <span>
#include <string>

namespace monitor {

namespace {

// What a command line that asks for something else ends with, as other commands do.
constexpr int kUsageStatus = 2;
constexpr int kNotWritten = 1;

std::string help(const CommandPlatform& platform) {
  std::string text;
  text.append("battery-monitor ")
      .append(platform.version)
      .append(
          ": keeps a laptop battery between 15 and 90 percent.\n"
          "Once a second it shows the mains adapter and the charge, and sounds an alarm\n"
          "at 15% or less on battery and at 90% or more on mains.\n"
          "It takes no options: start it without any and leave it running, minimised.\n");
  text.append(platform.how_to_end).append("\n");
  text.append(platform.manual).append("\n");
  return text;
}

// fputs may only fill the buffer, so a full disk can first show at the flush: both must succeed.
bool written(std::FILE* out, const std::string& text) {
  return std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0;
}

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv,
                                       const CommandPlatform& platform) {
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  if (args.size() <= 1) {
    return std::nullopt;
  }
  const std::string_view first = args[1];
  // With the size test, "--help x" falls through to the usage error, which quotes only "--help".
  if (args.size() == 2 && first == "--help") {
    return written(stdout, help(platform)) ? 0 : kNotWritten;
  }
  if (args.size() == 2 && first == "--version") {
    const std::string text = std::string("battery-monitor ").append(platform.version) + "\n";
    return written(stdout, text) ? 0 : kNotWritten;
  }
  written(stderr, std::string("battery-monitor: it takes no options, not '")
                      .append(first)
                      .append("'; only --help and --version answer.\n"));
  return kUsageStatus;
}

}  // namespace monitor
