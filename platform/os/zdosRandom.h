// Random bytes from the operating system.
#pragma once

#include <cstddef>

// Fills aBuffer with aSize bytes from the system's random source; false
// when the source cannot be read.
bool zdosRandomBytes(void* aBuffer, size_t aSize);
