// The task thread and the do-nothing task.
#include "engine/server/tasks/zdsrServerTaskThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

constexpr int kSawCancel = 1;
constexpr int kRanToTheEnd = 2;

// Counts to its total one step at a time, each step released by the test,
// and notes what its thread looked like.
class TSteppingTask : public TzdServerTaskInfo {
 public:
  ZD_CLASS_NAME(TSteppingTask)
  using TzdServerTaskInfo::TzdServerTaskInfo;

  void Init() override {
    InitThread = std::this_thread::get_id();
    if (FailInit) throw EzdServerEngineException(9986);
  }
  uint32_t Execute() override {
    RunThread = std::this_thread::get_id();
    // Inside the thread's time-out scope an engine call does not arm a
    // deadline of its own, and the thread starts with none.
    zdSetThreadTimeout(5, false);
    uint64_t deadline = 0;
    HadDeadline = zdThreadDeadline(deadline);
    GetStartEvent().SignalEvent();
    for (uint32_t i = 1; i <= Steps; ++i) {
      while (Gate->load() < i) std::this_thread::yield();
      if (MakeSnapshot(i, i - 1, 0)) {
        SawCancel = true;
        if (Outcome != nullptr) Outcome->store(kSawCancel);
        return 13062;
      }
    }
    MarkFinished();
    if (Outcome != nullptr) Outcome->store(kRanToTheEnd);
    return 0;
  }

  uint32_t Steps = 4;
  bool FailInit = false;
  std::atomic<uint32_t> Released{0};
  // Where the steps are released: Released, or a counter the test owns
  // when it outlives the task.
  std::atomic<uint32_t>* Gate = &Released;
  std::atomic<bool> SawCancel{false};
  // Owned by the test: outlives the task.
  std::atomic<int>* Outcome = nullptr;
  std::thread::id InitThread;
  std::thread::id RunThread;
  bool HadDeadline = true;
};

class ServerTaskThreadTest : public EmbeddedFixture {
 protected:
  // Polls until the task's records read reach aRead or it has finished.
  TzdTaskStatus WaitFor(TzdServerTaskInfo* aTask, uint32_t aRead, bool& aCompleted) {
    TzdTaskStatus status;
    for (;;) {
      EXPECT_EQ(aTask->GetStatus(aCompleted, status), 0u);
      if (aCompleted || status.tsRecsRead >= aRead) return status;
      std::this_thread::yield();
    }
  }
};

TEST_F(ServerTaskThreadTest, RunsOnItsOwnThreadWithProgressUntilFinished) {
  auto* task = zdCreate<TSteppingTask>(Session, 4u);
  zdsrStartServerTask(task);
  // The start event was signalled: the starter came back with the task
  // executing on another thread.
  EXPECT_TRUE(task->GetExecuting());
  EXPECT_NE(task->RunThread, std::this_thread::get_id());
  EXPECT_EQ(task->InitThread, task->RunThread);
  EXPECT_FALSE(task->HadDeadline);

  bool completed = true;
  task->Released = 2;
  TzdTaskStatus status = WaitFor(task, 2, completed);
  EXPECT_FALSE(completed);
  EXPECT_EQ(status.tsRecsRead, 2u);
  EXPECT_EQ(status.tsRecsWritten, 1u);
  EXPECT_EQ(status.tsPercentDone, 50);

  task->Released = 4;
  status = WaitFor(task, 5, completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsPercentDone, 100);
  EXPECT_EQ(status.tsErrorCode, 0u);
  while (task->GetExecuting()) std::this_thread::yield();
  EXPECT_FALSE(task->SawCancel);
  zdFree(task);
}

TEST_F(ServerTaskThreadTest, CancelEndsTheTaskAtItsNextSnapshotWith13062) {
  auto* task = zdCreate<TSteppingTask>(Session, 4u);
  zdsrStartServerTask(task);
  task->Released = 1;
  bool completed = true;
  WaitFor(task, 1, completed);
  EXPECT_EQ(task->Cancel(), 0u);
  TzdTaskStatus status;
  EXPECT_EQ(task->GetStatus(completed, status), 0u);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, 13062u);
  EXPECT_EQ(status.tsRecsRead, 1u);
  task->Released = 4;
  while (task->GetExecuting()) std::this_thread::yield();
  EXPECT_TRUE(task->SawCancel);
  zdFree(task);
}

TEST_F(ServerTaskThreadTest, FreeingARunningTaskCancelsItAndWaitsForTheThread) {
  auto* task = zdCreate<TSteppingTask>(Session, 4u);
  std::atomic<int> outcome{0};
  task->Outcome = &outcome;
  std::atomic<uint32_t> gate{0};
  task->Gate = &gate;
  zdsrStartServerTask(task);
  std::atomic<uint32_t>* released = &gate;
  // Steps are released while the destruction waits; the stepper stops
  // once the task has answered.
  std::thread stepper([released, &outcome] {
    for (uint32_t i = 1; i <= 4 && outcome.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      released->store(i);
    }
  });
  zdFree(task);
  // The destruction returned only after the task had seen the cancel.
  EXPECT_EQ(outcome.load(), kSawCancel);
  stepper.join();
}

TEST_F(ServerTaskThreadTest, AFailedSetUpRaisesToTheStarter) {
  auto* task = zdCreate<TSteppingTask>(Session, 4u);
  task->FailInit = true;
  try {
    zdsrStartServerTask(task);
    ADD_FAILURE() << "the set-up failure was not raised";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9986u);
  }
  EXPECT_FALSE(task->GetExecuting());
  EXPECT_EQ(task->RunThread, std::thread::id());
  zdFree(task);
}

TEST_F(ServerTaskThreadTest, DoNothingTaskIsFinishedWithItsCount) {
  TzdServerDoNothingTaskInfo* task = TzdServerDoNothingTaskInfo::CreateFinished(Session, 7);
  bool completed = false;
  TzdTaskStatus status;
  EXPECT_EQ(task->GetStatus(completed, status), 0u);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsTotalRecs, 7u);
  EXPECT_EQ(status.tsRecsRead, 7u);
  EXPECT_EQ(status.tsRecsWritten, 7u);
  EXPECT_EQ(status.tsPercentDone, 100);
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(task->Execute(), 0u);
  zdFree(task);
}

}  // namespace
