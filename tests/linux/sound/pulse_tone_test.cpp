// The sound server's tone device, libpulse's backend on its runner as the program has
// it, against a recording fake of libpulse. The mainloop is libpulse's own; the server
// is the test's. Every call the device makes is recorded,
// and the server's answers reach the device through its own mainloop, as a real
// server's arrive on its socket: at once, or never.

#include "sound/pulse_tone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/mainloop-api.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/start_thread.h"
#include "eventually.h"
#include "sound/pulse_library.h"
#include "thread_count.h"
#include "tone/tone_table.h"
#include "tone/tone_thread.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using scratch::idle_threads;
using scratch::thread_count;
using scratch::threads_settle_to;

constexpr std::uint32_t kServerChooses = std::numeric_limits<std::uint32_t>::max();

// An alarm's tone, the lease the program gives the device: 24000 samples, 48000 bytes.
constexpr auto kLease = 500ms;
constexpr std::size_t kLeaseSamples = 24000;

// What the fake server does; set by the test, read on the device's thread.
struct Script {
  bool no_context = false;          // pa_context_new fails
  bool refuse = false;              // pa_context_connect fails at once
  bool context_fails = false;       // the connection fails instead of becoming ready
  bool answer_connect = true;       // false: the server never answers the connection
  bool no_stream = false;           // pa_stream_new fails
  bool stream_refused = false;      // pa_stream_connect_playback fails at once
  bool stream_fails = false;        // the stream fails instead of becoming ready
  bool answer_stream = true;        // false: the stream never becomes ready
  bool answer_requests = true;      // false: runs and flushes are never answered
  bool request_fails = false;       // runs and flushes are answered with a failure
  bool no_operation = false;        // pa_stream_cork and pa_stream_flush fail at once
  bool write_fails = false;         // pa_stream_write fails
  std::uint32_t prebuf = 0;         // the prebuffering the server settles on; 0: the queue
  const char* name = "pulseaudio";  // the server's own name, as PulseAudio gives it
};

struct Call {
  std::string what;  // "context_new", "write", "cork", "flush", ...
  long long value;   // cork: 1 to pause, 0 to run; write: bytes
  int seek;          // write: the seek mode
  Steady::time_point at;
};

struct FakeContext {
  pa_mainloop_api* api;
  pa_io_event* io = nullptr;
  pa_context_notify_cb_t notify = nullptr;
  void* notify_data = nullptr;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
};

struct FakeStream {
  FakeContext* context;
  pa_stream_notify_cb_t notify = nullptr;
  void* notify_data = nullptr;
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  pa_buffer_attr attr{};
  bool corked = false;  // as libpulse keeps it: as last asked for
};

// The server, and what it saw. Plain function pointers reach it only as a global.
struct Server {
  std::mutex mutex;
  Script script;
  std::vector<Call> calls;
  std::vector<std::int16_t> written;
  const char* server_name = "(not connected)";
  pa_context_flags_t context_flags{};
  pa_sample_spec spec{};
  pa_buffer_attr asked{};
  pa_stream_flags_t stream_flags{};
  bool volume_given = false;  // a volume of the program's own, not the one the user set
  int contexts = 0;           // alive
  int streams = 0;
  FakeStream* stream = nullptr;  // the latest
  // Things the test makes the server do, run on the device's thread.
  std::deque<std::function<void(FakeContext&)>> events;
  int event_fd = -1;
  // Run once on the device's thread, as its loop next prepares to sleep.
  std::function<void()> before_prepare;
};
Server server;

Script script() {
  const std::lock_guard lock(server.mutex);
  return server.script;
}

void record(std::string what, long long value = 0, int seek = 0) {
  const std::lock_guard lock(server.mutex);
  server.calls.push_back({std::move(what), value, seek, Steady::now()});
}

pa_context* as_pa(FakeContext* c) { return reinterpret_cast<pa_context*>(c); }
FakeContext* fake(pa_context* c) { return reinterpret_cast<FakeContext*>(c); }
pa_stream* as_pa(FakeStream* s) { return reinterpret_cast<pa_stream*>(s); }
FakeStream* fake(pa_stream* s) { return reinterpret_cast<FakeStream*>(s); }
int operation_token = 0;
pa_operation* operation() { return reinterpret_cast<pa_operation*>(&operation_token); }

// Runs `job` at the device's next turn of its mainloop, as an answer from the server.
void later(pa_mainloop_api* api, std::function<void()> job) {
  auto* owned = new std::function<void()>(std::move(job));
  pa_defer_event* event = api->defer_new(
      api,
      [](pa_mainloop_api* a, pa_defer_event* e, void* data) {
        a->defer_enable(e, 0);
        (*static_cast<std::function<void()>*>(data))();
        a->defer_free(e);
      },
      owned);
  api->defer_set_destroy(event, [](pa_mainloop_api* /*a*/, pa_defer_event* /*e*/, void* data) {
    delete static_cast<std::function<void()>*>(data);
  });
}

void set_state(FakeContext* c, pa_context_state_t state) {
  c->state = state;
  if (c->notify != nullptr) c->notify(as_pa(c), c->notify_data);
}

void set_state(FakeStream* s, pa_stream_state_t state) {
  s->state = state;
  if (s->notify != nullptr) s->notify(as_pa(s), s->notify_data);
}

void take_events(pa_mainloop_api* /*api*/, pa_io_event* /*e*/, int fd, pa_io_event_flags_t /*f*/,
                 void* data) {
  std::uint64_t count = 0;
  static_cast<void>(read(fd, &count, sizeof count));
  std::deque<std::function<void(FakeContext&)>> events;
  {
    const std::lock_guard lock(server.mutex);
    events.swap(server.events);
  }
  for (auto& event : events) event(*static_cast<FakeContext*>(data));
}

pa_context* context_new(pa_mainloop_api* api, const char* /*name*/) {
  record("context_new");
  if (script().no_context) return nullptr;
  auto* c = new FakeContext{api};
  c->io = api->io_new(api, server.event_fd, PA_IO_EVENT_INPUT, take_events, c);
  const std::lock_guard lock(server.mutex);
  ++server.contexts;
  return as_pa(c);
}

void context_set_state_callback(pa_context* c, pa_context_notify_cb_t cb, void* data) {
  fake(c)->notify = cb;
  fake(c)->notify_data = data;
}

int context_connect(pa_context* c, const char* name, pa_context_flags_t flags,
                    const pa_spawn_api* /*api*/) {
  record("context_connect");
  {
    const std::lock_guard lock(server.mutex);
    server.server_name = name;
    server.context_flags = flags;
  }
  const Script s = script();
  if (s.refuse) return -1;
  FakeContext* context = fake(c);
  set_state(context, PA_CONTEXT_CONNECTING);
  if (s.context_fails) {
    later(context->api, [context] { set_state(context, PA_CONTEXT_FAILED); });
  } else if (s.answer_connect) {
    later(context->api, [context] {
      set_state(context, PA_CONTEXT_AUTHORIZING);
      set_state(context, PA_CONTEXT_READY);
    });
  }
  return 0;
}

pa_context_state_t context_get_state(const pa_context* c) {
  return reinterpret_cast<const FakeContext*>(c)->state;
}

// Answered at the loop's next turn, as the server's reply.
pa_operation* context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* data) {
  record("server_info");
  later(fake(c)->api, [c, cb, data] {
    pa_server_info info{};
    info.server_name = script().name;
    cb(c, &info, data);
  });
  return operation();
}

void context_disconnect(pa_context* c) {
  record("context_disconnect");
  set_state(fake(c), PA_CONTEXT_TERMINATED);
}

void context_unref(pa_context* c) {
  record("context_unref");
  FakeContext* context = fake(c);
  if (context->io != nullptr) context->api->io_free(context->io);
  delete context;
  const std::lock_guard lock(server.mutex);
  --server.contexts;
}

pa_stream* stream_new(pa_context* c, const char* /*name*/, const pa_sample_spec* spec,
                      const pa_channel_map* /*map*/) {
  record("stream_new");
  if (script().no_stream) return nullptr;
  auto* s = new FakeStream{fake(c)};
  const std::lock_guard lock(server.mutex);
  server.spec = *spec;
  ++server.streams;
  server.stream = s;
  return as_pa(s);
}

void stream_set_state_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* data) {
  fake(s)->notify = cb;
  fake(s)->notify_data = data;
}

int stream_connect_playback(pa_stream* s, const char* /*dev*/, const pa_buffer_attr* attr,
                            pa_stream_flags_t flags, const pa_cvolume* volume,
                            pa_stream* /*sync*/) {
  record("stream_connect_playback");
  {
    const std::lock_guard lock(server.mutex);
    server.asked = *attr;
    server.stream_flags = flags;
    server.volume_given = volume != nullptr;
  }
  const Script sc = script();
  if (sc.stream_refused) return -1;
  FakeStream* stream = fake(s);
  stream->corked = (flags & PA_STREAM_START_CORKED) != 0;
  // As PulseAudio settles it: prebuffering by default the whole queue.
  stream->attr = *attr;
  if (stream->attr.prebuf == kServerChooses) stream->attr.prebuf = attr->tlength;
  if (sc.prebuf != 0) stream->attr.prebuf = sc.prebuf;
  set_state(stream, PA_STREAM_CREATING);
  if (sc.stream_fails) {
    later(stream->context->api, [stream] { set_state(stream, PA_STREAM_FAILED); });
  } else if (sc.answer_stream) {
    later(stream->context->api, [stream] { set_state(stream, PA_STREAM_READY); });
  }
  return 0;
}

pa_stream_state_t stream_get_state(const pa_stream* s) {
  return reinterpret_cast<const FakeStream*>(s)->state;
}

const pa_buffer_attr* stream_get_buffer_attr(pa_stream* s) { return &fake(s)->attr; }

int stream_write(pa_stream* /*s*/, const void* data, std::size_t bytes, pa_free_cb_t /*free*/,
                 std::int64_t /*offset*/, pa_seek_mode_t seek) {
  record("write", static_cast<long long>(bytes), seek);
  if (script().write_fails) return -1;
  const auto* samples = static_cast<const std::int16_t*>(data);
  const std::lock_guard lock(server.mutex);
  server.written.insert(server.written.end(), samples, samples + bytes / sizeof(std::int16_t));
  return 0;
}

pa_operation* answered(pa_stream* s, pa_stream_success_cb_t cb, void* data) {
  const Script sc = script();
  if (sc.no_operation) return nullptr;
  if (sc.answer_requests && cb != nullptr) {
    const int success = sc.request_fails ? 0 : 1;
    later(fake(s)->context->api, [s, cb, data, success] { cb(s, success, data); });
  }
  return operation();
}

pa_operation* stream_cork(pa_stream* s, int pause, pa_stream_success_cb_t cb, void* data) {
  record("cork", pause);
  fake(s)->corked = pause != 0;
  return answered(s, cb, data);
}

int stream_is_corked(const pa_stream* s) {
  return reinterpret_cast<const FakeStream*>(s)->corked ? 1 : 0;
}

pa_operation* stream_flush(pa_stream* s, pa_stream_success_cb_t cb, void* data) {
  record("flush");
  return answered(s, cb, data);
}

int stream_disconnect(pa_stream* s) {
  record("stream_disconnect");
  set_state(fake(s), PA_STREAM_TERMINATED);
  return 0;
}

void stream_unref(pa_stream* s) {
  record("stream_unref");
  delete fake(s);
  const std::lock_guard lock(server.mutex);
  --server.streams;
  server.stream = nullptr;
}

void operation_unref(pa_operation* /*o*/) { record("operation_unref"); }

decltype(PulseFunctions::mainloop_prepare) real_prepare = nullptr;

// libpulse's own prepare, after the test's one-off step: the moment between the loop's
// look at what the caller wants and its sleep.
int mainloop_prepare(pa_mainloop* m, int timeout) {
  std::function<void()> step;
  {
    const std::lock_guard lock(server.mutex);
    step = std::exchange(server.before_prepare, nullptr);
  }
  if (step) step();
  return real_prepare(m, timeout);
}

// libpulse's own mainloop, with the server's side of every other call played by the test.
class FakePulse final : public PulseLibrary {
 public:
  explicit FakePulse(bool missing) : missing_(missing) {}
  const PulseFunctions* load() override {
    if (missing_) return nullptr;
    const PulseFunctions* real = PulseLibrary::load();
    if (real == nullptr) return nullptr;
    table_ = *real;
    real_prepare = real->mainloop_prepare;
    table_.mainloop_prepare = mainloop_prepare;
    table_.context_new = context_new;
    table_.context_set_state_callback = context_set_state_callback;
    table_.context_connect = context_connect;
    table_.context_get_state = context_get_state;
    table_.context_get_server_info = context_get_server_info;
    table_.context_disconnect = context_disconnect;
    table_.context_unref = context_unref;
    table_.stream_new = stream_new;
    table_.stream_set_state_callback = stream_set_state_callback;
    table_.stream_connect_playback = stream_connect_playback;
    table_.stream_get_state = stream_get_state;
    table_.stream_get_buffer_attr = stream_get_buffer_attr;
    table_.stream_write = stream_write;
    table_.stream_cork = stream_cork;
    table_.stream_is_corked = stream_is_corked;
    table_.stream_flush = stream_flush;
    table_.stream_disconnect = stream_disconnect;
    table_.stream_unref = stream_unref;
    table_.operation_unref = operation_unref;
    return &table_;
  }

 private:
  bool missing_;  // libpulse is not installed
  PulseFunctions table_{};
};

using scratch::eventually;

class PulseToneTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::lock_guard lock(server.mutex);
    server.script = {};
    server.calls.clear();
    server.written.clear();
    server.events.clear();
    server.contexts = server.streams = 0;
    server.event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    server.before_prepare = nullptr;
    idle_ = idle_threads();
  }
  void TearDown() override { close(server.event_fd); }

  static void change(const std::function<void(Script&)>& edit) {
    const std::lock_guard lock(server.mutex);
    edit(server.script);
  }
  // Makes the server do `event` on the device's thread.
  static void inject(std::function<void(FakeContext&)> event) {
    {
      const std::lock_guard lock(server.mutex);
      server.events.push_back(std::move(event));
    }
    const std::uint64_t one = 1;
    ASSERT_EQ(write(server.event_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  static std::vector<Call> calls(const std::string& what) {
    const std::lock_guard lock(server.mutex);
    std::vector<Call> found;
    std::ranges::copy_if(server.calls, std::back_inserter(found),
                         [&](const Call& c) { return c.what == what; });
    return found;
  }
  static int count(const std::string& what) { return static_cast<int>(calls(what).size()); }
  // Returns once the device's thread has run every event injected before: what they
  // made it do, or not do, is then on record.
  static void settle() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    inject([done](FakeContext& /*c*/) { *done = true; });
    ASSERT_TRUE(eventually([&] { return done->load(); })) << "the device's thread is stuck";
  }
  // The calls that reach the server as the tones come and go, in order.
  static std::vector<std::string> tone_calls() {
    const std::lock_guard lock(server.mutex);
    std::vector<std::string> found;
    for (const Call& c : server.calls) {
      if (c.what == "write") found.push_back("write " + std::to_string(c.value));
      if (c.what == "cork") found.push_back(c.value != 0 ? "pause" : "run");
      if (c.what == "flush") found.push_back("flush");
    }
    return found;
  }
  // Nothing is left of a device that closed: its thread, its connection, its stream.
  void expect_nothing_left() const {
    EXPECT_TRUE(threads_settle_to(idle_));
    const std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.contexts, 0);
    EXPECT_EQ(server.streams, 0);
  }

  // How long `call` took.
  template <typename Call>
  static Steady::duration timed(Call&& call) {
    const auto from = Steady::now();
    call();
    return Steady::now() - from;
  }

  // The device; `answer` bounds its waits on the server, `lease` is what it writes of a
  // tone at a time.
  [[nodiscard]] std::unique_ptr<tone::ToneThread> device(
      std::chrono::milliseconds let_go = tone::kToneRules.let_go,
      std::chrono::milliseconds answer = 1000ms, std::chrono::milliseconds lease = kLease) const {
    worker::Rules rules = tone::kToneRules;
    rules.let_go = let_go;
    return std::make_unique<tone::ToneThread>(
        pulse_tone(std::make_unique<FakePulse>(missing_), answer, lease), start_thread, rules);
  }

  bool missing_ = false;
  std::size_t idle_ = 0;
};

TEST_F(PulseToneTest, OpensOnePausedStreamOnTheSessionsServerWithTheChosenBuffer) {
  const auto tone = device();
  ASSERT_TRUE(tone->open());
  EXPECT_TRUE(tone->is_open());
  EXPECT_TRUE(tone->open());  // open already: nothing more
  EXPECT_EQ(thread_count(), idle_ + 1);
  {
    const std::lock_guard lock(server.mutex);
    // No server named: found as libpulse finds it. Never one started for the program.
    EXPECT_EQ(server.server_name, nullptr);
    EXPECT_NE(server.context_flags & PA_CONTEXT_NOAUTOSPAWN, 0U);
    EXPECT_EQ(server.spec.rate, 48000U);
    EXPECT_EQ(server.spec.channels, 1U);
    EXPECT_EQ(server.spec.format, PA_SAMPLE_S16NE);
    // Played as it comes, with no prebuffering; the rest of the buffer is each server's
    // (PulseToneServerTest).
    EXPECT_EQ(server.asked.prebuf, 0U);
    EXPECT_EQ(server.asked.maxlength, kServerChooses);
    EXPECT_NE(server.stream_flags & PA_STREAM_START_CORKED, 0U);
    EXPECT_EQ(server.stream_flags & (PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING),
              0U);
    // The volume is the user's, as the server keeps it, and the stream is not muted; the
    // whole-program tests measure how loud the sink plays the samples.
    EXPECT_FALSE(server.volume_given);
    EXPECT_EQ(server.stream_flags & PA_STREAM_START_MUTED, 0U);
  }
  EXPECT_EQ(count("context_new"), 1);
  EXPECT_EQ(count("stream_new"), 1);
  tone->close();
  EXPECT_FALSE(tone->is_open());
  EXPECT_FALSE(tone->play(0));  // closed by the caller: nothing to silence
  expect_nothing_left();
}

struct OpenFailure {
  const char* what;
  std::function<void(Script&)> make;
  friend std::ostream& operator<<(std::ostream& os, const OpenFailure& c) { return os << c.what; }
};

class PulseToneOpenFailureTest : public PulseToneTest,
                                 public testing::WithParamInterface<OpenFailure> {};

// Whichever step fails, the open says so at once and leaves nothing behind; once the
// server answers again, the next open connects.
TEST_P(PulseToneOpenFailureTest, FailsAtOnceLeavesNothingAndOpensOnceTheServerAnswers) {
  change(GetParam().make);
  const auto tone = device();
  const auto started = Steady::now();
  EXPECT_FALSE(tone->open());
  EXPECT_LT(Steady::now() - started, 500ms) << "waited for an answer that had come";
  EXPECT_FALSE(tone->is_open());
  // Tried again in the background, unwaited for, and failing again.
  EXPECT_LT(timed([&] { EXPECT_FALSE(tone->play(432)); }), 100ms);
  EXPECT_TRUE(eventually([] { return count("context_new") == 2; }));
  expect_nothing_left();
  EXPECT_EQ(count("write"), 0);

  change([](Script& s) { s = {}; });
  EXPECT_FALSE(tone->open());
  ASSERT_TRUE(eventually([&] { return tone->is_open(); }));
  EXPECT_TRUE(tone->play(432));
  EXPECT_TRUE(eventually([] { return count("write") == 1; }));
}

// The backend on its own keeps the same promise, which its thread does not lean on: a
// failed open holds neither connection nor stream.
TEST_P(PulseToneOpenFailureTest, TheBackendAloneHoldsNothingAfterAFailedOpen) {
  change(GetParam().make);
  const worker::Parts<unsigned> parts =
      pulse_tone(std::make_unique<FakePulse>(false), 1000ms, kLease);
  ASSERT_TRUE(parts.wake->open());
  EXPECT_FALSE(parts.backend->open());
  const std::lock_guard lock(server.mutex);
  EXPECT_EQ(server.contexts, 0) << "a connection left after the failed open";
  EXPECT_EQ(server.streams, 0) << "a stream left after the failed open";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PulseToneOpenFailureTest,
    testing::Values(OpenFailure{"no context", [](Script& s) { s.no_context = true; }},
                    OpenFailure{"connection refused", [](Script& s) { s.refuse = true; }},
                    OpenFailure{"connection failed", [](Script& s) { s.context_fails = true; }},
                    OpenFailure{"no stream", [](Script& s) { s.no_stream = true; }},
                    OpenFailure{"stream refused", [](Script& s) { s.stream_refused = true; }},
                    OpenFailure{"stream failed", [](Script& s) { s.stream_fails = true; }}));

TEST_F(PulseToneTest, WithoutLibpulseItDoesNotOpen) {
  missing_ = true;
  const auto tone = device();
  EXPECT_FALSE(tone->open());
  EXPECT_FALSE(tone->play(432));
  EXPECT_TRUE(threads_settle_to(idle_));
}

struct Silence {
  const char* what;
  std::function<void(Script&)> make;
  friend std::ostream& operator<<(std::ostream& os, const Silence& c) { return os << c.what; }
};

class PulseToneSilentServerTest : public PulseToneTest,
                                  public testing::WithParamInterface<Silence> {};

// A server that does not answer the connection holds the open no longer than the bound.
TEST_P(PulseToneSilentServerTest, OpenGivesUpAfterTheBound) {
  change(GetParam().make);
  const auto tone = device(tone::kToneRules.let_go, 200ms);
  const auto started = Steady::now();
  EXPECT_FALSE(tone->open());
  const auto waited = Steady::now() - started;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PulseToneSilentServerTest,
    testing::Values(Silence{"connection", [](Script& s) { s.answer_connect = false; }},
                    Silence{"stream", [](Script& s) { s.answer_stream = false; }}));

// Each tone's lease is written from the wave's start, at the server's read position (a
// stream run dry has read on past what was written), and the stream run at the first;
// a silence well inside the lease drops what is queued and leaves the stream to run
// dry. Nothing else goes to the server, and the connection lasts through them all.
TEST_F(PulseToneTest, EachToneALeaseAtTheReadPositionAndTheStreamRunDryInEachSilence) {
  const auto tone = device();
  ASSERT_TRUE(tone->open());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(tone->play(432));
    ASSERT_TRUE(eventually([&] { return count("write") == round + 1; }));
    ASSERT_TRUE(tone->play(432));  // the same tone again: nothing to do
    ASSERT_TRUE(tone->play(0));
    ASSERT_TRUE(eventually([&] { return count("flush") == round + 1; }));
  }
  EXPECT_THAT(tone_calls(), testing::ElementsAre("write 48000", "run", "flush",  //
                                                 "write 48000", "flush",         //
                                                 "write 48000", "flush"));
  for (const Call& write : calls("write")) EXPECT_EQ(write.seek, PA_SEEK_RELATIVE_ON_READ);
  tone::ToneTable wave(48000);
  wave.set(432, kLeaseSamples);
  const auto expected = wave.ahead(kLeaseSamples);
  {
    const std::lock_guard lock(server.mutex);
    ASSERT_EQ(server.written.size(), 3 * expected.size());
    for (int round = 0; round < 3; ++round) {
      EXPECT_TRUE(
          std::equal(expected.begin(), expected.end(),
                     server.written.begin() +
                         static_cast<long>(static_cast<std::size_t>(round) * expected.size())))
          << "tone " << round << " is not the tone from its start";
    }
  }
  EXPECT_EQ(count("context_new"), 1);
  EXPECT_EQ(count("stream_new"), 1);
}

// A change of tone overwrites what is queued, at once, without a pause.
TEST_F(PulseToneTest, AChangeOfToneIsWrittenOverTheQueue) {
  tone::ToneTable wave(48000);
  wave.set(880, kLeaseSamples);
  const auto expected = wave.ahead(kLeaseSamples);
  const auto wrote_the_second = [&expected] {
    const std::lock_guard lock(server.mutex);
    return server.written.size() >= expected.size() &&
           std::equal(expected.begin(), expected.end(),
                      server.written.end() - std::ssize(expected));
  };
  const auto tone = device();
  ASSERT_TRUE(tone->open());
  ASSERT_TRUE(tone->play(432));
  ASSERT_TRUE(tone->play(880));
  // The two requests may meet in one turn of the loop: the last one counts either way.
  // Waited for before the silence, which would otherwise be all a slow loop sees.
  ASSERT_TRUE(eventually(wrote_the_second));
  ASSERT_TRUE(tone->play(0));
  ASSERT_TRUE(eventually([] { return count("flush") == 1; }));
  EXPECT_EQ(std::ranges::count(tone_calls(), "run"), 1);
  EXPECT_EQ(calls("write").back().seek, PA_SEEK_RELATIVE_ON_READ);
  EXPECT_TRUE(wrote_the_second());
}

// A server that settled on prebuffering anyway plays a stream run dry again only once
// that is filled: each tone writes at least that, even where it is more than a lease.
TEST_F(PulseToneTest, EachToneFillsThePrebufferingTheServerSettledOn) {
  change([](Script& s) { s.prebuf = 240000; });
  const auto tone = device();
  ASSERT_TRUE(tone->open());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(tone->play(432));
    ASSERT_TRUE(tone->play(0));
  }
  ASSERT_TRUE(eventually([] { return count("flush") == 2; }));
  EXPECT_THAT(tone_calls(),
              testing::ElementsAre("write 240000", "run", "flush", "write 240000", "flush"));
}

// A tone that sounds on past its lease, and a little more, is given another at the
// read position (the last has played by then), the wave going on where it left off;
// nothing comes of the server's requests, and a silence is given nothing.
TEST_F(PulseToneTest, AToneLongerThanItsLeaseIsGivenAnotherAndASilenceNone) {
  const auto tone = device(tone::kToneRules.let_go, 1000ms, 100ms);
  ASSERT_TRUE(tone->open());
  ASSERT_TRUE(tone->play(432));
  ASSERT_TRUE(eventually([] { return count("write") >= 3; })) << "the tone was not renewed";
  ASSERT_TRUE(tone->play(0));
  const auto writes = calls("write");
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].value, 9600) << "lease " << i;
    EXPECT_EQ(writes[i].seek, PA_SEEK_RELATIVE_ON_READ) << "lease " << i;
    if (i > 0) {
      EXPECT_GE(writes[i].at - writes[i - 1].at, 100ms)
          << "lease " << i << " before the last played";
    }
  }
  {
    const std::lock_guard lock(server.mutex);
    tone::ToneTable wave(48000);
    wave.set(432, server.written.size());
    const auto expected = wave.ahead(server.written.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), server.written.begin()))
        << "the wave does not go on where a lease ended";
  }
  std::this_thread::sleep_for(300ms);
  settle();
  EXPECT_EQ(count("write"), static_cast<int>(writes.size())) << "written in a silence";
}

// A stop drops what is left of the tone, wherever it comes. The alarm's comes just past
// the end of the lease (its wait starts once the tone sounds) and meets no second
// lease: a tone is renewed only a little past the end of its lease.
struct StopCase {
  const char* what;
  std::chrono::milliseconds into;  // of the tone, when the stop comes
  int writes;                      // the tone's leases
  friend std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.what; }
};

class PulseToneStopTest : public PulseToneTest, public testing::WithParamInterface<StopCase> {};

TEST_P(PulseToneStopTest, DropsWhatIsLeftAndMeetsNoLeaseTooEarly) {
  const StopCase& c = GetParam();
  const auto tone = device(tone::kToneRules.let_go, 1000ms, 1000ms);
  ASSERT_TRUE(tone->open());
  ASSERT_TRUE(tone->play(432));
  std::this_thread::sleep_for(c.into);
  ASSERT_TRUE(tone->play(0));
  settle();
  EXPECT_EQ(count("write"), c.writes);
  EXPECT_EQ(count("flush"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stops, PulseToneStopTest,
                         testing::Values(StopCase{"at once", 0ms, 1}, StopCase{"halfway", 500ms, 1},
                                         StopCase{"just past the lease's end, as the alarm's",
                                                  1010ms, 1},
                                         StopCase{"into the next lease", 1300ms, 2}));

// A stop reaches the server at once: it is sent before the silence is reported, never
// left for a later turn of the loop.
TEST_F(PulseToneTest, AStopReachesTheServerBeforeTheSilenceIsReported) {
  const auto tone = device();
  ASSERT_TRUE(tone->open());
  for (int round = 0; round < 7; ++round) {
    ASSERT_TRUE(tone->play(432));
    ASSERT_TRUE(eventually([&] { return count("write") == round + 1; }));
    ASSERT_TRUE(tone->play(0));
    EXPECT_EQ(count("flush"), round + 1) << "round " << round;
  }
}

// A stop asked for just as the loop goes to sleep is not lost. The test's server sends
// nothing while the tone sounds, so only the stop itself can end that sleep.
TEST_F(PulseToneTest, AStopAskedAsTheLoopGoesToSleepIsHeard) {
  const auto tone = device();
  ASSERT_TRUE(tone->open());
  ASSERT_TRUE(tone->play(432));
  ASSERT_TRUE(eventually([&] { return count("cork") == 1; }));
  // A message from the server turns the loop once more; after its look, and before it
  // sleeps again, the caller asks for silence. The caller waits for the loop, so it
  // asks from a thread of its own; the pause only makes it likely that the request
  // lands before the sleep, the case that once lost it.
  std::thread caller;
  inject([&tone, &caller](FakeContext& /*c*/) {
    const std::lock_guard lock(server.mutex);
    server.before_prepare = [&tone, &caller] {
      caller = std::thread([&tone] { EXPECT_TRUE(tone->play(0)); });
      std::this_thread::sleep_for(50ms);
    };
  });
  EXPECT_TRUE(eventually([&] { return count("flush") == 1; })) << "the stop was not heard";
  ASSERT_TRUE(eventually([&] { return caller.joinable(); }));
  caller.join();
  EXPECT_THAT(tone_calls(), testing::ElementsAre("write 48000", "run", "flush"));
}

// What each server is given: a lease at a time, and requests so large that they are
// rare. PulseAudio, whose sink renders as far ahead as the queue less two requests and
// may not take it back, renders 40 ms ahead; PipeWire, which stops a stream at its
// graph's next cycle, further than its longest cycle. A short silence leaves the stream
// running; one longer than the alarm's pauses between its tones pauses it (a running
// stream keeps PipeWire's graph and PulseAudio's sink at work), and the next tone runs
// it again.
struct ServerCase {
  const char* name;
  std::uint32_t ahead;  // bytes
  friend std::ostream& operator<<(std::ostream& os, const ServerCase& c) {
    return os << (c.name != nullptr ? c.name : "no name");
  }
};

class PulseToneServerTest : public PulseToneTest, public testing::WithParamInterface<ServerCase> {};

TEST_P(PulseToneServerTest, LongerSilences) {
  const ServerCase& c = GetParam();
  change([&c](Script& s) { s.name = c.name; });
  const auto tone = device(1000ms);
  ASSERT_TRUE(tone->open());
  {
    const std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.asked.tlength - 2 * server.asked.minreq, c.ahead);
    EXPECT_GE(server.asked.minreq, 96000U) << "requests more often than once a second";
    EXPECT_EQ(server.stream_flags & (PA_STREAM_EARLY_REQUESTS | PA_STREAM_ADJUST_LATENCY), 0U);
  }
  // A silence as short as the caller can make it, far shorter than an alarm's: the
  // stream keeps running.
  ASSERT_TRUE(tone->play(432));
  ASSERT_TRUE(tone->play(0));
  ASSERT_TRUE(tone->play(432));
  const auto silent = Steady::now();
  ASSERT_TRUE(tone->play(0));
  ASSERT_TRUE(eventually([] { return count("cork") == 2; })) << "never paused";
  // Not sooner than the alarm's silences last; however late, the device stays open.
  EXPECT_GE(calls("cork")[1].at - silent, 300ms);
  EXPECT_TRUE(tone->is_open());
  ASSERT_TRUE(tone->play(432));
  ASSERT_TRUE(tone->play(0));
  EXPECT_THAT(tone_calls(), testing::ElementsAre("write 48000", "run", "flush",    //
                                                 "write 48000", "flush", "pause",  //
                                                 "write 48000", "run", "flush"));
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseToneServerTest,
                         testing::Values(ServerCase{"pulseaudio", 3840},
                                         ServerCase{"PulseAudio (on PipeWire 0.3.65)", 19200},
                                         ServerCase{nullptr, 3840}));

// Through an alarm's silences (100 ms between tones, about 1.1 s between alarms) the
// stream stays; after the silence allowed it goes, with its thread and connection,
// and no sooner; the next open connects again.
TEST_F(PulseToneTest, HeldThroughAnAlarmsSilencesAndLetGoAfterALongerOne) {
  const auto tone = device(1500ms);
  ASSERT_TRUE(tone->open());
  for (const auto silence : {100ms, 100ms, 1100ms, 100ms}) {
    ASSERT_TRUE(tone->play(432));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(tone->play(0));
    std::this_thread::sleep_for(silence);
    ASSERT_TRUE(tone->is_open());
  }
  ASSERT_TRUE(tone->play(432));
  std::this_thread::sleep_for(50ms);
  // Timed from before the call: the device may start counting before it returns.
  const auto silent = Steady::now();
  ASSERT_TRUE(tone->play(0));
  ASSERT_TRUE(eventually([&] { return !tone->is_open(); }));
  const auto let_go = Steady::now() - silent;
  EXPECT_GE(let_go, 1500ms);
  EXPECT_LT(let_go, 2500ms);
  expect_nothing_left();
  EXPECT_EQ(count("context_new"), 1);
  EXPECT_FALSE(tone->play(0));  // a device let go is closed
  ASSERT_TRUE(tone->open());
  EXPECT_EQ(count("context_new"), 2);
}

// A device opened and never played is let go all the same.
TEST_F(PulseToneTest, OpenedAndNeverPlayedIsLetGo) {
  const auto tone = device(100ms);
  ASSERT_TRUE(tone->open());
  EXPECT_TRUE(eventually([&] { return !tone->is_open(); }));
  expect_nothing_left();
}

// The server goes away in a tone: the device fails, says so at the next call, and
// leaves nothing; the next open connects again.
TEST_F(PulseToneTest, ServerThatGoesAwayFailsTheDeviceAndTheNextOpenReconnects) {
  const auto tone = device();
  ASSERT_TRUE(tone->open());
  ASSERT_TRUE(tone->play(432));
  ASSERT_TRUE(eventually([] { return count("cork") == 1; }));
  inject([](FakeContext& c) {
    if (server.stream != nullptr) set_state(server.stream, PA_STREAM_FAILED);
    set_state(&c, PA_CONTEXT_FAILED);
  });
  ASSERT_TRUE(eventually([&] { return !tone->is_open(); }));
  EXPECT_FALSE(tone->play(0));
  expect_nothing_left();
  // After a failure it reconnects in the background: the tone goes elsewhere, and the
  // next one plays here.
  EXPECT_FALSE(tone->play(432));
  ASSERT_TRUE(eventually([&] { return tone->is_open(); }));
  ASSERT_TRUE(tone->play(432));
  EXPECT_TRUE(eventually([] { return count("write") == 2; }));
  EXPECT_EQ(count("context_new"), 2);
}

// A server that stops answering fails the device once an answer is late by the bound.
TEST_F(PulseToneTest, ServerThatStopsAnsweringFailsTheDeviceAfterTheBound) {
  const auto tone = device(tone::kToneRules.let_go, 200ms);
  ASSERT_TRUE(tone->open());
  ASSERT_TRUE(tone->play(432));
  ASSERT_TRUE(eventually([] { return count("cork") == 1; }));
  std::this_thread::sleep_for(250ms);  // a tone longer than the bound fails nothing
  ASSERT_TRUE(tone->is_open());
  change([](Script& s) { s.answer_requests = false; });
  const auto stopped = Steady::now();
  ASSERT_TRUE(tone->play(0));
  ASSERT_TRUE(eventually([&] { return !tone->is_open(); }));
  const auto failed = Steady::now() - stopped;
  EXPECT_GE(failed, 200ms);
  EXPECT_LT(failed, 2s);
  expect_nothing_left();
}

struct ToneFailure {
  const char* what;
  std::function<void(Script&)> make;
  bool at_once;  // the call itself fails, not the server's answer to it
  friend std::ostream& operator<<(std::ostream& os, const ToneFailure& c) { return os << c.what; }
};

class PulseToneFailureTest : public PulseToneTest,
                             public testing::WithParamInterface<ToneFailure> {};

// A call in a tone that fails fails the device: the caller learns it from the tone
// itself when the call fails, or at its next call when the server's answer does.
TEST_P(PulseToneFailureTest, CallThatFailsInATone) {
  const auto tone = device();
  ASSERT_TRUE(tone->open());
  change(GetParam().make);
  const bool played = tone->play(432);
  if (GetParam().at_once) {
    EXPECT_FALSE(played);
  }
  ASSERT_TRUE(eventually([&] { return !tone->is_open(); }));
  EXPECT_FALSE(tone->play(0));
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PulseToneFailureTest,
    testing::Values(ToneFailure{"write", [](Script& s) { s.write_fails = true; }, true},
                    ToneFailure{"run refused", [](Script& s) { s.no_operation = true; }, true},
                    ToneFailure{"run answered with a failure",
                                [](Script& s) { s.request_fails = true; }, false}));

}  // namespace
}  // namespace platform
