// Descriptors of the process (files, sockets, pipes): the one operation the
// engine's foundation needs of them. The nil descriptor is -1; 0 is a real
// descriptor (standard input).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kzdosNoDescriptor = -1;

// Closes a descriptor; 0 when closed, otherwise the system's error number
// (EBADF for a descriptor that is not open). A close interrupted by a signal
// has released the descriptor on Linux and counts as done: retrying could
// close a descriptor that another thread has just opened.
int zdosCloseDescriptor(int aDescriptor);

// Reads aCount bytes at aOffset through a descriptor, in pieces of at most
// 1 GiB, a read interrupted by a signal tried again; stops early at the end
// of the file. aDone: the bytes read. 0, or the system's error number
// (EBADF for the nil descriptor).
int zdosReadAtDescriptor(int aDescriptor, void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone);

// The size of the file a descriptor names (0 on failure). 0, or the
// system's error number (EBADF for the nil descriptor).
int zdosDescriptorSize(int aDescriptor, uint64_t& aSize);
