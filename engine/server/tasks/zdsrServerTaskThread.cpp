/*
 * Runs a task object on a self-freeing thread: the set-up marks the task as executing and
 * initialises it, the body runs it without a deadline, and the starter blocks for a short time on
 * the task's start event.
 */
#include "engine/server/tasks/zdsrServerTaskThread.h"

#include "engine/server/objects/zdsrTimeoutHandling.h"

TzdServerTaskThread::TzdServerTaskThread(TzdServerTaskInfo* aTaskInfo)
    : TzdInitThread(aTaskInfo->GetThreadPriority()), sttTaskInfo(aTaskInfo) {
  SetFreeOnTerminate(true);
}

void TzdServerTaskThread::DoBeforeExecute() {
  sttTaskInfo->SetExecuting(true);
  try {
    TzdInitThread::DoBeforeExecute();
    sttTaskInfo->Init();
  } catch (...) {
    // The starter's zdCreate deletes the object that failed its set-up.
    SetFreeOnTerminate(false);
    // InnerExecute clears this flag otherwise, but it does not run after a failed set-up; left
    // set, it would keep the task's destruction waiting.
    sttTaskInfo->SetExecuting(false);
    throw;
  }
}

void TzdServerTaskThread::InnerExecute() {
  TzdServerTaskInfo* task = sttTaskInfo;
  zdSetThreadTimeout(0, true);
  zdEnterTimeoutScope();
  try {
    task->Execute();
  } catch (...) {
    zdLeaveTimeoutScope();
    task->SetExecuting(false);
    throw;
  }
  zdLeaveTimeoutScope();
  task->SetExecuting(false);
}

void zdsrStartServerTask(TzdServerTaskInfo* aTaskInfo) {
  zdCreate<TzdServerTaskThread>(aTaskInfo);
  aTaskInfo->GetStartEvent().WaitForQuietly(kzdTaskStartWait);
}

TzdServerDoNothingTaskInfo* TzdServerDoNothingTaskInfo::CreateFinished(TzdAbstractSession* aSession,
                                                                       uint32_t aCount) {
  auto* task = zdCreate<TzdServerDoNothingTaskInfo>(aSession, aCount, tpNormal);
  // Reported before finishing, so a poller that sees the task finished finds its counts too.
  task->MakeSnapshot(aCount, aCount, 0);
  task->MarkFinished();
  return task;
}
