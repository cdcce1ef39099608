/*
 * Checks how the session bus address is chosen: an address from the environment first, else the
 * socket named bus in the runtime folder, else an empty string. The fixture makes a scratch folder
 * for the test, and listen_at_bus puts a real socket in it. That call has to come before the
 * lookup, whose answer depends on what is on disk.
 */
#include "notice/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "scratch_folder.h"

namespace platform {
namespace {

// A folder like XDG_RUNTIME_DIR, its name with bytes an address must escape.
class SessionBusTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch::new_folder(scratch::temporary_folder(), "bm bus,=x");
    ASSERT_FALSE(dir_.empty()) << "no scratch folder: " << std::strerror(errno);
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
    EXPECT_TRUE(dir_.empty() || scratch::remove_folder(dir_)) << dir_ << " left behind";
  }

  void listen_at_bus() {
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string path = dir_ + "/bus";
    // Strictly less, so that a zero byte from the cleared struct is left to end the path.
    ASSERT_LT(path.size(), sizeof where.sun_path);
    std::memcpy(where.sun_path, path.c_str(), path.size());
    // Binding creates the socket file. No listen follows, so the lookup has to accept it by its
    // kind, without connecting.
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  }

  std::string dir_;
  int socket_ = -1;
};

// Both sources are there, so the result shows which one wins.
TEST_F(SessionBusTest, TheEnvironmentsAddressComesFirst) {
  listen_at_bus();
  EXPECT_EQ(session_bus_address("unix:abstract=/tmp/x", dir_.c_str()), "unix:abstract=/tmp/x");
}

TEST_F(SessionBusTest, ElseTheRuntimeFoldersSocketEscaped) {
  listen_at_bus();
  std::string escaped;
  for (const char c : dir_) {
    escaped += c == ' ' ? "%20" : c == ',' ? "%2c" : c == '=' ? "%3d" : std::string(1, c);
  }
  // A null and an empty variable both count as unset.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(session_bus_address(empty, dir_.c_str()), "unix:path=" + escaped + "/bus");
  }
}

TEST_F(SessionBusTest, NoBusWithoutASocket) {
  EXPECT_EQ(session_bus_address(nullptr, dir_.c_str()), "") << "nothing there";
  ASSERT_TRUE(scratch::write_file(dir_ + "/bus", "not a socket"));
  EXPECT_EQ(session_bus_address(nullptr, dir_.c_str()), "") << "a plain file";
  EXPECT_EQ(session_bus_address(nullptr, nullptr), "");
  EXPECT_EQ(session_bus_address("", ""), "");
}

}  // namespace
}  // namespace platform
