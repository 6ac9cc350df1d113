// Commits routed through the folder's journal, over a device that loses
// power or fails one write or sync, then the folder opened again as after a
// restart.
//
// Underneath: a B*-tree index and a BLOB written straight through their
// engines (single-key inserts, updates of the indexed column, deletes that
// merge leaves), with a small journal that passes through checkpoints; the
// table must open, its tree pass the structure checker, and its keys be
// those of the last acknowledged commit or of the one in flight.
//
// On top: the same kind of workload as a client posts it, through table
// cursors of the server engine (autocommitted inserts and modifies,
// transactions that delete many records or change two tables); after the
// restart every index and the record order must hold exactly the records of
// the last acknowledged commit or of the one in flight, each one whole.
#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/tables/zdsrServerTransactionMgr.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/blob/zdseBlobEngineSimple.h"
#include "engine/storage/zdsrUnits.h"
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

  // The folder's manager, checked: its checkpoint size is small, so that
  // the workload passes through checkpoints.
  TMgrPtr Mgr() {
    TMgrPtr mgr(zdCreate<TzdServerTransactionMgr>(bm.get(), nullptr, u"/db"));
    mgr->SetJournalSizes(checkpointBytes);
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
      // Descending: keys in ascending order would leave every leaf full,
      // and the workload's deletes would leave as many nodes as the
      // prefill made.
      for (int32_t i = 0; i < kPrefill; ++i) {
        const int32_t v = kPrefill - 1 - i;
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
    // The prefilled records still under their own key: an update must
    // change one of them, not one an earlier range deleted or updated.
    std::set<int32_t> prefilled;
    for (int32_t v = 0; v < kPrefill; ++v) prefilled.insert(v);
    for (int c = 0; c < aCommits; ++c) {
      switch (c % 4) {
        case 0: steps.push_back(InsertOne(1000 + c)); break;
        case 1: {
          auto next = prefilled.lower_bound(c % kPrefill);
          if (next == prefilled.end()) next = prefilled.begin();
          if (next == prefilled.end()) {
            steps.push_back(InsertOne(1000 + c));
          } else {
            steps.push_back(Update(*next, 3000 + c, *next));
            prefilled.erase(next);
          }
          break;
        }
        case 2: {
          const int32_t first = static_cast<int32_t>(random() % kPrefill);
          steps.push_back(DeleteRange(first, first + 12));
          for (int32_t v = first; v <= first + 12; ++v) prefilled.erase(v);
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

// --- the same through table cursors ------------------------------------------

// A record as the tests see it, and what the tables hold: (table, Id) to
// the rest of the record.
struct TRow {
  std::string Nom;
  int32_t Val = 0;
  bool operator==(const TRow&) const = default;
};
using TRecords = std::map<std::pair<int, int32_t>, TRow>;

class CursorPowerCutTest : public ::testing::Test {
 protected:
  // "Fiche": Id, Nom, Val with unique indexes on Id and on Nom (long keys,
  // so that the prefill fills several leaves); "Trace": Id, Nom, Val with
  // an index on Id, changed in the same commits as "Fiche".
  static constexpr int kFiche = 0, kTrace = 1;
  static constexpr const char16_t* kTables[2] = {u"Fiche", u"Trace"};
  static constexpr int32_t kPrefill = 45;

  // One commit: it runs its cursor operations and changes aModel as they
  // do; the first code that is not 0 ends it.
  using TStep = std::function<uint32_t(TRecords& aModel)>;

  struct TOutcome {
    std::vector<TRecords> States;  // after the prefill, then after each commit
    int Acknowledged = 0;
    TRecords Recovered;
    std::string Error;  // of the reopening or the reading
    uint64_t Changes = 0;
    uint64_t Operations = 0;
  };

  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Faulty);
    zdStartupUnits(zdsrStorageUnits());
    zdStartupUnit(zdsrTableCursorUnit);
  }
  void TearDown() override {
    Stop();
    zdShutdownUnit(zdsrTableCursorUnit);
    zdShutdownUnits(zdsrStorageUnits());
    Scope.reset();
  }

  // An engine as a process starts it, its session and the database on
  // "/db": 0 or the code that refused the database.
  uint32_t Start() {
    Engine.reset(zdCreate<TzdServerEngine>(nullptr));
    Engine->SetMaxRAM(16);
    Engine->SetTempStoreSize(0);
    Engine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    if (const uint32_t code = Engine->SessionOpen(session, u"", u"", u"", 0); code != 0) return code;
    Session = session;
    TzdAbstractDatabase* database = nullptr;
    const uint32_t code = Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0);
    Database = database;
    return code;
  }
  void Stop() {
    for (TzdAbstractCursor*& cursor : Cursors) {
      if (cursor != nullptr) cursor->Free();
      cursor = nullptr;
    }
    if (Database != nullptr) zdFree(Database);
    if (Session != nullptr) zdFree(Session);
    Database = nullptr;
    Session = nullptr;
    Engine.reset();
  }
  uint32_t OpenCursors() {
    for (int t : {kFiche, kTrace}) {
      const uint32_t code = Database->CursorOpen(Cursors[t], kTables[t], u"", omReadWrite, smShared, 0, false);
      if (code != 0) return code;
    }
    return 0;
  }

  void BuildTables() {
    for (int t : {kFiche, kTrace}) {
      TzdDataDictionary dictionary;
      TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
      fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
      fields.AddField(u"Nom", u"", zdtNullString, t == kFiche ? 250 : 20, 0, false);
      fields.AddField(u"Val", u"", zdtInt32, 0, 0, false);
      TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
      for (int32_t field : t == kFiche ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0}) {
        TzdIndexDescriptor* index = indices->AddIndex(field == 0 ? u"ById" : u"ByNom", 0, idNone, u"");
        dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(field);
      }
      ASSERT_EQ(Database->TableBuild(false, kTables[t], u"", &dictionary, tsPersistent, false), 0u);
    }
  }

  TzdFieldsDescriptor* Fields(int aTable) const { return Cursors[aTable]->GetTableDescriptor()->GetFieldsDescriptor(); }
  // A client's record buffer: the record and 4 bytes the cursor may use.
  std::vector<uint8_t> Buffer(int aTable) const {
    return std::vector<uint8_t>(static_cast<size_t>(Fields(aTable)->GetRecordLength()) + 4);
  }
  std::vector<uint8_t> Record(int aTable, int32_t aId, const TRow& aRow) {
    std::vector<uint8_t> record = Buffer(aTable);
    Cursors[aTable]->RecordBufferClear(record.data());
    TzdFieldsDescriptor* fields = Fields(aTable);
    fields->fsdSetFieldByIndexAsVariant(record.data(), 0, TzdVariant::Integer(aId));
    fields->fsdSetFieldByIndexAsVariant(record.data(), 1, TzdVariant::UString(zdUtf8ToUtf16(aRow.Nom)));
    fields->fsdSetFieldByIndexAsVariant(record.data(), 2, TzdVariant::Integer(aRow.Val));
    return record;
  }
  std::pair<int32_t, TRow> RowOf(int aTable, const std::vector<uint8_t>& aRecord) const {
    TzdFieldsDescriptor* fields = Fields(aTable);
    auto field = [&](int32_t aField) { return fields->fsdGetFieldByIndexAsVariant(aRecord.data(), aField); };
    return {static_cast<int32_t>(field(0).AsInt64()),
            TRow{zdUtf16ToUtf8(field(1).AsText()), static_cast<int32_t>(field(2).AsInt64())}};
  }

  // The cursor on the record aId of aTable, found by key on its index on Id.
  uint32_t MoveTo(int aTable, int32_t aId) {
    TzdAbstractCursor* cursor = Cursors[aTable];
    if (const uint32_t code = cursor->SwitchToIndex(u"ById", 0, false); code != 0) return code;
    std::vector<uint8_t> key = Buffer(aTable), record = Buffer(aTable);
    cursor->RecordBufferClear(key.data());
    Fields(aTable)->fsdSetFieldByIndexAsVariant(key.data(), 0, TzdVariant::Integer(aId));
    return cursor->RecordGetForKey(1, 0, false, key.data(), record.data(), true, true);
  }

  // The steps of the workload.
  static TRow RowFor(int32_t aId, int32_t aVersion) {
    return TRow{"fiche " + std::to_string(aId) + " version " + std::to_string(aVersion), aId * 10 + aVersion};
  }
  uint32_t Insert(int aTable, int32_t aId, const TRow& aRow, TRecords& aModel) {
    std::vector<uint8_t> record = Record(aTable, aId, aRow);
    aModel[{aTable, aId}] = aRow;
    return Cursors[aTable]->RecordInsert(zdltNoLock, record.data());
  }
  TStep InsertOne(int32_t aId) {
    return [this, aId](TRecords& aModel) { return Insert(kFiche, aId, RowFor(aId, 0), aModel); };
  }
  // A new Nom (its key moves in ByNom) and a new Val.
  TStep Update(int32_t aId, int32_t aVersion) {
    return [this, aId, aVersion](TRecords& aModel) {
      if (const uint32_t code = MoveTo(kFiche, aId); code != 0) return code;
      std::vector<uint8_t> record = Record(kFiche, aId, RowFor(aId, aVersion));
      aModel[{kFiche, aId}] = RowFor(aId, aVersion);
      return Cursors[kFiche]->RecordModify(record.data(), true);
    };
  }
  // The records aFirst .. aLast that are still there, in one transaction:
  // enough to empty leaves.
  TStep DeleteRange(int32_t aFirst, int32_t aLast) {
    return InTransaction([this, aFirst, aLast](TRecords& aModel) {
      for (int32_t id = aFirst; id <= aLast; ++id) {
        if (aModel.erase({kFiche, id}) == 0) continue;
        if (const uint32_t code = MoveTo(kFiche, id); code != 0) return code;
        if (const uint32_t code = Cursors[kFiche]->RecordDelete(nullptr); code != 0) return code;
      }
      return uint32_t{0};
    });
  }
  // aStep and a record of "Trace" committed together.
  TStep WithTrace(TStep aStep, int32_t aTraceId) {
    return InTransaction([this, aStep, aTraceId](TRecords& aModel) {
      const uint32_t code = aStep(aModel);
      return code != 0 ? code : Insert(kTrace, aTraceId, TRow{"trace " + std::to_string(aTraceId), aTraceId}, aModel);
    });
  }
  TStep InTransaction(TStep aBody) {
    return [this, aBody](TRecords& aModel) {
      uint32_t code = Database->TransactionStart(false, false);
      if (code == 0) code = aBody(aModel);
      if (code == 0) code = Database->TransactionCommit();
      if (code != 0) Database->TransactionRollback();
      return code;
    };
  }

  std::vector<TStep> Workload(int aCommits) {
    std::vector<TStep> steps;
    std::mt19937 random(7);
    for (int c = 0; c < aCommits; ++c) {
      switch (c % 4) {
        case 0: steps.push_back(InsertOne(1000 + c)); break;
        case 1: steps.push_back(WithTrace(Update(c % kPrefill, c), c)); break;
        case 2: {
          const int32_t first = static_cast<int32_t>(random() % kPrefill);
          steps.push_back(DeleteRange(first, first + 14));
          break;
        }
        default: steps.push_back(WithTrace(InsertOne(2000 + c), c)); break;
      }
    }
    return steps;
  }

  TOutcome Run(const std::vector<TStep>& aSteps, uint64_t aCutAt, const TzdosFault* aFault);
  TRecords ReadBack(std::string& aError);
  static void ExpectBeforeOrAfter(const TOutcome& aOutcome, const std::string& aWhat) {
    EXPECT_EQ(aOutcome.Error, "") << aWhat;
    const size_t last = static_cast<size_t>(aOutcome.Acknowledged);
    const bool asLast = aOutcome.Recovered == aOutcome.States[last];
    const bool asNext = last + 1 < aOutcome.States.size() && aOutcome.Recovered == aOutcome.States[last + 1];
    EXPECT_TRUE(asLast || asNext) << aWhat << ": " << last << " commits acknowledged, "
                                  << aOutcome.Recovered.size() << " records recovered";
  }

  TzdosPowerCutFileSystem Disk;
  TzdosFaultyFileSystem Faulty{Disk};
  std::unique_ptr<TzdosFileSystemScope> Scope;
  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> Engine;
  TzdAbstractSession* Session = nullptr;
  TzdAbstractDatabase* Database = nullptr;
  TzdAbstractCursor* Cursors[2] = {nullptr, nullptr};
};

// A fresh folder with the prefill, the workload over a device that loses
// power before change aCutAt (0: never) or fails as aFault says, then the
// restart and what it reads.
CursorPowerCutTest::TOutcome CursorPowerCutTest::Run(const std::vector<TStep>& aSteps, uint64_t aCutAt,
                                                     const TzdosFault* aFault) {
  std::vector<std::string> names;
  Disk.ListDirectory("/db", names);
  for (const std::string& name : names) Disk.Unlink("/db/" + name);
  Disk.SyncDirectory("/db");
  TOutcome outcome;
  EXPECT_EQ(Start(), 0u);
  BuildTables();
  EXPECT_EQ(OpenCursors(), 0u);
  TRecords model;
  const uint32_t prefilled = InTransaction([this](TRecords& aModel) {
    for (int32_t id = 0; id < kPrefill; ++id) {
      if (const uint32_t code = Insert(kFiche, id, RowFor(id, 0), aModel); code != 0) return code;
    }
    return uint32_t{0};
  })(model);
  EXPECT_EQ(prefilled, 0u);
  outcome.States.push_back(model);
  const uint64_t changes = Disk.ChangeCount();
  const uint64_t operations = Faulty.Count(zdosOpWrite | zdosOpSync | zdosOpSyncDirectory);
  if (aCutAt != 0) Disk.CutPowerBeforeChange(aCutAt, aCutAt);
  if (aFault != nullptr) Faulty.SetFault(*aFault);
  for (const TStep& step : aSteps) {
    const uint32_t code = step(model);
    outcome.States.push_back(model);
    if (code != 0) break;
    ++outcome.Acknowledged;
  }
  Stop();
  outcome.Changes = Disk.ChangeCount() - changes;
  outcome.Operations = Faulty.Count(zdosOpWrite | zdosOpSync | zdosOpSyncDirectory) - operations;
  Faulty.ClearFault();
  if (!Disk.PowerIsOn()) Disk.PowerOn();

  // The restart: a new process starts without the fatal state.
  zdSetFatalError(false);
  if (const uint32_t code = Start(); code != 0) {
    outcome.Error = "the database opens with " + std::to_string(code);
  } else if (const uint32_t code = OpenCursors(); code != 0) {
    outcome.Error = "a table opens with " + std::to_string(code);
  } else {
    outcome.Recovered = ReadBack(outcome.Error);
  }
  Stop();
  return outcome;
}

// The records of both tables as each index and the record order give them:
// every order must give the same records, each once and each index in its
// own order, and the tree of the long keys must pass the structure checker.
TRecords CursorPowerCutTest::ReadBack(std::string& aError) {
  TRecords records;
  for (int t : {kFiche, kTrace}) {
    auto* cursor = dynamic_cast<TzdServerTableCursor*>(Cursors[t]);
    const std::vector<std::u16string> orders =
        t == kFiche ? std::vector<std::u16string>{u"ById", u"ByNom", u""} : std::vector<std::u16string>{u"ById", u""};
    TRecords byId;
    for (const std::u16string& order : orders) {
      const std::string what =
          zdUtf16ToUtf8(kTables[t]) + (order.empty() ? " in record order" : " by " + zdUtf16ToUtf8(order));
      if (cursor->SwitchToIndex(order, -1, false) != 0) {
        aError += what + " cannot be chosen; ";
        continue;
      }
      if (order == u"ByNom") {
        auto* tree = dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(cursor->GetIndexEngine());
        aError += tree != nullptr ? CheckBstarTree(*tree, nullptr).Error : what + " is no B*-tree; ";
      }
      TRecords read;
      std::vector<uint8_t> record = Buffer(t);
      std::pair<int32_t, TRow> previous{INT32_MIN, TRow{}};
      size_t rows = 0;
      uint32_t code = 0;
      bool ordered = true;
      while ((code = cursor->RecordGetNext(zdltNoLock, record.data())) == 0) {
        const std::pair<int32_t, TRow> row = RowOf(t, record);
        if (order == u"ById") ordered &= previous.first < row.first;
        if (order == u"ByNom") ordered &= rows == 0 || previous.second.Nom < row.second.Nom;
        previous = row;
        read[{t, row.first}] = row.second;
        ++rows;
      }
      if (code != 8706) aError += what + " stops with " + std::to_string(code) + "; ";
      if (!ordered) aError += what + " is out of order; ";
      if (rows != read.size()) aError += what + " gives a record twice; ";
      if (order == u"ById") {
        byId = read;
      } else if (read != byId) {
        aError += what + " holds other records than by Id; ";
      }
    }
    records.insert(byId.begin(), byId.end());
  }
  return records;
}

// Every run starts an engine and builds its tables: under the sanitizers
// the cuts and faults are taken at every few changes rather than at each.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kCursorStride = 7, kCursorFaultStride = 13;
#elif defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kCursorStride = 4, kCursorFaultStride = 8;
#else
constexpr uint64_t kCursorStride = 1, kCursorFaultStride = 1;
#endif

TEST_F(CursorPowerCutTest, ACutAtAnyChangeLeavesTheLastAcknowledgedCommitOrTheNext) {
  const TOutcome whole = Run(Workload(4), 0, nullptr);
  ASSERT_EQ(whole.Acknowledged, 4);
  EXPECT_EQ(whole.Error, "");
  EXPECT_EQ(whole.Recovered, whole.States.back());
  ASSERT_GT(whole.Changes, 4u);
  int cutShort = 0;
  for (uint64_t cut = 1; cut <= whole.Changes; cut += kCursorStride) {
    const TOutcome outcome = Run(Workload(4), cut, nullptr);
    ExpectBeforeOrAfter(outcome, "cut before change " + std::to_string(cut));
    cutShort += outcome.Acknowledged < whole.Acknowledged ? 1 : 0;
  }
  EXPECT_GT(cutShort, 0) << "some cuts fall inside the commits";
}

TEST_F(CursorPowerCutTest, AFailingWriteOrSyncStopsTheCommitsAndTheNextOpenRecovers) {
  const TOutcome whole = Run(Workload(4), 0, nullptr);
  ASSERT_GT(whole.Operations, 4u);
  for (uint64_t nth = 1; nth <= whole.Operations; nth += kCursorFaultStride) {
    for (bool shortWrite : {false, true}) {
      const TzdosFault fault{shortWrite ? zdosOpWrite : zdosOpWrite | zdosOpSync | zdosOpSyncDirectory, nth, "", EIO,
                             shortWrite, false};
      const std::string what = (shortWrite ? "short write " : "failure ") + std::to_string(nth);
      ExpectBeforeOrAfter(Run(Workload(4), 0, &fault), what);
    }
  }
}

}  // namespace
