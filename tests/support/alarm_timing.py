"""What the alarm is, in time: one place for the sound tests and the bench.

Three tones of 432 Hz, 500 ms each, each followed by 100 ms of silence; then the
cycle's one-second wait before the next alarm.
"""

TONE_HZ = 432
TONE_MS = 500
PAUSE_MS = 100
ALARM_TONES = 3
WAIT_MS = 1000
STEP_MS = TONE_MS + PAUSE_MS  # from the start of one tone to the start of the next
# From the end of an alarm's last tone to the next alarm's first: its pause and the wait.
BETWEEN_ALARMS_MS = PAUSE_MS + WAIT_MS
# The tones and pauses of one alarm, the last pause left out.
ALARM_MS = ALARM_TONES * STEP_MS - PAUSE_MS
# A tone starts and stops within this long of being asked to.
TIME_TOLERANCE_MS = 20
