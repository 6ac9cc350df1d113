// The never-freed object area: one 64 KB region committed (and kept
// resident where the system allows) at set-up, handed out by an atomic bump
// pointer in steps of 16 bytes. What is placed there is never given back
// before the whole area goes; the item pools live there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/os/zdosVirtualMemory.h"

inline constexpr size_t kzdUnfreeableAreaSize = 65536;

class TzdmmUnfreeableArea {
 public:
  bool Create(TzdosVirtualMemory& aMemory);
  void Destroy();

  // aSize bytes rounded up to 16, or nil when the area is full.
  void* Allocate(size_t aSize);

  // Places an object in the area (nil when full). Its destructor is run by
  // Dispose; its memory is never reused.
  template <class T, class... TArgs>
  T* New(TArgs&&... aArgs) {
    void* memory = Allocate(sizeof(T));
    return memory == nullptr ? nullptr : new (memory) T(std::forward<TArgs>(aArgs)...);
  }
  template <class T>
  static void Dispose(T* aObject) {
    if (aObject != nullptr) aObject->~T();
  }

 private:
  TzdosVirtualMemory* uaMemory = nullptr;
  uint8_t* uaBase = nullptr;
  std::atomic<size_t> uaUsed{0};
};
