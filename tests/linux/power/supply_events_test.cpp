// The class folder listed only when supplies may have come or gone: the kernel's
// uevents, as a test sends its own in a private network namespace (which needs root),
// and a listing every time when nothing can tell.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "folder_watch.h"
#include "power/power_status.h"
#include "scratch_folder.h"
#include "terminal/steady_clock.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using scratch::FolderWatch;
using scratch::write_file;

// A class folder of batteries with uevent files, as sysfs has them, and the program's
// power status and clock over it, made in a private network namespace whose uevents
// the test sends itself.
class SupplyEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = scratch::new_folder(scratch::temporary_folder(), "supply_events");
    ASSERT_FALSE(base_.empty()) << std::strerror(errno);
    root_ = base_ + "/power_supply";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(add("BAT0", 80));
  }

  void TearDown() override {
    power_.reset();
    if (sender_ >= 0) close(sender_);
    if (!base_.empty()) scratch::remove_folder(base_);
  }

  // The power status and a socket to send uevents from, both in a network namespace
  // of their own: made on a thread that leaves this process's namespace alone.
  void start_in_private_network() {
    int failed = 0;
    std::thread maker([&] {
      if (unshare(CLONE_NEWNET) != 0) {
        failed = errno;
        return;
      }
      power_.emplace(root_.c_str());
      sender_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    });
    maker.join();
    ASSERT_EQ(failed, 0) << "unshare(CLONE_NEWNET), which needs root: " << std::strerror(failed);
    ASSERT_GE(sender_, 0) << std::strerror(errno);
    ASSERT_GE(power_->descriptor(), 0) << "the power status watches nothing";
    clock_.watch(&*power_);
  }

  void add(const std::string& name, int capacity) {
    const std::string folder = root_ + "/" + name;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(folder + "/type", "Battery\n"));
    ASSERT_TRUE(write_file(folder + "/uevent",
                           "POWER_SUPPLY_STATUS=Discharging\n"
                           "POWER_SUPPLY_CAPACITY=" +
                               std::to_string(capacity) + "\n"));
  }

  void remove(const std::string& name) {
    ASSERT_TRUE(scratch::remove_folder(root_ + "/" + name)) << std::strerror(errno);
  }

  // A uevent as the kernel sends it, to every uevent socket of the namespace.
  void send(const std::string& action, const std::string& name,
            const std::string& subsystem = "power_supply") {
    const std::string path = "/devices/test/" + subsystem + "/" + name;
    const std::string text = action + "@" + path + '\0' + "ACTION=" + action + '\0' +
                             "DEVPATH=" + path + '\0' + "SUBSYSTEM=" + subsystem + '\0';
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 1;
    ASSERT_EQ(
        sendto(sender_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(text.size()))
        << std::strerror(errno);
  }

  int percent() {
    SYSTEM_POWER_STATUS status{};
    EXPECT_TRUE(power_->GetSystemPowerStatus(&status));
    return status.BatteryLifePercent;
  }

  // A cycle's sleep, which must last its time whatever it is told meanwhile.
  void sleep_a_cycle() {
    const auto start = Steady::now();
    clock_.sleep(100);
    const auto took = Steady::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
  }

  std::string base_;
  std::string root_;
  std::optional<platform::SysfsPowerStatus> power_;
  platform::SteadyClock clock_;
  int sender_ = -1;
};

// An idle cycle reads the uevent files alone; a supply that comes or goes is seen at the
// cycle after its uevent, and only a power supply's uevent is needed for it.
TEST_F(SupplyEventsTest, ListsTheFolderOnlyAfterAUevent) {
  ASSERT_NO_FATAL_FAILURE(start_in_private_network());
  FolderWatch folder(root_);
  EXPECT_EQ(percent(), 80);
  EXPECT_TRUE(folder.listed()) << "listed once to start with";
  ASSERT_NO_FATAL_FAILURE(add("BAT1", 40));
  for (int cycle = 0; cycle < 3; ++cycle) {
    sleep_a_cycle();
    EXPECT_EQ(percent(), 80) << "a supply without its uevent is not looked for";
  }
  EXPECT_FALSE(folder.listed()) << "an idle cycle lists the folder";

  ASSERT_NO_FATAL_FAILURE(send("add", "BAT1"));
  sleep_a_cycle();
  EXPECT_EQ(percent(), 60) << "the mean of 80 and 40, once BAT1 is seen";
  EXPECT_TRUE(folder.listed());

  // Gone, its uevent file still reads as it was through the descriptor kept open.
  ASSERT_NO_FATAL_FAILURE(remove("BAT0"));
  sleep_a_cycle();
  EXPECT_EQ(percent(), 60);
  ASSERT_NO_FATAL_FAILURE(send("remove", "BAT0"));
  sleep_a_cycle();
  EXPECT_EQ(percent(), 40) << "BAT0 still counted after its removal";
}

// Uevents lost to a full queue: the supply whose uevent was lost is seen all the same.
TEST_F(SupplyEventsTest, AUeventLostToAFullQueueStillListsTheFolder) {
  ASSERT_NO_FATAL_FAILURE(start_in_private_network());
  EXPECT_EQ(percent(), 80);
  // Far more than the socket's queue holds, none of them a power supply's; then BAT1's,
  // which finds the queue full.
  for (int other = 0; other < 20000; ++other) {
    ASSERT_NO_FATAL_FAILURE(send("change", "input" + std::to_string(other), "input"));
  }
  ASSERT_NO_FATAL_FAILURE(add("BAT1", 40));
  ASSERT_NO_FATAL_FAILURE(send("add", "BAT1"));
  sleep_a_cycle();
  EXPECT_EQ(percent(), 60) << "BAT1, whose uevent was lost, not seen";
  EXPECT_GE(power_->descriptor(), 0) << "a full queue ended the watch: listed every cycle";
}

// Another folder mounted in the class folder's place is read at the cycle after the
// mount, without a uevent: in a child, in a mount namespace of its own.
TEST_F(SupplyEventsTest, AFolderMountedInItsPlaceIsReadAfterTheMount) {
  const std::string other = base_ + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((other + "/BAT9").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(other + "/BAT9/type", "Battery\n"));
  ASSERT_TRUE(write_file(other + "/BAT9/uevent", "POWER_SUPPLY_CAPACITY=33\n"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(3);
    }
    platform::SysfsPowerStatus power(root_.c_str());
    platform::SteadyClock clock;
    clock.watch(&power);
    SYSTEM_POWER_STATUS status{};
    power.GetSystemPowerStatus(&status);
    if (power.descriptor() < 0 || status.BatteryLifePercent != 80) _exit(4);
    if (mount(other.c_str(), root_.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(5);
    clock.sleep(100);
    power.GetSystemPowerStatus(&status);
    _exit(status.BatteryLifePercent == 33 ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0)
      << "1: the folder mounted over still read as before; 3-5: could not be arranged";
}

// Where no uevent socket can be had, the folder is listed every time.
TEST_F(SupplyEventsTest, WithoutAUeventSocketTheFolderIsListedEveryTime) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One made and gone first: the sanitizers' check of a dynamic type takes descriptors
    // of its own the first time it meets the type, and below there are none to take.
    { platform::SysfsPowerStatus warm(root_.c_str()); }
    // Descriptors for the folder and the uevent files, none for the socket.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 16;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    int spare[3] = {open("/dev/null", O_RDONLY), open("/dev/null", O_RDONLY),
                    open("/dev/null", O_RDONLY)};
    while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    platform::SysfsPowerStatus power(root_.c_str());
    for (int fd : spare) close(fd);
    if (power.descriptor() != -1) _exit(4);
    SYSTEM_POWER_STATUS status{};
    power.GetSystemPowerStatus(&status);
    if (status.BatteryLifePercent != 80) _exit(5);
    add("BAT1", 40);
    power.GetSystemPowerStatus(&status);
    _exit(status.BatteryLifePercent == 60 ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0)
      << "1: the supply added not seen; 3-5: the case could not be arranged";
}

}  // namespace
