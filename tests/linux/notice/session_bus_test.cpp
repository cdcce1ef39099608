/*
 * Checks how session_bus_address chooses between an address handed to it and a socket named bus in
 * a runtime folder. The fixture makes the folder for each test and removes it afterwards; a test
 * gets a socket there only by calling listen_at_bus first. A given address wins, else the socket's
 * path comes back escaped, else the result is empty.
 */
#include "notice/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

// A folder like XDG_RUNTIME_DIR, its name with bytes an address must escape.
class SessionBusTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("bm bus," + std::to_string(getpid()) + "=x");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
    std::filesystem::remove_all(dir_);
  }

  void listen_at_bus() {
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string path = (dir_ / "bus").string();
    // Strictly less leaves a byte for the closing null, which the zeroed struct already holds.
    ASSERT_LT(path.size(), sizeof where.sun_path);
    std::memcpy(where.sun_path, path.c_str(), path.size());
    // bind alone creates the socket file.
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  }

  std::filesystem::path dir_;
  int socket_ = -1;
};

TEST_F(SessionBusTest, TheEnvironmentsAddressComesFirst) {
  listen_at_bus();
  EXPECT_EQ(session_bus_address("unix:abstract=/tmp/x", dir_.c_str()), "unix:abstract=/tmp/x");
}

TEST_F(SessionBusTest, ElseTheRuntimeFoldersSocketEscaped) {
  listen_at_bus();
  std::string escaped;
  for (const char c : dir_.string()) {
    escaped += c == ' ' ? "%20" : c == ',' ? "%2c" : c == '=' ? "%3d" : std::string(1, c);
  }
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(session_bus_address(empty, dir_.c_str()), "unix:path=" + escaped + "/bus");
  }
}

TEST_F(SessionBusTest, NoBusWithoutASocket) {
  EXPECT_EQ(session_bus_address(nullptr, dir_.c_str()), "") << "nothing there";
  std::ofstream(dir_ / "bus") << "not a socket";
  EXPECT_EQ(session_bus_address(nullptr, dir_.c_str()), "") << "a plain file";
  EXPECT_EQ(session_bus_address(nullptr, nullptr), "");
  EXPECT_EQ(session_bus_address("", ""), "");
}

}  // namespace
}  // namespace platform
