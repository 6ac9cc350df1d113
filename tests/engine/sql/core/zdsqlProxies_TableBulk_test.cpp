// The table proxy's bulk operations: all-fields orderings (by an index or,
// for a key too wide for the block, by rewriting the records), duplicate
// tests, DISTINCT and TOP copies, renamed copies, clones over existing
// tables, duplicates and emptying.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/cursors/zdsrSortEngine.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// Helpers for tests that fill a table, run one bulk operation and compare the rows that come out.
// Tables made through Temp or Unique are handed to Keep, so a test need not free them.
class TableBulkTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // The record copier's converters and the physical sort.
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnit(zdsrSortEngineUnit);
  }
  void TearDown() override {
    // The base fixture goes first, so the tables it frees still find the converters and the sort
    // engine running; the units then stop in the reverse of their start order.
    TableProxyFixture::TearDown();
    zdShutdownUnit(zdsrSortEngineUnit);
    zdShutdownUnits(zdsdMappingUnits());
  }
  // An anonymous temporary table of these fields, freed by the fixture.
  TzdSqlTableProxy* Temp(const std::vector<TTestField>& aFields) {
    // The definitions are plain: not required and without a default, so a value left out in a
    // posted row stays NULL.
    TzdSqlFieldDefList defs;
    for (const TTestField& f : aFields)
      defs.AddField(f.Name, u"", f.Type, f.Units, f.Decimals, 0, 0, false, dtNull, TzdVariant(), false, nullptr,
                    nullptr);
    return Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  }
  // Posts rows of texts into field 0 (nullptr: NULL).
  static void PostTexts(TzdSqlTableProxy* aTable, const std::vector<const char16_t*>& aTexts) {
    for (const char16_t* text : aTexts)
      ASSERT_EQ(PostRow(aTable, {text != nullptr ? TzdVariant::UString(text) : TzdVariant()}), 0u);
  }
  // Field aField of every row from First on as text ("NULL" for NULL).
  static std::vector<std::u16string> Texts(TzdSqlTableProxy* aTable, int32_t aField = 0) {
    std::vector<std::u16string> values;
    // Rows come in the table's current order, that of its active index if one is set. This lets
    // the same helper check both contents and sorting.
    for (bool row = aTable->First(); row; row = aTable->Next()) {
      const TzdVariant v = aTable->FieldC(aField)->GetValue(nullptr, false, zdtWideString, false);
      // A stored text NULL could not be told from a real NULL here, so tests should not post that
      // word.
      values.push_back(v.IsNull() ? u"NULL" : std::u16string(v.GetText()));
    }
    return values;
  }
  // Sort is given the index builder as a member pointer. aIgnoreComposites leaves large objects
  // out of the key instead of having them refused.
  static uint32_t SortOnAllFields(TzdSqlTableProxy* aTable, bool aCaseSensitive, bool aIgnoreComposites = false) {
    return aTable->Sort(nullptr, &TzdSqlTableProxy::BuildIndexOnAllFields, {}, aCaseSensitive, aIgnoreComposites);
  }
  // Runs a DISTINCT copy. Normally the rows are ordered first, so that equal ones become
  // neighbours; with aPresorted that step is skipped and the rows are compared as they stand.
  TzdSqlTableProxy* Unique(TzdSqlTableProxy* aTable, bool aCaseSensitive, bool aIgnoreComposites = false,
                           bool aPresorted = false) {
    return Keep(aTable->CopyUnique(nullptr, nullptr, aCaseSensitive, true, aIgnoreComposites, false, aPresorted));
  }
  // The index table of the all-fields order whose key is too wide for the
  // block: five text fields of 250 characters and an integer.
  TzdSqlTableProxy* WideTable() {
    // The text fields alone allow 1250 characters of key. Only N differs in the rows the tests
    // post, and it comes last, so the right order proves that the comparison reached the end of
    // the key.
    std::vector<TTestField> fields;
    for (int i = 0; i < 5; ++i) fields.push_back({u"T" + zdIntToStr(i), zdtShortString, 250});
    fields.push_back({u"N"});
    return Temp(fields);
  }
};

TEST_F(TableBulkTest, ExtractFieldDefDescribesTheColumnsAsSqlSeesThem) {
  Build(u"Src", {{u"Id", zdtAutoInc}, {u"Nom", zdtShortString, 20}, {u"Prix", zdtBCD, 10, 2}});
  TzdSqlTableProxy* table = OpenTable(u"Src");
  const auto defs = table->ExtractFieldDef();
  ASSERT_EQ(defs->Count(), 3);
  // Id is the one column whose reported type differs from the stored one, so a table made from
  // these definitions gets a plain number there and not a second counter.
  EXPECT_EQ(defs->GetField(0)->fdType, zdtWord32);  // AutoInc seen as Word32
  EXPECT_EQ(defs->GetField(1)->fdName, u"Nom");
  EXPECT_EQ(defs->GetField(1)->fdUnits, 20);
  EXPECT_EQ(defs->GetField(2)->fdDecimals, 2);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(defs->GetField(i)->fdRequired);
    EXPECT_EQ(defs->GetField(i)->fdDefaultType, dtNull);
  }
}

TEST_F(TableBulkTest, SortUsesAnIndexOnATemporaryTableAndRefusesOtherTables) {
  TzdSqlTableProxy* temp = Temp({{u"A"}, {u"B"}});
  // B is the negative of A, so the two columns order the rows in opposite ways. The expected 1, 2,
  // 3 shows that A leads the key; with B leading it would be 3, 2, 1.
  for (int v : {3, 1, 2}) ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(v), TzdVariant::Integer(-v)}), 0u);
  EXPECT_EQ(SortOnAllFields(temp, true), 0u);
  EXPECT_EQ(temp->GetCurIndex(), u"IndexOnAllFields");
  EXPECT_EQ(temp->GetSegments(), 2);
  EXPECT_EQ(Column(temp), (std::vector<int64_t>{1, 2, 3}));

  Build(u"Persistent", {{u"A"}});
  // The order is made by adding an index to the table itself, which is accepted for temporary
  // tables and refused for this stored one.
  TzdSqlTableProxy* persistent = OpenTable(u"Persistent");
  try {
    SortOnAllFields(persistent, true);
    ADD_FAILURE();
  } catch (const EzdInternalSQLException& e) {
    EXPECT_EQ(e.GetErrorString(), u"Error setting sorting index");
  }
  TzdSqlTableProxy* blobs = Temp({{u"A"}, {u"Memo", zdtBlobMemo}});
  try {
    SortOnAllFields(blobs, true);
    ADD_FAILURE();
  } catch (const EzdSqlTableProxyException& e) {
    EXPECT_EQ(e.GetErrorString(),
              u"Columns of large object type are not allowed in contexts where ordering is required: Memo.");
  }
  // The refusal above left the table usable, so the same proxy can be sorted once the large object
  // is skipped; the key then has A as its one segment.
  EXPECT_EQ(SortOnAllFields(blobs, true, true), 0u);  // the BLOB left out
  EXPECT_EQ(blobs->GetSegments(), 1);
}

TEST_F(TableBulkTest, ASecondSortWithAnotherCaseRuleOrdersByTheNewRule) {
  TzdSqlTableProxy* temp = Temp({{u"T", zdtShortString, 10}});
  PostTexts(temp, {u"a", u"B", u"b"});
  ASSERT_EQ(SortOnAllFields(temp, true), 0u);
  // With case kept apart the capital letter comes before both small ones. Without it, a sorts
  // before b, and B and b are equal and keep the order in which they were posted.
  EXPECT_EQ(Texts(temp), (std::vector<std::u16string>{u"B", u"a", u"b"}));
  ASSERT_EQ(SortOnAllFields(temp, false), 0u);
  EXPECT_EQ(Texts(temp), (std::vector<std::u16string>{u"a", u"B", u"b"}));
  // Two sorts leave one index: the second order replaced the first. Had the old index been reused
  // because of its name, the check above would have shown the old order.
  EXPECT_EQ(temp->IndexCount(), 1);
}

TEST_F(TableBulkTest, AKeyTooWideForTheBlockSortsTheRecordsThemselves) {
  TzdSqlTableProxy* temp = WideTable();
  // Every field holds a value: a row with a NULL is never a duplicate.
  const TzdVariant x = TzdVariant::UString(u"x");
  for (int v : {2, 3, 1, 3}) ASSERT_EQ(PostRow(temp, {x, x, x, x, x, TzdVariant::Integer(v)}), 0u);
  EXPECT_EQ(SortOnAllFields(temp, true), 0u);
  // With no index to carry the order, the sequence of the records has to be the sorted one itself,
  // which is why the column reads 1, 2, 3, 3 below.
  EXPECT_EQ(temp->IndexCount(), 0);  // no index was made
  EXPECT_EQ(Column(temp, 5), (std::vector<int64_t>{1, 2, 3, 3}));
  // Both neighbour tests follow the rewritten order.
  EXPECT_TRUE(temp->HasDuplicates(nullptr, true));
  // The two rows with 3 were posted apart, second and fourth. They became neighbours through the
  // sort and are now reduced to one.
  EXPECT_EQ(Column(Unique(temp, true), 5), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(TableBulkTest, RowsNullInTheSameFieldsAreOneDistinctRowButNoDuplicate) {
  // The two tests differ on NULL: DISTINCT treats rows with NULL in the same fields as equal,
  // while the duplicate test skips a row that has a NULL in its key.
  TzdSqlTableProxy* temp = Temp({{u"A"}, {u"B"}});
  ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(1), {}}), 0u);
  ASSERT_EQ(PostRow(temp, {{}, {}}), 0u);
  ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(1), {}}), 0u);
  ASSERT_EQ(PostRow(temp, {{}, {}}), 0u);
  EXPECT_FALSE(temp->HasDuplicates(nullptr, true));
  TzdSqlTableProxy* unique = Unique(temp, true);
  // NULL reads as -1 in this helper. Four rows become two, one NULL in both fields and one with 1
  // and NULL, and the NULL row sorts first.
  EXPECT_EQ(Column(unique, 0), (std::vector<int64_t>{-1, 1}));
  EXPECT_EQ(Column(unique, 1), (std::vector<int64_t>{-1, -1}));

  // A single full row is still no duplicate; its twin two lines on has no NULL either and turns
  // the answer to true.
  ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(2), TzdVariant::Integer(5)}), 0u);
  EXPECT_FALSE(temp->HasDuplicates(nullptr, true));
  ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(2), TzdVariant::Integer(5)}), 0u);
  EXPECT_TRUE(temp->HasDuplicates(nullptr, true));
}

// Whatever order the equal rows come in, a case-insensitive DISTINCT keeps
// one of them and a case-sensitive one keeps one per spelling.
TEST_F(TableBulkTest, DistinctFollowsTheCaseRuleOfItsOrderInAnyRowOrder) {
  // The spellings are mixed on purpose: in a, A, a the equal texts are not neighbours. A test that
  // compared the rows in posted order, or under another case rule than the sort, would keep too
  // many in some of these cases.
  const std::vector<std::vector<const char16_t*>> orders{
      {u"a", u"A", u"a"}, {u"A", u"a", u"a"}, {u"a", u"a", u"A"}, {u"a", u"A", u"a", u"A"}};
  for (const auto& rows : orders) {
    SCOPED_TRACE(testing::Message() << rows.size() << " rows, first " << zdUtf16ToUtf8(rows[0]) << " then "
                                    << zdUtf16ToUtf8(rows[1]));
    TzdSqlTableProxy* insensitive = Temp({{u"T", zdtShortString, 10}});
    PostTexts(insensitive, rows);
    EXPECT_TRUE(insensitive->HasDuplicates(nullptr, false));
    EXPECT_EQ(Texts(Unique(insensitive, false)).size(), 1u);
    TzdSqlTableProxy* sensitive = Temp({{u"T", zdtShortString, 10}});
    PostTexts(sensitive, rows);
    // The capital comes first because the copy follows the case-sensitive order and not the order
    // of posting.
    EXPECT_EQ(Texts(Unique(sensitive, true)), (std::vector<std::u16string>{u"A", u"a"}));
  }
  // The same rule is checked on wide strings: x and X are duplicates when case is ignored, and two
  // different values otherwise.
  TzdSqlTableProxy* pair = Temp({{u"T", zdtWideString, 10}});
  PostTexts(pair, {u"x", u"X"});
  EXPECT_FALSE(pair->HasDuplicates(nullptr, true));
  EXPECT_TRUE(pair->HasDuplicates(nullptr, false));
}

TEST_F(TableBulkTest, DistinctComparesLargeObjectsLeftOutOfTheOrderByValue) {
  TzdSqlTableProxy* temp = Temp({{u"A"}, {u"Memo", zdtBlobMemo}});
  ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(1), TzdVariant::UString(u"m")}), 0u);
  ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(1), TzdVariant::UString(u"m")}), 0u);
  ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(1), {}}), 0u);
  ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(2), TzdVariant::UString(u"n")}), 0u);
  // The memo is left out of the key, so the three rows with A = 1 are merely neighbours. The
  // comparison then looks at the memo as well: the second m is dropped, while NULL and n stay.
  TzdSqlTableProxy* unique = Unique(temp, true, true);
  EXPECT_EQ(Column(unique, 0), (std::vector<int64_t>{1, 1, 2}));
  EXPECT_EQ(Texts(unique, 1), (std::vector<std::u16string>{u"m", u"NULL", u"n"}));
}

TEST_F(TableBulkTest, PresortedRowsAreOnlyCompared) {
  TzdSqlTableProxy* temp = Temp({{u"A"}});
  // Only the two rows with 1 stand side by side, so one of them goes. The 2 at the start and the 2
  // at the end never meet, and both are kept.
  for (int v : {2, 1, 1, 2}) ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(v)}), 0u);
  // Neighbours alone count: the table is taken as it stands.
  EXPECT_EQ(Column(Unique(temp, true, false, true)), (std::vector<int64_t>{2, 1, 2}));
  // No index on the source confirms that the ordering step was left out.
  EXPECT_EQ(temp->IndexCount(), 0);
}

TEST_F(TableBulkTest, CopyLimitedCopiesAWindowAndNothingPastTheEnd) {
  TzdSqlTableProxy* temp = Temp({{u"A"}});
  for (int v = 1; v <= 5; ++v) ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(v)}), 0u);
  struct TCase {
    int64_t Count;
    int64_t Begin;
    bool FromFirstRow;  // the source stands on its first row, else before it
    std::vector<int64_t> Rows;
  };
  // Begin counts steps from where the source stands. From before the first row, 2 steps lead to
  // row 2 and the window is 2, 3; from the first row they lead to row 3 and it is 3, 4. Five steps
  // from row 1 pass the end, so nothing is copied. A count beyond the end is cut short, and a
  // count of 0 or -1 gives an empty table.
  const std::vector<TCase> cases{
      {0, 0, false, {}},          {2, 0, true, {1, 2}},       {10, 0, false, {1, 2, 3, 4, 5}},
      {2, 2, false, {2, 3}},      {2, 2, true, {3, 4}},       {3, 4, true, {5}},
      {3, 5, true, {}},           {3, 10, false, {}},         {-1, 1, false, {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.Count << " begin " << c.Begin << " first " << c.FromFirstRow);
    if (c.FromFirstRow) {
      ASSERT_TRUE(temp->First());
    } else {
      // This stands before the first row, unlike First. Each case sets the position anew, because
      // the copy before it has moved the source.
      temp->GetCursor()->sbcSetToBegin();
    }
    TzdSqlTableProxy* window = Keep(temp->CopyLimited(nullptr, c.Count, c.Begin, true, false));
    EXPECT_EQ(Column(window), c.Rows);
  }
  // Nine copies, some of them empty, must each have closed the transaction they worked in.
  EXPECT_FALSE(Proxy->InTransaction());
}

TEST_F(TableBulkTest, SeventyColumnsAreSortedOnAllOfThem) {
  std::vector<TTestField> fields;
  for (int i = 0; i < 70; ++i) fields.push_back({u"C" + zdIntToStr(i)});
  fields.push_back({u"Memo", zdtBlobMemo});
  Build(u"Wide", fields);
  TzdSqlTableProxy* table = OpenTable(u"Wide");
  for (int v : {3, 1, 2, 1}) {
    // The first 69 fields are equal in every row. A key cut off earlier would leave the rows in
    // posted order 3, 1, 2, 1 instead of 1, 1, 2, 3.
    std::vector<TzdVariant> row(70, TzdVariant::Integer(7));
    row[69] = TzdVariant::Integer(v);  // only the last key field tells the rows apart
    row.push_back(TzdVariant::UString(u"memo " + zdIntToStr(v)));
    ASSERT_EQ(PostRow(table, row), 0u);
  }
  // The source is a stored table, which Sort would refuse. Here the rows go into a copy, and the
  // index is made on that.
  TzdSqlTableProxy* sorted = Keep(table->CopySortedOnAllFields(nullptr));
  EXPECT_EQ(sorted->GetCurIndex(), u"#SORTINDEX");
  EXPECT_EQ(sorted->GetSegments(), 70);
  EXPECT_EQ(Column(sorted, 69), (std::vector<int64_t>{1, 1, 2, 3}));
  // The memo is column 71 and not one of the 70 segments, yet it has to travel with its row, so
  // its texts follow the order of the numbers.
  EXPECT_EQ(Texts(sorted, 70), (std::vector<std::u16string>{u"memo 1", u"memo 1", u"memo 2", u"memo 3"}));
}

TEST_F(TableBulkTest, SortedCopyOfAKeyTooWideForTheBlockIsInOrderWithoutAnIndex) {
  TzdSqlTableProxy* temp = WideTable();
  for (int v : {2, 3, 1})
    ASSERT_EQ(PostRow(temp, {TzdVariant::UString(u"x"), {}, {}, {}, {}, TzdVariant::Integer(v)}), 0u);
  // The key is again too wide for an index, so the copy itself must hold the records in order. The
  // NULLs in the middle fields are equal in all three rows and leave the decision to N.
  TzdSqlTableProxy* sorted = Keep(temp->CopySortedOnAllFields(nullptr));
  EXPECT_EQ(sorted->IndexCount(), 0);
  EXPECT_EQ(Column(sorted, 5), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(TableBulkTest, RenamedCopiesDuplicatesAndEmptying) {
  TzdSqlTableProxy* temp = Temp({{u"A"}, {u"B"}});
  temp->SetOwner(Proxy.get());
  for (int v : {1, 2}) ASSERT_EQ(PostRow(temp, {TzdVariant::Integer(v), TzdVariant::Integer(10 * v)}), 0u);
  // One new name for two columns: names are applied from the left, and B, for which there is none,
  // keeps its own. The owner set above passes to the copy.
  TzdSqlTableProxy* renamed = Keep(temp->RenameColumns({u"X"}, false));
  EXPECT_EQ(renamed->GetOwner(), Proxy.get());
  EXPECT_EQ(renamed->FieldC(0)->Name(), u"X");
  EXPECT_EQ(renamed->FieldC(1)->Name(), u"B");
  EXPECT_EQ(Column(renamed, 1), (std::vector<int64_t>{10, 20}));

  // This is a second proxy with its own cursor and not a copy of the rows, unlike the renamed
  // table. Emptying through one is therefore seen through the other.
  TzdSqlTableProxy* second = Keep(temp->Duplicate(nullptr));
  EXPECT_NE(second->GetCursor(), temp->GetCursor());
  EXPECT_TRUE(second->GetIsTemp());
  EXPECT_EQ(Column(second), (std::vector<int64_t>{1, 2}));
  second->Empty();
  EXPECT_EQ(temp->GetRecordCount(), 0u);  // one table under both
}

// Refuses every insert into the cursors opened while it is active.
class TRefuseInserts : public TzdBaseEngineExtender {
 public:
  ZD_CLASS_NAME(TRefuseInserts)
  TRefuseInserts(TzdBaseEngineMonitor* aMonitor, TzdExtendableServerObject* aObject)
      : TzdBaseEngineExtender(aMonitor, aObject, zdEngineActionSet(eaRecordInsert)) {}
  // A nonzero result in the call before the insert stops it, and the number comes back as the
  // error code that the tests compare. The action itself need not be checked, since the
  // constructor registers for inserts alone.
  uint32_t Notify(TzdEngineAction, bool aBefore, TzdNotifyArgs) override { return aBefore ? 10763 : 0; }
};

class TRefuseInsertsMonitor : public TzdBaseEngineMonitor {
 public:
  ZD_CLASS_NAME(TRefuseInsertsMonitor)
  using TzdBaseEngineMonitor::TzdBaseEngineMonitor;
  // The engine reports new objects to its active monitor, and each one gets an extender that
  // belongs to this monitor. Source keeps working because its cursor was opened earlier, in SetUp.
  void ExtendableObjectCreated(TzdExtendableServerObject* aObject) override {
    zdCreate<TRefuseInserts>(this, aObject);
  }
};

class TableCloneTest : public TableBulkTest {
 protected:
  void SetUp() override {
    TableBulkTest::SetUp();
    if (HasFailure()) return;
    Build(u"Source", {{u"Id"}, {u"Nom", zdtShortString, 20}},
          [](TzdDataDictionary& d) { AddIndex(d, u"ByNom", {1}); });
    Source = OpenTable(u"Source");
    // Both rows share the same Nom, so the tests tell them apart by Id.
    for (int v : {1, 2}) ASSERT_EQ(PostRow(Source, {TzdVariant::Integer(v), TzdVariant::UString(u"n")}), 0u);
  }
  // Opens the table for the reading alone and drops it, so that no cursor is left on a table which
  // a test clones or replaces next. The sequential access index is part of the list.
  std::vector<std::u16string> IndexNames(std::u16string_view aTable) {
    TzdSqlTableProxy* table = OpenTable(aTable);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < table->IndexCount(); ++i) names.push_back(table->IndexName(i));
    Drop(table);
    return names;
  }
  TzdSqlTableProxy* Source = nullptr;
};

TEST_F(TableCloneTest, AThinCopyKeepsTheSequentialIndexAloneAndTheRows) {
  // The thin copy loses ByNom but not the rows. The list of names has one entry, so the first
  // column becomes Code.
  Source->CloneTable(u"", u"Copie", true, {u"Code"}, true);
  EXPECT_EQ(IndexNames(u"Copie"), (std::vector<std::u16string>{u"Sequential Access Index"}));
  TzdSqlTableProxy* copy = OpenTable(u"Copie");
  EXPECT_EQ(copy->FieldC(0)->Name(), u"Code");
  EXPECT_EQ(copy->FieldC(1)->Description(), u"");
  EXPECT_EQ(Column(copy), (std::vector<int64_t>{1, 2}));
  // A full copy keeps the indexes; no data asked, none copied.
  Source->CloneTable(u"", u"Forme", false, {}, false);
  EXPECT_EQ(IndexNames(u"Forme").size(), IndexNames(u"Source").size());
  TzdSqlTableProxy* shape = OpenTable(u"Forme");
  EXPECT_EQ(shape->GetRecordCount(), 0u);
}

TEST_F(TableCloneTest, ProxyLocalNamesBecomePrivateTemporaryTables) {
  Source->CloneTable(u"", u"#t", true, {}, true);
  ASSERT_TRUE(Proxy->TableExists(u"#t", u""));
  TzdSqlTableProxy* temp = Keep(Proxy->TableByName(nullptr, u"", u"#t", u"", somWriteShared, true, u""));
  EXPECT_EQ(Column(temp), (std::vector<int64_t>{1, 2}));
  // A temporary table reports no index at all, whereas the stored thin copy in the test above
  // still lists its sequential one.
  EXPECT_EQ(temp->IndexCount(), 0);
  // Dropped first, so that no cursor stands on the table when the next clone replaces it.
  Drop(temp);
  // Cloned again under that name, it is replaced.
  ASSERT_EQ(PostRow(Source, {TzdVariant::Integer(3), TzdVariant::UString(u"n")}), 0u);
  // The name comes in capitals this time and still hits the same table. Three rows, not five, show
  // that the old contents were replaced and not added to.
  Source->CloneTable(u"", u"#T", true, {}, true);
  temp = Keep(Proxy->TableByName(nullptr, u"", u"#t", u"", somWriteShared, true, u""));
  EXPECT_EQ(Column(temp), (std::vector<int64_t>{1, 2, 3}));
  try {
    Source->CloneTable(u"", u"#tables", false, {}, true);
    ADD_FAILURE();
  } catch (const EzdSqlProxyException& e) {
    EXPECT_EQ(e.GetErrorString(), u"\"#tables\" is a reserved table name");
  }
}

TEST_F(TableCloneTest, AFailedCloneOverAnExistingTableLeavesItWhole) {
  Build(u"Cible", {{u"Old"}});
  TzdSqlTableProxy* target = OpenTable(u"Cible");
  ASSERT_EQ(PostRow(target, {TzdVariant::Integer(42)}), 0u);
  Drop(target);
  {
    // The block limits the refusal: the monitor is freed at its end, so that the second clone
    // further down can insert again. The engine has to be set before the monitor is made active.
    std::unique_ptr<TRefuseInsertsMonitor, TzdFreeDeleter> monitor(zdCreate<TRefuseInsertsMonitor>(nullptr));
    monitor->SetServerEngine(Engine.get());
    monitor->SetActive(true);
    try {
      Source->CloneTable(u"", u"Cible", true, {}, true);
      ADD_FAILURE();
    } catch (const EzdSqlDatabaseProxyException& e) {
      EXPECT_EQ(e.GetErrorCode(), 10763);
    }
  }
  target = OpenTable(u"Cible");
  EXPECT_EQ(target->FieldC(0)->Name(), u"Old");
  EXPECT_EQ(Column(target), (std::vector<int64_t>{42}));
  Drop(target);
  TzdStringList names;
  ASSERT_EQ(Database->TableGetList(names), 0u);
  // The clone had begun when the insert failed, so a leftover table would show up as a third name.
  // The same count after the successful clone shows that the replaced table left none either.
  EXPECT_EQ(names.Count(), 2);  // Source and Cible: nothing left of the attempt

  // Without the refusal it takes the old table's place.
  Source->CloneTable(u"", u"Cible", true, {}, true);
  target = OpenTable(u"Cible");
  EXPECT_EQ(target->FieldC(0)->Name(), u"Id");
  EXPECT_EQ(Column(target), (std::vector<int64_t>{1, 2}));
  ASSERT_EQ(Database->TableGetList(names), 0u);
  EXPECT_EQ(names.Count(), 2);
}

// A copy refused inside its level rolls that level back and leaves the
// caller's level open.
TEST_F(TableCloneTest, AFailedCopyRollsBackOnlyItsOwnLevel) {
  ASSERT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  int32_t before = -1;
  // The level is read inside the caller's own transaction, so a copy that rolled back too much or
  // too little would make the later reading differ.
  ASSERT_EQ(Database->TransactionGetLevel(before), 0u);
  {
    std::unique_ptr<TRefuseInsertsMonitor, TzdFreeDeleter> monitor(zdCreate<TRefuseInsertsMonitor>(nullptr));
    monitor->SetServerEngine(Engine.get());
    monitor->SetActive(true);
    for (bool unique : {false, true}) {
      try {
        // CopyUnique takes the rows as presorted, which keeps the ordering step out of the way:
        // both kinds of copy then fail at inserting a row.
        Keep(unique ? Source->CopyUnique(nullptr, nullptr, true, true, false, false, true)
                    : Source->CopyLimited(nullptr, 5, 0, true, false));
        ADD_FAILURE();
      } catch (const EzdSqlDatabaseProxyException& e) {
        EXPECT_EQ(e.GetErrorCode(), 10763);
      }
      int32_t after = -1;
      ASSERT_EQ(Database->TransactionGetLevel(after), 0u);
      EXPECT_EQ(after, before);
    }
  }
  Proxy->Commit();
  // One commit ends the caller's transaction, which would not be so if a failed copy had left a
  // level open.
  EXPECT_FALSE(Proxy->InTransaction());
}

}  // namespace
