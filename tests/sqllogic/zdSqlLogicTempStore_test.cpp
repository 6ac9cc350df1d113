// An engine whose temporary folder is missing: it starts and runs the
// statements that fit in memory; only the work that spills fails, with the
// operating system's error, and a spill once the folder exists succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/sqllogic/zdSqlLogicRunner.h"

using namespace zdslt;

namespace {

// Scratch blocks beyond the runner's 64 MB budget, used once each: the
// cache must move the least recent ones to the temporary storage.
class TScratch {
 public:
  explicit TScratch(TzdBufferManager& aCache) : FCache(aCache) {}
  ~TScratch() {
    for (auto& handle : FHandles) FCache.FreeScratchBlock(handle);
  }
  // Makes and writes the blocks, then has the cache keep to its budget: the
  // error code of the first failure on the way, 0 when all went well.
  uint32_t FillAndSpill() {
    try {
      for (int i = 0; i < kBlocks; ++i) {
        FHandles.push_back(FCache.CreateScratchBlock(zdbs4M));
        auto* p = static_cast<uint8_t*>(FCache.LockScratchBlock(FHandles.back()));
        p[0] = static_cast<uint8_t>(i + 1);
        FCache.UnlockScratchBlock(FHandles.back(), p);
      }
      FCache.bmRemoveExcessBlocks(true, true);
      return 0;
    } catch (const EzdBaseException& e) {
      Message = e.what();
      OSError = e.GetOSError();
      return e.GetErrorCode();
    }
  }
  // Each block still holds what was written to it, spilled or not.
  bool Intact() {
    for (size_t i = 0; i < FHandles.size(); ++i) {
      auto* p = static_cast<uint8_t*>(FCache.LockScratchBlock(FHandles[i]));
      const bool same = p[0] == static_cast<uint8_t>(i + 1);
      FCache.UnlockScratchBlock(FHandles[i], p);
      if (!same) return false;
    }
    return true;
  }
  std::string Message;
  uint32_t OSError = 0;

 private:
  static constexpr int kBlocks = 20;  // 80 MB
  TzdBufferManager& FCache;
  std::vector<TzdScratchBlockHandle> FHandles;
};

}  // namespace

TEST(EngineTemporaryStore, AMissingTemporaryFolderFailsOnlyTheWorkThatSpills) {
  StartUnits();
  {
    TzdosPowerCutFileSystem disk;
    TzdosFileSystemScope scope(disk);
    disk.AddDirectory("/db");
    TRunner runner("/db");
    ASSERT_EQ(runner.Engine().GetState(), zdsStarted);

    std::string error;
    ASSERT_TRUE(runner.Execute("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(20))", error)) << error;
    ASSERT_TRUE(runner.Execute("INSERT INTO t VALUES (1, 'un')", error)) << error;
    ASSERT_TRUE(runner.Execute("INSERT INTO t VALUES (2, 'deux')", error)) << error;
    std::vector<std::vector<TValue>> rows;
    ASSERT_TRUE(runner.Query("SELECT b FROM t ORDER BY a DESC", rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].Text, "deux");

    TzdBufferManager& cache = *runner.Engine().GetBufferManager();
    {
      TScratch scratch(cache);
      EXPECT_NE(scratch.FillAndSpill(), 0u) << "no folder to spill to";
      EXPECT_EQ(scratch.OSError, static_cast<uint32_t>(ENOENT)) << scratch.Message;
      EXPECT_TRUE(scratch.Intact()) << "a failed spill keeps the blocks in memory";
    }
    // The engine goes on.
    ASSERT_TRUE(runner.Execute("UPDATE t SET b = 'trois' WHERE a = 2", error)) << error;
    ASSERT_TRUE(runner.Query("SELECT b FROM t WHERE a = 2", rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].Text, "trois");

    // The next spill tries again.
    std::filesystem::path folder = "/";
    for (const auto& part : std::filesystem::temp_directory_path().relative_path()) disk.AddDirectory((folder /= part).string());
    {
      TScratch scratch(cache);
      EXPECT_EQ(scratch.FillAndSpill(), 0u) << scratch.Message;
      EXPECT_GT(cache.GetTempStore()->GetInUse(), 0);
      EXPECT_TRUE(scratch.Intact());
    }
  }
  StopUnits();
}
