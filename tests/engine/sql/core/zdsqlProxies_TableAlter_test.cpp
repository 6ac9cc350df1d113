// The table proxy's structure changes: columns, defaults, required flags,
// CHECK constraints, foreign keys on both sides, and the questions which
// tables refer to a table, a column or an index.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

TzdVariant I(int32_t aValue) { return TzdVariant::Integer(aValue); }

// Most tests here follow one pattern: build a table, open a proxy on it, change it, then read the
// result through a new proxy or a dictionary copy. A change that goes through leaves its proxy
// without a cursor, so the next step calls OpenTable again; a refused change leaves the cursor
// open, and tests check that to prove nothing was touched.
class TableAlterTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // A fatal assertion in the base SetUp ends only that function, so the failure has to be looked
    // up here before the units are started on a half-built fixture.
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
  }
  // The units go down in the reverse of their start order, SQL before mapping before server, and
  // the base fixture is torn down last.
  void TearDown() override {
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }
  // "T": Id Int32, Qty Int32, Name ShortString(10), with rows.
  void BuildT(const std::vector<std::vector<int32_t>>& aRows) {
    // Fields given by name alone become Int32. Rows from the tests carry two values, for Id and
    // Qty, and Name is left unset.
    Build(u"T", {{u"Id"}, {u"Qty"}, {u"Name", zdtShortString, 10}});
    TzdSqlTableProxy* table = OpenTable(u"T");
    for (const auto& row : aRows) {
      std::vector<TzdVariant> values;
      for (int32_t v : row) values.push_back(I(v));
      // A failed assertion leaves only this helper. The calling test runs on, but is marked as
      // failed.
      ASSERT_EQ(PostRow(table, values), 0u);
    }
    // The proxy is given up here because an open cursor would stand in the way of the structure
    // change the test is about to make.
    Drop(table);
  }
  // Master (Id, Name) keyed by the default index PK, unique but for
  // NULLs; Detail (Id, MasterId, Other).
  void BuildMasterDetail() {
    Build(u"Master", {{u"Id"}, {u"Name", zdtShortString, 10}}, [](TzdDataDictionary& d) {
      // The index must be in the dictionary before the next line can turn its name into the number
      // that SetDefaultIndex takes. Key() below refers to this index by the same name.
      AddIndex(d, u"PK", {0}, idNull);
      d.GetIndicesDescriptor()->SetDefaultIndex(d.GetIndexFromName(u"PK"));
    });
    Build(u"Detail", {{u"Id"}, {u"MasterId"}, {u"Other"}});
  }
  // Makes a foreign key definition with a fixed pair of actions, restrict on update and cascade on
  // delete, so that a test can tell the two apart among the master's action descriptors. Callers
  // pass the result as a temporary, which lives until the end of the full call.
  static std::unique_ptr<TzdSqlForeignKeyConstraint, TzdFreeDeleter> Key(const std::u16string& aName,
                                                                        const std::u16string& aMaster,
                                                                        std::vector<int32_t> aColumns) {
    std::unique_ptr<TzdSqlForeignKeyConstraint, TzdFreeDeleter> key(zdCreate<TzdSqlForeignKeyConstraint>());
    key->Name = aName;
    key->TableName = aMaster;
    key->IndexName = u"PK";
    key->UpdateAction = raRestrict;
    key->DeleteAction = raCascade;
    // Columns are zero-based field numbers in the referring table: in Detail, 1 is MasterId and 2
    // is Other. The type is fixed to Int32, which is what those fields are.
    for (int32_t column : aColumns) key->AddColumn(column, zdtInt32);
    return key;
  }
  // A copy of the table's dictionary (the table is not kept open, so that
  // it can be changed again).
  TzdDataDictionary* Dictionary(const std::u16string& aTable) {
    TzdSqlTableProxy* table = OpenTable(aTable);
    // The fixture owns the copy from the start, so the returned pointer stays valid for the whole
    // test. Each call makes a new snapshot; one taken earlier does not show later changes and has
    // to be fetched again.
    Copies.emplace_back(zdCreate<TzdDataDictionary>());
    // The copy has to be made before Drop, since the source dictionary belongs to the cursor of
    // the proxy being given up.
    Copies.back()->Assign(table->GetCursor()->GetDictionary());
    Drop(table);
    return Copies.back().get();
  }
  static TzdRefIntegrityDescriptor* RefInt(TzdDataDictionary* aDictionary) {
    return zdFindRefIntegrityDescriptor(aDictionary);
  }
  // Lists the names in the order of the dictionary. A table without validations may have no
  // descriptor at all, which the loop condition turns into an empty list.
  static std::vector<std::u16string> Checks(TzdDataDictionary* aDictionary) {
    std::vector<std::u16string> names;
    const TzdFieldsValidationsDescriptor* rules = aDictionary->GetFieldsDescriptor()->GetValidations();
    for (int32_t i = 0; rules != nullptr && i < rules->GetValidationCount(); ++i)
      names.push_back(rules->GetValidationDescriptor(i)->GetName());
    return names;
  }
  std::vector<std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>> Copies;

  // Runs the work and returns the text of the error it raised. Work that reports failure by a
  // nonzero return value alone also yields the marker text, so this helper suits refusals that are
  // raised. Exceptions of other families pass through to the test framework.
  static std::u16string Message(const std::function<void()>& aWork) {
    try {
      aWork();
    } catch (const EzdBaseException& e) {
      return e.GetProcessedErrorString();
    }
    return u"(nothing raised)";
  }
};

// ---------------------------------------------------------------------------
// Columns

TEST_F(TableAlterTest, RenameKeepsTheColumnsValues) {
  BuildT({{1, 10}, {2, 20}});
  TzdSqlTableProxy* table = OpenTable(u"T");
  // The column was built as Qty; finding it as qty shows that the lookup ignores case.
  ASSERT_EQ(table->RenameField(u"qty", u"Amount"), 0u);
  EXPECT_EQ(table->GetCursor(), nullptr);  // the caller opens the table again
  table = OpenTable(u"T");
  ASSERT_NE(table->FieldByName(u"Amount"), nullptr);
  EXPECT_EQ(table->FieldByName(u"Qty"), nullptr);
  // Reading by position 1 shows that the renamed column stayed in its place with its two values.
  EXPECT_EQ(Column(table, 1), (std::vector<int64_t>{10, 20}));
}

TEST_F(TableAlterTest, AMissingColumnIsRefusedBeforeAnythingChanges) {
  BuildT({{1, 10}});
  TzdSqlTableProxy* table = OpenTable(u"T");
  // The lambdas share one proxy by reference. That works because no refusal closes its cursor; if
  // one of them did, the changes after it would fail for another reason than the missing column.
  const std::vector<std::function<void()>> changes = {
      [&] { table->RenameField(u"Nope", u"X"); },      [&] { table->DeleteField(u"Nope"); },
      [&] { table->CastField(u"Nope", zdtInt8, 0, 0, nullptr, true); },
      [&] { table->SetDefaultValue(u"Nope", I(1)); },     [&] { table->AlterRequiredConstraint(u"Nope", true); },
      [&] { table->EnsureRequired({u"Id", u"Nope"}); }};
  for (const auto& change : changes) EXPECT_EQ(Message(change), u"Column Nope not found in table");
  EXPECT_NE(table->GetCursor(), nullptr);
  // The last change named the existing Id before the missing Nope. Id still not being required
  // shows that the list is checked as a whole before the first flag is set.
  EXPECT_FALSE(Dictionary(u"T")->GetFieldsDescriptor()->GetFieldDescriptor(0)->GetRequired());
}

TEST_F(TableAlterTest, CastFitsValuesOnlyWhenAskedTo) {
  BuildT({{1, 10}, {2, 300}});
  // Without best fit the value 300 does not survive Int8: nothing changes.
  EXPECT_NE(OpenTable(u"T")->CastField(u"Qty", zdtInt8, 0, 0, nullptr, false), 0u);
  // The failed cast must leave type and values as they were, so the second attempt starts from the
  // same 10 and 300.
  TzdSqlTableProxy* table = OpenTable(u"T");
  EXPECT_EQ(table->FieldByName(u"Qty")->GetType(), zdtInt32);
  EXPECT_EQ(Column(table, 1), (std::vector<int64_t>{10, 300}));
  ASSERT_EQ(table->CastField(u"Qty", zdtInt8, 0, 0, nullptr, true), 0u);
  table = OpenTable(u"T");
  EXPECT_EQ(table->FieldByName(u"Qty")->GetType(), zdtInt8);
  EXPECT_EQ(table->FieldByName(u"Qty")->GetIndex(), 1);
  // Best fit moves a value to the nearest one the type can hold: Int8 ends at 127, so 300 becomes
  // 127 while 10 stays as it is.
  EXPECT_EQ(Column(table, 1), (std::vector<int64_t>{10, 127}));
}

TEST_F(TableAlterTest, ACastColumnKeepsItsIndex) {
  Build(u"T", {{u"Id"}, {u"Qty"}}, [](TzdDataDictionary& d) { AddIndex(d, u"ByQty", {1}); });
  TzdSqlTableProxy* table = OpenTable(u"T");
  ASSERT_EQ(PostRow(table, {I(1), I(5)}), 0u);
  // Int64 holds every Int32 value, so the cast succeeds without best fit and the test is about the
  // index alone.
  ASSERT_EQ(table->CastField(u"Qty", zdtInt64, 0, 0, nullptr, false), 0u);
  table = OpenTable(u"T");
  TzdIndexDups dups;
  bool filtered = false;
  int32_t count = 0;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint;
  table->GetIndexProperties(u"ByQty", dups, filtered, count, segments, constraint);
  ASSERT_EQ(count, 1);
  // The one segment still points at field 1, so the index survived the change of type and follows
  // the recast column.
  EXPECT_EQ(segments[0].FieldNo, 1);
  EXPECT_EQ(Column(table, 1), (std::vector<int64_t>{5}));
}

TEST_F(TableAlterTest, AddAndDeleteAColumn) {
  BuildT({{1, 10}});
  TzdSqlAddFieldArgs args;
  args.Name = u"Extra";
  args.DefaultType = dtLiteral;
  args.DefaultValue = I(7);
  ASSERT_EQ(OpenTable(u"T")->AddField(args), 0u);
  TzdSqlTableProxy* table = OpenTable(u"T");
  ASSERT_EQ(table->FieldCount(), 4);
  // Two values are posted into four fields. Extra is not given, so it has to come from the
  // default, as the 7 in the second row shows below.
  ASSERT_EQ(PostRow(table, {I(2), I(20)}), 0u);
  // The rows the table had get the default as well.
  EXPECT_EQ(Column(table, 3), (std::vector<int64_t>{7, 7}));
  ASSERT_EQ(table->DeleteField(u"Qty"), 0u);
  table = OpenTable(u"T");
  EXPECT_EQ(table->FieldByName(u"Qty"), nullptr);
  // Id lies before the deleted column, so its position and values are unaffected, and both rows
  // are still there.
  EXPECT_EQ(Column(table, 0), (std::vector<int64_t>{1, 2}));
}

TEST_F(TableAlterTest, AddRefusesAWrongDefaultAndZeroAutoIncSteps) {
  BuildT({{1, 10}});
  TzdSqlTableProxy* table = OpenTable(u"T");
  TzdSqlAddFieldArgs args;
  args.Name = u"Extra";
  args.DefaultType = dtLiteral;
  args.DefaultValue = TzdVariant::UString(u"abc");
  EXPECT_EQ(Message([&] { table->AddField(args); }), u"Type mismatch in DEFAULT expression for field \"Extra\"");
  // A new argument record keeps the wrong text default of the first attempt out of the counter
  // tests.
  TzdSqlAddFieldArgs counter;
  counter.Name = u"No";
  counter.Type = zdtAutoInc;
  counter.IncStart = 0;
  EXPECT_EQ(Message([&] { table->AddField(counter); }), u"AutoInc start needs to be larger than 0");
  // The start value is checked before the step, so it must be valid here for the step of 0 to be
  // reached.
  counter.IncStart = 5;
  counter.IncStep = 0;
  EXPECT_EQ(Message([&] { table->AddField(counter); }), u"AutoInc step needs to be larger than 0");
  EXPECT_NE(table->GetCursor(), nullptr);
  // Three fields are what BuildT made: none of the refused columns got into the dictionary.
  EXPECT_EQ(Dictionary(u"T")->GetFieldsDescriptor()->GetFieldCount(), 3);
}

TEST_F(TableAlterTest, UnchangedFlagsAndMissingDefaultsChangeNothing) {
  BuildT({{1, 10}});
  TzdSqlTableProxy* table = OpenTable(u"T");
  // Id is not required and has no default, so these calls ask for what is already so. They report
  // success yet skip the restructuring, and the cursor stays open, unlike after the real change
  // further down.
  EXPECT_EQ(table->AlterRequiredConstraint(u"Id", false), 0u);
  EXPECT_EQ(table->ClearDefaultValue(u"Id"), 0u);
  table->EnsureRequired({});
  EXPECT_NE(table->GetCursor(), nullptr);
  ASSERT_EQ(table->AlterRequiredConstraint(u"Id", true), 0u);
  EXPECT_EQ(table->GetCursor(), nullptr);
  EXPECT_TRUE(Dictionary(u"T")->GetFieldsDescriptor()->GetFieldDescriptor(0)->GetRequired());
}

TEST_F(TableAlterTest, DefaultsDescriptionsRequiredAndDefaultIndex) {
  Build(u"T", {{u"Id"}, {u"Qty"}, {u"At", zdtDateTime}}, [](TzdDataDictionary& d) { AddIndex(d, u"ByQty", {1}); });
  ASSERT_EQ(OpenTable(u"T")->SetDefaultValue(u"Qty", I(3)), 0u);
  // This proxy is held in a variable because its change is refused and leaves the cursor open. It
  // has to be dropped by hand, or that cursor would block the next change to T.
  TzdSqlTableProxy* refused = OpenTable(u"T");
  EXPECT_EQ(Message([&] { refused->SetDefaultValue(u"Qty", TzdVariant::UString(u"x")); }),
            u"Type mismatch in DEFAULT expression for field \"Qty\"");
  Drop(refused);
  // Of the six flags the fourth selects the current date and time, as the descriptor class checked
  // for field 2 shows.
  ASSERT_EQ(OpenTable(u"T")->SetDefaultSpecial(u"At", false, false, false, true, false, false), 0u);
  ASSERT_EQ(OpenTable(u"T")->SetColumnDescription(u"Qty", u"How many"), 0u);
  ASSERT_EQ(OpenTable(u"T")->SetDescription(u"Counts"), 0u);
  // Column and index names are given here in another case than they were built with. DefaultIndex
  // still answers ByQty, the spelling of the dictionary and not that of the caller.
  OpenTable(u"T")->EnsureRequired({u"id", u"Qty"});
  OpenTable(u"T")->SetDefaultIndex(u"byqty");
  TzdDataDictionary* d = Dictionary(u"T");
  TzdFieldsDescriptor* fields = d->GetFieldsDescriptor();
  EXPECT_NE(dynamic_cast<TzdConstDefaultValueDescriptor*>(fields->GetFieldDescriptor(1)->GetDefaultValue()), nullptr);
  EXPECT_NE(dynamic_cast<TzdCurrentDateTimeDefaultValueDescriptor*>(fields->GetFieldDescriptor(2)->GetDefaultValue()),
            nullptr);
  EXPECT_EQ(fields->GetFieldDescriptor(1)->GetDesc(), u"How many");
  // The description of the table is stored on the dictionary's first file descriptor, not on the
  // dictionary itself.
  EXPECT_EQ(d->GetFilesDescriptor()->GetFileDescriptor(0)->GetDesc(), u"Counts");
  EXPECT_TRUE(fields->GetFieldDescriptor(0)->GetRequired());
  EXPECT_TRUE(fields->GetFieldDescriptor(1)->GetRequired());
  TzdSqlTableProxy* table = OpenTable(u"T");
  EXPECT_EQ(table->DefaultIndex(), u"ByQty");
  Drop(table);
  ASSERT_EQ(OpenTable(u"T")->ClearDefaultValue(u"Qty"), 0u);
  EXPECT_EQ(Dictionary(u"T")->GetFieldsDescriptor()->GetFieldDescriptor(1)->GetDefaultValue(), nullptr);
}

// ---------------------------------------------------------------------------
// CHECK constraints

TEST_F(TableAlterTest, UnnamedChecksTakeTheFirstFreeNumber) {
  BuildT({});
  OpenTable(u"T")->AddCheckConstraint(u"", u"Qty > 0");
  OpenTable(u"T")->AddCheckConstraint(u"", u"Qty < 100");
  OpenTable(u"T")->AddCheckConstraint(u"Small", u"Id < 10");
  EXPECT_EQ(Checks(Dictionary(u"T")),
            (std::vector<std::u16string>{u"$SQL$DEFAULTCHECK0", u"$SQL$DEFAULTCHECK1", u"Small"}));
  // The cast relies on entry 0 being the first unnamed check, as the list of names above has just
  // shown.
  const auto* rule = static_cast<const TzdSqlCheckValidationDescriptor*>(
      Dictionary(u"T")->GetFieldsDescriptor()->GetValidations()->GetValidationDescriptor(0));
  EXPECT_EQ(rule->GetConstraint(), u"Qty > 0");
  EXPECT_EQ(rule->GetErrorMessage(), u"CHECK CONSTRAINT \"Qty > 0\" failed");
  // A text that is more than one condition never reaches the dictionary.
  TzdSqlTableProxy* table = OpenTable(u"T");
  // The text starts with a valid condition, so the refusal must come from what follows it. Any
  // raised message will do; the test does not pin its wording.
  EXPECT_NE(Message([&] { table->AddCheckConstraint(u"Bad", u"Qty > 0; DELETE FROM T"); }), u"(nothing raised)");
  EXPECT_NE(table->GetCursor(), nullptr);
  EXPECT_EQ(Checks(Dictionary(u"T")).size(), 3u);
}

TEST_F(TableAlterTest, DroppingChecks) {
  BuildT({});
  OpenTable(u"T")->AddCheckConstraint(u"Positive", u"Qty > 0");
  TzdSqlTableProxy* table = OpenTable(u"T");
  // An unknown name is answered with false and no restructuring, so the same proxy can go on to
  // the real drop. That one finds Positive under POSITIVE and closes the cursor.
  EXPECT_FALSE(table->DropCheckConstraintByName(u"Absent"));
  EXPECT_NE(table->GetCursor(), nullptr);
  EXPECT_TRUE(table->DropCheckConstraintByName(u"POSITIVE"));
  EXPECT_EQ(table->GetCursor(), nullptr);
  EXPECT_TRUE(Checks(Dictionary(u"T")).empty());
}

TEST_F(TableAlterTest, ChecksReferringToOtherTables) {
  BuildT({});
  Build(u"Stock", {{u"Qty"}});
  OpenTable(u"T")->AddCheckConstraint(u"", u"Stock.Qty > 0");
  TzdSqlTableProxy* table = OpenTable(u"T");
  EXPECT_TRUE(table->RefersTo(u"stock"));
  EXPECT_TRUE(table->RefersTo(u"Stock", u"qty"));
  // T has an Id column of its own, but the condition names Stock.Qty alone, so the question about
  // Stock with Id must be answered with no.
  EXPECT_FALSE(table->RefersTo(u"Stock", u"Id"));
  EXPECT_FALSE(table->RefersTo(u"Other"));
  std::u16string found;
  // The search goes the other way round: it is asked for the table referred to, and puts the name
  // of the referring table into found.
  EXPECT_TRUE(Proxy->AnyTableRefersTo(u"Stock", u"Qty", found));
  EXPECT_EQ(found, u"T");
  EXPECT_FALSE(Proxy->AnyTableRefersTo(u"T", found));
}

// ---------------------------------------------------------------------------
// Foreign keys

TEST_F(TableAlterTest, TwoForeignKeysToOneMaster) {
  BuildMasterDetail();
  // Without a proxy for the master in the second argument, the call has to reach the master by the
  // name in the key. A self-reference passes its own proxy there instead.
  OpenTable(u"Detail")->AddForeignKeyConstraint(*Key(u"", u"Master", {1}), nullptr);
  OpenTable(u"Detail")->AddForeignKeyConstraint(*Key(u"Second", u"Master", {2}), nullptr);
  TzdSqlTableProxy* detail = OpenTable(u"Detail");
  // The index name holds a running number and the master's name, which keeps two keys to one
  // master apart. DETAIL is a fixed part of it and not the table's name: the index made on Tree
  // further down has it too.
  ASSERT_TRUE(detail->IndexExists(u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$Master"));
  ASSERT_TRUE(detail->IndexExists(u"$SQL$FOREIGNKEY$DETAIL$INDEX#1$Master"));
  // The lookup takes the constraint's name and answers with its index; given an index name, as in
  // the next check, it returns that same name.
  EXPECT_EQ(detail->IndexNameByProperty(u"Second", false), u"$SQL$FOREIGNKEY$DETAIL$INDEX#1$Master");
  EXPECT_EQ(detail->IndexNameByProperty(u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$Master", false),
            u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$Master");
  TzdRefIntegrityDescriptor* detailRefs = RefInt(detail->GetCursor()->GetDictionary());
  ASSERT_NE(detailRefs, nullptr);
  ASSERT_EQ(detailRefs->GetReferenceCount(), 2);
  EXPECT_EQ(detailRefs->GetReference(1)->GetTargetIndex(), u"PK");
  EXPECT_NE(dynamic_cast<TzdTargetRequiredActionDescriptor*>(detailRefs->GetReference(1)->GetAction(0)), nullptr);
  TzdRefIntegrityDescriptor* masterRefs = RefInt(Dictionary(u"Master"));
  ASSERT_NE(masterRefs, nullptr);
  ASSERT_EQ(masterRefs->GetReferenceCount(), 2);
  // Each key leaves a reference on both sides at the same position, so number 1 on the master
  // belongs to Second. It targets the detail index, while the detail's own reference targets PK.
  const TzdReferenceDescriptor* back = masterRefs->GetReference(1);
  EXPECT_EQ(back->GetTargetIndex(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#1$Master");
  // Restrict on update becomes the blocking action at 0, and cascade on delete becomes the action
  // at 1, in that order.
  EXPECT_NE(dynamic_cast<TzdBlockModifyActionDescriptor*>(back->GetAction(0)), nullptr);
  EXPECT_NE(dynamic_cast<TzdCascadeDeleteActionDescriptor*>(back->GetAction(1)), nullptr);
  // The master's key column, found through its key when the list names
  // the detail's columns.
  EXPECT_EQ(static_cast<TzdFieldSourceDescriptor*>(back->GetSource(0))->GetFieldNumber(), 0);
  EXPECT_TRUE(back->GetSource(0)->GetSkipOnNull());

  EXPECT_TRUE(detail->RefersTo(u"Master"));
  // Master also stores references by now, pointing at Detail. RefersTo still answers no, because
  // it counts the foreign key side and not the back reference.
  EXPECT_FALSE(OpenTable(u"Master")->RefersTo(u"Detail"));
  std::u16string found;
  EXPECT_TRUE(Proxy->AnyTableRefersTo(u"Master", found));
  EXPECT_EQ(found, u"Detail");
  // In contrast to RefersTo, this question is answered for either side, with the table at the
  // other end in found: Master for the detail's index, Detail for PK.
  EXPECT_TRUE(detail->IndexHasReferences(u"$SQL$FOREIGNKEY$DETAIL$INDEX#1$Master", found));
  EXPECT_EQ(found, u"Master");
  EXPECT_TRUE(OpenTable(u"Master")->IndexHasReferences(u"pk", found));
  EXPECT_EQ(found, u"Detail");
  EXPECT_EQ(Message([&] { detail->IndexHasReferences(u"Nope", found); }),
            u"Index descriptor for index \"Nope\" not found");
}

TEST_F(TableAlterTest, ADuplicateConstraintNameChangesNeitherTable) {
  BuildMasterDetail();
  OpenTable(u"Detail")->AddForeignKeyConstraint(*Key(u"FK", u"Master", {1}), nullptr);
  TzdSqlTableProxy* detail = OpenTable(u"Detail");
  // The name differs from the existing one in case only and the column is another one, so the name
  // alone causes the refusal.
  EXPECT_EQ(Message([&] { detail->AddForeignKeyConstraint(*Key(u"fk", u"Master", {2}), nullptr); }),
            u"Duplicate constraint name:fk");
  EXPECT_NE(detail->GetCursor(), nullptr);
  // One reference on each side shows that the name was checked before the master was given its
  // half.
  EXPECT_EQ(RefInt(Dictionary(u"Master"))->GetReferenceCount(), 1);
  EXPECT_EQ(RefInt(Dictionary(u"Detail"))->GetReferenceCount(), 1);
}

TEST_F(TableAlterTest, AFailedDetailTakesTheMastersReferenceBack) {
  BuildMasterDetail();
  // A second cursor keeps the detail from being restructured.
  TzdSqlAbstractCursor* holder = OpenCursor(u"Detail");
  TzdSqlTableProxy* detail = OpenTable(u"Detail");
  EXPECT_NE(Message([&] { detail->AddForeignKeyConstraint(*Key(u"", u"Master", {1}), nullptr); }),
            u"(nothing raised)");
  // The blocking cursor goes first, so that the state left behind can be read and opened without
  // it.
  holder->Free();
  TzdRefIntegrityDescriptor* masterRefs = RefInt(Dictionary(u"Master"));
  // Both outcomes count as taken back: no descriptor at all, or one left empty.
  EXPECT_TRUE(masterRefs == nullptr || masterRefs->GetReferenceCount() == 0);
  EXPECT_FALSE(OpenTable(u"Detail")->IndexExists(u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$Master"));
}

TEST_F(TableAlterTest, MasterSideRefusals) {
  BuildMasterDetail();
  TzdSqlTableProxy* master = OpenTable(u"Master");
  // Two columns are named while PK has one, so no key of the master can match. The next call
  // passes one column, which leaves its missing name as the reason for the refusal.
  EXPECT_EQ(Message([&] { master->AddMasterConstraint(u"Detail", u"X", {u"A", u"B"}, false, raCascade, raCascade); }),
            u"The master table in a references clause must have a unique or primary key that matches the referenced "
            u"columns");
  EXPECT_EQ(Message([&] { master->AddMasterConstraint(u"Detail", u"X", {u"Nope"}, true, raCascade, raCascade); }),
            u"Invalid master column (Nope) in REFERENCES clause");
  EXPECT_EQ(Message([&] { OpenTable(u"Detail")->RemoveConstraint(u"Master", u"", u""); }), u"No RI descriptor found");
  EXPECT_NE(master->GetCursor(), nullptr);
}

TEST_F(TableAlterTest, ASelfReferenceIsMadeInOneChange) {
  Build(u"Tree", {{u"Id"}, {u"Parent"}}, [](TzdDataDictionary& d) { AddIndex(d, u"PK", {0}, idNull); });
  TzdSqlTableProxy* tree = OpenTable(u"Tree");
  auto key = Key(u"", u"Tree", {1});
  key->AddForeignColumnName(u"Id");
  // The proxy is passed as its own master, so both halves of the key go into the same dictionary.
  // Opening the table a second time would block the restructuring.
  tree->AddForeignKeyConstraint(*key, tree);
  TzdRefIntegrityDescriptor* refs = RefInt(Dictionary(u"Tree"));
  ASSERT_NE(refs, nullptr);
  // Entry 0 is the detail side, aimed at PK, and entry 1 the master side, aimed at the new index.
  // Both use a clone of the table's own cursor as their target, as there is no second table to
  // open.
  ASSERT_EQ(refs->GetReferenceCount(), 2);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_NE(dynamic_cast<TzdCloneTargetCursorDescriptor*>(refs->GetReference(i)->GetTargetCursor()), nullptr);
  EXPECT_EQ(refs->GetReference(1)->GetTargetIndex(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$Tree");
  // Taking the master side out again by the detail index.
  OpenTable(u"Tree")->RemoveConstraint(u"Tree", u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$Tree", u"");
  // The earlier snapshot still shows two references, so the dictionary has to be read again.
  refs = RefInt(Dictionary(u"Tree"));
  ASSERT_EQ(refs->GetReferenceCount(), 1);
  EXPECT_EQ(refs->GetReference(0)->GetTargetIndex(), u"PK");
}

}  // namespace
