// Finds secrets in memory that is given back unwiped: while a scan is
// active, every block freed by any thread is searched for its patterns
// before the allocator takes it back. It needs the sanitizer allocator's
// free hook, so it works in the address-sanitizer build only (Available()
// tells); tests skip elsewhere.
//
// The hook allocates nothing and takes no lock: it runs inside free. One
// scan at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (its header is not always
// installed with the compiler).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*aMallocHook)(const volatile void*, size_t),
                                              void (*aFreeHook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* aPointer);
int __sanitizer_get_ownership(const volatile void* aPointer);
}
#endif

namespace zdtest {

class TFreedSecretScan {
 public:
  static constexpr bool Available() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
  }

  // Starts looking for each pattern (raw bytes: make them long enough not
  // to occur by chance).
  explicit TFreedSecretScan(std::vector<std::string> aPatterns) : sPatterns(std::move(aPatterns)) {
    sWatching = Install();
    gActive.store(this, std::memory_order_release);
  }
  ~TFreedSecretScan() { Stop(); }
  TFreedSecretScan(const TFreedSecretScan&) = delete;
  TFreedSecretScan& operator=(const TFreedSecretScan&) = delete;

  // The hook is in place: frees are being searched.
  bool Watching() const { return sWatching; }
  void Stop() {
    TFreedSecretScan* self = this;
    gActive.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  }
  // Freed blocks that held pattern i, and the size of the last of them.
  uint32_t Hits(size_t aPattern) const { return sHits[aPattern]; }
  size_t LastSize(size_t aPattern) const { return sLastSize[aPattern]; }

  // The UTF-16 (little-endian) and 8-bit forms of an ASCII text.
  static std::string Utf16Bytes(std::u16string_view aText) {
    std::string bytes;
    for (char16_t c : aText) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes;
  }
  static std::string AsciiBytes(std::u16string_view aText) {
    std::string bytes;
    for (char16_t c : aText) bytes += static_cast<char>(c);
    return bytes;
  }

 private:
  static constexpr size_t kMaxPatterns = 8;

  static bool Install() {
#if defined(__SANITIZE_ADDRESS__)
    // Hooks cannot be taken out again: one for the whole program. The
    // runtime takes a pair or nothing.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
#else
    return false;
#endif
  }

  static void OnMalloc(const volatile void*, size_t) {}
  static void OnFree(const volatile void* aPointer) {
#if defined(__SANITIZE_ADDRESS__)
    TFreedSecretScan* scan = gActive.load(std::memory_order_acquire);
    if (scan == nullptr || aPointer == nullptr) return;
    const void* p = const_cast<const void*>(aPointer);
    if (!__sanitizer_get_ownership(p)) return;
    const size_t size = __sanitizer_get_allocated_size(p);
    const auto* bytes = static_cast<const char*>(p);
    for (size_t i = 0; i < scan->sPatterns.size() && i < kMaxPatterns; ++i) {
      const std::string& pattern = scan->sPatterns[i];
      if (pattern.empty() || pattern.size() > size) continue;
      for (size_t at = 0; at + pattern.size() <= size; ++at) {
        if (std::memcmp(bytes + at, pattern.data(), pattern.size()) == 0) {
          ++scan->sHits[i];
          scan->sLastSize[i] = size;
          break;
        }
      }
    }
#else
    (void)aPointer;
#endif
  }

  std::vector<std::string> sPatterns;
  bool sWatching = false;
  std::atomic<uint32_t> sHits[kMaxPatterns] = {};
  std::atomic<size_t> sLastSize[kMaxPatterns] = {};
  static inline std::atomic<TFreedSecretScan*> gActive{nullptr};
};

}  // namespace zdtest
