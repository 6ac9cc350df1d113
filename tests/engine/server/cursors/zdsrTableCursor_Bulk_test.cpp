// The table cursor over many records at once: counts, copies into another
// table and deleting everything it sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/server/tasks/zdsrServerTaskThread.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "tests/engine/server/zdsrTableCursorTestSupport.h"

namespace {

using namespace zdtest;

// "Depart" and "Arrivee" have the same fields: Numero (auto-increment),
// Id (unique index ById, the default) and a BLOB Doc. "Depart" holds the
// records 10 to 50, each with a BLOB of its own.
class BulkCursorTest : public ClientCursorFixture {
 protected:
  void SetUp() override {
    ClientCursorFixture::SetUp();
    for (const char16_t* name : {u"Depart", u"Arrivee"}) {
      TzdDataDictionary dictionary;
      TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
      fields.AddField(u"Numero", u"", zdtAutoInc, 0, 0, false);
      fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
      fields.AddField(u"Doc", u"", zdtBlob, 0, 0, false);
      TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
      TzdIndexDescriptor* index = indices->AddIndex(u"ById", 0, idNone, u"");
      dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(1);
      indices->SetDefaultIndex(1);
      ASSERT_EQ(Database->TableBuild(false, name, u"", &dictionary, tsPersistent, false), 0u);
    }
    TzdDataDictionary other;
    other.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
    ASSERT_EQ(Database->TableBuild(false, u"Autre", u"", &other, tsPersistent, false), 0u);
    TzdServerTableCursor* depart = Open(u"Depart");
    for (int32_t id : {30, 10, 50, 20, 40}) ASSERT_EQ(Post(depart, id), 0u) << id;
  }
  static TzdFieldsDescriptor* Fields(TzdServerTableCursor* aCursor) {
    return aCursor->GetTableDescriptor()->GetFieldsDescriptor();
  }
  std::vector<uint8_t> Record(TzdServerTableCursor* aCursor, int32_t aId) {
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    aCursor->RecordBufferClear(record.data());
    Fields(aCursor)->fsdSetFieldByNameAsVariant(record.data(), u"Id", TzdVariant::Integer(aId));
    return record;
  }
  // A record with the BLOB "doc <id>".
  uint32_t Post(TzdServerTableCursor* aCursor, int32_t aId) {
    std::vector<uint8_t> record = Record(aCursor, aId);
    TzdBlobNumber blob = 0;
    const std::string text = "doc " + std::to_string(aId);
    uint32_t result = aCursor->BlobCreate(2, blob);
    if (result == 0) result = aCursor->BlobWrite(2, blob, 0, uint32_t(text.size()), text.data());
    if (result != 0) return result;
    Fields(aCursor)->SetRecordField(2, record.data(), &blob);
    return aCursor->RecordInsert(zdltNoLock, record.data());
  }
  struct TRow {
    int64_t Numero;
    int64_t Id;
    std::string Doc;  // "-" for NULL
    bool operator==(const TRow&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& aOut, const TRow& aRow) {
    return aOut << "{" << aRow.Numero << ", " << aRow.Id << ", " << aRow.Doc << "}";
  }
  TRow RowOf(TzdServerTableCursor* aCursor, const std::vector<uint8_t>& aRecord) {
    TRow row{Fields(aCursor)->fsdGetFieldByNameAsVariant(aRecord.data(), u"Numero").AsInt64(),
             Fields(aCursor)->fsdGetFieldByNameAsVariant(aRecord.data(), u"Id").AsInt64(), "-"};
    TzdBlobNumber blob = 0;
    bool isNull = true;
    Fields(aCursor)->GetRecordField(2, aRecord.data(), isNull, &blob);
    if (!isNull) {
      uint32_t length = 0;
      TzdMemoryStream stream;
      EXPECT_EQ(aCursor->BlobGetLength(2, blob, length, false), 0u);
      EXPECT_EQ(aCursor->BlobRead(2, blob, 0, length, stream, false), 0u);
      row.Doc.assign(static_cast<const char*>(stream.GetMemory()), size_t(stream.GetSize()));
    }
    return row;
  }
  // Every record the cursor sees, from the beginning.
  std::vector<TRow> Rows(TzdServerTableCursor* aCursor) {
    std::vector<TRow> rows;
    aCursor->SetToBegin();
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    while (aCursor->RecordGetNext(zdltNoLock, record.data()) == 0) rows.push_back(RowOf(aCursor, record));
    return rows;
  }
  std::vector<int64_t> Ids(TzdServerTableCursor* aCursor) {
    std::vector<int64_t> ids;
    for (const TRow& row : Rows(aCursor)) ids.push_back(row.Id);
    return ids;
  }
  int64_t CurrentId(TzdServerTableCursor* aCursor) {
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    const uint32_t result = aCursor->RecordGet(zdltNoLock, record.data());
    if (result != 0) return -int64_t(result);
    return Fields(aCursor)->fsdGetFieldByNameAsVariant(record.data(), u"Id").AsInt64();
  }
  void SetRange(TzdServerTableCursor* aCursor, int32_t aFrom, int32_t aTo) {
    std::vector<uint8_t> from = Record(aCursor, aFrom), to = Record(aCursor, aTo);
    ASSERT_EQ(aCursor->RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
  }
  // A record filter that lets every Id but aSkipped through.
  void FilterOut(TzdServerTableCursor* aCursor, const int64_t* aSkipped) {
    Skipped = {Fields(aCursor), aSkipped};
    auto notSkipped = [](void* aCookie, const void* aRecord) {
      auto* skip = static_cast<TSkip*>(aCookie);
      return skip->Fields->fsdGetFieldByNameAsVariant(aRecord, u"Id").AsInt64() != *skip->Id;
    };
    TzdFilterID filter = 0;
    ASSERT_EQ(aCursor->FilterAddCallback(&Skipped, notSkipped, filter), 0u);
    ASSERT_EQ(aCursor->FilterActivate(filter), 0u);
  }
  struct TSkip {
    TzdFieldsDescriptor* Fields = nullptr;
    const int64_t* Id = nullptr;
  } Skipped;
  // The cursor SetUp filled "Depart" with (on ById).
  TzdServerTableCursor* Filler() { return dynamic_cast<TzdServerTableCursor*>(Cursors.front()); }
  // The engine stops and starts again: tables are read from their files.
  void Reopen() {
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    Cursors.clear();
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    Other = nullptr;
    Restart([] {});
    Database = OpenDatabase(Session);
  }
  static std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> IndexOn(std::u16string aName, int32_t aField,
                                                                     TzdIndexDups aDups) {
    std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> index(
        TzdIndexDescriptor::CreateStandalone(0, aName, 0, nullptr));
    index->SetDups(aDups);
    dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(aField);
    return index;
  }
  static TzdMainIndicesDescriptor* Indices(TzdServerTableCursor* aCursor) {
    return aCursor->GetRootTable()->GetDictionary()->GetIndicesDescriptor();
  }
  // Name and item ID of every index, in order: the table's in memory, or
  // as its file holds them.
  static std::vector<std::pair<std::u16string, int32_t>> IndexIds(TzdMainIndicesDescriptor* aIndices) {
    std::vector<std::pair<std::u16string, int32_t>> ids;
    for (int32_t i = 0; i < aIndices->GetIndexCount(); ++i)
      ids.emplace_back(aIndices->GetIndexDescriptor(i)->GetName(), aIndices->GetIndexDescriptor(i)->GetID());
    return ids;
  }
  static std::vector<std::pair<std::u16string, int32_t>> StoredIndexIds(TzdServerTableCursor* aCursor) {
    TzdServerDataDict stored;
    stored.ReadFromFile(*aCursor->GetRootTable()->GetStreamEngine(), nullptr);
    return IndexIds(stored.GetIndicesDescriptor());
  }
};

// ---------------------------------------------------------------------------
// Counts

TEST_F(BulkCursorTest, CountsHonourTheRangeAndTheFiltersTheOptionNames) {
  TzdServerTableCursor* cursor = Open(u"Depart");
  const int64_t skipped = 30;
  struct Case {
    const char* Name;
    bool Range, Filter, RecordOrder;
    uint32_t Total, Keys, Ranged, Filtered;
  };
  const Case cases[] = {
      {"nothing set", false, false, false, 5, 5, 5, 5},
      {"range 20..40", true, false, false, 5, 5, 3, 3},
      // Only the filtered counts see the filter.
      {"filter", false, true, false, 5, 5, 5, 4},
      {"range and filter", true, true, false, 5, 5, 3, 2},
      {"filter in record order", false, true, true, 5, 5, 5, 4},
  };
  for (const Case& c : cases) {
    TzdServerTableCursor* counter = Open(u"Depart");
    if (c.RecordOrder) {
      ASSERT_EQ(counter->SwitchToIndex(u"", -1, false), 0u);
    }
    if (c.Range) SetRange(counter, 20, 40);
    if (c.Filter) FilterOut(counter, &skipped);
    const std::pair<TzdRecordCountOption, uint32_t> expected[] = {
        {rcoTotalRecordCount, c.Total},
        {rcoTotalKeyCount, c.Keys},
        {rcoRangedKeyCount, c.Ranged},
        {rcoServerFilteredKeyCount, c.Filtered},
        {rcoClientFilteredKeyCount, c.Filtered},
    };
    for (const auto& [option, count] : expected) {
      uint32_t got = 99;
      EXPECT_EQ(counter->GetRecordCountEx(option, got, false), 0u) << c.Name << " option " << int(option);
      EXPECT_EQ(got, count) << c.Name << " option " << int(option);
    }
    uint32_t got = 99;
    EXPECT_EQ(counter->GetRecordCount(got, false), 0u);
    EXPECT_EQ(got, c.Filtered) << c.Name;
  }
  // An empty view counts 0.
  SetRange(cursor, 60, 70);
  uint32_t none = 99;
  EXPECT_EQ(cursor->GetRecordCount(none, false), 0u);
  EXPECT_EQ(none, 0u);
}

TEST_F(BulkCursorTest, AsynchronousCountsFinishWithTheTotalAndCanBeAskedAgain) {
  const int64_t skipped = 30;
  // The task's status once it has finished.
  auto finished = [](TzdAbstractTaskInfo* aTask) {
    TzdTaskStatus status;
    bool completed = false;
    for (int i = 0; i < 30000 && !completed; ++i) {
      EXPECT_EQ(aTask->GetStatus(completed, status), 0u);
      if (!completed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(completed);
    return status;
  };
  struct Case {
    const char* Name;
    bool Range, Filter;
    TzdRecordCountOption Option;
    uint32_t Count;
    bool Walks;
  };
  const Case cases[] = {
      {"the engines' total", false, false, rcoClientFilteredKeyCount, 5, false},
      {"keys under a filter", false, true, rcoTotalKeyCount, 5, false},
      {"a filter", false, true, rcoClientFilteredKeyCount, 4, true},
      {"a range", true, false, rcoRangedKeyCount, 3, true},
      {"a range and a filter", true, true, rcoServerFilteredKeyCount, 2, true},
  };
  for (const Case& c : cases) {
    TzdServerTableCursor* counter = Open(u"Depart");
    if (c.Range) SetRange(counter, 20, 40);
    if (c.Filter) FilterOut(counter, &skipped);
    std::vector<uint8_t> record(Fields(counter)->GetRecordLength() + 4);
    ASSERT_EQ(counter->RecordGetNext(zdltNoLock, record.data()), 0u);
    const int64_t at = CurrentId(counter);
    // A second count, once the first has finished, frees it and runs.
    for (int round = 0; round < 2; ++round) {
      TzdAbstractTaskInfo* task = nullptr;
      ASSERT_EQ(counter->GetRecordCountExAsync(c.Option, task), 0u) << c.Name;
      ASSERT_NE(task, nullptr);
      EXPECT_EQ(task, counter->GetTaskInfo());
      EXPECT_EQ(dynamic_cast<TzdServerDoNothingTaskInfo*>(task) == nullptr, c.Walks) << c.Name;
      const TzdTaskStatus status = finished(task);
      EXPECT_EQ(status.tsErrorCode, 0u) << c.Name;
      EXPECT_EQ(status.tsRecsRead, c.Count) << c.Name << " round " << round;
      // The cursor is its owner's again, where it was, filters on.
      EXPECT_EQ(CurrentId(counter), at) << c.Name;
      uint32_t count = 99;
      EXPECT_EQ(counter->GetRecordCountEx(c.Option, count, false), 0u);
      EXPECT_EQ(count, c.Count) << c.Name;
    }
  }
  // No count left the table held: another session writes into it.
  TzdServerTableCursor* writer = Open(u"Depart", OtherDatabase());
  EXPECT_EQ(Post(writer, 60), 0u);
}

TEST_F(BulkCursorTest, AnEstimateAsksTheIndexAndAWalkKeepsThePosition) {
  TzdServerTableCursor* cursor = Open(u"Depart");
  SetRange(cursor, 20, 40);
  std::vector<uint8_t> record = Record(cursor, 0);
  ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
  ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
  ASSERT_EQ(CurrentId(cursor), 30);
  uint32_t estimate = 0, index = 0;
  ASSERT_EQ(cursor->GetRecordCount(estimate, true), 0u);
  ASSERT_EQ(cursor->GetIndexEngine()->EstimateRecordCount(nullptr, cursor->GetRangeStart(), cursor->GetRangeEnd(),
                                                          index, false),
            0u);
  EXPECT_EQ(estimate, index);
  uint32_t walked = 0;
  ASSERT_EQ(cursor->GetRecordCount(walked, false), 0u);
  EXPECT_EQ(walked, 3u);
  EXPECT_EQ(CurrentId(cursor), 30);
  ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
  EXPECT_EQ(CurrentId(cursor), 40);
}

// ---------------------------------------------------------------------------
// Deleting what the cursor sees

TEST_F(BulkCursorTest, DeleteRecordsTakesOnlyWhatTheCursorSees) {
  TzdServerTableCursor* cursor = Open(u"Depart");
  SetRange(cursor, 20, 40);
  const int64_t skipped = 30;
  FilterOut(cursor, &skipped);
  ASSERT_EQ(cursor->DeleteRecords(), 0u);
  TzdServerTableCursor* reader = Open(u"Depart");
  EXPECT_EQ(Ids(reader), (std::vector<int64_t>{10, 30, 50}));
  // In record order, everything.
  ASSERT_EQ(reader->SwitchToIndex(u"", -1, false), 0u);
  ASSERT_EQ(reader->DeleteRecords(), 0u);
  EXPECT_EQ(Ids(reader), std::vector<int64_t>{});
  uint32_t count = 99;
  ASSERT_EQ(reader->GetRecordCountEx(rcoTotalRecordCount, count, false), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Open(u"Depart", nullptr, omReadOnly)->DeleteRecords(), 10763u);
}

TEST_F(BulkCursorTest, ALockedRecordStopsDeleteRecordsAndNothingGoes) {
  TzdServerTableCursor* cursor = Open(u"Depart");
  TzdServerTableCursor* other = Open(u"Depart", OtherDatabase());
  other->SetToBegin();
  std::vector<uint8_t> record = Record(other, 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(other->RecordGetNext(i == 3 ? zdltWriteLock : zdltNoLock, record.data()), 0u);
  EXPECT_EQ(cursor->DeleteRecords(), 10241u);
  EXPECT_EQ(Ids(cursor), (std::vector<int64_t>{10, 20, 30, 40, 50}));
  // Inside the caller's transaction the records already gone cannot come
  // back alone: the transaction may only be rolled back.
  ASSERT_EQ(cursor->GetTransContext()->TransactionStart(false, false), 0u);
  EXPECT_EQ(cursor->DeleteRecords(), 10241u);
  EXPECT_NE(cursor->GetTransContext()->TransactionCommit(), 0u);
  cursor->GetTransContext()->TransactionRollback();
  EXPECT_EQ(Ids(cursor), (std::vector<int64_t>{10, 20, 30, 40, 50}));
}

// ---------------------------------------------------------------------------
// Copying into another table

TEST_F(BulkCursorTest, CopyRecordsCopiesLinksOrDropsTheBlobs) {
  TzdServerTableCursor* source = Open(u"Depart");
  const int64_t skipped = 20;
  FilterOut(source, &skipped);
  ASSERT_EQ(source->SetToBegin(), 0u);
  std::vector<uint8_t> record = Record(source, 0);
  ASSERT_EQ(source->RecordGetNext(zdltNoLock, record.data()), 0u);
  ASSERT_EQ(source->RecordGetNext(zdltNoLock, record.data()), 0u);
  ASSERT_EQ(CurrentId(source), 30);
  const std::vector<TRow> seen = Rows(source);
  ASSERT_EQ(seen.size(), 4u);
  ASSERT_EQ(source->SetToBegin(), 0u);
  ASSERT_EQ(source->RecordGetNext(zdltNoLock, record.data()), 0u);
  ASSERT_EQ(source->RecordGetNext(zdltNoLock, record.data()), 0u);

  struct Case {
    TzdBlobCopyMode Mode;
    bool Link;
  };
  for (const Case c : {Case{zdbcmCopyFull, false}, Case{zdbcmCreateLink, true}, Case{zdbcmNoCopy, false}}) {
    TzdServerTableCursor* dest = Open(u"Arrivee");
    ASSERT_EQ(dest->DeleteRecords(), 0u);
    ASSERT_EQ(source->CopyRecords(dest, c.Mode, 0), 0u) << int(c.Mode);
    std::vector<TRow> expected = seen;
    if (c.Mode == zdbcmNoCopy)
      for (TRow& row : expected) row.Doc = "-";
    EXPECT_EQ(Rows(dest), expected) << int(c.Mode);
    // The copies are BLOBs of the destination, or links to the source's.
    dest->SetToBegin();
    std::vector<uint8_t> copied = Record(dest, 0);
    ASSERT_EQ(dest->RecordGetNext(zdltNoLock, copied.data()), 0u);
    TzdBlobNumber blob = 0;
    bool isNull = true;
    Fields(dest)->GetRecordField(2, copied.data(), isNull, &blob);
    std::u16string table;
    TzdBlobNumber target = 0;
    EXPECT_EQ(!isNull && dest->sbcBlobIsLink(2, blob, table, target), c.Link) << int(c.Mode);
    if (c.Link) {
      EXPECT_EQ(table, u"Depart");
    }
    // Both cursors stay where they were.
    EXPECT_EQ(CurrentId(source), 30) << int(c.Mode);
  }
}

TEST_F(BulkCursorTest, CopyRecordsRefusesWhatItCannotCopyInto) {
  TzdServerTableCursor* source = Open(u"Depart");
  struct Case {
    const char* Name;
    TzdAbstractCursor* Dest;
    uint32_t Result;
  };
  const Case cases[] = {
      {"no cursor", nullptr, 9990},
      {"the same table", Open(u"Depart"), 15489},
      {"other fields", Open(u"Autre"), 15488},
      {"another session", Open(u"Arrivee", OtherDatabase()), 10760},
      {"a read-only cursor", Open(u"Arrivee", nullptr, omReadOnly), 10763},
  };
  for (const Case& c : cases) EXPECT_EQ(source->CopyRecords(c.Dest, zdbcmCopyFull, 0), c.Result) << c.Name;
  EXPECT_EQ(Ids(Open(u"Arrivee")), std::vector<int64_t>{});
}

TEST_F(BulkCursorTest, CopiedRecordsKeepTheirCountersAndRaiseTheDestinations) {
  TzdServerTableCursor* source = Open(u"Depart");
  TzdServerTableCursor* dest = Open(u"Arrivee");
  // "Depart" numbered its records 1 to 5.
  ASSERT_EQ(dest->AutoIncSet(100), 0u);
  ASSERT_EQ(source->CopyRecords(dest, zdbcmNoCopy, 0), 0u);
  uint32_t counter = 0;
  ASSERT_EQ(dest->AutoIncGet(counter), 0u);
  EXPECT_EQ(counter, 100u);
  std::vector<int64_t> numbers;
  for (const TRow& row : Rows(dest)) numbers.push_back(row.Numero);
  EXPECT_EQ(numbers, (std::vector<int64_t>{2, 4, 1, 5, 3}));

  ASSERT_EQ(dest->DeleteRecords(), 0u);
  ASSERT_EQ(dest->AutoIncSet(0), 0u);
  ASSERT_EQ(source->AutoIncSet(200), 0u);
  ASSERT_EQ(Post(source, 60), 0u);
  ASSERT_EQ(source->CopyRecords(dest, zdbcmNoCopy, 0), 0u);
  ASSERT_EQ(dest->AutoIncGet(counter), 0u);
  EXPECT_EQ(counter, 201u);
}

TEST_F(BulkCursorTest, ACopyCommitsAlongTheWayOnlyWhenAskedTo) {
  TzdServerTableCursor* source = Open(u"Depart");
  TzdServerTableCursor* dest = Open(u"Arrivee");
  // 30 is there already: the copy fails on it, after 10 and 20.
  struct Case {
    int32_t MaxTransSize;
    std::vector<int64_t> Left;
  };
  for (const Case& c : {Case{0, {30}}, Case{1, {10, 20, 30}}}) {
    ASSERT_EQ(dest->DeleteRecords(), 0u);
    std::vector<uint8_t> record = Record(dest, 30);
    ASSERT_EQ(dest->RecordInsert(zdltNoLock, record.data()), 0u);
    EXPECT_EQ(source->CopyRecords(dest, zdbcmCopyFull, c.MaxTransSize), 9729u) << c.MaxTransSize;
    EXPECT_EQ(Ids(dest), c.Left) << c.MaxTransSize;
    EXPECT_EQ(dest->ActiveTrans(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Sorting a result set

TEST_F(BulkCursorTest, SortRecordsRewritesAResultSetInKeyOrder) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Seq", u"", zdtInt32, 0, 0, false);
  dictionary.GetFieldsDescriptor()->AddField(u"Key", u"", zdtInt32, 0, 0, false);
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> byKey(
      TzdIndexDescriptor::CreateStandalone(0, u"ByKey", 0, nullptr));
  dynamic_cast<TzdCompKeyDescriptor*>(byKey->GetKeyDescriptor())->Add(1);
  auto rows = [&](TzdServerTableCursor* aCursor) {
    std::vector<std::pair<int64_t, int64_t>> seen;
    aCursor->SetToBegin();
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    while (aCursor->RecordGetNext(zdltNoLock, record.data()) == 0)
      seen.emplace_back(Fields(aCursor)->fsdGetFieldByNameAsVariant(record.data(), u"Key").AsInt64(),
                        Fields(aCursor)->fsdGetFieldByNameAsVariant(record.data(), u"Seq").AsInt64());
    return seen;
  };
  for (const std::vector<int32_t>& keys : {std::vector<int32_t>{}, std::vector<int32_t>{30, 10, 50, 20, 40, 10}}) {
    auto* result = TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(Database, &dictionary, 0);
    Cursors.push_back(result);
    ASSERT_EQ(result->SwitchToIndex(u"", -1, false), 0u);
    std::vector<std::pair<int64_t, int64_t>> expected;
    for (size_t i = 0; i < keys.size(); ++i) {
      std::vector<uint8_t> record(Fields(result)->GetRecordLength() + 4);
      result->RecordBufferClear(record.data());
      Fields(result)->fsdSetFieldByNameAsVariant(record.data(), u"Seq", TzdVariant::Integer(int64_t(i)));
      Fields(result)->fsdSetFieldByNameAsVariant(record.data(), u"Key", TzdVariant::Integer(keys[i]));
      ASSERT_EQ(result->RecordInsert(zdltNoLock, record.data()), 0u);
      expected.emplace_back(keys[i], int64_t(i));
    }
    EXPECT_EQ(result->stcSortRecords(byKey.get()), 0u) << keys.size();
    std::vector<std::pair<int64_t, int64_t>> sorted = rows(result);
    ASSERT_EQ(sorted.size(), expected.size());
    std::vector<std::pair<int64_t, int64_t>> byKeyOnly = sorted;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Equal keys may come in either order; the keys may not.
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i].first, expected[i].first) << i;
    std::sort(byKeyOnly.begin(), byKeyOnly.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(byKeyOnly, expected);
  }
  // A table with keys of its own would be left with keys naming the wrong
  // records.
  TzdServerTableCursor* indexed = Open(u"Depart");
  ASSERT_EQ(indexed->SwitchToIndex(u"", -1, false), 0u);
  EXPECT_EQ(indexed->stcSortRecords(byKey.get()), 12289u);
  EXPECT_EQ(Ids(Open(u"Depart")), (std::vector<int64_t>{10, 20, 30, 40, 50}));
}

// ---------------------------------------------------------------------------
// Adding an index

TEST_F(BulkCursorTest, AnAddedIndexIsBuiltOverTheRecordsAndStoredWithTheTable) {
  TzdServerTableCursor* cursor = Open(u"Depart");
  auto indexOn = [](std::u16string aName, int32_t aField, TzdIndexDups aDups) {
    std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> index(
        TzdIndexDescriptor::CreateStandalone(0, aName, 0, nullptr));
    index->SetDups(aDups);
    dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(aField);
    return index;
  };
  TzdServerRootTable* root = cursor->GetRootTable();
  auto indexCount = [&] { return root->GetDictionary()->GetIndicesDescriptor()->GetIndexCount(); };
  const int32_t before = indexCount();
  const int32_t generation = Database->GetStructureGeneration();
  ASSERT_EQ(cursor->stcAddIndex(indexOn(u"ByNumero", 0, idNone).get(), false), 0u);
  EXPECT_EQ(indexCount(), before + 1);
  EXPECT_EQ(root->GetDictionary()->GetIndicesDescriptor()->GetDefaultIndex(), 1);
  EXPECT_GT(Database->GetStructureGeneration(), generation);
  // Built over the records already there: "Depart" numbered 30, 10, 50,
  // 20, 40 in that order.
  TzdServerTableCursor* reader = Open(u"Depart");
  ASSERT_EQ(reader->SwitchToIndex(u"ByNumero", 0, false), 0u);
  EXPECT_EQ(Ids(reader), (std::vector<int64_t>{30, 10, 50, 20, 40}));
  // Kept up by later writes, and written into the table's file.
  ASSERT_EQ(Post(cursor, 5), 0u);
  EXPECT_EQ(Ids(reader), (std::vector<int64_t>{30, 10, 50, 20, 40, 5}));
  TzdServerDataDict stored;
  stored.ReadFromFile(*root->GetStreamEngine(), nullptr);
  ASSERT_NE(stored.GetIndicesDescriptor(), nullptr);
  EXPECT_EQ(stored.GetIndicesDescriptor()->GetIndexCount(), before + 1);
  EXPECT_EQ(stored.GetIndicesDescriptor()->GetIndexDescriptor(before)->GetName(), u"ByNumero");

  struct Case {
    const char* Name;
    std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> Index;
    uint32_t Result;
  };
  Case cases[] = {
      {"a name in use", indexOn(u"BYNUMERO", 1, idNone), 10027},
      {"a key field the table lacks", indexOn(u"Ailleurs", 7, idNone), 10023},
  };
  for (Case& c : cases) EXPECT_EQ(cursor->stcAddIndex(c.Index.get(), true), c.Result) << c.Name;
  EXPECT_EQ(cursor->stcAddIndex(nullptr, false), 10023u);
  EXPECT_EQ(indexCount(), before + 1);
  EXPECT_EQ(root->GetDictionary()->GetIndicesDescriptor()->GetDefaultIndex(), 1);

  // A new default is where later cursors open.
  ASSERT_EQ(cursor->stcAddIndex(indexOn(u"ByIdDesc", 1, idNone).get(), true), 0u);
  int32_t index = -2;
  ASSERT_EQ(Open(u"Depart")->GetIndexID(index), 0u);
  EXPECT_EQ(index, before + 1);
}

TEST_F(BulkCursorTest, AnIndexThatCannotBeBuiltLeavesTheDictionaryAsItWas) {
  TzdServerTableCursor* cursor = Open(u"Arrivee");
  for (int32_t id : {1, 2, 3}) {
    std::vector<uint8_t> record = Record(cursor, id);
    // The same number on every record.
    const uint32_t numero = 7;
    Fields(cursor)->SetRecordField(0, record.data(), &numero);
    ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
  }
  TzdServerRootTable* root = cursor->GetRootTable();
  TzdMainIndicesDescriptor* indices = root->GetDictionary()->GetIndicesDescriptor();
  const int32_t before = indices->GetIndexCount();
  const int32_t defaultIndex = indices->GetDefaultIndex();
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> unique(
      TzdIndexDescriptor::CreateStandalone(0, u"ByNumero", 0, nullptr));
  dynamic_cast<TzdCompKeyDescriptor*>(unique->GetKeyDescriptor())->Add(0);
  EXPECT_EQ(cursor->stcAddIndex(unique.get(), true), 9729u);
  EXPECT_EQ(indices->GetIndexCount(), before);
  EXPECT_EQ(indices->GetDefaultIndex(), defaultIndex);
  EXPECT_TRUE(root->GetDictionary()->GetReadOnly());
  EXPECT_EQ(cursor->SwitchToIndex(u"ByNumero", 0, false), 9997u);
  TzdServerDataDict stored;
  stored.ReadFromFile(*root->GetStreamEngine(), nullptr);
  EXPECT_EQ(stored.GetIndicesDescriptor()->GetIndexCount(), before);
  // Doc is a BLOB: the key engine makes no key of it.
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> byDoc(
      TzdIndexDescriptor::CreateStandalone(0, u"ByDoc", 0, nullptr));
  dynamic_cast<TzdCompKeyDescriptor*>(byDoc->GetKeyDescriptor())->Add(2);
  EXPECT_NE(cursor->stcAddIndex(byDoc.get(), false), 0u);
  EXPECT_EQ(indices->GetIndexCount(), before);
  // Nor is there a trace once the table is read from its files again.
  const auto ids = IndexIds(indices);
  Reopen();
  cursor = Open(u"Arrivee");
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  EXPECT_EQ(Indices(cursor)->GetDefaultIndex(), defaultIndex);
  EXPECT_EQ(cursor->SwitchToIndex(u"ByNumero", 0, false), 9997u);
  // The table goes on as before, and the name is free again.
  unique->SetDups(idAll);
  ASSERT_EQ(cursor->stcAddIndex(unique.get(), false), 0u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ByNumero", 0, false), 0u);
  EXPECT_EQ(Ids(cursor).size(), 3u);
}

// ---------------------------------------------------------------------------
// Dropping indexes

TEST_F(BulkCursorTest, ADroppedIndexGoesFromMemoryTheEngineAndTheFile) {
  TzdServerTableCursor* cursor = Filler();
  ASSERT_EQ(cursor->stcAddIndex(IndexOn(u"ByNumero", 0, idNone).get(), false), 0u);
  // Another cursor on an index after the dropped one keeps its place.
  TzdServerTableCursor* reader = Open(u"Depart");
  ASSERT_EQ(reader->SwitchToIndex(u"ByNumero", 0, false), 0u);
  auto ids = IndexIds(Indices(cursor));
  ASSERT_EQ(ids.size(), 3u);
  const int32_t generation = Database->GetStructureGeneration();

  // The cursor's own index, the default one, named in other letters.
  ASSERT_EQ(cursor->stcDropIndex(u"byid", 0), 0u);
  ids.erase(ids.begin() + 1);
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  EXPECT_EQ(StoredIndexIds(cursor), ids);
  EXPECT_TRUE(cursor->GetRootTable()->GetDictionary()->GetReadOnly());
  EXPECT_GT(Database->GetStructureGeneration(), generation);
  int32_t index = -2;
  ASSERT_EQ(cursor->GetIndexID(index), 0u);
  EXPECT_EQ(index, Indices(cursor)->GetDefaultIndex());
  ASSERT_EQ(reader->GetIndexID(index), 0u);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Ids(reader), (std::vector<int64_t>{30, 10, 50, 20, 40}));
  // The unique key on Id went with the index; the others follow writes.
  ASSERT_EQ(Post(cursor, 30), 0u);
  EXPECT_EQ(Ids(reader), (std::vector<int64_t>{30, 10, 50, 20, 40, 30}));

  Reopen();
  cursor = Open(u"Depart");
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  EXPECT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 9997u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ByNumero", 0, false), 0u);
  EXPECT_EQ(Ids(cursor), (std::vector<int64_t>{30, 10, 50, 20, 40, 30}));
}

TEST_F(BulkCursorTest, DropIndexRefusesWhatItCannotDrop) {
  TzdServerTableCursor* cursor = Open(u"Depart");
  TzdServerTableCursor* onById = Filler();
  const auto ids = IndexIds(Indices(cursor));
  struct Case {
    const char* Name;
    TzdServerTableCursor* Cursor;
    std::u16string Index;
    int32_t Number;
    uint32_t Result;
  } cases[] = {
      {"an unknown name", cursor, u"Nulle", 0, 9997},
      {"a number past the last", cursor, u"", 2, 9997},
      {"a negative number", cursor, u"", -1, 9997},
      {"an index another cursor stands on", cursor, u"ById", 0, 10253},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Cursor->stcDropIndex(c.Index, c.Number), c.Result) << c.Name;
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  // Once the other cursor has left the index, it goes.
  ASSERT_EQ(onById->SwitchToIndex(u"", -1, false), 0u);
  EXPECT_EQ(cursor->stcDropIndex(u"", 1), 0u);
}

TEST_F(BulkCursorTest, ADropThatFailsAfterTheEngineStepLeavesTheIndexUsable) {
  TzdServerTableCursor* cursor = Filler();
  ASSERT_EQ(cursor->stcAddIndex(IndexOn(u"ByNumero", 0, idNone).get(), false), 0u);
  const auto ids = IndexIds(Indices(cursor));
  const int32_t defaultIndex = Indices(cursor)->GetDefaultIndex();
  ASSERT_EQ(defaultIndex, 1);
  // The caller gives up once the index's keys are gone: the check that
  // follows the engine's removal raises.
  zdThreadCancelFlag()->store(true);
  const uint32_t result = cursor->stcDropIndex(u"ById", 0);
  zdThreadCancelFlag()->store(false);
  EXPECT_EQ(result, 15461u);
  // Every index back at its place with its own ID, the default as it was.
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  EXPECT_EQ(StoredIndexIds(cursor), ids);
  EXPECT_EQ(Indices(cursor)->GetDefaultIndex(), defaultIndex);
  EXPECT_TRUE(cursor->GetRootTable()->GetDictionary()->GetReadOnly());
  int32_t index = -2;
  ASSERT_EQ(cursor->GetIndexID(index), 0u);
  EXPECT_EQ(index, 1);
  // The engine serves both indexes: keys read in order, the unique one
  // refuses, later writes reach every index.
  EXPECT_EQ(Ids(cursor), (std::vector<int64_t>{10, 20, 30, 40, 50}));
  EXPECT_EQ(Post(cursor, 30), 9729u);
  ASSERT_EQ(Post(cursor, 5), 0u);
  TzdServerTableCursor* byNumero = Open(u"Depart");
  ASSERT_EQ(byNumero->SwitchToIndex(u"ByNumero", 0, false), 0u);
  EXPECT_EQ(Ids(byNumero), (std::vector<int64_t>{30, 10, 50, 20, 40, 5}));

  // The table read from its files agrees, and the index can still go.
  Reopen();
  cursor = Open(u"Depart");
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  ASSERT_EQ(cursor->GetIndexID(index), 0u);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Ids(cursor), (std::vector<int64_t>{5, 10, 20, 30, 40, 50}));
  EXPECT_EQ(Post(cursor, 30), 9729u);
  EXPECT_EQ(cursor->stcDropIndex(u"ById", 0), 0u);
}

// "Autre" has the field Id and only the index every new dictionary gets.
class LastIndexTest : public BulkCursorTest {
 protected:
  uint32_t Insert(TzdServerTableCursor* aCursor, int32_t aId) {
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    aCursor->RecordBufferClear(record.data());
    Fields(aCursor)->SetRecordField(0, record.data(), &aId);
    return aCursor->RecordInsert(zdltNoLock, record.data());
  }
  std::vector<int64_t> AutreIds(TzdServerTableCursor* aCursor) {
    std::vector<int64_t> ids;
    aCursor->SetToBegin();
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    while (aCursor->RecordGetNext(zdltNoLock, record.data()) == 0)
      ids.push_back(Fields(aCursor)->fsdGetFieldByNameAsVariant(record.data(), u"Id").AsInt64());
    return ids;
  }
  static int32_t IndexID(TzdServerTableCursor* aCursor) {
    int32_t index = -2;
    EXPECT_EQ(aCursor->GetIndexID(index), 0u);
    return index;
  }
  static uint32_t UsedBlocks(TzdServerTableCursor* aCursor) {
    TzdServerTableStats stats;
    aCursor->GetRootTable()->srtGetStats(nullptr, stats);
    return stats.UsedBlocks;
  }
  static bool StoredHasIndices(TzdServerTableCursor* aCursor) {
    TzdServerDataDict stored;
    stored.ReadFromFile(*aCursor->GetRootTable()->GetStreamEngine(), nullptr);
    return stored.GetIndicesDescriptor() != nullptr;
  }
};

TEST_F(LastIndexTest, TheTableKeepsItsRecordsWithoutIndexesAndTakesOneAgain) {
  TzdServerTableCursor* cursor = Open(u"Autre");
  for (int32_t id : {30, 10, 20}) ASSERT_EQ(Insert(cursor, id), 0u);
  const int32_t generation = Database->GetStructureGeneration();
  ASSERT_EQ(cursor->stcDropIndex(u"", 0), 0u);
  EXPECT_EQ(Indices(cursor), nullptr);
  EXPECT_EQ(cursor->GetTable()->GetIndicesEngine(), nullptr);
  EXPECT_FALSE(StoredHasIndices(cursor));
  EXPECT_TRUE(cursor->GetRootTable()->GetDictionary()->GetReadOnly());
  EXPECT_GT(Database->GetStructureGeneration(), generation);
  EXPECT_EQ(IndexID(cursor), -1);
  // Records read and written in record order, by this cursor and others.
  EXPECT_EQ(AutreIds(cursor), (std::vector<int64_t>{30, 10, 20}));
  ASSERT_EQ(Insert(cursor, 10), 0u);
  TzdServerTableCursor* reader = Open(u"Autre");
  EXPECT_EQ(IndexID(reader), -1);
  EXPECT_EQ(reader->SwitchToIndex(u"ById", 0, false), 9997u);
  EXPECT_EQ(AutreIds(reader), (std::vector<int64_t>{30, 10, 20, 10}));
  EXPECT_EQ(cursor->stcDropIndex(u"", 0), 10757u);

  // So the table opens from its files; an index comes again and is built
  // over the records, kept up by writes and stored with the table.
  Reopen();
  cursor = Open(u"Autre");
  EXPECT_EQ(cursor->GetTable()->GetIndicesEngine(), nullptr);
  EXPECT_EQ(AutreIds(cursor), (std::vector<int64_t>{30, 10, 20, 10}));
  ASSERT_EQ(cursor->stcAddIndex(IndexOn(u"ById", 0, idAll).get(), true), 0u);
  ASSERT_NE(cursor->GetTable()->GetIndicesEngine(), nullptr);
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
  ASSERT_EQ(Insert(cursor, 15), 0u);
  EXPECT_EQ(AutreIds(cursor), (std::vector<int64_t>{10, 10, 15, 20, 30}));
  const uint32_t usedWithIndex = UsedBlocks(cursor);
  Reopen();
  cursor = Open(u"Autre");
  EXPECT_EQ(IndexID(cursor), 0);
  EXPECT_EQ(AutreIds(cursor), (std::vector<int64_t>{10, 10, 15, 20, 30}));

  // Each drop gives every block of the indexes back: dropping and adding
  // the same index again leaves the file as large as before.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(cursor->stcDropIndex(u"ById", 0), 0u) << round;
    ASSERT_EQ(cursor->stcAddIndex(IndexOn(u"ById", 0, idAll).get(), true), 0u) << round;
    EXPECT_EQ(UsedBlocks(cursor), usedWithIndex) << round;
  }
  // A unique index over records that break it is refused, and the table
  // stays without indexes.
  ASSERT_EQ(cursor->stcDropIndex(u"ById", 0), 0u);
  EXPECT_EQ(cursor->stcAddIndex(IndexOn(u"Unique", 0, idNone).get(), true), 9729u);
  EXPECT_EQ(Indices(cursor), nullptr);
  EXPECT_EQ(cursor->GetTable()->GetIndicesEngine(), nullptr);
  EXPECT_FALSE(StoredHasIndices(cursor));
  ASSERT_EQ(Insert(cursor, 40), 0u);
  EXPECT_EQ(AutreIds(cursor).size(), 6u);
}

// A table that stays open from its creation (a result set lives in memory
// and is never opened again) takes an index: the index's blocks carry an
// owner ID the table did not have when its files were made.
TEST_F(LastIndexTest, AnIndexAddedToATableOpenSinceItsCreationIsUsable) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  TzdServerTableCursor* cursor = TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(Database, &dictionary, 0);
  ASSERT_NE(cursor, nullptr);
  for (int32_t id : {30, 10, 20}) ASSERT_EQ(Insert(cursor, id), 0u);
  ASSERT_EQ(cursor->stcAddIndex(IndexOn(u"ById", 0, idAll).get(), true), 0u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", 0, false), 0u);
  ASSERT_EQ(Insert(cursor, 15), 0u);
  EXPECT_EQ(AutreIds(cursor), (std::vector<int64_t>{10, 15, 20, 30}));
  cursor->Free();
}

// A snapshot sees the data as it was, but a temporary table made inside
// it is written and read inside it (SQL copies query results so).
TEST_F(LastIndexTest, ATemporaryTableIsWrittenInsideASnapshot) {
  ASSERT_EQ(Database->TransactionStart(false, true), 0u);
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  TzdServerTableCursor* cursor = TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(Database, &dictionary, 0);
  ASSERT_NE(cursor, nullptr);
  std::vector<int64_t> expected;
  for (int32_t id = 0; id < 3000; ++id) {
    ASSERT_EQ(Insert(cursor, id), 0u) << id;
    expected.push_back(id);
  }
  EXPECT_EQ(AutreIds(cursor), expected);
  EXPECT_EQ(Database->TransactionCommit(), 0u);
  EXPECT_EQ(AutreIds(cursor), expected);
  cursor->Free();
}

TEST_F(LastIndexTest, ADropOfTheLastIndexThatFailsPutsDescriptorAndEngineBack) {
  TzdServerTableCursor* cursor = Open(u"Autre");
  ASSERT_EQ(cursor->stcAddIndex(IndexOn(u"ById", 0, idNone).get(), true), 0u);
  ASSERT_EQ(cursor->stcDropIndex(u"", 0), 0u);
  ASSERT_EQ(IndexID(cursor), 0);
  for (int32_t id : {30, 10, 20}) ASSERT_EQ(Insert(cursor, id), 0u);
  const auto ids = IndexIds(Indices(cursor));
  const int32_t indicesID = Indices(cursor)->GetID();
  // The caller gives up once the keys and the engine are gone.
  zdThreadCancelFlag()->store(true);
  const uint32_t result = cursor->stcDropIndex(u"ById", 0);
  zdThreadCancelFlag()->store(false);
  EXPECT_EQ(result, 15461u);
  ASSERT_NE(Indices(cursor), nullptr);
  EXPECT_EQ(Indices(cursor)->GetID(), indicesID);
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  EXPECT_EQ(StoredIndexIds(cursor), ids);
  EXPECT_TRUE(cursor->GetRootTable()->GetDictionary()->GetReadOnly());
  ASSERT_NE(cursor->GetTable()->GetIndicesEngine(), nullptr);
  // The cursor is back on its index, which still holds every key and
  // refuses a second one.
  EXPECT_EQ(IndexID(cursor), 0);
  EXPECT_EQ(AutreIds(cursor), (std::vector<int64_t>{10, 20, 30}));
  EXPECT_EQ(Insert(cursor, 20), 9729u);
  ASSERT_EQ(Insert(cursor, 5), 0u);
  EXPECT_EQ(AutreIds(Open(u"Autre")), (std::vector<int64_t>{5, 10, 20, 30}));
  Reopen();
  cursor = Open(u"Autre");
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  EXPECT_EQ(AutreIds(cursor), (std::vector<int64_t>{5, 10, 20, 30}));
  EXPECT_EQ(cursor->stcDropIndex(u"ById", 0), 0u);
  EXPECT_EQ(AutreIds(cursor), (std::vector<int64_t>{30, 10, 20, 5}));
}

// "Texte": Loc (unique index ByLoc, its only one) and Nom, with a full-text
// descriptor; with aIndexed, a full-text index FT over Nom located by
// ByLoc.
class LastIndexFulltextTest : public LastIndexTest {
 protected:
  TzdServerTableCursor* Build(bool aIndexed) {
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Loc", u"", zdtWord32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 40, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    indices->RemoveIndex(0);
    dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ByLoc", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
    auto* fulltext = static_cast<TzdFulltextDescriptor*>(
        dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    if (aIndexed) {
      TzdFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"FT", nullptr, 0);
      index->AddFieldTokenExtractor(1);
      index->AddTokenFilter(u"Space");
      static_cast<TzdBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"))->AddIndex(0);
    }
    EXPECT_EQ(Database->TableBuild(false, u"Texte", u"", &dictionary, tsPersistent, false), 0u);
    return Open(u"Texte");
  }
  uint32_t Insert(TzdServerTableCursor* aCursor, uint32_t aLoc, std::u16string aNom) {
    std::vector<uint8_t> record(Fields(aCursor)->GetRecordLength() + 4);
    aCursor->RecordBufferClear(record.data());
    Fields(aCursor)->SetRecordField(0, record.data(), &aLoc);
    Fields(aCursor)->fsdSetFieldByNameAsVariant(record.data(), u"Nom", TzdVariant::UString(aNom));
    return aCursor->RecordInsert(zdltNoLock, record.data());
  }
  static TzdFulltextTableEngine* Fulltext(TzdServerTableCursor* aCursor) {
    return dynamic_cast<TzdFulltextTableEngine*>(aCursor->GetTable()->GetFulltextEngine());
  }
};

TEST_F(LastIndexFulltextTest, TheLocationIndexOfAFulltextIndexStays) {
  TzdServerTableCursor* cursor = Build(true);
  ASSERT_EQ(Insert(cursor, 1, u"red green"), 0u);
  const auto ids = IndexIds(Indices(cursor));
  TzdBaseIndicesEngine* engine = cursor->GetTable()->GetIndicesEngine();
  EXPECT_EQ(cursor->stcDropIndex(u"ByLoc", 0), 15502u);
  EXPECT_EQ(IndexIds(Indices(cursor)), ids);
  EXPECT_EQ(StoredIndexIds(cursor), ids);
  EXPECT_EQ(cursor->GetTable()->GetIndicesEngine(), engine);
  EXPECT_EQ(Fulltext(cursor)->GetMainIndicesEngine(), engine);
  EXPECT_EQ(IndexID(cursor), 0);
  // Records and their words still go in.
  ASSERT_EQ(Insert(cursor, 2, u"green"), 0u);
  EXPECT_EQ(Insert(cursor, 2, u"blue"), 9729u);
  auto* bits = dynamic_cast<TzdBitArrayTokenIndexTableEngine*>(Fulltext(cursor)->GetFulltextIndex(0)->GetTokenIndex(0));
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits->ReadBitmap(nullptr, 0, u"green", -1), (std::vector<uint32_t>{1, 2}));
}

TEST_F(LastIndexFulltextTest, TheFulltextEngineFollowsTheIndicesEngine) {
  TzdServerTableCursor* cursor = Build(false);
  ASSERT_NE(Fulltext(cursor), nullptr);
  ASSERT_EQ(Insert(cursor, 2, u"deux"), 0u);
  ASSERT_EQ(Insert(cursor, 1, u"un"), 0u);
  ASSERT_EQ(cursor->stcDropIndex(u"ByLoc", 0), 0u);
  EXPECT_EQ(cursor->GetTable()->GetIndicesEngine(), nullptr);
  EXPECT_EQ(Fulltext(cursor)->GetMainIndicesEngine(), nullptr);
  ASSERT_EQ(Insert(cursor, 1, u"encore"), 0u);
  ASSERT_EQ(cursor->stcAddIndex(IndexOn(u"ByLocNom", 0, idAll).get(), true), 0u);
  ASSERT_NE(cursor->GetTable()->GetIndicesEngine(), nullptr);
  EXPECT_EQ(Fulltext(cursor)->GetMainIndicesEngine(), cursor->GetTable()->GetIndicesEngine());
  ASSERT_EQ(cursor->SwitchToIndex(u"ByLocNom", 0, false), 0u);
  ASSERT_EQ(Insert(cursor, 0, u"zero"), 0u);
  std::vector<int64_t> locs;
  cursor->SetToBegin();
  std::vector<uint8_t> record(Fields(cursor)->GetRecordLength() + 4);
  while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0)
    locs.push_back(Fields(cursor)->fsdGetFieldByNameAsVariant(record.data(), u"Loc").AsInt64());
  EXPECT_EQ(locs, (std::vector<int64_t>{0, 1, 1, 2}));
}

// ---------------------------------------------------------------------------
// The recover step

TEST_F(BulkCursorTest, TheRecoverStepSendsWhatTheTargetRefusesToTheFailedTable) {
  {
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Numero", u"", zdtAutoInc, 0, 0, false);
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Doc", u"", zdtBlob, 0, 0, false);
    ASSERT_EQ(Database->TableBuild(false, u"Echec", u"", &dictionary, tsPersistent, false), 0u);
  }
  TzdServerTableCursor* source = Open(u"Depart");
  TzdServerTableCursor* target = Open(u"Arrivee");
  TzdServerTableCursor* failed = Open(u"Echec");
  // The recovered table holds Id 30 already (its key is unique).
  ASSERT_EQ(Post(target, 30), 0u);
  const std::vector<TRow> before = Rows(source);
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint8_t> record(Fields(source)->GetRecordLength() + 4);
  ASSERT_EQ(source->SetToBegin(), 0u);
  while (source->RecordGetNext(zdltNoLock, record.data()) == 0) records.push_back(record);
  ASSERT_EQ(records.size(), 5u);
  // One more whose BLOB number names nothing.
  records.push_back(Record(source, 60));
  const TzdBlobNumber nowhere = 4242;
  const uint32_t numero = 9;
  Fields(source)->SetRecordField(2, records.back().data(), &nowhere);
  Fields(source)->SetRecordField(0, records.back().data(), &numero);

  const std::vector<int32_t> blobFields{2};
  TzdServerRecoverContext context;
  context.rcTargetCursor = target;
  context.rcFailedCursor = failed;
  context.rcBlobFields = &blobFields;
  TzdServerTransContext* transactions = target->GetTransContext();
  ASSERT_EQ(transactions->stcTransactionStart(false, false, false, false, false), 0u);
  for (const std::vector<uint8_t>& raw : records) {
    EXPECT_EQ(source->stcRecoverRecord(&context, 0, raw.data()), rirContinue);
    EXPECT_EQ(context.rcErrorCode, 0u);
    EXPECT_EQ(context.rcTransDepth, 1);
  }
  ASSERT_EQ(transactions->stcTransactionCommit(), 0u);

  // Records keep their numbers and get copies of their BLOBs.
  std::vector<TRow> recovered = Rows(target), expected;
  const TRow first = recovered.at(2);
  EXPECT_EQ(first.Id, 30);
  for (const TRow& row : before) {
    if (row.Id != 30) expected.push_back(row);
  }
  expected.insert(expected.begin() + 2, first);
  EXPECT_EQ(recovered, expected);
  const TRow refused = *std::find_if(before.begin(), before.end(), [](const TRow& r) { return r.Id == 30; });
  ASSERT_EQ(failed->SwitchToIndex(u"", -1, false), 0u);
  EXPECT_EQ(Rows(failed), (std::vector<TRow>{refused, {9, 60, "-"}}));
  EXPECT_EQ(Rows(source), before);

  // A record the failed table refuses too stops the run with its code.
  context.rcFailedCursor = Open(u"Echec", nullptr, omReadOnly);
  ASSERT_EQ(transactions->stcTransactionStart(false, false, false, false, false), 0u);
  EXPECT_EQ(source->stcRecoverRecord(&context, 0, records.front().data()), rirStop);
  EXPECT_EQ(context.rcErrorCode, 10763u);
  EXPECT_EQ(context.rcTransDepth, 1);
  EXPECT_EQ(transactions->stcTransactionRollback(), 0u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Emptying a result set from its end

// Rows written after the table was emptied from its end are read back in
// the order they were written, as in a new table, across several data
// blocks, for a table written by appends only (a result set); a forward
// emptying would hand the slots out last-freed first.
TEST_F(BulkCursorTest, EmptyingFromTheEndLetsARefillReadInWritingOrder) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Seq", u"", zdtInt32, 0, 0, false);
  dictionary.GetFieldsDescriptor()->AddField(u"Pad", u"", zdtWideString, 30, 0, false);
  auto* result = TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(Database, &dictionary, 0);
  Cursors.push_back(result);
  ASSERT_EQ(result->SwitchToIndex(u"", -1, false), 0u);
  auto insert = [&](int32_t aSeq) {
    std::vector<uint8_t> record(Fields(result)->GetRecordLength() + 4);
    result->RecordBufferClear(record.data());
    Fields(result)->fsdSetFieldByNameAsVariant(record.data(), u"Seq", TzdVariant::Integer(aSeq));
    return result->RecordInsert(zdltNoLock, record.data());
  };
  auto seqs = [&] {
    std::vector<int64_t> seen;
    result->SetToBegin();
    std::vector<uint8_t> record(Fields(result)->GetRecordLength() + 4);
    while (result->RecordGetNext(zdltNoLock, record.data()) == 0)
      seen.push_back(Fields(result)->fsdGetFieldByNameAsVariant(record.data(), u"Seq").AsInt64());
    return seen;
  };
  // Some hundreds of records of some 60 bytes fill several blocks.
  for (int32_t count : {0, 1, 700, 3, 1500, 400}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(result->stcDeleteRecordsFromEnd(), 0u);
    uint32_t left = 99;
    ASSERT_EQ(result->GetRecordCount(left, false), 0u);
    EXPECT_EQ(left, 0u);
    std::vector<int64_t> expected;
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(insert(i), 0u);
      expected.push_back(i);
    }
    EXPECT_EQ(seqs(), expected);
  }
  // What the cursor does not see stays, as with sbcDeleteRecords.
  TzdServerTableCursor* depart = Open(u"Depart");
  ASSERT_EQ(depart->SwitchToIndex(u"", -1, false), 0u);
  ASSERT_EQ(depart->stcDeleteRecordsFromEnd(), 0u);
  EXPECT_TRUE(Ids(Open(u"Depart")).empty());
  EXPECT_EQ(Open(u"Depart", nullptr, omReadOnly)->stcDeleteRecordsFromEnd(), 10763u);
}

// A result set read through an index, emptied from its end and filled
// again, keeps the records each fill added (stcFillEnd) once the fill's
// level committed outside any transaction: the next emptying deletes them
// without a walk. Whatever else writes the table in between (an insert, a
// delete, an update through the cursor), a fill rolled back, one whose
// batch failed, and one committed into an outer transaction that is rolled
// back must each leave the next emptying to walk: every fill reads back
// exactly its rows, by key and in writing order, and the count agrees.
// (Debug builds also check every list taken against a walk.)
TEST_F(BulkCursorTest, AnIndexedResultIsEmptiedFromWhatItsLastFillAdded) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Seq", u"", zdtInt32, 0, 0, false);
  dictionary.GetFieldsDescriptor()->AddField(u"Key", u"", zdtInt32, 0, 0, false);
  dictionary.RemoveIndicesDescriptor();
  auto* result = TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(Database, &dictionary, 0);
  Cursors.push_back(result);
  // The sort index a query adds to its result.
  ASSERT_EQ(result->stcAddIndex(IndexOn(u"ByKey", 1, idAll).get(), true), 0u);
  ASSERT_EQ(result->SwitchToIndex(u"ByKey", -1, false), 0u);
  const int32_t length = Fields(result)->GetRecordLength();
  auto recordOf = [&](int32_t aSeq) {
    std::vector<uint8_t> record(size_t(length) + 4);
    result->RecordBufferClear(record.data());
    Fields(result)->fsdSetFieldByNameAsVariant(record.data(), u"Seq", TzdVariant::Integer(aSeq));
    // Keys fall in another order than the rows are written.
    Fields(result)->fsdSetFieldByNameAsVariant(record.data(), u"Key", TzdVariant::Integer(1000 - aSeq % 7));
    return record;
  };
  // The rows in index order, then in record order (sequence numbers).
  auto read = [&](const std::u16string& aIndex) {
    std::vector<int32_t> seen;
    EXPECT_EQ(result->SwitchToIndex(aIndex, -1, false), 0u);
    result->SetToBegin();
    std::vector<uint8_t> record(size_t(length) + 4);
    while (result->RecordGetNext(zdltNoLock, record.data()) == 0)
      seen.push_back(int32_t(Fields(result)->fsdGetFieldByNameAsVariant(record.data(), u"Seq").AsInt64()));
    EXPECT_EQ(result->SwitchToIndex(u"ByKey", -1, false), 0u);
    return seen;
  };
  auto byKey = [&](std::vector<int32_t> aSeqs) {
    std::stable_sort(aSeqs.begin(), aSeqs.end(), [](int32_t aLeft, int32_t aRight) {
      return 1000 - aLeft % 7 < 1000 - aRight % 7;
    });
    return aSeqs;
  };
  auto expectRows = [&](const std::vector<int32_t>& aSeqs) {
    EXPECT_EQ(read(u""), aSeqs);
    EXPECT_EQ(read(u"ByKey"), byKey(aSeqs));
    uint32_t count = 99;
    ASSERT_EQ(result->GetRecordCount(count, false), 0u);
    EXPECT_EQ(count, uint32_t(aSeqs.size()));
  };
  TzdServerTransContext* context = result->GetTransContext();
  enum TEnd { Commit, Rollback, FailedBatch };
  // One fill in its own level: emptied, the rows as one batch (and, for a
  // failed batch, a second one refused as a whole), the level committed
  // (and the cursor told) or rolled back.
  auto fill = [&](const std::vector<int32_t>& aSeqs, TEnd aEnd) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    ASSERT_EQ(result->stcEmptyFromEnd(), 0u);
    auto batchOf = [&](const std::vector<int32_t>& aRows, uint32_t aClaimed) {
      std::vector<uint8_t> bytes(8);
      zdStoreLE32(bytes.data() + 4, aClaimed);
      for (const int32_t seq : aRows) {
        const std::vector<uint8_t> record = recordOf(seq);
        uint8_t size[4];
        zdStoreLE32(size, uint32_t(length));
        bytes.insert(bytes.end(), size, size + 4);
        bytes.insert(bytes.end(), record.begin(), record.begin() + length);
      }
      auto stream = std::make_unique<TzdMemoryStream>();
      stream->Write(bytes.data(), int32_t(bytes.size()));
      return stream;
    };
    if (!aSeqs.empty()) EXPECT_EQ(result->RecordInsertBatch(batchOf(aSeqs, uint32_t(aSeqs.size())).get()), 0u);
    // A batch that claims more rows than it holds is refused.
    if (aEnd == FailedBatch) EXPECT_NE(result->RecordInsertBatch(batchOf({500}, 2).get()), 0u);
    // Followed only after an emptying that deleted records.
    result->stcFillEnd();
    if (aEnd == Rollback) {
      context->TransactionRollback();
      result->stcOverwriteDrop();
      return;
    }
    ASSERT_EQ(context->TransactionCommit(), 0u);
    result->stcRefillCommitted();
  };
  auto insert = [&](int32_t aSeq) {
    std::vector<uint8_t> record = recordOf(aSeq);
    return result->RecordInsert(zdltNoLock, record.data());
  };
  // Fills of several blocks' worth, the same size, fewer, none, one.
  std::vector<int32_t> many;
  for (int32_t i = 0; i < 600; ++i) many.push_back(i);
  std::vector<int32_t> more;
  for (int32_t i = 1000; i < 1600; ++i) more.push_back(i);
  for (const auto& rows : std::vector<std::vector<int32_t>>{
           {1, 2, 3}, {4, 5, 6}, many, more, {7, 8, 9, 10}, {11, 12}, {}, {}, {13}, {14, 15, 16}}) {
    ASSERT_NO_FATAL_FAILURE(fill(rows, Commit));
    expectRows(rows);
  }
  // An insert in between: the next emptying must take it too.
  ASSERT_EQ(insert(99), 0u);
  ASSERT_NO_FATAL_FAILURE(fill({17, 18, 19}, Commit));
  expectRows({17, 18, 19});
  ASSERT_NO_FATAL_FAILURE(fill({20, 21, 22}, Commit));
  // A delete and an update in between: nothing gone may be deleted again,
  // nothing changed may stay.
  result->SetToBegin();
  ASSERT_EQ(result->RecordGetNext(zdltNoLock, nullptr), 0u);
  ASSERT_EQ(result->RecordDelete(nullptr), 0u);
  ASSERT_NO_FATAL_FAILURE(fill({23, 24, 25}, Commit));
  std::vector<int32_t> rows = read(u"");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<int32_t>{23, 24, 25}));
  ASSERT_NO_FATAL_FAILURE(fill({26, 27, 28}, Commit));
  result->SetToBegin();
  std::vector<uint8_t> changed = recordOf(77);
  ASSERT_EQ(result->RecordGetNext(zdltNoLock, nullptr), 0u);
  ASSERT_EQ(result->RecordModify(changed.data(), true), 0u);
  ASSERT_NO_FATAL_FAILURE(fill({29, 30, 31}, Commit));
  expectRows({29, 30, 31});
  // A fill rolled back gives the rows before it back; the emptying after
  // it must not take what the rolled-back one added.
  ASSERT_NO_FATAL_FAILURE(fill({32, 33}, Commit));
  ASSERT_NO_FATAL_FAILURE(fill({34}, Rollback));
  expectRows({32, 33});
  ASSERT_NO_FATAL_FAILURE(fill({35, 36}, Commit));
  expectRows({35, 36});
  // A failed batch after good ones: nothing is kept from that fill.
  ASSERT_NO_FATAL_FAILURE(fill({37, 38}, FailedBatch));
  ASSERT_NO_FATAL_FAILURE(fill({39, 40}, Commit));
  expectRows({39, 40});
  // Committed into an outer transaction that is then rolled back.
  ASSERT_NO_FATAL_FAILURE(fill({41, 42}, Commit));
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  ASSERT_NO_FATAL_FAILURE(fill({43}, Commit));
  expectRows({43});
  context->TransactionRollback();
  expectRows({41, 42});
  ASSERT_NO_FATAL_FAILURE(fill({44}, Commit));
  expectRows({44});
  ASSERT_NO_FATAL_FAILURE(fill({45, 46}, Commit));
  expectRows({45, 46});
}

// A refill in place that committed outside any transaction keeps the
// records it left for the next refill, which then takes them without a
// walk. Whatever else writes the table in between (an insert or a delete
// through the cursor), a refill rolled back, and one committed into an
// outer transaction that is rolled back must each make the next refill
// walk again: every refill reads back exactly its rows, in writing order,
// and the count agrees.
TEST_F(BulkCursorTest, ARefillTakesTheRecordsTheLastOneLeftOnlyWhileNothingElseWrote) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Seq", u"", zdtInt32, 0, 0, false);
  // A result without indexes, as a query's result is made.
  dictionary.RemoveIndicesDescriptor();
  auto* result = TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(Database, &dictionary, 0);
  Cursors.push_back(result);
  ASSERT_EQ(result->GetTable()->GetIndicesEngine(), nullptr);
  const int32_t length = Fields(result)->GetRecordLength();
  auto recordOf = [&](int32_t aSeq) {
    std::vector<uint8_t> record(size_t(length) + 4);
    result->RecordBufferClear(record.data());
    Fields(result)->fsdSetFieldByNameAsVariant(record.data(), u"Seq", TzdVariant::Integer(aSeq));
    return record;
  };
  auto seqs = [&] {
    std::vector<int32_t> seen;
    result->SetToBegin();
    std::vector<uint8_t> record(size_t(length) + 4);
    while (result->RecordGetNext(zdltNoLock, record.data()) == 0)
      seen.push_back(int32_t(Fields(result)->fsdGetFieldByNameAsVariant(record.data(), u"Seq").AsInt64()));
    return seen;
  };
  TzdServerTransContext* context = result->GetTransContext();
  // One refill in its own level: the rows as one batch, the level
  // committed (and the cursor told) or rolled back.
  auto refill = [&](const std::vector<int32_t>& aSeqs, bool aCommit) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    const bool armed = result->stcOverwriteBegin();
    EXPECT_TRUE(armed);
    std::vector<uint8_t> bytes(8);
    zdStoreLE32(bytes.data() + 4, uint32_t(aSeqs.size()));
    for (const int32_t seq : aSeqs) {
      const std::vector<uint8_t> record = recordOf(seq);
      uint8_t size[4];
      zdStoreLE32(size, uint32_t(length));
      bytes.insert(bytes.end(), size, size + 4);
      bytes.insert(bytes.end(), record.begin(), record.begin() + length);
    }
    TzdMemoryStream stream;
    stream.Write(bytes.data(), int32_t(bytes.size()));
    if (!aSeqs.empty()) EXPECT_EQ(result->RecordInsertBatch(&stream), 0u);
    EXPECT_EQ(result->stcOverwriteEnd(), 0u);
    if (aCommit) {
      ASSERT_EQ(context->TransactionCommit(), 0u);
      result->stcRefillCommitted();
    } else {
      context->TransactionRollback();
      result->stcOverwriteDrop();
    }
  };
  auto expectRows = [&](const std::vector<int32_t>& aSeqs) {
    EXPECT_EQ(seqs(), aSeqs);
    uint32_t count = 99;
    ASSERT_EQ(result->GetRecordCount(count, false), 0u);
    EXPECT_EQ(count, uint32_t(aSeqs.size()));
  };
  auto insert = [&](int32_t aSeq) {
    std::vector<uint8_t> record = recordOf(aSeq);
    return result->RecordInsert(zdltNoLock, record.data());
  };
  // A first fill, one that walks, and refills of the same size, fewer
  // and none from what the one before left.
  for (const auto& rows : std::vector<std::vector<int32_t>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11}, {}, {12}}) {
    ASSERT_NO_FATAL_FAILURE(refill(rows, true));
    expectRows(rows);
  }
  ASSERT_NO_FATAL_FAILURE(refill({13, 14, 15}, true));
  ASSERT_NO_FATAL_FAILURE(refill({16, 17, 18}, true));
  expectRows({16, 17, 18});
  // An insert in between: the next refill must not leave it.
  ASSERT_EQ(insert(99), 0u);
  ASSERT_NO_FATAL_FAILURE(refill({19, 20, 21}, true));
  expectRows({19, 20, 21});
  ASSERT_NO_FATAL_FAILURE(refill({22, 23, 24}, true));
  expectRows({22, 23, 24});
  // A delete in between: the next refill must not take the freed place.
  result->SetToBegin();
  ASSERT_EQ(result->RecordGetNext(zdltNoLock, nullptr), 0u);
  ASSERT_EQ(result->RecordDelete(nullptr), 0u);
  // (The row past the old ones takes the freed first place, as it does
  // after a walk: only the rows are compared here.)
  ASSERT_NO_FATAL_FAILURE(refill({25, 26, 27}, true));
  std::vector<int32_t> rows = seqs();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<int32_t>{25, 26, 27}));
  ASSERT_NO_FATAL_FAILURE(refill({28, 29, 30}, true));
  expectRows({28, 29, 30});
  ASSERT_NO_FATAL_FAILURE(refill({28, 29, 30}, true));
  // A refill rolled back gives the rows before it back; the one after it
  // must not take what the rolled-back one left.
  ASSERT_NO_FATAL_FAILURE(refill({31}, false));
  expectRows({28, 29, 30});
  ASSERT_NO_FATAL_FAILURE(refill({32, 33}, true));
  expectRows({32, 33});
  ASSERT_NO_FATAL_FAILURE(refill({34, 35}, true));
  // Committed into an outer transaction that is then rolled back.
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  ASSERT_NO_FATAL_FAILURE(refill({36}, true));
  expectRows({36});
  context->TransactionRollback();
  expectRows({34, 35});
  ASSERT_NO_FATAL_FAILURE(refill({37}, true));
  expectRows({37});
  ASSERT_NO_FATAL_FAILURE(refill({38}, true));
  expectRows({38});
}
