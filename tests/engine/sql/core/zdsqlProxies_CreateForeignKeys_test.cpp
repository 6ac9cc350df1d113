// CREATE TABLE with foreign keys: the new table's side, the masters' sides
// added after the build and taken out again when one is refused, and a
// table that refers to itself.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

using TKeyPtr = std::unique_ptr<TzdSqlForeignKeyConstraint, TzdFreeDeleter>;
using TDictionaryPtr = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

TzdVariant I(int32_t aValue) { return TzdVariant::Integer(aValue); }

class CreateForeignKeyTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
  }
  void TearDown() override {
    Keys.clear();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }
  // A master (Id, Name) keyed by its default index PK, unique but for NULLs.
  void BuildMaster(const std::u16string& aName) {
    Build(aName, {{u"Id"}, {u"Name", zdtShortString, 10}}, [](TzdDataDictionary& d) {
      AddIndex(d, u"PK", {0}, idNull);
      d.GetIndicesDescriptor()->SetDefaultIndex(d.GetIndexFromName(u"PK"));
    });
  }
  // The new table's columns: Id, MasterId, Other (Int32).
  TzdSqlCreateTableArgs Args(const std::u16string& aName) {
    for (const char16_t* column : {u"Id", u"MasterId", u"Other"})
      if (!Defs.FieldExists(column))
        Defs.AddField(column, u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
    TzdSqlCreateTableArgs args;
    args.TableName = aName;
    args.FieldDef = &Defs;
    return args;
  }
  // A foreign key over aColumns to aMaster's index aIndex (RESTRICT on
  // update, CASCADE on delete), kept until the test ends.
  TzdSqlForeignKeyConstraint* Key(const std::u16string& aName, const std::u16string& aMaster,
                                  std::vector<int32_t> aColumns, const std::u16string& aIndex = u"PK") {
    Keys.emplace_back(zdCreate<TzdSqlForeignKeyConstraint>());
    TzdSqlForeignKeyConstraint* key = Keys.back().get();
    key->Name = aName;
    key->TableName = aMaster;
    key->IndexName = aIndex;
    key->UpdateAction = raRestrict;
    key->DeleteAction = raCascade;
    for (int32_t column : aColumns) key->AddColumn(column, zdtInt32);
    return key;
  }
  // The dictionary the server keeps for aName.
  TzdDataDictionary* Stored(const std::u16string& aName) {
    Stores.emplace_back(zdCreate<TzdDataDictionary>());
    EXPECT_EQ(Database->TableGetDictionary(aName, u"", Stores.back().get()), 0u);
    return Stores.back().get();
  }
  int32_t References(const std::u16string& aTable) {
    TzdRefIntegrityDescriptor* refs = zdFindRefIntegrityDescriptor(Stored(aTable));
    return refs == nullptr ? 0 : refs->GetReferenceCount();
  }
  std::u16string Raised(const std::function<void()>& aWork) {
    try {
      aWork();
    } catch (const EzdBaseException& e) {
      return e.GetProcessedErrorString();
    }
    return u"(nothing raised)";
  }
  static int32_t SourceField(const TzdReferenceDescriptor* aReference) {
    return static_cast<const TzdFieldSourceDescriptor*>(aReference->GetSource(0))->GetFieldNumber();
  }

  TzdSqlFieldDefList Defs;
  std::vector<TKeyPtr> Keys;
  std::vector<TDictionaryPtr> Stores;
};

TEST_F(CreateForeignKeyTest, BothSidesOfAKeyToAnExistingMaster) {
  BuildMaster(u"Master");
  TzdSqlCreateTableArgs args = Args(u"Detail");
  args.ForeignKeyConstraints = {Key(u"FK", u"Master", {1})};
  Proxy->CreateTable(nullptr, args);

  TzdDataDictionary* detail = Stored(u"Detail");
  const int32_t number = detail->GetIndexFromName(u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$Master");
  ASSERT_GE(number, 0);
  const TzdIndexDescriptor* index = detail->GetIndicesDescriptor()->GetIndexDescriptor(number);
  EXPECT_EQ(index->GetConstraintName(), u"FK");
  EXPECT_EQ(index->GetDesc(), u"SQL generated key");
  EXPECT_EQ(index->GetDups(), idAll);
  TzdRefIntegrityDescriptor* detailRefs = zdFindRefIntegrityDescriptor(detail);
  ASSERT_NE(detailRefs, nullptr);
  ASSERT_EQ(detailRefs->GetReferenceCount(), 1);
  EXPECT_EQ(detailRefs->GetReference(0)->GetTargetIndex(), u"PK");
  EXPECT_EQ(SourceField(detailRefs->GetReference(0)), 1);
  EXPECT_NE(dynamic_cast<TzdTargetRequiredActionDescriptor*>(detailRefs->GetReference(0)->GetAction(0)), nullptr);

  TzdRefIntegrityDescriptor* masterRefs = zdFindRefIntegrityDescriptor(Stored(u"Master"));
  ASSERT_NE(masterRefs, nullptr);
  ASSERT_EQ(masterRefs->GetReferenceCount(), 1);
  const TzdReferenceDescriptor* back = masterRefs->GetReference(0);
  EXPECT_EQ(back->GetTargetIndex(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$Master");
  EXPECT_EQ(SourceField(back), 0);  // the master's key column
  EXPECT_NE(dynamic_cast<TzdBlockModifyActionDescriptor*>(back->GetAction(0)), nullptr);
  EXPECT_NE(dynamic_cast<TzdCascadeDeleteActionDescriptor*>(back->GetAction(1)), nullptr);

  // The key holds: a detail row needs its master, and a master's delete
  // cascades to its details.
  ASSERT_EQ(PostRow(OpenTable(u"Master"), {I(1)}), 0u);
  TzdSqlTableProxy* rows = OpenTable(u"Detail");
  EXPECT_EQ(PostRow(rows, {I(10), I(1)}), 0u);
  EXPECT_NE(PostRow(rows, {I(11), I(2)}, true), 0u);
  EXPECT_EQ(Column(rows), (std::vector<int64_t>{10}));
  Drop(rows);
  TzdSqlTableProxy* master = OpenTable(u"Master");
  ASSERT_TRUE(master->First());
  ASSERT_EQ(master->Delete(), 0u);
  Drop(master);
  EXPECT_TRUE(Column(OpenTable(u"Detail")).empty());
}

// Whatever refuses the CREATE, neither the table nor a master's reference
// to it stays; a table the CREATE did not make is kept.
TEST_F(CreateForeignKeyTest, ARefusedCreateLeavesNoTableAndTheMastersUnchanged) {
  BuildMaster(u"Master");
  Build(u"NoKey", {{u"Id"}});
  Build(u"Taken", {{u"A"}});
  struct TCase {
    const char* Name;
    std::u16string Table;
    std::function<std::vector<TzdSqlForeignKeyConstraint*>()> Keys;
    std::u16string Message;
  };
  const TCase cases[] = {
      {"missing master", u"Detail", [&] { return std::vector{Key(u"", u"Master", {1}), Key(u"", u"Nope", {2})}; },
       u"Table \"Nope\" could not be opened"},
      {"second master without a matching key", u"Detail",
       [&] { return std::vector{Key(u"A", u"Master", {1}), Key(u"B", u"NoKey", {2})}; },
       u"The master table in a references clause must have a unique or primary key that matches the referenced "
       u"columns"},
      {"duplicate constraint name", u"Detail",
       [&] { return std::vector{Key(u"Same", u"Master", {1}), Key(u"same", u"Master", {2})}; },
       u"Duplicate constraint name:same"},
      {"build refused", u"Taken", [&] { return std::vector{Key(u"", u"Master", {1})}; }, u"(Tablename: Taken)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzdSqlCreateTableArgs args = Args(c.Table);
    args.ForeignKeyConstraints = c.Keys();
    const std::u16string message = Raised([&] { Proxy->CreateTable(nullptr, args); });
    EXPECT_NE(message.find(c.Message), std::u16string::npos) << std::string(message.begin(), message.end());
    EXPECT_EQ(References(u"Master"), 0);
    EXPECT_EQ(References(u"NoKey"), 0);
  }
  EXPECT_FALSE(Proxy->TableExists(u"Detail", u""));
  ASSERT_TRUE(Proxy->TableExists(u"Taken", u""));
  EXPECT_EQ(Stored(u"Taken")->GetFieldsDescriptor()->GetFieldCount(), 1);
  // The master takes a key afterwards as if nothing had happened.
  TzdSqlCreateTableArgs args = Args(u"Detail");
  args.ForeignKeyConstraints = {Key(u"", u"Master", {1})};
  Proxy->CreateTable(nullptr, args);
  EXPECT_EQ(References(u"Master"), 1);
}

TEST_F(CreateForeignKeyTest, ATableThatRefersToItselfIsBuiltInOneStep) {
  TzdSqlCreateTableArgs args = Args(u"Tree");
  args.Indexes = {2, 1, -1, 0, 0, -1};  // primary key (Id), unique but for NULLs
  TzdSqlForeignKeyConstraint* key = Key(u"Parent", u"tree", {1}, u"$SQL$PRIMARYKEY$INDEX#0");
  key->AddForeignColumnName(u"Id");
  args.ForeignKeyConstraints = {key};
  Proxy->CreateTable(nullptr, args);

  TzdRefIntegrityDescriptor* refs = zdFindRefIntegrityDescriptor(Stored(u"Tree"));
  ASSERT_NE(refs, nullptr);
  ASSERT_EQ(refs->GetReferenceCount(), 2);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_NE(dynamic_cast<TzdCloneTargetCursorDescriptor*>(refs->GetReference(i)->GetTargetCursor()), nullptr);
  EXPECT_EQ(refs->GetReference(0)->GetTargetIndex(), u"$SQL$PRIMARYKEY$INDEX#0");
  EXPECT_EQ(SourceField(refs->GetReference(0)), 1);
  EXPECT_EQ(refs->GetReference(1)->GetTargetIndex(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$tree");
  EXPECT_EQ(SourceField(refs->GetReference(1)), 0);

  TzdSqlTableProxy* tree = OpenTable(u"Tree");
  EXPECT_EQ(PostRow(tree, {I(1)}), 0u);  // a root: no parent, nothing to find
  EXPECT_EQ(PostRow(tree, {I(2), I(1)}), 0u);
  EXPECT_NE(PostRow(tree, {I(3), I(9)}, true), 0u);
  EXPECT_EQ(Column(tree), (std::vector<int64_t>{1, 2}));
}

// The server cannot open a private temporary table by name: a master that
// referred to one would refuse every change of its rows, so the master is
// left alone and the key is checked from the temporary table's side.
TEST_F(CreateForeignKeyTest, ATemporaryTableLeavesItsMasterAlone) {
  BuildMaster(u"Master");
  ASSERT_EQ(PostRow(OpenTable(u"Master"), {I(1)}), 0u);
  TzdSqlCreateTableArgs args = Args(u"#d");
  args.ForeignKeyConstraints = {Key(u"", u"Master", {1})};
  Proxy->CreateTable(nullptr, args);
  EXPECT_EQ(Proxy->GetTempTableCount(), 1);
  EXPECT_EQ(References(u"Master"), 0);
  TzdSqlTableProxy* temp = Keep(Proxy->TableByName(nullptr, u"", u"#d", u"", somWriteShared, true, u""));
  EXPECT_EQ(PostRow(temp, {I(10), I(1)}), 0u);
  EXPECT_NE(PostRow(temp, {I(11), I(2)}, true), 0u);
  Drop(temp);
  TzdSqlTableProxy* master = OpenTable(u"Master");
  ASSERT_TRUE(master->First());
  EXPECT_EQ(master->Delete(), 0u);
}

}  // namespace
