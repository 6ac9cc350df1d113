/*
 * Sends log messages to one installed sink or, without one, to standard error; a single lock
 * guards the sink.
 */
#include "app/zdcgMessages.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "engine/base/zdllUtils.h"

namespace {

std::mutex gJournalLock;
TzdcgJournal gJournal;

}  // namespace

void zdcgSetJournal(TzdcgJournal aJournal) {
  std::lock_guard<std::mutex> guard(gJournalLock);
  gJournal = std::move(aJournal);
}

void zdcgJournalise(const std::u16string& aMessage) {
  try {
    std::lock_guard<std::mutex> guard(gJournalLock);
    if (gJournal) {
      // Runs under the lock, so a sink must not log or replace the sink itself.
      gJournal(aMessage);
      return;
    }
    const std::string line = zdUtf16ToUtf8(aMessage) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // A log that fails has nowhere to report to.
  }
}
