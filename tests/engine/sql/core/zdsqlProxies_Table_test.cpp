// The table proxy over the embedded engine: its fields, rows and
// navigation, inserts with their auto-increment bookkeeping, batch
// posting, iteration, indexes and ranges, notifications, the cursor
// transplant and its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllComponent.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// "Projet": Id Int32 (unique index "ById", the default), Nom ShortString(20),
// Note Int32 hidden from clients.
class TableProxyTest : public TableProxyFixture {
 protected:
  // A fatal failure in the base SetUp only leaves that function, so HasFailure has to be asked
  // here before Build uses the database.
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    Build(u"Projet", {{u"Id"}, {u"Nom", zdtShortString, 20}, {u"Note"}}, [](TzdDataDictionary& d) {
      // Position 0 belongs to the built-in sequential index, so the first index added is number 1
      // and can be named as the default by that number.
      AddIndex(d, u"ById", {0}, idNone);
      d.GetIndicesDescriptor()->SetDefaultIndex(1);
      d.GetFieldsDescriptor()->GetFieldDescriptor(2)->SetNoClientAccess(true);
    });
  }
  // Posts the ids in the order given, so a test can pass them unsorted and see the index order
  // them. The check is EXPECT because gtest's ASSERT macros need a function that returns void.
  TzdSqlTableProxy* Filled(const std::vector<int32_t>& aIds) {
    TzdSqlTableProxy* table = OpenTable(u"Projet");
    for (int32_t id : aIds) EXPECT_EQ(PostRow(table, {TzdVariant::Integer(id), TzdVariant::UString(u"n")}), 0u);
    return table;
  }
};

TEST_F(TableProxyTest, FieldsAndNameFollowTheCursor) {
  TzdSqlTableProxy* table = Keep(
      zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), OpenCursor(u"Projet"), u"PROJET", u"p", somWriteShared, false));
  EXPECT_EQ(table->GetName(), u"Projet");  // the cursor's spelling
  EXPECT_EQ(table->GetAlias(), u"p");
  // The proxy reports no index name until SetIndex is called, even though the cursor already
  // follows the dictionary's default index.
  EXPECT_EQ(table->GetCurIndex(), kzdSqlUnknownIndex);
  EXPECT_FALSE(table->GetIsReadOnly());
  ASSERT_EQ(table->FieldCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(table->FieldC(i)->IsNull()) << i;
  EXPECT_EQ(table->FieldByName(u"nom"), table->FieldC(1));
  EXPECT_EQ(table->FieldByName(u"Absent"), nullptr);
  // Note is hidden from clients: it counts among the three fields but not among the visible ones.
  EXPECT_EQ(table->VisibleFieldCount(), 2);
  EXPECT_EQ(table->FirstVisibleField(), table->FieldC(0));
  // The record and key buffers hold a whole record and 4 bytes more (the
  // sanitizer sees an overrun).
  std::memset(table->GetRecordBuffer(), 0, size_t(table->GetRecordLen()) + 4);

  // The values on either side of the valid range 0 to 2.
  for (int32_t bad : {-1, 3}) {
    try {
      table->FieldC(bad);
      ADD_FAILURE() << bad;
    } catch (const EzdRangeError& e) {
      EXPECT_EQ(e.Message(), u"Field Index out of range (" + zdIntToStr(bad) + u")");
    }
  }

  // The sole column is hidden, which leaves FirstVisibleField nothing to return, so it must raise.
  Build(u"Cache", {{u"A"}},
        [](TzdDataDictionary& d) { d.GetFieldsDescriptor()->GetFieldDescriptor(0)->SetNoClientAccess(true); });
  TzdSqlTableProxy* hidden = OpenTable(u"Cache", omReadOnly);
  EXPECT_TRUE(hidden->GetIsReadOnly());
  std::u16string message;
  EXPECT_NE(SqlRaised([&] { hidden->FirstVisibleField(); }, &message), 0u);
  EXPECT_EQ(message, u"No visible fields in table");
}

TEST_F(TableProxyTest, RowsAreReadWrittenAndDeleted) {
  TzdSqlTableProxy* table = Filled({3, 1, 2});
  EXPECT_EQ(table->GetRecordCount(), 3u);
  // The rows went in as 3, 1, 2 and no SetIndex was called, so the sorted result comes from the
  // default index. Column reads until Next fails, and the three checks that follow rely on that
  // end state.
  EXPECT_EQ(Column(table), (std::vector<int64_t>{1, 2, 3}));  // the default index
  EXPECT_TRUE(table->Eof());
  EXPECT_TRUE(table->GetNoRecord());
  EXPECT_EQ(table->GetCurrentRecordID(), 0);  // after a failed Next

  ASSERT_TRUE(table->Last());
  EXPECT_EQ(table->FieldC(0)->GetValue(nullptr, false, zdtInt32, true).AsInt64(), 3);
  ASSERT_TRUE(table->Prior());
  // Prior stepped from Id 3 back to Id 2. Its record ID is kept to find the row again after the
  // cursor has moved elsewhere.
  const int64_t second = table->GetCurrentRecordID();
  EXPECT_NE(second, 0);

  ASSERT_TRUE(table->First());
  // The change touches the key of the default index, so the row with Id 1 moves to the end: 1, 2,
  // 3 becomes 2, 3, 10.
  table->FieldC(0)->SetValue(TzdVariant::Integer(10), true, true);
  EXPECT_EQ(table->Update(), 0u);
  EXPECT_EQ(Column(table), (std::vector<int64_t>{2, 3, 10}));

  // The update in between changed another row, so the ID taken earlier still leads to Id 2.
  // Reading by ID also makes the row current, which Delete then needs.
  ASSERT_EQ(table->GetRecordByID(second, zdltNoLock), 0u);
  EXPECT_FALSE(table->GetNoRecord());
  EXPECT_EQ(table->FieldC(0)->GetValue(nullptr, false, zdtInt32, true).AsInt64(), 2);
  EXPECT_EQ(table->Delete(), 0u);
  EXPECT_EQ(Column(table), (std::vector<int64_t>{3, 10}));
  table->NullRecord();
  EXPECT_TRUE(table->GetNoRecord());
  EXPECT_TRUE(table->FieldC(0)->IsNull());

  // RangeIsEmpty moves without reading.
  table->First();
  // 77 is put in the buffer and never posted. Finding it again after RangeIsEmpty proves that no
  // row was read over it, although the proxy no longer counts it as a current row.
  table->FieldC(0)->SetValue(TzdVariant::Integer(77), true, true);
  EXPECT_FALSE(table->RangeIsEmpty());
  EXPECT_TRUE(table->GetNoRecord());
  EXPECT_EQ(table->FieldC(0)->GetValue(nullptr, false, zdtInt32, true).AsInt64(), 77);
  // The same question gets the opposite answer although no row was deleted in between: the call
  // moves the cursor, so the result depends on where the cursor stood.
  EXPECT_TRUE(table->RangeIsEmpty());
}

TEST_F(TableProxyTest, PostReportsAKeyViolationAsAskedAndKeepsTheLastAutoIncrement) {
  TzdSqlTableProxy* table = Filled({1});
  table->NullRecord();
  // The last argument asks for the error code as a result; the calls below leave it out and get an
  // exception carrying the same code. NullRecord has set the no-record state first, so the check
  // after this line shows that even a refused post clears it.
  const uint32_t code = PostRow(table, {TzdVariant::Integer(1)}, true);
  EXPECT_NE(code, 0u);
  EXPECT_FALSE(table->GetNoRecord());
  EXPECT_EQ(SqlRaised([&] { PostRow(table, {TzdVariant::Integer(1)}); }), code);
  EXPECT_THROW(PostRow(table, {TzdVariant::Integer(1)}), EzdSqlDatabaseProxyException);
  // Posts what the refused attempts left in the buffer, so the same key violation comes back, this
  // time as a plain result.
  EXPECT_EQ(table->PostNoDefaults(), code);  // never raises
  EXPECT_EQ(Proxy->GetLastAutoInc(), 0u);    // no counter moved

  Build(u"Compte", {{u"Num", zdtAutoInc}, {u"V"}});
  TzdSqlTableProxy* counted = OpenTable(u"Compte");
  EXPECT_EQ(counted->FieldC(0)->GetType(), zdtWord32);
  // The unassigned first value leaves Num to the engine's counter. Two such rows bring it to 2,
  // and the SQL proxy and the database must agree on that number.
  ASSERT_EQ(PostRow(counted, {TzdVariant(), TzdVariant::Integer(5)}), 0u);
  ASSERT_EQ(PostRow(counted, {TzdVariant(), TzdVariant::Integer(6)}), 0u);
  EXPECT_EQ(Proxy->GetLastAutoInc(), 2u);
  EXPECT_EQ(Database->GetLastAutoInc(), 2u);
}

TEST_F(TableProxyTest, BatchesSendAtMost512RowsAndACancelDropsTheTail) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  // A second proxy with its own cursor on the same table: its count shows what has really reached
  // the table, not what the first proxy is still collecting.
  TzdSqlTableProxy* reader = OpenTable(u"Projet");
  table->BeginBatchPostMode();
  EXPECT_THROW(table->BeginBatchPostMode(), EzdAssertionFailed);
  int32_t id = 0;
  for (; id < kzdSqlBatchPostRows; ++id) ASSERT_EQ(PostRow(table, {TzdVariant::Integer(id)}), 0u);
  EXPECT_EQ(reader->GetRecordCount(), 0u);  // collected, not sent
  // A full batch is not sent by the row that fills it but by the next one. After 512 posts the
  // reader sees 0 rows; row 513 sends those 512 and is itself collected, so the reader sees 512.
  // Ending the batch after row 514 sends the remaining two.
  ASSERT_EQ(PostRow(table, {TzdVariant::Integer(id++)}), 0u);
  EXPECT_EQ(reader->GetRecordCount(), uint32_t(kzdSqlBatchPostRows));
  ASSERT_EQ(PostRow(table, {TzdVariant::Integer(id++)}), 0u);
  table->EndBatchPostMode(false);
  EXPECT_FALSE(table->GetBatchPostMode());
  EXPECT_EQ(reader->GetRecordCount(), uint32_t(kzdSqlBatchPostRows + 2));

  table->BeginBatchPostMode();
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(PostRow(table, {TzdVariant::Integer(id++)}), 0u);
  // True cancels: the three collected rows are dropped and the count stays at 514. The mode is
  // over as well, so a second end is an assertion failure.
  table->EndBatchPostMode(true);
  EXPECT_EQ(reader->GetRecordCount(), uint32_t(kzdSqlBatchPostRows + 2));
  EXPECT_THROW(table->EndBatchPostMode(false), EzdAssertionFailed);

  // A refused batch raises with the cursor's code when it is sent.
  table->BeginBatchPostMode();
  // Id 0 is already in the table, yet the post returns 0 because the row is merely collected. The
  // violation appears when the batch is sent, and the batch mode must end even though that call
  // raises.
  ASSERT_EQ(PostRow(table, {TzdVariant::Integer(0)}), 0u);  // a duplicate key
  EXPECT_THROW(table->EndBatchPostMode(false), EzdSqlDatabaseProxyException);
  EXPECT_FALSE(table->GetBatchPostMode());

  // A table with a BLOB column posts each row at once.
  Build(u"Doc", {{u"Id"}, {u"Texte", zdtBlobMemo}});
  TzdSqlTableProxy* docs = OpenTable(u"Doc");
  docs->BeginBatchPostMode();
  ASSERT_EQ(PostRow(docs, {TzdVariant::Integer(1), TzdVariant::UString(u"texte")}), 0u);
  EXPECT_EQ(docs->GetRecordCount(), 1u);
  // Cancelling cannot take the row back, since it was posted at once and is no longer part of a
  // batch.
  docs->EndBatchPostMode(true);
  EXPECT_EQ(docs->GetRecordCount(), 1u);
}

TEST_F(TableProxyTest, IterationRestoresTheBufferOnEveryPath) {
  TzdSqlTableProxy* table = Filled({2, 1, 3});
  uint8_t* const own = table->GetRecordBuffer();
  // Runs the four combinations of direction and copying. With copying the callback finds each row
  // in the table's own buffer; without it another buffer stands in for the time of the iteration,
  // and the own one must be back afterwards.
  for (bool copy : {true, false}) {
    for (bool backward : {false, true}) {
      std::vector<int64_t> seen;
      bool ownBuffer = true;
      table->Iterate(
          [&](void* aCookie) {
            EXPECT_EQ(aCookie, &seen);
            ownBuffer = ownBuffer && table->GetRecordBuffer() == own;
            seen.push_back(table->FieldC(0)->GetValue(nullptr, false, zdtInt32, true).AsInt64());
            // Returning false ends the iteration. With Ids 1, 2, 3 the callback therefore sees 1,
            // 2 forward and 3, 2 backward.
            return seen.size() < 2;  // stops after the second row
          },
          &seen, backward, copy);
      EXPECT_EQ(seen, backward ? (std::vector<int64_t>{3, 2}) : (std::vector<int64_t>{1, 2})) << copy;
      EXPECT_EQ(ownBuffer, copy);
      EXPECT_EQ(table->GetRecordBuffer(), own);
      EXPECT_TRUE(table->GetNoRecord());
    }
  }
  // An exception from the callback must pass through to the caller and still leave the own buffer
  // in place; otherwise the table would go on using the iteration's buffer.
  EXPECT_THROW(table->Iterate([](void*) -> bool { throw EzdSqlException(1); }, nullptr, false, false), EzdSqlException);
  EXPECT_EQ(table->GetRecordBuffer(), own);
  EXPECT_TRUE(table->GetNoRecord());

  // The keys of the current index, forward.
  std::vector<int32_t> keys;
  // The rows were posted as 2, 1, 3 and the keys must arrive as 1, 2, 3. The callback gets the raw
  // key, not a record, so it decodes the integer itself.
  table->IterateIndex(
      [&](void*, int64_t aRefNr, const void* aKey) {
        EXPECT_NE(aRefNr, 0);
        int32_t id = 0;
        std::memcpy(&id, static_cast<const uint8_t*>(aKey) + 1, 4);  // after the NULL bitmap
        keys.push_back(id);
        return keys.size() < 3;
      },
      nullptr);
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TableProxyTest, SetIndexComparesNamesExactlyAndReportsAFailure) {
  TzdSqlTableProxy* table = Filled({1, 2, 3});
  table->SetIndex(u"ById");
  EXPECT_EQ(table->GetCurIndex(), u"ById");
  table->SetRange1(TzdVariant::Integer(2));
  EXPECT_EQ(Column(table), (std::vector<int64_t>{2}));
  table->SetIndex(u"ById");  // the same name: the cursor keeps its range
  EXPECT_EQ(Column(table), (std::vector<int64_t>{2}));
  // The names are compared exactly, so this counts as a change of index. The switch drops the
  // range on Id 2 and all three rows are back, although it is the same index in the engine.
  table->SetIndex(u"BYID");  // another case: the cursor switches again
  EXPECT_EQ(table->GetCurIndex(), u"BYID");
  EXPECT_EQ(Column(table), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(table->GetSegments(), 1);
  EXPECT_EQ(table->GetCurrentIndexIndex(), 1);

  try {
    table->SetIndex(u"Nope");
    ADD_FAILURE();
  } catch (const EzdSqlDatabaseProxyException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9997u);
    EXPECT_EQ(e.GetProcessedErrorString(),
              u"Unable to set active index to \"Nope\" on table \"Projet\". Reason: " + ErrorCodeMessage(9997));
  }
  // The refused switch must leave the former name in place, or the proxy and its cursor would
  // disagree about the current index.
  EXPECT_EQ(table->GetCurIndex(), u"BYID");
}

// "Paire": A, B Int32 and T ShortString(10), with the index "AB" on (A, B)
// and "ByT" on T.
class RangeTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    Build(u"Paire", {{u"A"}, {u"B"}, {u"T", zdtShortString, 10}}, [](TzdDataDictionary& d) {
      AddIndex(d, u"AB", {0, 1});
      AddIndex(d, u"ByT", {2});
    });
    Table = OpenTable(u"Paire");
    // A stored NULL, as opposed to a default-constructed TzdVariant, which is unassigned. The
    // range tests use both.
    const TzdVariant null = TzdVariant::Null();
    struct TRow {
      TzdVariant A, B;
      const char16_t* T;
    };
    // The rows cover each shape the ranges need: two with equal A, a NULL in the second key field
    // and a NULL in the first. Rows() reports them as 11, 12, 21, 20 and -1; in index order, with
    // NULL first, that is -1, 11, 12, 20, 21.
    const std::vector<TRow> rows = {
        {TzdVariant::Integer(1), TzdVariant::Integer(1), u"Abc"},
        {TzdVariant::Integer(1), TzdVariant::Integer(2), u"Abd"},
        {TzdVariant::Integer(2), TzdVariant::Integer(1), u"Ac"},
        {TzdVariant::Integer(2), null, u"B"},
        {null, TzdVariant::Integer(7), u"Ab"},
    };
    for (const TRow& r : rows) ASSERT_EQ(PostRow(Table, {r.A, r.B, TzdVariant::UString(r.T)}), 0u);
    // The dictionary names no default index here, so the order and the ranges on (A, B) depend on
    // this call.
    Table->SetIndex(u"AB");
  }
  // The rows of the range as A * 10 + B (NULL counts 0, a NULL A -1).
  std::vector<int64_t> Rows() {
    std::vector<int64_t> values;
    for (bool row = Table->First(); row; row = Table->Next()) {
      const TzdVariant a = Table->FieldC(0)->GetValue(nullptr, false, zdtInt32, true);
      const TzdVariant b = Table->FieldC(1)->GetValue(nullptr, false, zdtInt32, true);
      values.push_back(a.IsNull() ? -1 : a.AsInt64() * 10 + (b.IsNull() ? 0 : b.AsInt64()));
    }
    return values;
  }
  TzdSqlTableProxy* Table = nullptr;
};

TEST_F(RangeTest, KeysShortenByTrailingValuesThatStoreNothing) {
  const TzdVariant one = TzdVariant::Integer(1);
  const TzdVariant two = TzdVariant::Integer(2);
  struct TCase {
    const char* Name;
    TzdSqlVariantArray Low, High;
    int32_t LowCount, HighCount;
    bool InclLow, InclHigh;
    std::vector<int64_t> Expected;
  };
  // A trailing NULL is dropped rather than matched: {2, NULL} finds 20 and 21, where a match on
  // NULL would find 20 alone. A NULL standing alone is kept and finds -1. Counts of 5 are cut to
  // the two key fields, so {1, 1, 1} finds 11. A low count of 0 leaves the start open, which lets
  // the NULL row in. Excluding both 1 and 2 leaves nothing, as no A lies between them.
  const std::vector<TCase> cases = {
      {"first field", {one}, {one}, 1, 1, true, true, {11, 12}},
      {"both fields", {one, two}, {one, two}, 2, 2, true, true, {12}},
      {"trailing unassigned", {one, TzdVariant()}, {one, TzdVariant()}, 2, 2, true, true, {11, 12}},
      {"missing trailing value", {one}, {one}, 2, 2, true, true, {11, 12}},
      {"trailing NULL", {two, TzdVariant::Null()}, {two, TzdVariant::Null()}, 2, 2, true, true, {20, 21}},
      {"single NULL", {TzdVariant::Null()}, {TzdVariant::Null()}, 1, 1, true, true, {-1}},
      {"counts above the key", {one, one, one}, {one, one, one}, 5, 5, true, true, {11}},
      {"open start", {}, {one}, 0, 1, true, true, {-1, 11, 12}},
      {"exclusive", {one}, {two}, 1, 1, false, false, {}},
      {"exclusive end", {one}, {two}, 1, 1, true, false, {11, 12}},
  };
  for (const TCase& c : cases) {
    // Each range replaces the one before without a ClearRange in between, so the cases also show
    // that no bound is carried over.
    Table->SetRange(c.Low, c.High, c.LowCount, c.HighCount, c.InclLow, c.InclHigh, 0);
    EXPECT_FALSE(Table->GetInSetRange());
    EXPECT_EQ(Rows(), c.Expected) << c.Name;
  }
  // One value bounds the first key field at both ends, so B is free and both rows with A = 2 are
  // found.
  Table->SetRange1(two);
  EXPECT_EQ(Rows(), (std::vector<int64_t>{20, 21}));
  Table->ClearRange();
  EXPECT_EQ(Rows(), (std::vector<int64_t>{-1, 11, 12, 20, 21}));
}

TEST_F(RangeTest, APartialLengthComparesTheBeginningOfTheNextKeyField) {
  Table->SetIndex(u"ByT");
  std::vector<std::u16string> texts;
  auto read = [&] {
    texts.clear();
    for (bool row = Table->First(); row; row = Table->Next())
      texts.push_back(Table->FieldC(2)->GetValue(nullptr, false, zdtShortString, false).AsText());
  };
  // The field counts are 0, so no key field is compared whole and the partial length applies to
  // the first one. Two characters of "Abz" are "Ab", which takes in "Ab", "Abc" and "Abd" and
  // stops before "Ac".
  Table->SetRange({TzdVariant::UString(u"Abz")}, {TzdVariant::UString(u"Abz")}, 0, 0, true, true, 2);
  read();
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Ab", u"Abc", u"Abd"}));
  // A partial value that stores nothing leaves no bound.
  Table->SetRange({TzdVariant()}, {TzdVariant::UString(u"Ac")}, 0, 0, true, true, 1);
  // The upper bound is cut to one character, "A". "Ac" therefore still lies inside although it is
  // longer, and "B" is the one row left out.
  read();
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Ab", u"Abc", u"Abd", u"Ac"}));
}

TEST_F(RangeTest, AReadOnlyTableTakesValuesOnlyForARangeOrABufferOfItsOwn) {
  TzdSqlTableProxy* table = OpenTable(u"Paire", omReadOnly);
  std::u16string message;
  EXPECT_NE(SqlRaised([&] { table->FieldC(0)->SetValue(TzdVariant::Integer(1), true, true); }, &message), 0u);
  EXPECT_EQ(message, u"The value of column Paire.A cannot be modified in this context");
  table->SetIndex(u"AB");
  table->SetRange1(TzdVariant::Integer(2));  // writes the key through the fields
  EXPECT_EQ(Column(table), (std::vector<int64_t>{2, 2}));
  std::vector<uint8_t> other(size_t(table->GetRecordLen()) + 4);
  // While a buffer of the caller's stands in, the fields write into that one and the read-only
  // refusal does not apply. The swap returns the former buffer, which has to be put back before
  // the vector goes out of scope.
  uint8_t* own = table->SwapRecordBuffer(other.data());
  EXPECT_TRUE(table->FieldC(0)->SetValue(TzdVariant::Integer(5), true, true));
  EXPECT_EQ(table->SwapRecordBuffer(own), other.data());
  EXPECT_EQ(table->GetRecordBufferOrg(), own);
}

TEST_F(TableProxyTest, DestroyNotificationsAreRemovedByTheirToken) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  std::vector<std::u16string> heard;
  auto event = [&](TzdSqlTableProxy* aSender) {
    EXPECT_EQ(aSender, table);
    heard.push_back(aSender->GetName());
  };
  table->AddDestroyNotifification(event);
  const int64_t removed = table->AddDestroyNotifification([&](TzdSqlTableProxy*) { heard.push_back(u"removed"); });
  // Captured by reference and filled in after the next registration, so the callback knows the
  // token of an event that is told after it.
  int64_t later = 0;
  table->AddDestroyNotifification([&](TzdSqlTableProxy* aSender) {
    aSender->RemoveDestroyNotifification(later);  // too late: all are told
    heard.push_back(u"remover");
  });
  later = table->AddDestroyNotifification(event);
  table->RemoveDestroyNotifification(removed);
  // A token that was never handed out is ignored.
  table->RemoveDestroyNotifification(12345);
  // The monitor is held by its own reference, so it can be asked after the table is gone.
  TzdInterfaceRef<IzdLifetimeMonitorRef> monitor = table->GetLifetimeMontior();
  EXPECT_TRUE(monitor->IsAlive());
  const int32_t cursors = CursorCount();
  Drop(table);
  // The events are told in the order of registration. The last name is heard although its token
  // was removed during the telling, and "removed" is absent because it was taken out beforehand.
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"Projet", u"remover", u"Projet"}));
  EXPECT_FALSE(monitor->IsAlive());
  EXPECT_EQ(CursorCount(), cursors - 1);
}

TEST_F(TableProxyTest, TheCursorIsLeftOpenReleasedOrForgottenAsAsked) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  TzdSqlAbstractCursor* cursor = table->GetCursor();
  const int32_t cursors = CursorCount();
  // Dropping the proxy leaves the cursor open, so the pointer taken above stays usable and serves
  // as the temporary table's cursor below.
  table->SetLeaveCursorOpen(true);
  Drop(table);
  EXPECT_EQ(CursorCount(), cursors);

  // A private temporary table's entry goes with the proxy over its cursor;
  // the proxy closes the cursor.
  Proxy->MakeTempFromCursor(u"#t", cursor);
  table = Keep(zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), cursor, u"#t", u"", somWriteShared, false));
  Drop(table);
  EXPECT_EQ(Proxy->GetTempTableCount(), 0);
  EXPECT_EQ(CursorCount(), cursors - 1);

  table = OpenTable(u"Projet");
  cursor = table->GetCursor();
  // After the release the cursor belongs to the test. Dropping the proxy does not change the
  // count, and the cursor has to be freed by hand.
  table->ReleaseCursor();
  EXPECT_EQ(table->GetCursor(), nullptr);
  Drop(table);
  EXPECT_EQ(CursorCount(), cursors);
  cursor->Free();

  table = OpenTable(u"Projet");
  table->Close();
  EXPECT_EQ(table->GetCursor(), nullptr);
  EXPECT_EQ(CursorCount(), cursors - 1);
}

TEST_F(TableProxyTest, TransplantedCursorsCarryTheirRowsAndIndex) {
  // The same columns as "Projet" but with a second index on Note, so the target can be seen to
  // take over an index it did not have itself.
  Build(u"Copie", {{u"Id"}, {u"Nom", zdtShortString, 20}, {u"Note"}}, [](TzdDataDictionary& d) {
    AddIndex(d, u"ById", {0}, idNone);
    AddIndex(d, u"Desc", {2}, idAll);
  });
  TzdSqlTableProxy* target = Filled({1, 2});
  TzdSqlTableProxy* source = OpenTable(u"Copie");
  for (int32_t id : {7, 8, 9})
    ASSERT_EQ(PostRow(source, {TzdVariant::Integer(id), TzdVariant(), TzdVariant::Integer(10 - id)}), 0u);
  source->SetIndex(u"Desc");
  const int32_t cursors = CursorCount();
  // The transplant uses up the source proxy, so it is taken off the fixture's list first; left
  // there, it would be freed a second time.
  std::erase(Tables, source);
  target->TransplantCursorFrom(source);
  EXPECT_EQ(CursorCount(), cursors - 1);  // the target's former cursor went with the source
  EXPECT_EQ(target->GetCurIndex(), u"Desc");
  // Note was posted as 10 - Id, that is 3, 2, 1 for the Ids 7, 8, 9, so ascending order on Note
  // gives 9, 8, 7. The rows 1 and 2 went with the former cursor.
  EXPECT_EQ(Column(target), (std::vector<int64_t>{9, 8, 7}));
  ASSERT_TRUE(target->First());
  // Writing and reading back through the target's fields shows that they now work on the
  // transplanted cursor.
  target->FieldC(1)->SetValue(TzdVariant::UString(u"moved"), true, true);
  EXPECT_EQ(target->Update(), 0u);
  EXPECT_EQ(target->FieldC(1)->GetValue(nullptr, false, zdtShortString, false).AsText(), u"moved");
}

TEST_F(TableProxyTest, CloseNotificationsAndOptionsGoThroughTheCursorAndDatabase) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  int32_t requests = 0;
  table->SetCloseNotification(zdCreateRequestCloseHandler([&](TzdPersistent*) { ++requests; }));
  EXPECT_TRUE(table->GetCursor()->sbcGetOnRequestClose());
  // From here on the database proxy is about to end. Setting a handler then leaves the cursor with
  // none, not even the one set before.
  Proxy->PrepareDestroy();
  table->SetCloseNotification(zdCreateRequestCloseHandler([&](TzdPersistent*) { ++requests; }));
  EXPECT_FALSE(table->GetCursor()->sbcGetOnRequestClose());

  EXPECT_FALSE(table->UseNonStrictAssignment());
  ASSERT_EQ(Database->OptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0u);
  EXPECT_TRUE(table->UseNonStrictAssignment());
  EXPECT_FALSE(table->IsForceNested());
  table->GetCursor()->sbcUseNestedTransaction = true;
  EXPECT_TRUE(table->IsForceNested());
  EXPECT_FALSE(table->IsWrapper());
}

// A proxy that takes external index tables as the index operations hand
// them over.
class TExternalTable : public TzdSqlTableProxy {
 public:
  using TzdSqlTableProxy::AddExternalIndexTable;
  using TzdSqlTableProxy::TzdSqlTableProxy;
};

TEST_F(TableProxyTest, AnExternalIndexOrdersLimitsAndIdentifiesTheBaseRows) {
  TzdSqlTableProxy* filler = Filled({1, 2, 3});
  std::vector<int64_t> ids;
  // The default index gives the rows as 1, 2, 3, so ids[0] is the record ID of the row with Id 1,
  // and so on.
  for (bool row = filler->First(); row; row = filler->Next()) ids.push_back(filler->GetCurrentRecordID());
  // Keep returns the base type. The cast gets back to the class that makes AddExternalIndexTable
  // public.
  auto* table = static_cast<TExternalTable*>(Keep(
      zdCreate<TExternalTable>(nullptr, Proxy.get(), OpenCursor(u"Projet"), u"Projet", u"", somWriteShared, false)));

  // The index table: Rang, then the base row's ID, ordered by Rang (3, 1, 2
  // for the rows 1, 2, 3).
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Rang", u"", zdtInt32, 0, 0, false);
  dictionary.GetFieldsDescriptor()->AddField(u"$$REC#", u"", zdtInt64, 8, 0, false);
  AddIndex(dictionary, u"ParRang", {0});
  // Unlike the other proxies of this test it does not go through Keep, because it is handed to the
  // base table below.
  auto* index = zdCreate<TzdSqlTableProxy>(
      nullptr, Proxy.get(), TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(Database, &dictionary, 0), u"",
      u"", somWriteShared, false);
  // Rank 1 belongs to Id 2, rank 2 to Id 3 and rank 3 to Id 1, an order that neither the Ids nor
  // the order of insertion could produce.
  const int32_t ranks[] = {3, 1, 2};
  for (size_t i = 0; i < 3; ++i)
    ASSERT_EQ(PostRow(index, {TzdVariant::Integer(ranks[i]), TzdVariant::Int64(ids[i])}), 0u);
  index->SetIndex(u"ParRang");
  table->AddExternalIndexTable(u"ParRang", index);
  EXPECT_TRUE(table->HasExternalIndices());

  // The external index is found without regard to case, being registered as "ParRang".
  table->SetIndex(u"PARRANG");
  EXPECT_EQ(table->GetExternalIndexTable(), index);
  EXPECT_EQ(table->GetSegments(), 1);
  // Collects the record ID beside each Id, to show that GetCurrentRecordID gives the base row's ID
  // and not that of the row in the index table.
  auto visit = [&] {
    std::vector<std::pair<int64_t, int64_t>> seen;  // (Id, record ID)
    table->Iterate(
        [&](void*) {
          seen.emplace_back(table->FieldC(0)->GetValue(nullptr, false, zdtInt32, true).AsInt64(),
                            table->GetCurrentRecordID());
          return true;
        },
        nullptr, false, false);
    return seen;
  };
  EXPECT_EQ(visit(), (std::vector<std::pair<int64_t, int64_t>>{{2, ids[1]}, {3, ids[2]}, {1, ids[0]}}));
  EXPECT_EQ(table->GetCurrentRecordID(), 0);  // no row after the iteration
  // The bounds apply to Rang, not to Id: the ranks 2 and 3 lead to the Ids 3 and 1.
  table->SetRange({TzdVariant::Integer(2)}, {TzdVariant::Integer(3)}, 1, 1, true, true, 0);
  EXPECT_EQ(visit(), (std::vector<std::pair<int64_t, int64_t>>{{3, ids[2]}, {1, ids[0]}}));
  table->ClearRange();
  EXPECT_EQ(visit().size(), 3u);

  // Another index of the table's own takes over again.
  table->SetIndex(u"ById");
  EXPECT_EQ(table->GetExternalIndexTable(), nullptr);
  EXPECT_EQ(Column(table), (std::vector<int64_t>{1, 2, 3}));
  table->RemoveExternalIndices();
  EXPECT_FALSE(table->HasExternalIndices());
}

// An event log that keeps what it is given.
class TMemoryLog : public TzdBaseLog {
 public:
  ZD_DECLARE_CLASS(TMemoryLog, TzdBaseLog)
  explicit TMemoryLog(TzdCoreComponent* aOwner) : TzdBaseLog(aOwner) {}
  using TzdBaseLog::WriteString;
  void WriteBlock(const std::u16string&, const void*, int32_t, uint32_t, TzdLogPriority, const std::u16string&, double,
                  int32_t) override {}
  // Keeps the bare message and drops its category, priority and the rest. The other two writers do
  // nothing, so Msgs holds what came through this one.
  void WriteString(const std::u16string& aMsg, uint32_t, TzdLogPriority, const std::u16string&, double,
                   int32_t) override {
    Msgs.push_back(aMsg);
  }
  void WriteStrings(const TzdStringList&, uint32_t, TzdLogPriority, const std::u16string&, double, int32_t) override {}
  std::vector<std::u16string> Msgs;
};

// A table cursor that refuses to let go of its close-request handler while
// Refuse is set.
class TStubbornCursor : public TzdServerTableCursor {
 public:
  ZD_CLASS_NAME(TStubbornCursor)
  using TzdServerTableCursor::TzdServerTableCursor;
  void sbcSetOnRequestClose(TzdInterfaceRef<IzdRequestCloseHandler> aHandler) override {
    // Raising here makes a close fail at the point where the proxy touches the cursor's handler,
    // before the cursor is freed.
    if (Refuse) throw EzdSqlException(9218, u"The cursor is busy");
    TzdServerTableCursor::sbcSetOnRequestClose(std::move(aHandler));
  }
  bool Refuse = false;
};

TEST_F(TableProxyTest, AFailingCloseIsLoggedNotRaised) {
  std::unique_ptr<TMemoryLog, TzdFreeDeleter> log(zdCreate<TMemoryLog>(nullptr));
  log->SetEnabled(true);
  Engine->SetEventLog(log.get());
  Engine->SetEventLogEnabled(true);
  TzdServerBaseTable* stored = nullptr;
  bool readOnly = false;
  ASSERT_EQ(Database->sdGetTable(stored, u"Projet", false, readOnly, false, u""), 0u);
  // Built by hand over the stored table, since the usual opening calls would not create this
  // class.
  auto* cursor = zdCreate<TStubbornCursor>(Database, stored, 0, omReadWrite, smShared, false);
  auto* table = zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), cursor, u"Projet", u"", somWriteShared, false);
  // Set after the proxy is built, so that creating it is not disturbed and the failure falls in
  // its destruction.
  cursor->Refuse = true;
  EXPECT_NO_THROW(zdFree(table));
  ASSERT_EQ(log->Msgs.size(), 1u);
  EXPECT_EQ(log->Msgs[0], u"Exception when closing TzdSqlTableProxy: The cursor is busy");
  // The failed close left the cursor open. The refusal has to be lifted before the test frees the
  // cursor itself.
  cursor->Refuse = false;
  cursor->Free();
  // The log is destroyed at the end of this function, so the engine must let go of its pointer
  // first.
  Engine->SetEventLog(nullptr);
}

}  // namespace
