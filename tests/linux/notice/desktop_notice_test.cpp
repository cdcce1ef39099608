// The desktop notice on a recording stand-in for libdbus: every call it makes, in
// order, with what each message carries; any call made to fail, or held as a server
// that does not answer.

#include "notice/desktop_notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "monitor/alarm_notice.h"
#include "notice/dbus_library.h"
#include "thread_count.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

using scratch::eventually;
using scratch::idle_threads;
using scratch::thread_count;
using scratch::threads_settle_to;

// How long the stand-in holds a call at most: past it the case fails and the call is
// answered, rather than hang the run.
constexpr auto kHoldBound = 5s;

// A message as built: its method, each basic value appended, as text, and how many of
// its containers are open.
struct FakeMessage {
  std::string member;
  std::vector<std::string> values;
  int open = 0;
};

// What the stand-in saw, and how it is to behave; plain function pointers reach it only
// as a global.
struct Bus {
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::string> calls;  // "open ADDRESS", the methods sent, "close", ...
  std::set<std::string> failing;   // the calls that fail: "open", "new", "send Notify", ...
  bool holding = false;            // calls wait, as for a server that does not answer
  bool holding_close = false;      // the connection's close waits
  int timeout_ms = 0;              // the last send's
  int live_messages = 0;
  int connections = 0;  // opened and not yet unreferenced
  dbus_uint32_t next_id = 7;

  void reset() {
    const std::lock_guard lock(mutex);
    calls.clear();
    failing.clear();
    holding = false;
    holding_close = false;
    timeout_ms = 0;
    live_messages = 0;
    connections = 0;
    next_id = 7;
  }
  void note(const std::string& call) {
    const std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  bool fails(const std::string& call) {
    const std::lock_guard lock(mutex);
    return failing.contains(call);
  }
  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex);
    return calls;
  }
  void release() {
    {
      const std::lock_guard lock(mutex);
      holding = false;
      holding_close = false;
    }
    answered.notify_all();
  }
  // Waits while `held`, within the bound.
  void hold_while(std::unique_lock<std::mutex>& lock, const std::function<bool()>& held,
                  const std::string& call) {
    if (!answered.wait_for(lock, kHoldBound, [&held] { return !held(); })) {
      ADD_FAILURE() << call << " held past its bound";
    }
  }
};
Bus bus;

char the_connection;
const char* const kFailure = "org.freedesktop.DBus.Error.Failed";

void fail_with(DBusError* error) {
  if (error != nullptr) error->name = kFailure;
}

DBusConnection* open_private(const char* address, DBusError* error) {
  bus.note(std::string("open ") + address);
  if (bus.fails("open")) {
    fail_with(error);
    return nullptr;
  }
  const std::lock_guard lock(bus.mutex);
  ++bus.connections;
  return reinterpret_cast<DBusConnection*>(&the_connection);
}
void set_exit_on_disconnect(DBusConnection* /*connection*/, dbus_bool_t exit) {
  bus.note(exit != 0 ? "exit on disconnect" : "stay on disconnect");
}
void connection_close(DBusConnection* /*connection*/) {
  bus.note("close");
  std::unique_lock lock(bus.mutex);
  bus.hold_while(
      lock, [] { return bus.holding_close; }, "close");
}
void connection_unref(DBusConnection* /*connection*/) {
  bus.note("unref");
  const std::lock_guard lock(bus.mutex);
  --bus.connections;
}

DBusMessage* new_message(const std::string& member) {
  const std::lock_guard lock(bus.mutex);
  ++bus.live_messages;
  return reinterpret_cast<DBusMessage*>(new FakeMessage{member, {}});
}
FakeMessage& message_of(DBusMessageIter* iter) { return *static_cast<FakeMessage*>(iter->dummy1); }

DBusMessage* new_method_call(const char* destination, const char* path, const char* interface,
                             const char* method) {
  if (bus.fails("new")) return nullptr;
  const std::string to =
      std::string(method) == "Hello" ? "org.freedesktop.DBus" : "org.freedesktop.Notifications";
  EXPECT_EQ(destination, to);
  std::string object_path = "/" + to;
  std::replace(object_path.begin(), object_path.end(), '.', '/');
  EXPECT_EQ(path, object_path);
  EXPECT_EQ(interface, to);
  return new_message(method);
}
void message_unref(DBusMessage* message) {
  const auto* gone = reinterpret_cast<FakeMessage*>(message);
  // libdbus frees what an open container holds only when it is closed or abandoned.
  EXPECT_EQ(gone->open, 0) << "a container left open in " << gone->member;
  delete gone;
  const std::lock_guard lock(bus.mutex);
  --bus.live_messages;
}
void iter_init_append(DBusMessage* message, DBusMessageIter* iter) {
  *iter = DBusMessageIter{};
  iter->dummy1 = message;
}
// "append" fails every value, "append byte" those of that type.
dbus_bool_t append_basic(DBusMessageIter* iter, int type, const void* value) {
  std::string text;
  std::string kind;
  switch (type) {
    case DBUS_TYPE_STRING:
      kind = "string";
      text = *static_cast<const char* const*>(value);
      break;
    case DBUS_TYPE_UINT32:
      kind = "uint32";
      text = std::to_string(*static_cast<const dbus_uint32_t*>(value));
      break;
    case DBUS_TYPE_INT32:
      kind = "int32";
      text = std::to_string(*static_cast<const dbus_int32_t*>(value));
      break;
    case DBUS_TYPE_BYTE:
      kind = "byte";
      text = "byte " + std::to_string(*static_cast<const unsigned char*>(value));
      break;
    default:
      ADD_FAILURE() << "appended a value of type " << type;
  }
  if (bus.fails("append") || bus.fails("append " + kind)) return 0;
  message_of(iter).values.push_back(text);
  return 1;
}
// An open container's iterator is marked in dummy2, as libdbus zeroes a closed one.
// "container" fails every one, "container v" those of that type.
dbus_bool_t open_container(DBusMessageIter* iter, int type, const char* signature,
                           DBusMessageIter* sub) {
  const std::string code(1, static_cast<char>(type));
  if (bus.fails("container") || bus.fails("container " + code)) return 0;
  message_of(iter).values.push_back(code + (signature != nullptr ? signature : "") + "(");
  ++message_of(iter).open;
  *sub = DBusMessageIter{};
  sub->dummy1 = iter->dummy1;
  sub->dummy2 = &the_connection;
  return 1;
}
// As libdbus does, a close that fails still closes the container.
dbus_bool_t close_container(DBusMessageIter* iter, DBusMessageIter* sub) {
  EXPECT_NE(sub->dummy2, nullptr) << "closed a container not open";
  --message_of(iter).open;
  sub->dummy2 = nullptr;
  if (bus.fails("close container")) return 0;
  message_of(iter).values.emplace_back(")");
  return 1;
}
void abandon_container(DBusMessageIter* iter, DBusMessageIter* sub) {
  if (sub->dummy2 != nullptr) {
    --message_of(iter).open;
    sub->dummy2 = nullptr;
  }
}

DBusMessage* send_with_reply_and_block(DBusConnection* /*connection*/, DBusMessage* message,
                                       int timeout_ms, DBusError* error) {
  const auto& sent = *reinterpret_cast<FakeMessage*>(message);
  std::string call = sent.member;
  for (const auto& value : sent.values) call += " " + value;
  bus.note(call);
  {
    std::unique_lock lock(bus.mutex);
    bus.timeout_ms = timeout_ms;
    // The bus itself answers; the notification server is the one that may not.
    bus.hold_while(
        lock, [&sent] { return bus.holding && sent.member != "Hello"; }, call);
  }
  if (bus.fails("send") || bus.fails("send " + sent.member)) {
    fail_with(error);
    return nullptr;
  }
  auto* reply = new_message("reply");
  // As a server does: an update keeps its notification's id, a new one gets the next.
  if (sent.member == "Notify") {
    const std::lock_guard lock(bus.mutex);
    const std::string replaces = sent.values.at(1);
    reinterpret_cast<FakeMessage*>(reply)->values.push_back(
        replaces != "0" ? replaces : std::to_string(bus.next_id++));
  }
  return reply;
}
dbus_bool_t get_args(DBusMessage* message, DBusError* error, int first_type, ...) {
  if (bus.fails("reply")) {
    fail_with(error);
    return 0;
  }
  EXPECT_EQ(first_type, DBUS_TYPE_UINT32);
  va_list args;
  va_start(args, first_type);
  auto* id = va_arg(args, dbus_uint32_t*);
  EXPECT_EQ(va_arg(args, int), DBUS_TYPE_INVALID);
  va_end(args);
  *id =
      static_cast<dbus_uint32_t>(std::stoul(reinterpret_cast<FakeMessage*>(message)->values.at(0)));
  return 1;
}

const DbusFunctions kFake{open_private,     set_exit_on_disconnect, connection_close,
                          connection_unref, new_method_call,        message_unref,
                          iter_init_append, append_basic,           open_container,
                          close_container,  abandon_container,      send_with_reply_and_block,
                          get_args};

class FakeDbus final : public DbusLibrary {
 public:
  const DbusFunctions* load() override {
    bus.note("load");
    return bus.fails("load") ? nullptr : &kFake;
  }
};

constexpr DesktopNotice::Times kTimes{321ms, 2000ms};
const char* const kAddress = "unix:path=/run/user/1000/bus";
const char* const kLowTitle = "Percentuale di carica attuale della batteria: 12%";
const char* const kLowBody = "sotto la soglia";

std::string notify(dbus_uint32_t replaces, const std::string& title, const std::string& body,
                   bool low) {
  const std::string icon = low ? "battery-caution" : "battery-full-charging";
  return "Notify battery-monitor " + std::to_string(replaces) + " " + icon + " " + title + " " +
         body + " as( ) a{sv}( e( urgency vy( byte " + (low ? "2" : "1") +
         " ) ) e( image-path vs( " + icon + " ) ) ) 0";
}

class NoticeTest : public testing::Test {
 protected:
  void SetUp() override {
    bus.reset();
    idle_threads_ = idle_threads();
  }
  void TearDown() override {
    bus.release();
    EXPECT_EQ(bus.live_messages, 0) << "messages not freed";
    EXPECT_EQ(bus.connections, 0) << "connections not let go";
  }

  // The worker has ended, and its calls with it.
  bool settled() { return threads_settle_to(idle_threads_); }

  std::vector<std::string> connected() {
    return {"load", std::string("open ") + kAddress, "stay on disconnect", "Hello"};
  }

  FakeDbus dbus_;
  std::size_t idle_threads_ = 0;
};

TEST_F(NoticeTest, ShownUpdatedInPlaceAndWithdrawnThenLetGo) {
  for (const bool low : {true, false}) {
    SCOPED_TRACE(low ? "low" : "high");
    bus.reset();
    DesktopNotice notice(dbus_, kAddress, kTimes);
    notice.show(kLowTitle, kLowBody, low);
    ASSERT_TRUE(eventually([] { return bus.seen().size() == 5; }));
    notice.show("11%", kLowBody, low);
    ASSERT_TRUE(eventually([] { return bus.seen().size() == 6; }));
    notice.withdraw();
    ASSERT_TRUE(settled());
    auto expected = connected();
    expected.insert(expected.end(),
                    {notify(0, kLowTitle, kLowBody, low), notify(7, "11%", kLowBody, low),
                     "CloseNotification 7", "close", "unref"});
    EXPECT_EQ(bus.seen(), expected);
    EXPECT_EQ(bus.timeout_ms, kTimes.call.count());
  }
}

TEST_F(NoticeTest, NothingHappensWhileNoAlarmIsOn) {
  DesktopNotice notice(dbus_, kAddress, kTimes);
  notice.withdraw();
  EXPECT_THAT(bus.seen(), IsEmpty());
  EXPECT_EQ(thread_count(), idle_threads_);
}

TEST_F(NoticeTest, NoBusNoAttemptAndNoThread) {
  DesktopNotice notice(dbus_, "", kTimes);
  notice.show(kLowTitle, kLowBody, true);
  notice.withdraw();
  EXPECT_THAT(bus.seen(), IsEmpty());
  EXPECT_EQ(thread_count(), idle_threads_);
}

// Whatever fails, the connection goes, nothing more is tried in that alarm (the alarm's
// notice asks no more), and the next alarm tries once again.
TEST_F(NoticeTest, AFailureEndsTheAttemptUntilTheNextAlarm) {
  const std::string open = std::string("open ") + kAddress;
  const std::string stay = "stay on disconnect";
  const std::string low = notify(0, kLowTitle, kLowBody, true);
  const struct {
    const char* failing;
    std::vector<std::string> calls;  // after "load", for one attempt
  } cases[] = {
      {"load", {}},
      {"open", {open}},
      {"new", {open, stay, "close", "unref"}},
      {"send", {open, stay, "Hello", "close", "unref"}},
      {"append", {open, stay, "Hello", "close", "unref"}},
      {"container", {open, stay, "Hello", "close", "unref"}},
      // Each with containers open when it fails: the array, its entry, the variant.
      {"container v", {open, stay, "Hello", "close", "unref"}},
      {"append byte", {open, stay, "Hello", "close", "unref"}},
      {"close container", {open, stay, "Hello", "close", "unref"}},
      {"send Notify", {open, stay, "Hello", low, "close", "unref"}},
      {"reply", {open, stay, "Hello", low, "close", "unref"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    bus.reset();
    {
      const std::lock_guard lock(bus.mutex);
      bus.failing.insert(c.failing);
    }
    std::vector<std::string> attempt{"load"};
    attempt.insert(attempt.end(), c.calls.begin(), c.calls.end());

    DesktopNotice notice(dbus_, kAddress, kTimes);
    monitor::AlarmNotice alarm(notice);
    alarm.alarm(kLowTitle, kLowBody, true);
    ASSERT_TRUE(settled());
    alarm.alarm("11%", kLowBody, true);
    alarm.alarm("10%", kLowBody, true);
    ASSERT_TRUE(settled());
    EXPECT_EQ(bus.seen(), attempt) << "one attempt in the alarm";

    alarm.quiet();
    alarm.alarm(kLowTitle, kLowBody, true);
    ASSERT_TRUE(settled());
    std::vector<std::string> twice = attempt;
    twice.insert(twice.end(), attempt.begin(), attempt.end());
    EXPECT_EQ(bus.seen(), twice) << "one attempt in the next alarm";
  }
}

// A server that does not answer holds the worker, never the caller; what was wanted
// meanwhile is done once it answers.
TEST_F(NoticeTest, AServerThatDoesNotAnswerHoldsUpNoCaller) {
  bus.holding = true;
  DesktopNotice notice(dbus_, kAddress, kTimes);
  auto calls = std::async(std::launch::async, [&notice] {
    notice.show(kLowTitle, kLowBody, true);
    EXPECT_TRUE(eventually([] { return bus.seen().size() == 5; }));
    notice.show("11%", kLowBody, true);
    notice.show("10%", kLowBody, true);
    notice.withdraw();
  });
  ASSERT_EQ(calls.wait_for(5s), std::future_status::ready) << "a call waited on the server";
  bus.release();
  ASSERT_TRUE(settled());
  auto expected = connected();
  expected.insert(expected.end(),
                  {notify(0, kLowTitle, kLowBody, true), "CloseNotification 7", "close", "unref"});
  EXPECT_EQ(bus.seen(), expected) << "only the last wish after the answer";
}

// The next alarm starts while the last one's notification is being taken away, the bus
// slow to let its connection go: the worker shows it once the last is gone.
TEST_F(NoticeTest, ANewAlarmWhileTheLastIsTakenAwayIsShown) {
  DesktopNotice notice(dbus_, kAddress, kTimes);
  notice.show(kLowTitle, kLowBody, true);
  ASSERT_TRUE(eventually([] { return bus.seen().size() == 5; }));
  {
    const std::lock_guard lock(bus.mutex);
    bus.holding_close = true;
  }
  notice.withdraw();
  ASSERT_TRUE(eventually([] { return bus.seen().size() == 7; }));
  notice.show("Percentuale di carica attuale della batteria: 90%", "oltre la soglia", false);
  bus.release();
  const std::string high =
      notify(0, "Percentuale di carica attuale della batteria: 90%", "oltre la soglia", false);
  EXPECT_TRUE(eventually([&high] { return bus.seen().back() == high; }))
      << testing::PrintToString(bus.seen());
  notice.withdraw();
  ASSERT_TRUE(settled());
  const std::lock_guard lock(bus.mutex);  // the worker's thread wrote it
  EXPECT_EQ(bus.connections, 0);
}

// The end, as the end signals' handler calls it, takes the notification away, waiting
// for the worker a bounded time.
class NoticeEndTest : public NoticeTest {
 protected:
  static std::chrono::milliseconds timed_close(DesktopNotice& notice) {
    const auto start = std::chrono::steady_clock::now();
    notice.clean_up();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
};

TEST_F(NoticeEndTest, TheEndClosesTheNotificationBeforeItGoesOn) {
  DesktopNotice notice(dbus_, kAddress, kTimes);
  notice.show(kLowTitle, kLowBody, true);
  ASSERT_TRUE(eventually([] { return bus.seen().size() == 5; }));
  timed_close(notice);
  // Seen as soon as it returns: the process may end right after.
  EXPECT_THAT(bus.seen(), testing::Contains("CloseNotification 7"));
  notice.show(kLowTitle, kLowBody, true);
  ASSERT_TRUE(settled());
  EXPECT_EQ(bus.seen().size(), 8U) << "shown again after the end";
}

TEST_F(NoticeEndTest, TheEndWaitsForAStalledServerNoLongerThanGiven) {
  bus.holding = true;
  DesktopNotice notice(dbus_, kAddress, kTimes);
  notice.show(kLowTitle, kLowBody, true);
  ASSERT_TRUE(eventually([] { return bus.seen().size() == 5; }));
  const auto waited = timed_close(notice);
  EXPECT_GE(waited, kTimes.end_wait - 10ms);
  EXPECT_LT(waited, kTimes.end_wait + 300ms);
  bus.release();
}

TEST_F(NoticeEndTest, TheEndWaitsForNothingWithoutAnAlarm) {
  DesktopNotice notice(dbus_, kAddress, kTimes);
  notice.show(kLowTitle, kLowBody, true);
  notice.withdraw();
  ASSERT_TRUE(settled());
  const auto calls = bus.seen();
  EXPECT_LT(timed_close(notice), kTimes.end_wait / 2);
  EXPECT_EQ(bus.seen(), calls);
}

}  // namespace
}  // namespace platform
