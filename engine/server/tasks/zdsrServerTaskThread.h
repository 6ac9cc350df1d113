// The thread that runs one background table operation, and the task that
// does nothing (an operation whose outcome is known at once).
//
// What they keep true:
// - The thread frees itself when it ends; whoever starts it never holds a
//   pointer to it. It runs at the task's thread priority.
// - The task's executing flag has one writer, the thread: it is set on the
//   new thread before the starter gets control back and cleared as the
//   thread's last touch of the task, so a task freed by its poller waits
//   for the thread (the task's destruction cancels and waits while the
//   flag is set) and is never used after it has gone.
// - The task's work runs without a deadline, inside a time-out scope, so
//   that the engine calls it makes keep "no deadline" instead of arming the
//   time-outs of their own objects.
// - A failed set-up (the task's Init) raises to the starter; the thread
//   then does not free itself, the starter's zdCreate does.
#pragma once

#include <cstdint>

#include "engine/base/zdllThread.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"

class TzdServerTaskThread : public TzdInitThread {
 public:
  // Starts at once; the constructor's caller waits for the task's Init.
  explicit TzdServerTaskThread(TzdServerTaskInfo* aTaskInfo);
  ZD_CLASS_NAME(TzdServerTaskThread)

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;

 private:
  TzdServerTaskInfo* sttTaskInfo;
};

// How long a starter waits for a task to signal that it is executing.
inline constexpr uint32_t kzdTaskStartWait = 2000;

// Starts a thread for aTaskInfo and waits at most kzdTaskStartWait ms for
// the task's start event (a task slower to start is not a failure: it is
// polled like any other). A failed set-up raises.
void zdsrStartServerTask(TzdServerTaskInfo* aTaskInfo);

// A task with nothing to do: what a poller gets for an operation whose
// result is already known.
class TzdServerDoNothingTaskInfo : public TzdServerTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerDoNothingTaskInfo, TzdServerTaskInfo)
  using TzdServerTaskInfo::TzdServerTaskInfo;

  uint32_t Execute() override { return 0; }

  // A finished task for aCount records, all read and written, no error;
  // no thread runs it.
  static TzdServerDoNothingTaskInfo* CreateFinished(TzdAbstractSession* aSession, uint32_t aCount);
};
