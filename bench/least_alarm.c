/* The least client that plays the alarm: one libpulse stream; every alarm cycle three
 * 432 Hz tones of 500 ms, 600 ms apart, each written whole at the read position and
 * nothing in the silences, with no prebuffering, so that each plays as it is written.
 * With --cork the stream is also corked in the silences (the cheaper way on PipeWire,
 * whose graph runs while a stream does). Usage: least_alarm [--cork] */
#include <math.h>
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <string.h>

#define RATE 48000
#define TONE_MS 500
#define STEP_MS 600
#define TONES 3
#define CYCLE_MS 2800 /* the program's alarm cycle: the tones and its 1 s wait */

static short tone[RATE * TONE_MS / 1000];
static pa_stream* stream;
static int cork;
static int sounded; /* tones of this cycle so far */

static void at(pa_context* context, int ms, pa_time_event_cb_t what);

static void silence(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                    void* context) {
  (void)when;
  api->time_free(event);
  pa_operation_unref(pa_stream_cork(stream, 1, NULL, NULL));
  (void)context;
}

static void sound(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                  void* context) {
  (void)when;
  api->time_free(event);
  if (cork) {
    pa_operation_unref(pa_stream_cork(stream, 0, NULL, NULL));
  }
  pa_stream_write(stream, tone, sizeof tone, NULL, 0, PA_SEEK_RELATIVE_ON_READ);
  if (cork) {
    at(context, TONE_MS, silence);
  }
  sounded = (sounded + 1) % TONES;
  at(context, sounded == 0 ? CYCLE_MS - (TONES - 1) * STEP_MS : STEP_MS, sound);
}

static void at(pa_context* context, int ms, pa_time_event_cb_t what) {
  pa_context_rttime_new(context, pa_rtclock_now() + (pa_usec_t)ms * 1000, what, context);
}

static void stream_state(pa_stream* s, void* context) {
  if (pa_stream_get_state(s) == PA_STREAM_READY) {
    puts("playing");
    fflush(stdout);
    at(context, 0, sound);
  } else if (pa_stream_get_state(s) == PA_STREAM_FAILED) {
    fprintf(stderr, "stream: %s\n", pa_strerror(pa_context_errno(context)));
  }
}

static void context_state(pa_context* context, void* unused) {
  (void)unused;
  if (pa_context_get_state(context) == PA_CONTEXT_READY) {
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, RATE, 1};
    const pa_buffer_attr attr = {(uint32_t)-1, sizeof tone, 0, (uint32_t)-1, (uint32_t)-1};
    stream = pa_stream_new(context, "alarm", &spec, NULL);
    pa_stream_set_state_callback(stream, stream_state, context);
    pa_stream_connect_playback(stream, NULL, &attr, cork ? PA_STREAM_START_CORKED : 0, NULL,
                               NULL);
  } else if (pa_context_get_state(context) == PA_CONTEXT_FAILED) {
    fprintf(stderr, "context: %s\n", pa_strerror(pa_context_errno(context)));
  }
}

int main(int argc, char** argv) {
  cork = argc > 1 && strcmp(argv[1], "--cork") == 0;
  for (int i = 0; i < RATE * TONE_MS / 1000; ++i) {
    tone[i] = (short)lround(16384 * sin(2 * M_PI * 432 * i / RATE));
  }
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "least alarm");
  pa_context_set_state_callback(context, context_state, NULL);
  if (pa_context_connect(context, NULL, PA_CONTEXT_NOFLAGS, NULL) < 0) {
    fprintf(stderr, "connect: %s\n", pa_strerror(pa_context_errno(context)));
    return 1;
  }
  int ended = 0;
  pa_mainloop_run(loop, &ended);
  return ended;
}
