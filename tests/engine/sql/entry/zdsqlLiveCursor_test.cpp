// Live results: a table proxy made live with SetMappingCursor, used as a
// client uses the result cursor. Writes reach only the mapped base fields;
// operations the result cannot carry out answer 12289; the WHERE filter
// bounds counts and deletes; bookmarks name the result's index and short
// ones are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/server/cursors/zdsrMappingCursor.h"
#include "engine/sql/entry/zdsqlFilterStatement.h"
#include "engine/sql/entry/zdsqlLiveCursor.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

class LiveCursorTest : public zdtest::SqlFilterFixture {
 protected:
  LiveCursorTest() : SqlFilterFixture(&TzdSqlFilterStatement::Make) {}
  void SetUp() override {
    SqlFilterFixture::SetUp();
    if (HasFailure()) return;
    // T(A, B, C) with its default index on A.
    Build(u"T", {{u"A", zdtInt32}, {u"B", zdtInt32}, {u"C", zdtNullString, 20}}, [](TzdDataDictionary& aDictionary) {
      TzdIndexDescriptor* index = AddIndex(aDictionary, u"ByA", {0}, idNone);
      aDictionary.GetIndicesDescriptor()->SetDefaultIndex(index->GetNumber());
    });
    TzdSqlTableProxy* base = OpenTable(u"T");
    for (int32_t a = 1; a <= 4; ++a)
      ASSERT_EQ(PostRow(base, {TzdVariant::Integer(a), TzdVariant::Integer(a * 10), TzdVariant::UString(u"c")}), 0u);
    Drop(base);
  }
  // A live result of columns aColumns of T, filtered by aFilter.
  TzdSqlAbstractCursor* Live(const std::vector<std::u16string>& aColumns, const std::u16string& aFilter = u"") {
    Result = OpenTable(u"T");
    std::vector<TzdSqlLiveColumn> columns;
    for (const std::u16string& name : aColumns) columns.push_back({name, nullptr, {}});
    Result->SetMappingCursor(nullptr, aFilter, columns);
    return Result->GetMappingCursor();
  }
  // Row values of T as a client of the base table reads them: A, B, C.
  std::vector<std::vector<std::u16string>> BaseRows() {
    TzdSqlTableProxy* table = OpenTable(u"T");
    std::vector<std::vector<std::u16string>> rows;
    for (bool row = table->First(); row; row = table->Next()) {
      std::vector<std::u16string> values;
      for (int32_t f = 0; f < 3; ++f) {
        const TzdVariant v = table->FieldC(f)->GetValue(nullptr, false, table->FieldC(f)->GetType(), false);
        values.push_back(v.IsNull() ? u"NULL" : v.AsText());
      }
      rows.push_back(values);
    }
    Drop(table);
    return rows;
  }
  static int64_t Field(TzdAbstractCursor* aCursor, void* aBuffer, int32_t aField) {
    TzdVariant value;
    aCursor->GetFieldAsVariant(aBuffer, aField, value);
    return value.IsNull() ? -1 : value.AsInt64();
  }

  TzdSqlTableProxy* Result = nullptr;
};

TEST_F(LiveCursorTest, TheResultShowsItsColumnsInTheIndexOrder) {
  TzdSqlAbstractCursor* live = Live({u"B", u"A"});
  EXPECT_EQ(live->GetFieldCount(), 2);
  EXPECT_EQ(live->GetFieldDescriptor(0)->GetName(), u"B");
  int32_t index = -1;
  EXPECT_EQ(live->GetIndexID(index), 0u);
  EXPECT_EQ(index, 0);
  void* buffer = live->RecordBufferAlloc();
  std::vector<int64_t> seen;
  live->SetToBegin();
  while (live->RecordGetNext(zdltNoLock, buffer) == 0) seen.push_back(Field(live, buffer, 0));
  EXPECT_EQ(seen, (std::vector<int64_t>{10, 20, 30, 40}));
  live->RecordBufferFree(buffer);
}

// Rows read one after the other into one client buffer: a NULL after a
// value shows NULL (no stale bytes), a value after a NULL clears the NULL.
TEST_F(LiveCursorTest, NullsAndValuesAlternateInOneBuffer) {
  TzdSqlTableProxy* base = OpenTable(u"T");
  ASSERT_EQ(PostRow(base, {TzdVariant::Integer(5), TzdVariant::Null(), TzdVariant::Null()}), 0u);
  ASSERT_EQ(PostRow(base, {TzdVariant::Integer(6), TzdVariant::Integer(60), TzdVariant::UString(u"sixty")}), 0u);
  Drop(base);
  TzdSqlAbstractCursor* live = Live({u"C", u"B"});
  void* buffer = live->RecordBufferAlloc();
  std::vector<std::u16string> seen;
  live->SetToBegin();
  while (live->RecordGetNext(zdltNoLock, buffer) == 0) {
    for (int32_t f = 0; f < 2; ++f) {
      TzdVariant value;
      live->GetFieldAsVariant(buffer, f, value);
      seen.push_back(value.IsNull() ? u"NULL" : value.AsText());
    }
  }
  live->RecordBufferFree(buffer);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"c", u"10", u"c", u"20", u"c", u"30", u"c", u"40", u"NULL", u"NULL",
                                                u"sixty", u"60"}));
}

TEST_F(LiveCursorTest, AClientFilterSeesResultRecords) {
  // B is the result's first field and the base's second: the filter reads
  // the result layout.
  TzdSqlAbstractCursor* live = Live({u"B", u"A"});
  const auto [values, code] = Scan(live, u"B >= 30");
  EXPECT_EQ(values, (std::vector<int64_t>{30, 40}));
  EXPECT_NE(code, 0u);
  uint32_t count = 0;
  ASSERT_EQ(live->GetRecordCount(count, false), 0u);
  EXPECT_EQ(count, 4u);
}

TEST_F(LiveCursorTest, AnUpdateChangesOnlyTheMappedFields) {
  TzdSqlAbstractCursor* live = Live({u"A", u"B"});
  void* buffer = live->RecordBufferAlloc();
  live->SetToBegin();
  ASSERT_EQ(live->RecordGetNext(zdltNoLock, buffer), 0u);
  live->SetFieldFromVariant(buffer, 1, TzdVariant::Integer(99));
  ASSERT_EQ(live->RecordModify(buffer, true), 0u);
  // An insert through the result leaves the unmapped base field NULL.
  live->RecordBufferClear(buffer);
  live->SetFieldFromVariant(buffer, 0, TzdVariant::Integer(5));
  live->SetFieldFromVariant(buffer, 1, TzdVariant::Integer(50));
  ASSERT_EQ(live->RecordInsert(zdltNoLock, buffer), 0u);
  live->RecordBufferFree(buffer);
  const auto rows = BaseRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::u16string>{u"1", u"99", u"c"}));
  EXPECT_EQ(rows[1], (std::vector<std::u16string>{u"2", u"20", u"c"}));
  EXPECT_EQ(rows[4], (std::vector<std::u16string>{u"5", u"50", u"NULL"}));
}

TEST_F(LiveCursorTest, OperationsTheResultCannotCarryOutAnswer12289) {
  TzdSqlAbstractCursor* live = Live({u"A"});
  EXPECT_EQ(live->SwitchToIndex(u"x", -1, false), 12289u);
  EXPECT_EQ(LastMessage(), u"sbcSwitchToIndex is not supported by TzdServerMappingCursor");
  EXPECT_EQ(live->SwitchToIndex(u"", -1, false), 0u);
  const uint8_t key[8] = {};
  int32_t compared = 0;
  EXPECT_EQ(live->CompareKeys(1, 0, true, key, true, key, compared), 12289u);
  EXPECT_EQ(live->SetToKey(skaEqualFirst, 1, 0, true, key), 12289u);
  EXPECT_EQ(live->RangeSet(1, 0, true, key, true, 1, 0, true, key, true), 12289u);
  EXPECT_EQ(LastMessage(), u"sbcRangeSet is not supported by TzdServerMappingCursor");
  TzdAbstractCursor* copy = nullptr;
  EXPECT_EQ(live->Duplicate(omReadWrite, copy), 12289u);
  EXPECT_EQ(copy, nullptr);
  // The cursor stays usable.
  uint32_t count = 0;
  EXPECT_EQ(live->GetRecordCount(count, false), 0u);
  EXPECT_EQ(count, 4u);
}

TEST_F(LiveCursorTest, CountAndDeleteAllRespectTheWhereFilter) {
  TzdSqlAbstractCursor* live = Live({u"A", u"B"}, u"A > 2");
  uint32_t count = 0;
  ASSERT_EQ(live->GetRecordCount(count, false), 0u);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(live->DeleteRecords(), 0u);
  Drop(Result);
  const auto rows = BaseRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], u"1");
  EXPECT_EQ(rows[1][0], u"2");
}

TEST_F(LiveCursorTest, BookmarksNameTheResultAndShortOnesAreRefused) {
  TzdSqlAbstractCursor* live = Live({u"A", u"B"});
  auto* mapping = dynamic_cast<TzdServerMappingCursor*>(live);
  ASSERT_NE(mapping, nullptr);
  ASSERT_NE(mapping->GetBookmarkHandler(), nullptr);
  const int32_t size = int32_t(mapping->GetBookmarkHandler()->GetBookmarkSize());
  void* buffer = live->RecordBufferAlloc();
  live->SetToBegin();
  ASSERT_EQ(live->RecordGetNext(zdltNoLock, buffer), 0u);
  ASSERT_EQ(live->RecordGetNext(zdltNoLock, buffer), 0u);
  std::vector<uint8_t> mark(size_t(size), 0);
  ASSERT_EQ(live->GetBookmark(mark.data(), size), 0u);
  EXPECT_EQ(mapping->GetBookmarkHandler()->CheckBookmark(mark.data(), uint32_t(size)), 0u);
  int32_t compared = 1;
  EXPECT_EQ(live->CompareBookmarks(mark.data(), mark.data(), size, compared), 0u);
  EXPECT_EQ(compared, 0);
  ASSERT_EQ(live->RecordGetNext(zdltNoLock, buffer), 0u);
  ASSERT_EQ(live->SetToBookmark(mark.data(), size), 0u);
  ASSERT_EQ(live->RecordGet(zdltNoLock, buffer), 0u);
  EXPECT_EQ(Field(live, buffer, 0), 2);
  // One byte short of the key: refused before the key is read.
  EXPECT_EQ(live->SetToBookmark(mark.data(), size - 1), 10021u);
  EXPECT_EQ(live->SetToBookmark(mark.data(), 4), 10021u);
  live->RecordBufferFree(buffer);
}

TEST_F(LiveCursorTest, TheFirstBookmarkCallOfAResultMakesItsBookmarks) {
  // Each call below is the first bookmark call of its cursor.
  TzdSqlAbstractCursor* live = Live({u"A", u"B"});
  int32_t index = -2;
  ASSERT_EQ(live->GetIndexID(index), 0u);
  EXPECT_EQ(index, 0);
  void* buffer = live->RecordBufferAlloc();
  ASSERT_EQ(live->RecordGetNext(zdltNoLock, buffer), 0u);
  ASSERT_EQ(live->RecordGetNext(zdltNoLock, buffer), 0u);
  std::vector<uint8_t> mark(256, 0);
  ASSERT_EQ(live->GetBookmark(mark.data(), int32_t(mark.size())), 0u);
  live->RecordBufferFree(buffer);
  auto* mapping = dynamic_cast<TzdServerMappingCursor*>(live);
  ASSERT_NE(mapping, nullptr);
  ASSERT_NE(mapping->GetBookmarkHandler(), nullptr);
  const int32_t size = int32_t(mapping->GetBookmarkHandler()->GetBookmarkSize());
  EXPECT_EQ(mapping->GetBookmarkHandler()->CheckBookmark(mark.data(), uint32_t(size)), 0u);
  Drop(Result);

  live = Live({u"B", u"A"});
  buffer = live->RecordBufferAlloc();
  ASSERT_EQ(live->SetToBookmark(mark.data(), size), 0u);
  ASSERT_EQ(live->RecordGet(zdltNoLock, buffer), 0u);
  EXPECT_EQ(Field(live, buffer, 1), 2);
  live->RecordBufferFree(buffer);
}

TEST_F(LiveCursorTest, RenamingAFieldOfTheResult) {
  auto* live = dynamic_cast<TzdServerMappingCursor*>(Live({u"A", u"B"}));
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->sbcRenameField(5, u"Z"), 9999u);
  EXPECT_EQ(live->sbcRenameField(0, u"b"), 10009u);
  EXPECT_EQ(live->GetFieldDescriptor(0)->GetName(), u"A");
  EXPECT_EQ(live->sbcRenameField(0, u"Z"), 0u);
  EXPECT_EQ(live->GetFieldDescriptor(0)->GetName(), u"Z");
}

// A computed column is evaluated from each base record; it is never
// written back, not even into a base field of its name (B here).
TEST_F(LiveCursorTest, AComputedColumnIsComputedAndNeverWrittenBack) {
  Result = OpenTable(u"T");
  TzdSqlOwned<zdtest::TSqlTestStatement> expression(zdCreate<zdtest::TSqlTestStatement>(nullptr));
  TzdSqlLiveColumn computed{u"B", expression.get(), u"A * 100 + B", zdtInt32, 0, 0};
  Result->SetMappingCursor(nullptr, u"", {{u"A", nullptr, {}}, computed});
  TzdSqlAbstractCursor* live = Result->GetMappingCursor();
  ASSERT_NE(live, nullptr);
  void* buffer = live->RecordBufferAlloc();
  std::vector<int64_t> seen;
  live->SetToBegin();
  while (live->RecordGetNext(zdltNoLock, buffer) == 0) seen.push_back(Field(live, buffer, 1));
  EXPECT_EQ(seen, (std::vector<int64_t>{110, 220, 330, 440}));
  live->SetToBegin();
  ASSERT_EQ(live->RecordGetNext(zdltNoLock, buffer), 0u);
  live->SetFieldFromVariant(buffer, 1, TzdVariant::Integer(7));
  ASSERT_EQ(live->RecordModify(buffer, true), 0u);
  live->RecordBufferFree(buffer);
  EXPECT_EQ(BaseRows()[0], (std::vector<std::u16string>{u"1", u"10", u"c"}));
}

// A column text that does not compile refuses the live result: the proxy
// keeps its own cursor.
TEST_F(LiveCursorTest, AColumnTextThatDoesNotCompileIsRefused) {
  TzdSqlTableProxy* table = OpenTable(u"T");
  TzdSqlOwned<zdtest::TSqlTestStatement> expression(zdCreate<zdtest::TSqlTestStatement>(nullptr));
  TzdSqlLiveColumn computed{u"X", expression.get(), u"A +", zdtInt32, 0, 0};
  EXPECT_NE(zdtest::SqlRaised([&] { table->SetMappingCursor(nullptr, u"", {computed}); }), 0u);
  EXPECT_EQ(table->GetMappingCursor(), nullptr);
  EXPECT_TRUE(table->First());
}

}  // namespace

// An iteration over the result hands over result records, in the cursor's
// buffer when the caller gives none and in the caller's when it does.
TEST_F(LiveCursorTest, AnIterationHandsOverResultRecords) {
  auto* live = dynamic_cast<TzdServerMappingCursor*>(Live({u"B", u"A"}));
  ASSERT_NE(live, nullptr);
  for (const bool own : {true, false}) {
    std::vector<int64_t> seen;
    void* handed = nullptr;
    auto collect = [&](void*, TzdRecordRef, const void* aRecord) {
      handed = const_cast<void*>(aRecord);
      seen.push_back(Field(live, handed, 0) * 100 + Field(live, handed, 1));
      return rirContinue;
    };
    void* buffer = live->RecordBufferAlloc();
    void* slot = own ? nullptr : buffer;
    ASSERT_EQ(live->sbcIterate(&slot, TzdKeyIterator(), collect, false, nullptr), 0u) << own;
    EXPECT_EQ(seen, (std::vector<int64_t>{1001, 2002, 3003, 4004})) << own;
    if (!own) EXPECT_EQ(handed, buffer);
    EXPECT_EQ(slot, own ? nullptr : buffer) << "the cursor's own buffer is not left with the caller";
    live->RecordBufferFree(buffer);
  }
}
