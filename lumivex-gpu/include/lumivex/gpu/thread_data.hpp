// For a thread of the runtime's user that runs work reaching the runtime (a
// stream built beside another): the same preparation the runtime's own
// compile threads make before their work.
//
// Owns: nothing. Depends on: nothing. Thread safety: call on the thread
// being prepared, first thing.
#pragma once

namespace lumivex::gpu {

// Makes this thread's thread-local data of the library that holds the
// runtime, and the C++ runtime's exception state. Where that library was
// loaded at run time (a host loading its plug-ins), the C library makes them
// at their first use and ends the process when it cannot, so a thread that
// runs out of memory would take the host down instead of failing. False,
// with nothing made, when even the room for them is not there: the thread
// must then run no work.
bool prepare_thread_data() noexcept;

}  // namespace lumivex::gpu
