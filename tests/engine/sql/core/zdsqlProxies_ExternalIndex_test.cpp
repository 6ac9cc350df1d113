// The table proxy's external indexes: when one is made, the order and
// ranges it gives over the base rows, and what a failed fill leaves of the
// caller's transaction.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

TzdVariant I(int32_t aValue) { return TzdVariant::Integer(aValue); }
TzdVariant S(const std::u16string& aValue) { return TzdVariant::UString(aValue); }

// "Ville": Id Int32, Nom ShortString(20), Pays ShortString(10), Pop Int32,
// with "ById" (Id, unique) and "ByPaysNom" (Pays, Nom).
class ExternalIndexTest : public TableProxyFixture {
 protected:
  // The record copier's converters come with the mapping units.
  void SetUp() override {
    zdStartupUnits(zdsdMappingUnits());
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    Build(u"Ville", {{u"Id"}, {u"Nom", zdtShortString, 20}, {u"Pays", zdtShortString, 10}, {u"Pop"}},
          [](TzdDataDictionary& d) {
            AddIndex(d, u"ById", {0}, idNone);
            AddIndex(d, u"ByPaysNom", {2, 1});
          });
  }
  void TearDown() override {
    TableProxyFixture::TearDown();
    zdShutdownUnits(zdsdMappingUnits());
  }
  void Fill(TzdSqlTableProxy* aTable) {
    const struct {
      int32_t Id;
      const char16_t* Nom;
      const char16_t* Pays;
      int32_t Pop;
    } rows[] = {{1, u"Lyon", u"FR", 500}, {2, u"Bern", u"CH", 130}, {3, u"Oslo", u"NO", 700},
                {4, u"Agen", u"FR", 30},  {5, u"Nice", u"FR", 340}, {6, u"Genf", u"CH", 200}};
    for (const auto& r : rows) ASSERT_EQ(PostRow(aTable, {I(r.Id), S(r.Nom), S(r.Pays), I(r.Pop)}), 0u);
  }
  // The record ID of each row, by Id.
  static std::map<int64_t, int64_t> RecordIDs(TzdSqlTableProxy* aTable) {
    std::map<int64_t, int64_t> ids;
    for (bool row = aTable->First(); row; row = aTable->Next())
      ids[aTable->FieldC(0)->GetValue(nullptr, false, zdtInt32, false).AsInt64()] = aTable->GetCurrentRecordID();
    return ids;
  }
  struct TRow {
    int64_t Id;
    int64_t RecordID;
    bool operator==(const TRow&) const = default;
  };
  // The rows an iteration delivers: Id and record ID.
  static std::vector<TRow> Iterated(TzdSqlTableProxy* aTable, bool aBackward = false) {
    std::vector<TRow> rows;
    aTable->Iterate(
        [&](void*) {
          rows.push_back(
              {aTable->FieldC(0)->GetValue(nullptr, false, zdtInt32, false).AsInt64(), aTable->GetCurrentRecordID()});
          return true;
        },
        nullptr, aBackward, false);
    return rows;
  }
  static std::vector<TRow> Expected(const std::vector<int64_t>& aIds, std::map<int64_t, int64_t>& aRecordIDs) {
    std::vector<TRow> rows;
    for (int64_t id : aIds) rows.push_back({id, aRecordIDs[id]});
    return rows;
  }
  int32_t Level() {
    int32_t level = -1;
    Database->TransactionGetLevel(level);
    return level;
  }
};

TEST_F(ExternalIndexTest, RefusedListsMakeNothing) {
  TzdSqlTableProxy* table = OpenTable(u"Ville");
  Fill(table);
  const int32_t indexes = table->IndexCount();
  const int32_t cursors = CursorCount();
  const std::vector<TzdSqlStringArray> refused = {
      {},                                  // no column
      {u"Pop", u"Nom", u"Pays", u"Id"},    // four columns
      {u"pays", u"NOM"},                   // "ByPaysNom" leads with both
      {u"Id", u"Pop"},                     // "ById" is unique on the first alone
  };
  for (const TzdSqlStringArray& columns : refused) {
    EXPECT_FALSE(table->AddExternalIndex(u"X", columns)) << columns.size() << " columns";
    EXPECT_EQ(table->IndexCount(), indexes);
    EXPECT_FALSE(table->HasExternalIndices());
    EXPECT_EQ(CursorCount(), cursors);
  }
}

TEST_F(ExternalIndexTest, TakenNamesAndUnknownColumnsRaise) {
  TzdSqlTableProxy* table = OpenTable(u"Ville");
  Fill(table);
  const int32_t cursors = CursorCount();
  std::u16string message;
  EXPECT_NE(SqlRaised([&] { table->AddExternalIndex(u"byid", {u"Pop"}); }, &message), 0u);
  EXPECT_EQ(message, u"An index named byid already exists on this table");
  EXPECT_NE(SqlRaised([&] { table->AddExternalIndex(u"ByPop", {u"Pop", u"Nope"}); }, &message), 0u);
  EXPECT_EQ(message, u"Error in AddIndex list. Unknown column:Nope");
  EXPECT_EQ(CursorCount(), cursors);

  ASSERT_TRUE(table->AddExternalIndex(u"ByPop", {u"Pop"}));
  EXPECT_NE(SqlRaised([&] { table->AddExternalIndex(u"BYPOP", {u"Nom"}); }, &message), 0u);
  EXPECT_EQ(message, u"An index named BYPOP already exists on this table");
  EXPECT_EQ(CursorCount(), cursors + 1);
}

TEST_F(ExternalIndexTest, IterationAndRangesFollowTheKeyWithTheBaseRecordIDs) {
  TzdSqlTableProxy* table = OpenTable(u"Ville");
  Fill(table);
  std::map<int64_t, int64_t> ids = RecordIDs(table);
  const int32_t own = table->IndexCount();
  ASSERT_TRUE(table->AddExternalIndex(u"ByPaysPop", {u"Pays", u"Pop"}));
  EXPECT_EQ(table->IndexCount(), own + 1);
  EXPECT_EQ(table->IndexName(own), u"ByPaysPop");

  // The index's key fields are reported as this table's columns.
  TzdIndexDups dups = idNone;
  bool filtered = true;
  int32_t count = 0;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint;
  table->GetIndexProperties(u"ByPaysPop", dups, filtered, count, segments, constraint);
  EXPECT_EQ(dups, idAll);
  EXPECT_FALSE(filtered);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(segments[0].FieldNo, 2);
  EXPECT_EQ(segments[1].FieldNo, 3);

  table->SetIndex(u"ByPaysPop");
  EXPECT_EQ(table->GetCurIndex(), u"ByPaysPop");
  EXPECT_EQ(table->GetSegments(), 2);
  // CH 130, CH 200, FR 30, FR 340, FR 500, NO 700.
  EXPECT_EQ(Iterated(table), Expected({2, 6, 4, 5, 1, 3}, ids));
  EXPECT_EQ(table->GetCurrentRecordID(), 0);
  EXPECT_EQ(Iterated(table, true), Expected({3, 1, 5, 4, 6, 2}, ids));

  table->SetRange({S(u"FR"), I(100)}, {S(u"FR"), I(600)}, 2, 2, true, true, 0);
  EXPECT_EQ(Iterated(table), Expected({5, 1}, ids));
  table->SetRange1(S(u"CH"));
  EXPECT_EQ(Iterated(table), Expected({2, 6}, ids));
  table->ClearRange();
  EXPECT_EQ(Iterated(table).size(), 6u);

  // Back on an own index the cursor's order and IDs return.
  table->SetIndex(u"ById");
  EXPECT_EQ(table->GetExternalIndexTable(), nullptr);
  EXPECT_EQ(Iterated(table), Expected({1, 2, 3, 4, 5, 6}, ids));

  // The index table goes with the proxy.
  const int32_t cursors = CursorCount();
  Drop(table);
  EXPECT_EQ(CursorCount(), cursors - 2);
}

TEST_F(ExternalIndexTest, EngineNumberedColumnsKeepTheBaseValues) {
  // The index table holds the base's numbers, not numbers of its own.
  Build(u"Compteur", {{u"N", zdtAutoInc}, {u"V"}});
  TzdSqlTableProxy* table = OpenTable(u"Compteur");
  for (int32_t v = 10; v < 15; ++v) ASSERT_EQ(PostRow(table, {TzdVariant(), I(v)}), 0u);
  // N 1 and 2 go: the rows left are numbered 3, 4, 5.
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(table->First());
    ASSERT_EQ(table->Delete(), 0u);
  }
  ASSERT_TRUE(table->AddExternalIndex(u"ByN", {u"N"}));
  table->SetIndex(u"ByN");
  table->SetRange1(I(4));
  std::vector<int64_t> values;
  table->Iterate(
      [&](void*) {
        values.push_back(table->FieldC(1)->GetValue(nullptr, false, zdtInt32, false).AsInt64());
        return true;
      },
      nullptr, false, false);
  EXPECT_EQ(values, (std::vector<int64_t>{13}));
}

// Sets the thread's cancelled flag for the scope, so that the next
// deadline check raises.
struct TCancelled {
  TCancelled() { zdThreadCancelFlag()->store(true); }
  ~TCancelled() { zdThreadCancelFlag()->store(false); }
};

TEST_F(ExternalIndexTest, AFailedFillRollsBackItsOwnLevelOnly) {
  TzdSqlTableProxy* table = OpenTable(u"Ville");
  Fill(table);
  const int32_t cursors = CursorCount();
  ASSERT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  const int32_t level = Level();
  ASSERT_EQ(PostRow(table, {I(7), S(u"Bâle"), S(u"CH"), I(180)}), 0u);
  uint32_t code = 0;
  {
    TCancelled cancelled;
    code = SqlRaised([&] { table->AddExternalIndex(u"ByPop", {u"Pop"}); });
  }
  EXPECT_EQ(code, 15461u);
  EXPECT_FALSE(table->HasExternalIndices());
  EXPECT_EQ(CursorCount(), cursors);
  // The caller's level stands, with its row, and commits.
  EXPECT_EQ(Level(), level);
  EXPECT_EQ(Column(table), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
  Proxy->Commit();
  EXPECT_FALSE(Proxy->InTransaction());
  EXPECT_EQ(Column(OpenTable(u"Ville")), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(ExternalIndexTest, AKeyTooWideForTheIndexTableIsRefusedAndTheCallersLevelStays) {
  // A key of 60001 bytes: refused, with nothing left behind and the
  // caller's level as it was.
  Build(u"Note", {{u"Id"}, {u"Texte", zdtNullString, 60000}});
  TzdSqlTableProxy* table = OpenTable(u"Note");
  ASSERT_EQ(PostRow(table, {I(1), S(u"un")}), 0u);
  const int32_t cursors = CursorCount();
  ASSERT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  const int32_t level = Level();
  ASSERT_EQ(PostRow(table, {I(2), S(u"deux")}), 0u);
  EXPECT_NE(SqlRaised([&] { table->AddExternalIndex(u"ByTexte", {u"Texte"}); }), 0u);
  EXPECT_FALSE(table->HasExternalIndices());
  EXPECT_EQ(CursorCount(), cursors);
  EXPECT_EQ(Level(), level);
  EXPECT_EQ(Column(table), (std::vector<int64_t>{1, 2}));
  Proxy->Commit();
  EXPECT_EQ(Column(OpenTable(u"Note")), (std::vector<int64_t>{1, 2}));
}

}  // namespace
