// Commits of a B*-tree index routed through the folder's journal as the
// transaction manager installs it, over a device that loses power or fails
// one write or sync: single-key inserts, updates of the indexed column,
// deletes that merge leaves. After the cut (or the failure) the folder is
// opened again as after a restart (a fresh buffer manager and a manager
// whose Check recovers); the table must open, its tree pass the structure
// checker, and its keys be those of the last acknowledged commit or of the
// one in flight.
#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/server/zdsrServerTransactionMgr.h"
#include "engine/storage/zdseBlobEngineSimple.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"
#include "tests/engine/storage/zdsrBlobTestSupport.h"

namespace {

using namespace zdtest;

using TMgrPtr = std::unique_ptr<TzdServerTransactionMgr, TzdFreeDeleter>;
using TKeys = std::vector<std::pair<int32_t, int64_t>>;

// What the two tables hold: the index's keys and the BLOB's bytes.
struct TState {
  std::set<std::pair<int32_t, int64_t>> Keys;
  std::string Blob;
  bool operator==(const TState&) const = default;
};

class JournalPowerCutTest : public BstarTreeFixture {
 protected:
  // Long keys, so that a few dozen fill several leaves.
  static constexpr int32_t kKeyLength = 250;
  static constexpr int32_t kPrefill = 45;

  // One commit of the workload: it changes the model and the tree alike.
  using TStep = std::function<void(TzdBaseTransaction*, TState&)>;

  void SetUp() override {
    BstarTreeFixture::SetUp();
    zdStartupUnit(zdseBlobEngineSimpleUnit);
    blobTable.Table->AddBlobDescriptor(nullptr)->SetBlobEngine(u"zd1xSimple");
  }
  void TearDown() override {
    CloseAll();
    BstarTreeFixture::TearDown();
    zdShutdownUnit(zdseBlobEngineSimpleUnit);
  }

  struct TRun {
    uint64_t CutAt = 0;                 // cut before this change of the workload (0: none)
    const TzdosFault* Fault = nullptr;  // or fail this operation
    uint64_t Seed = 1;
  };
  struct TOutcome {
    std::vector<TState> States;  // after the prefill, then after each commit
    int Acknowledged = 0;
    TState Recovered;
    std::string Error;  // of the checker or of the reopening
    uint64_t Changes = 0;
    uint64_t Operations = 0;
    uint64_t Checkpoints = 0;  // during the workload
    size_t PrefillPages = 0;   // nodes of the tree after the prefill
    size_t Pages = 0;          // and after the recovery
  };

  // The folder's manager, checked: its journal is small, so that the
  // workload extends it and passes through checkpoints.
  TMgrPtr Mgr() {
    TMgrPtr mgr(zdCreate<TzdServerTransactionMgr>(bm.get(), nullptr, u"/db"));
    mgr->SetJournalSizes(checkpointBytes, 16384);
    mgr->Check();
    return mgr;
  }

  // Keys 0 .. kPrefill - 1 (their own references), then the workload.
  TOutcome Run(const std::vector<TStep>& aSteps, const TRun& aRun) {
    Wipe();
    TOutcome outcome;
    // The buffer manager is the fixture's or the previous run's, its files all closed.
    TMgrPtr mgr = Mgr();
    if (table.Fields().GetFieldCount() == 0) {
      MakeIndex(kKeyLength);
    } else {
      BuildEngines(zdbs4k, false);
    }
    blobFile = NewFile(u"/db/b.zd1");
    TState model;
    {
      TTransPtr t = Begin();
      blobs.reset(TzdBaseBlobEngine::CreateEngine(blobTable.Table, {Access(blobFile)}, t.get()));
      blobs->AddBlob(t.get(), blob);
      for (int32_t v = 0; v < kPrefill; ++v) {
        EXPECT_TRUE(Insert(t.get(), v, v));
        model.Keys.emplace(v, v);
      }
      t->Commit();
    }
    outcome.States.push_back(model);
    outcome.PrefillPages = PageCount(nullptr);
    const uint64_t checkpoints = mgr->GetJournalLog()->GetCheckpointCount();
    const uint64_t changes = disk.ChangeCount();
    const uint64_t operations = fs.Count(zdosOpWrite | zdosOpSync | zdosOpSyncDirectory);
    if (aRun.CutAt != 0) disk.CutPowerBeforeChange(aRun.CutAt, aRun.Seed);
    if (aRun.Fault != nullptr) fs.SetFault(*aRun.Fault);
    for (const TStep& step : aSteps) {
      try {
        TTransPtr t = Begin();
        step(t.get(), model);
        outcome.States.push_back(model);
        t->Commit();
        ++outcome.Acknowledged;
      } catch (const EzdBaseException&) {
        break;
      }
    }
    outcome.Checkpoints = mgr->GetJournalLog()->GetCheckpointCount() - checkpoints;
    CloseAll();
    mgr.reset();
    outcome.Changes = disk.ChangeCount() - changes;
    outcome.Operations = fs.Count(zdosOpWrite | zdosOpSync | zdosOpSyncDirectory) - operations;
    fs.ClearFault();
    bm.reset();
    zdSetFatalError(false);
    if (!disk.PowerIsOn()) disk.PowerOn();

    // The restart.
    bm.reset(zdCreate<TzdBufferManager>(u"/db"));
    try {
      mgr = Mgr();
      file = OpenTable(u"/db/t.zd1", outcome.Error);
      blobFile = OpenTable(u"/db/b.zd1", outcome.Error);
      if (outcome.Error.empty()) {
        TzdBlockAccess* main = Access(file);
        tableFiles = {Access(file, table.Indices().GetID(), main)};
        engine.reset(TzdBaseIndicesEngine::CreateEngine(&table.Indices(), tableFiles, nullptr, nullptr, false));
        tree = dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(engine->biseGetIndex(0));
        const TBtShape shape = CheckBstarTree(*tree, nullptr);
        outcome.Error = shape.Error;
        outcome.Pages = shape.Pages.size();
        for (const TBtEntry& e : shape.Entries) outcome.Recovered.Keys.emplace(ValueOf(e.first.data()), e.second);
        blobs.reset(TzdBaseBlobEngine::CreateEngine(blobTable.Table, {Access(blobFile)}, nullptr));
        dynamic_cast<TzdSimpleBlobEngine&>(*blobs).CheckBlob(nullptr, blob);
        TzdAnsiStringStream stream;
        if (const int32_t code = blobs->Read(nullptr, blob, 0, 0xFFFFFFFFu, {}, stream); code != 0) {
          outcome.Error += " the BLOB reads " + std::to_string(code);
        }
        outcome.Recovered.Blob = stream.GetDataString();
      }
    } catch (const EzdBaseException& e) {
      outcome.Error = "reopening raised " + std::to_string(e.GetErrorCode()) + ": " + zdUtf16ToUtf8(e.GetErrorString());
    }
    CloseAll();
    mgr.reset();
    return outcome;
  }

  // Opens and registers a table file; a failure goes to aError.
  TzdBaseFile* OpenTable(const std::u16string& aName, std::string& aError) {
    TzdBaseFile* f = TzdBaseFile::Alloc(true, aName, bm.get());
    files.emplace_back(f);
    f->OpenFile(omReadWrite, smExclusive, false, false);
    if (const int32_t code = Register(f, {}); code != 0) aError += zdUtf16ToUtf8(aName) + " opens with " + std::to_string(code);
    return f;
  }

  void CloseAll() {
    blobs.reset();
    engine.reset();
    tree = nullptr;
    tableFiles.clear();
    accesses.clear();
    for (auto& f : files) RemoveAndClose(f.get());
    files.clear();
    file = nullptr;
    blobFile = nullptr;
  }

  // The folder emptied for the next run.
  void Wipe() {
    std::vector<std::string> names;
    disk.ListDirectory("/db", names);
    for (const std::string& name : names) disk.Unlink("/db/" + name);
    disk.SyncDirectory("/db");
  }

  static void ExpectBeforeOrAfter(const TOutcome& aOutcome, const std::string& aWhat) {
    EXPECT_EQ(aOutcome.Error, "") << aWhat;
    const size_t last = static_cast<size_t>(aOutcome.Acknowledged);
    EXPECT_FALSE(aOutcome.Recovered.Keys.empty()) << aWhat;
    const bool asLast = aOutcome.Recovered == aOutcome.States[last];
    const bool asNext = last + 1 < aOutcome.States.size() && aOutcome.Recovered == aOutcome.States[last + 1];
    EXPECT_TRUE(asLast || asNext) << aWhat << ": " << last << " commits acknowledged, " << aOutcome.Recovered.Keys.size()
                                  << " keys and " << aOutcome.Recovered.Blob.size() << " BLOB bytes recovered";
  }

  // The steps of the workload.
  TStep InsertOne(int32_t aValue) {
    return [this, aValue](TzdBaseTransaction* aTrans, TState& aModel) {
      // A new record: its reference is none of the prefill's.
      EXPECT_TRUE(Insert(aTrans, aValue, kPrefill + aValue));
      aModel.Keys.emplace(aValue, kPrefill + aValue);
    };
  }
  // The indexed column of record aRef changes from aFrom to aTo.
  TStep Update(int32_t aFrom, int32_t aTo, int64_t aRef) {
    return [this, aFrom, aTo, aRef](TzdBaseTransaction* aTrans, TState& aModel) {
      EXPECT_TRUE(Delete(aTrans, aFrom, aRef));
      EXPECT_TRUE(Insert(aTrans, aTo, aRef));
      aModel.Keys.erase({aFrom, aRef});
      aModel.Keys.emplace(aTo, aRef);
    };
  }
  // Deletes the prefilled keys aFirst .. aLast: enough to empty leaves.
  TStep DeleteRange(int32_t aFirst, int32_t aLast) {
    return [this, aFirst, aLast](TzdBaseTransaction* aTrans, TState& aModel) {
      for (int32_t v = aFirst; v <= aLast; ++v) {
        if (aModel.Keys.erase({v, v}) != 0) {
          EXPECT_TRUE(Delete(aTrans, v, v));
        }
      }
    };
  }

  // Appends aLength bytes to the BLOB; two appends take it past a block.
  TStep Append(uint32_t aLength, uint32_t aSeed) {
    return [this, aLength, aSeed](TzdBaseTransaction* aTrans, TState& aModel) {
      const std::string bytes = BlobContent(aLength, aSeed);
      blobs->Write(aTrans, blob, static_cast<uint32_t>(aModel.Blob.size()), aLength, bytes.data());
      aModel.Blob += bytes;
    };
  }
  // Both steps in one commit: the two tables change together.
  static TStep Both(TStep aFirst, TStep aSecond) {
    return [aFirst, aSecond](TzdBaseTransaction* aTrans, TState& aModel) {
      aFirst(aTrans, aModel);
      aSecond(aTrans, aModel);
    };
  }

  std::vector<TStep> SmallWorkload() {
    return {InsertOne(1000), Both(Update(5, 2005, 5), Append(2500, 1)), DeleteRange(10, 35),
            Both(InsertOne(7), Append(2500, 2))};
  }
  std::vector<TStep> LargerWorkload(int aCommits) {
    std::vector<TStep> steps;
    std::mt19937 random(5);
    for (int c = 0; c < aCommits; ++c) {
      switch (c % 4) {
        case 0: steps.push_back(InsertOne(1000 + c)); break;
        case 1: steps.push_back(Update(c % kPrefill, 3000 + c, c % kPrefill)); break;
        case 2: {
          const int32_t first = static_cast<int32_t>(random() % kPrefill);
          steps.push_back(DeleteRange(first, first + 12));
          break;
        }
        default: steps.push_back(Both(InsertOne(c), Append(1500, static_cast<uint32_t>(c)))); break;
      }
    }
    return steps;
  }

  uint64_t checkpointBytes = TzdServerTransactionMgr::kCheckpointBytes;
  // The second table: one BLOB.
  zd_test::TTable blobTable;
  TzdBaseFile* blobFile = nullptr;
  std::unique_ptr<TzdBaseBlobEngine, TzdFreeDeleter> blobs;
  TzdBlobNumber blob = 0;
};

TEST_F(JournalPowerCutTest, ACutAtAnyChangeLeavesTheLastAcknowledgedCommitOrTheNext) {
  const TOutcome whole = Run(SmallWorkload(), {});
  ASSERT_EQ(whole.Acknowledged, 4);
  EXPECT_EQ(whole.Error, "");
  EXPECT_EQ(whole.Recovered, whole.States.back());
  ASSERT_GT(whole.Changes, 4u);
  EXPECT_LT(whole.Pages, whole.PrefillPages) << "the deletes merged leaves";
  int cutShort = 0;
  for (uint64_t cut = 1; cut <= whole.Changes; ++cut) {
    const TOutcome outcome = Run(SmallWorkload(), {cut, nullptr, cut});
    ExpectBeforeOrAfter(outcome, "cut before change " + std::to_string(cut));
    cutShort += outcome.Acknowledged < whole.Acknowledged ? 1 : 0;
  }
  EXPECT_GT(cutShort, 0) << "some cuts fall inside the commits";
}

TEST_F(JournalPowerCutTest, ALargerWorkloadCutAtSampledChanges) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int commits = 12, cuts = 12;
#else
  const int commits = 40, cuts = 40;
#endif
  // Checkpoints on the way, every few commits.
  checkpointBytes = 32768;
  const TOutcome whole = Run(LargerWorkload(commits), {});
  ASSERT_EQ(whole.Acknowledged, commits);
  EXPECT_GT(whole.Checkpoints, 0u);
  EXPECT_EQ(whole.Error, "");
  EXPECT_EQ(whole.Recovered, whole.States.back());
  std::mt19937_64 random(17);
  for (int i = 0; i < cuts; ++i) {
    const uint64_t cut = 1 + random() % whole.Changes;
    ExpectBeforeOrAfter(Run(LargerWorkload(commits), {cut, nullptr, cut}), "cut before change " + std::to_string(cut));
  }
}

TEST_F(JournalPowerCutTest, AFailingWriteOrSyncStopsTheCommitsAndTheNextOpenRecovers) {
  const TOutcome whole = Run(SmallWorkload(), {});
  ASSERT_GT(whole.Operations, 4u);
  for (uint64_t nth = 1; nth <= whole.Operations; ++nth) {
    for (bool shortWrite : {false, true}) {
      const TzdosFault fault{shortWrite ? zdosOpWrite : zdosOpWrite | zdosOpSync | zdosOpSyncDirectory, nth, "", EIO,
                             shortWrite, false};
      ExpectBeforeOrAfter(Run(SmallWorkload(), {0, &fault, 1}),
                          (shortWrite ? "short write " : "failure ") + std::to_string(nth));
    }
  }
}

}  // namespace
