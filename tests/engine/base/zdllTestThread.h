// Threads for tests. A failure inside a test thread (an engine exception or
// any other) becomes a failure of the running test, reported with its
// message, instead of ending the whole test program; the thread is joined
// when it goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

template <class F>
void zdTestGuarded(F&& aBody) {
  try {
    std::forward<F>(aBody)();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "a test thread failed: " << e.what();
  } catch (...) {
    ADD_FAILURE() << "a test thread failed with an exception of an unknown type";
  }
}

class TzdTestThread {
 public:
  template <class F, class... A>
  explicit TzdTestThread(F&& aBody, A&&... aArgs)
      : ttThread(
            [](std::decay_t<F> aFn, std::decay_t<A>... aValues) {
              zdTestGuarded([&] { std::invoke(std::move(aFn), std::move(aValues)...); });
            },
            std::forward<F>(aBody), std::forward<A>(aArgs)...) {}
  TzdTestThread(TzdTestThread&&) noexcept = default;
  TzdTestThread& operator=(TzdTestThread&& aOther) noexcept {
    if (ttThread.joinable()) ttThread.join();
    ttThread = std::move(aOther.ttThread);
    return *this;
  }
  ~TzdTestThread() {
    if (ttThread.joinable()) ttThread.join();
  }

  bool joinable() const { return ttThread.joinable(); }
  void join() { ttThread.join(); }
  // Leaves a thread that does not end behind (the test has failed then).
  void detach() { ttThread.detach(); }
  std::thread::id get_id() const { return ttThread.get_id(); }

 private:
  std::thread ttThread;
};
