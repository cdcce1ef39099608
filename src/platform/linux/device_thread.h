#pragma once

namespace platform {

// For a tone device's own thread: asynchronous signals go to the program's own
// threads, whose waits they are meant to interrupt; faults stay deliverable here.
void block_async_signals();

}  // namespace platform
