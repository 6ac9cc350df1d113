// Descriptors of the process (files, sockets, pipes): the one operation the
// engine's foundation needs of them. The nil descriptor is -1; 0 is a real
// descriptor (standard input).
#pragma once

inline constexpr int kzdosNoDescriptor = -1;

// Closes a descriptor; 0 when closed, otherwise the system's error number
// (EBADF for a descriptor that is not open). A close interrupted by a signal
// has released the descriptor on Linux and counts as done: retrying could
// close a descriptor that another thread has just opened.
int zdosCloseDescriptor(int aDescriptor);
