// Table references and the FROM list: names and text, copies and the node
// stream, opening named tables (column names, database failures), table
// functions and their re-evaluation, the registry of referenced tables
// (unnamed entries, ambiguous aliases), look-ups, join flattening and the
// display names of the optimizer log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlPSM_AbstractFunc.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/query/zdsqlTableExp_TableRefTestSupport.h"

namespace {

using namespace zdtest;

// Adds two tables to the query fixture: t with the columns a, b, c and the rows (1, 10, 100), (2,
// 20, 200), (3, 30, 300), and u with a and d, which gets no rows here. The tests below compare
// against these numbers and names, so a change here reaches most of them.
class TableRefTest : public QueryUnitFixture {
 protected:
  void SetUp() override {
    QueryUnitFixture::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be asked
    // for before tables are built on a half-ready fixture.
    if (HasFailure()) return;
    Build(u"t", {{u"a"}, {u"b"}, {u"c"}});
    TzdSqlTableProxy* t = OpenTable(u"t");
    for (int64_t i = 1; i <= 3; ++i) {
      ASSERT_EQ(PostRow(t, {TzdVariant::Int64(i), TzdVariant::Int64(10 * i), TzdVariant::Int64(100 * i)}), 0u);
    }
    Drop(t);
    Build(u"u", {{u"a"}, {u"d"}});
  }
  // The query of aText, bound to the fixture's database.
  std::unique_ptr<Parsed> Query(const std::u16string& aText) {
    // The references taken with Ref(i) are raw pointers into the parsed query, so the returned
    // object must outlive them.
    auto query = std::make_unique<Parsed>(aText);
    query->Select()->SetDatabase(Proxy.get());
    return query;
  }
  // Names come in column order, so a comparison checks the order as well as the spelling.
  static std::vector<std::u16string> FieldNames(TzdSqlTableProxy* aTable) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < aTable->FieldCount(); ++i) names.push_back(aTable->FieldNC(i)->Name());
    return names;
  }
  // GetSQLName answers the alias where there is one and the table name otherwise: "t AS x" gives
  // x, "other.u" gives u.
  static std::vector<std::u16string> FromNames(TzdSqlTableRefList* aList) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < aList->GetCount(); ++i) names.push_back(aList->GetTableRef(i)->GetSQLName());
    return names;
  }
};

// ---------------------------------------------------------------------------
// Names, text, copies and stream

TEST_F(TableRefTest, AReferenceWithoutQualifierNamesTheDefaultDatabase) {
  auto query = Query(u"SELECT * FROM t AS x, other.u");
  TzdSqlTableRef* t = query->Ref(0);
  // With no default database set, the qualifier is empty and the text leaves it out. The name is
  // asked from the proxy at each call, which is why the same node answers main two lines further
  // down without being parsed again.
  EXPECT_EQ(t->GetDatabaseNameStr(), u"");
  EXPECT_EQ(t->ToString(), u" t AS x");
  Proxy->SetDefaultDatabaseStr(u"main");
  EXPECT_EQ(t->GetDatabaseNameStr(), u"main");
  EXPECT_EQ(t->ToString(), u" main.t AS x");
  // A qualifier written in the statement wins over the default database.
  EXPECT_EQ(query->Ref(1)->ToString(), u" other.u");
  EXPECT_EQ(t->GetSQLName(), u"x");
  EXPECT_EQ(query->Ref(1)->GetSQLName(), u"u");

  // The stored form keeps the database the reference was bound to.
  TzdSqlNodePtr loaded = StreamedCopy(t, query->Select());
  // The default is cleared only after the node was written. The loaded node still says main
  // because the stream carried it, while the live node follows the proxy and loses its qualifier.
  Proxy->SetDefaultDatabaseStr(u"");
  EXPECT_EQ(loaded->ToString(), u" main.t AS x");
  EXPECT_EQ(t->ToString(), u" t AS x");
}

TEST_F(TableRefTest, CopiesAndStreamsKeepEveryKind) {
  // One reference with a column name list and one table function with two arguments. The function
  // f is never evaluated here; the test works on the nodes alone.
  auto query = Query(u"SELECT * FROM t AS x (p, q), TABLE(f(1, 'a')) AS r");
  for (TzdSqlTableRef* reference : {query->Ref(0), query->Ref(1)}) {
    SCOPED_TRACE(zdUtf16ToUtf8(reference->ToString()));
    TzdSqlNodePtr copy = reference->Clone(query->Select());
    EXPECT_TRUE(copy->Equals(reference));
    EXPECT_EQ(copy->ToString(), reference->ToString());
    auto* typed = static_cast<TzdSqlTableRef*>(copy.get());
    // A clone keeps the original's position as text in AssignedLocation.
    EXPECT_EQ(typed->AssignedLocation, reference->LocationStr());
    EXPECT_EQ(typed->GetParmCount(), reference->GetParmCount());
  }
  TzdSqlTableRef* function = query->Ref(1);
  EXPECT_TRUE(function->IsTableFunction());
  EXPECT_EQ(function->GetFuncNameStr(), u"f");
  const std::u16string text = function->ToString();
  // Only the beginning and the end of the text are fixed; how the arguments between them are
  // printed is left open.
  EXPECT_TRUE(text.starts_with(u" TABLE(f(")) << zdUtf16ToUtf8(text);
  EXPECT_TRUE(text.ends_with(u") ) AS r")) << zdUtf16ToUtf8(text);
  TzdSqlNodePtr loaded = StreamedCopy(function, query->Select());
  EXPECT_TRUE(loaded->Equals(function));
  EXPECT_EQ(loaded->ToString(), text);
  EXPECT_EQ(static_cast<TzdSqlTableRef*>(loaded.get())->GetParmCount(), 2);

  // T AS X stands against t AS x to show that Equals ignores case in the table name and the alias.
  // The list (p, q) alone makes the first comparison fail, and the alias y makes the last one
  // fail.
  auto other = Query(u"SELECT * FROM T AS X, t AS y");
  EXPECT_TRUE(other->Ref(0)->Equals(query->Ref(0)) == false);  // the column names differ
  auto plain = Query(u"SELECT * FROM t AS x");
  EXPECT_TRUE(other->Ref(0)->Equals(plain->Ref(0)));
  EXPECT_FALSE(other->Ref(1)->Equals(plain->Ref(0)));
}

// ---------------------------------------------------------------------------
// Opening tables

TEST_F(TableRefTest, ColumnNamesRenameTheFirstColumnsOncePerGeneration) {
  auto query = Query(u"SELECT * FROM t AS x (p, q)");
  TzdSqlTableRef* reference = query->Ref(0);
  TzdSqlTableProxy* table = reference->GetTable(Context.get(), query->Select(), somReadOnly);
  ASSERT_NE(table, nullptr);
  // Two names for three columns: p replaces a, q replaces b, and c keeps its own name because the
  // list is shorter than the table.
  EXPECT_EQ(FieldNames(table), (std::vector<std::u16string>{u"p", u"q", u"c"}));
  EXPECT_EQ(Column(table, 0), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(table->GetAlias(), u"x");
  EXPECT_TRUE(reference->HasColumn(u"P"));
  EXPECT_TRUE(reference->IsResultTable(table));

  // The same generation keeps the copy; a new one copies the rows again
  // into the same proxy.
  TzdSqlTableProxy* source = Keep(reference->GetTableInternal());  // opened for the query
  // The fourth row goes in through a second proxy of t. The renamed copy does not see it and still
  // has 3 rows until the generation changes; then it has 4.
  ASSERT_EQ(PostRow(OpenTable(u"t"), {TzdVariant::Int64(4), TzdVariant::Int64(40), TzdVariant::Int64(400)}), 0u);
  EXPECT_EQ(reference->GetResultTable(Context.get()), table);
  EXPECT_EQ(Column(table, 0).size(), 3u);
  Context->IncGeneration();
  EXPECT_EQ(reference->GetResultTable(Context.get()), table);
  EXPECT_EQ(Column(table, 0), (std::vector<int64_t>{1, 2, 3, 4}));
  // Copying the rows again must not bring back the name a.
  EXPECT_EQ(FieldNames(table)[0], u"p");

  // The fixture frees the source table, so the reference has to forget it first. After Unbind
  // there is no table left to ask, and HasColumn answers false for a name it accepted before.
  reference->ClearStaleTableInstance(source);
  reference->Unbind();
  EXPECT_EQ(reference->GetTableInternal(), nullptr);
  EXPECT_FALSE(reference->HasColumn(u"p"));
}

TEST_F(TableRefTest, ANameOfNoTableAnswersNil) {
  auto query = Query(u"SELECT * FROM nothing_here");
  // A missing table is answered with null and not with an exception, so callers have to check the
  // result.
  EXPECT_EQ(query->Ref(0)->GetTable(Context.get(), query->Select(), somReadOnly), nullptr);
  EXPECT_FALSE(query->Ref(0)->IsView);
}

TEST_F(TableRefTest, AReferenceWithoutDatabaseFails) {
  // Parsed is used directly because Query would bind the database whose absence is tested.
  Parsed query(u"SELECT * FROM t");
  EXPECT_EQ(ErrorOf([&] { query.Ref(0)->GetTable(Context.get(), query.Select(), somReadOnly); }),
            "Database is nil!!");
}

TEST_F(TableRefTest, AnUnknownDatabaseAliasNamesTheQualifierAndItsPosition) {
  ASSERT_NE(Engine->GetAliasHandler(), nullptr);
  // The alias is registered but its folder does not exist, so the reference has a known qualifier
  // and still cannot open its database.
  ASSERT_EQ(Engine->GetAliasHandler()->Add(u"nowhere", u"/no/such/folder", false), 0u);
  auto query = Query(u"SELECT * FROM\n  nowhere.t");
  try {
    query->Ref(0)->GetTable(Context.get(), query->Select(), somReadOnly);
    FAIL() << "no exception";
  } catch (const EzdSqlDatabaseProxyException& e) {
    EXPECT_EQ(e.GetErrorCode(), 10018u);
    // The standard text of the code goes where the marker stands.
    EXPECT_EQ(zdUtf16ToUtf8(e.GetErrorString()),
              zdUtf16ToUtf8(std::u16string(kzdOrgMarker) + u" (\"nowhere\" at line 2, pos 3)"));
  }
}

// ---------------------------------------------------------------------------
// Table functions

class TableFunctionTest : public TableRefTest {
 protected:
  void SetUp() override {
    TableRefTest::SetUp();
    // Replaces the evaluator for the whole process and keeps the previous one. Each evaluation
    // answers a new table with a single row holding the running count, so the content of a result
    // tells which evaluation filled it.
    Saved = zdSqlSetTableFunctionEvaluator([this](TzdSqlContext*, TzdSqlAbstractFunc*, const std::vector<TzdVariant>&,
                                                  const std::vector<TzdLocaleDescriptor*>&, TzdObject* aOwner) {
      ++Evaluations;
      TzdSqlFieldDefList defs;
      defs.AddField(u"N", u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
      TzdSqlTableProxy* table = Proxy->CreateTemporaryTableWithoutIndex(aOwner, defs);
      // EXPECT and not ASSERT, since ASSERT needs a function that returns void and this lambda
      // returns a table.
      EXPECT_EQ(PostRow(table, {TzdVariant::Int64(Evaluations)}), 0u);
      return table;
    });
  }
  void TearDown() override {
    // Restored before the base fixture goes, because the lambda holds this and uses Proxy.
    zdSqlSetTableFunctionEvaluator(Saved);
    TableRefTest::TearDown();
  }

  int64_t Evaluations = 0;
  TzdSqlTableFunctionEvaluator Saved;
};

TEST_F(TableFunctionTest, DeterministicArgumentsEvaluateOncePerGeneration) {
  auto query = Query(u"SELECT * FROM TABLE(UPPER('a')) AS r");
  TzdSqlTableRef* reference = query->Ref(0);
  TzdSqlTableProxy* table = reference->GetResultTable(Context.get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetAlias(), u"r");
  EXPECT_EQ(reference->GetResultTable(Context.get()), table);
  // For constant arguments a higher count of records read is no reason to evaluate again: the
  // counter stays at 1 until the generation changes.
  Context->RecordsRead += 5;
  EXPECT_EQ(reference->GetResultTable(Context.get()), table);
  EXPECT_EQ(Evaluations, 1);
  Context->IncGeneration();
  EXPECT_EQ(reference->GetResultTable(Context.get()), table);  // the same proxy, new rows
  EXPECT_EQ(Evaluations, 2);
  // The new row replaces the old one. If the refresh only added rows, the column would read 1, 2.
  EXPECT_EQ(Column(table), (std::vector<int64_t>{2}));
  // A column of the function's table maps to itself.
  EXPECT_EQ(reference->MapToResultField(Context.get(), table->FieldC(0)), table->FieldC(0));
}

TEST_F(TableFunctionTest, AnUnknownFunctionIsNamed) {
  auto query = Query(u"SELECT * FROM TABLE(no_such_function(1)) AS r");
  // The name is checked before the evaluator is called, so the counter stays at 0.
  EXPECT_EQ(ErrorOf([&] { query->Ref(0)->GetResultTable(Context.get()); }),
            "Function \"no_such_function\" not found");
  EXPECT_EQ(Evaluations, 0);
}

// ---------------------------------------------------------------------------
// The registry of referenced tables

TEST_F(TableRefTest, RegistrationNamesUnnamedSourcesAndRefusesAnAliasTwice) {
  // The fourth and fifth references have aliases that differ only in case. The loop below
  // registers the first four, and the fifth is kept back for the refusal.
  auto query = Query(u"SELECT * FROM t, TABLE(f(1)) AS r1, TABLE(g(2)) AS r2, u AS x, t AS X");
  TzdInternalTableRefList tables;
  // One alias list is shared by all the calls; it ignores case and reports duplicates, which is
  // what lets a later reference collide with an earlier one.
  TzdFastStringListIC aliases = TzdFastStringListIC::CreateSorted(TzdDuplicates::dupError);
  // AddTableReference answers the index of the new entry, so the registry keeps the order of the
  // FROM list.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(query->Ref(i)->AddTableReference(Context.get(), tables, aliases), i);
  ASSERT_EQ(tables.Count(), 4);
  EXPECT_EQ(tables.GetItem(0)->Name, u"t");
  EXPECT_EQ(tables.GetItem(0)->TableRef2, query->Ref(0));
  // A table function has no table name and gets a placeholder. The first has no number and the
  // next is numbered 2.
  EXPECT_EQ(tables.GetItem(1)->Name, u"$$UNNAMED");
  EXPECT_EQ(tables.GetItem(2)->Name, u"$$UNNAMED_2");
  // A placeholder name does not by itself set UnNamed: this function has the alias r2. A derived
  // table without alias does set it, as the next test shows.
  EXPECT_FALSE(tables.GetItem(2)->UnNamed);
  // IndexOf compares database and table name without regard to case and knows nothing of aliases:
  // U finds entry 3, whose alias is x, while asking for x finds nothing.
  EXPECT_EQ(tables.IndexOf(u"", u"U"), 3);
  EXPECT_EQ(tables.IndexOf(u"elsewhere", u"u"), -1);
  EXPECT_EQ(tables.IndexOf(u"", u"x"), -1);
  EXPECT_EQ(aliases.IndexOf(u"R2"), aliases.IndexOf(u"r2"));
  // FindTableRef goes by the alias instead, so X leads to "u AS x" and R1 to the first table
  // function.
  EXPECT_EQ(tables.FindTableRef(u"", u"X", Context.get()), query->Ref(3));
  EXPECT_EQ(tables.FindTableRef(u"", u"R1", Context.get()), query->Ref(1));
  EXPECT_EQ(tables.FindTableRef(u"", u"v", Context.get()), nullptr);

  const std::u16string text = u"SELECT * FROM t, TABLE(f(1)) AS r1, TABLE(g(2)) AS r2, u AS x, t AS X";
  // The clashing alias is the only capital X in the text. rfind counts from 0 and positions from
  // 1, hence the added 1; the message points at the alias and not at the table name.
  const std::string position = " at line 1, pos " + std::to_string(text.rfind(u'X') + 1);
  EXPECT_EQ(ErrorOf([&] { query->Ref(4)->AddTableReference(Context.get(), tables, aliases); }),
            "Error in statement: Ambiguous table reference:X" + position);
  tables.Clear();
  EXPECT_EQ(tables.Count(), 0);
  TzdInternalTableRefList never;
  // An index outside the list raises even when the list is empty; it does not answer null.
  EXPECT_EQ(ErrorOf([&] { never.GetItem(0); }), "Index out of range");
}

TEST_F(TableRefTest, DerivedTablesRegisterUnnamedAndTakeTheirColumnNames) {
  // The first derived table has an alias and column names, the other two have neither.
  auto query = Query(u"SELECT * FROM (SELECT a, b FROM t) AS d (p, q), (SELECT d FROM u), (SELECT c FROM t)");
  TzdInternalTableRefList tables;
  TzdFastStringListIC aliases = TzdFastStringListIC::CreateSorted(TzdDuplicates::dupError);
  for (int32_t i = 0; i < 3; ++i) query->Ref(i)->AddTableReference(Context.get(), tables, aliases);
  ASSERT_EQ(tables.Count(), 3);
  // The alias d does not become the entry's name; it goes into the alias list, and the entry gets
  // a placeholder like the others.
  EXPECT_EQ(tables.GetItem(0)->Name, u"$$UNNAMED");
  EXPECT_EQ(tables.GetItem(1)->Name, u"$$UNNAMED_2");
  EXPECT_EQ(tables.GetItem(2)->Name, u"$$UNNAMED_3");
  EXPECT_TRUE(tables.GetItem(1)->UnNamed);
  // The entry hands out the renamed result right after registration, without a separate call of
  // GetResultTable.
  TzdSqlTableProxy* renamed = tables.GetItem(0)->GetTable();
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(FieldNames(renamed), (std::vector<std::u16string>{u"p", u"q"}));
  EXPECT_EQ(Column(renamed, 1), (std::vector<int64_t>{10, 20, 30}));
  EXPECT_EQ(renamed->GetAlias(), u"d");
  EXPECT_EQ(aliases.IndexOf(u"D"), 0);
  // The new names hide the old ones: the column is found as p in either case, and no longer as a.
  EXPECT_NE(query->From()->LookupField(Context.get(), u"", u"P", u"d"), nullptr);
  EXPECT_EQ(query->From()->LookupField(Context.get(), u"", u"a", u"d"), nullptr);
  // Refreshing for a new generation keeps the proxy its holders see.
  Context->IncGeneration();
  tables.GetItem(0)->Refresh(Context.get());
  EXPECT_EQ(query->Ref(0)->GetResultTable(Context.get()), renamed);
  // Still three rows: the refresh fills the table anew and does not append.
  EXPECT_EQ(Column(renamed, 0), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(TableRefTest, AnEntryForgetsATableFreedElsewhere) {
  TzdSqlTableProxy* table = OpenTable(u"t");
  // The first of the two flags is ownership. It is false here, so the entry only watches a table
  // that the fixture owns; the second half of the test passes true.
  std::unique_ptr<TzdInternalTableRef, TzdFreeDeleter> entry(
      zdCreate<TzdInternalTableRef>(u"", nullptr, TzdSqlTableRefresher(), false, false, table, nullptr, u"t"));
  // The entry passes the flag on to the table it holds.
  entry->SetIsJoinResult(true);
  EXPECT_TRUE(table->IsJoinResult);
  // Frees the table while the entry still refers to it. The entry must then answer null, or its
  // holder would use a dead pointer.
  Drop(table);
  EXPECT_EQ(entry->GetTable(), nullptr);
  // An owned table goes with the entry.
  auto* owned = zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), OpenCursor(u"u"), u"u", u"", somReadOnly, false);
  bool freed = false;
  // The notification is the evidence of the release, since the pointer may not be touched
  // afterwards.
  owned->AddDestroyNotifification([&](TzdSqlTableProxy*) { freed = true; });
  entry.reset(zdCreate<TzdInternalTableRef>(u"", nullptr, TzdSqlTableRefresher(), true, false, owned, nullptr, u"u"));
  EXPECT_EQ(entry->GetTable(), owned);
  entry.reset();
  EXPECT_TRUE(freed);
}

// ---------------------------------------------------------------------------
// Look-ups and questions

TEST_F(TableRefTest, LookupsMatchAliasesOrNamesOfReferencesWithoutAlias) {
  auto query = Query(u"SELECT * FROM t AS x, u, #temp, #TABLES");
  TzdSqlTableRefList* from = query->From();
  EXPECT_NE(from->LookupField(Context.get(), u"", u"B", u"X"), nullptr);
  // An alias replaces the table name for look-ups, as SQL requires.
  EXPECT_EQ(from->LookupField(Context.get(), u"", u"b", u"t"), nullptr);  // hidden behind its alias
  EXPECT_NE(from->LookupField(Context.get(), u"", u"d", u"u"), nullptr);
  // An empty table name searches the whole FROM list; d is found in u.
  EXPECT_NE(from->LookupField(Context.get(), u"", u"d", u""), nullptr);
  EXPECT_EQ(from->LookupField(Context.get(), u"elsewhere", u"d", u"u"), nullptr);
  TzdSqlTableProxy* table = from->LookupTable(Context.get(), query->Select(), u"x", u"");
  ASSERT_NE(table, nullptr);
  // The look-up hands out the reference's own table and does not open a second one.
  EXPECT_EQ(table, query->Ref(0)->GetTableInternal());
  std::vector<TzdSqlFieldProxy*> fields;
  EXPECT_EQ(from->FieldListFromTable(Context.get(), u"X", fields), table);
  EXPECT_EQ(fields.size(), 3u);
  EXPECT_EQ(from->FieldListFromTable(Context.get(), u"nothing", fields), nullptr);
  EXPECT_TRUE(from->HasSuchAlias(u"X"));
  // u is written without an alias, and its table name does not count as one.
  EXPECT_FALSE(from->HasSuchAlias(u"u"));
  // RefersTo asks for the table's own name, so it finds t behind its alias and does not accept x.
  // This is the opposite of LookupField above.
  EXPECT_TRUE(from->RefersTo(u"T"));
  EXPECT_FALSE(from->RefersTo(u"x"));
  EXPECT_TRUE(query->Ref(2)->RefersToTemp());
  // A leading # is not enough to make a temporary table: #TABLES has it too and is answered with
  // false.
  EXPECT_FALSE(query->Ref(3)->RefersToTemp());
  EXPECT_FALSE(query->Ref(0)->RefersToTemp());
  EXPECT_TRUE(from->IsResultTable(table));
  // The reference must let go of the table before the fixture takes it over to free it.
  query->Ref(0)->ClearStaleTableInstance(table);
  EXPECT_EQ(query->Ref(0)->GetTableInternal(), nullptr);
  Keep(table);  // opened for the query, freed by the fixture now
}

// ---------------------------------------------------------------------------
// Join flattening

TEST_F(TableRefTest, CrossAndInnerJoinsFlattenWhereTheyStood) {
  // Flattening works on the parsed nodes, so these tables need not exist.
  auto cross = Query(u"SELECT * FROM x, a CROSS JOIN b, y");
  EXPECT_TRUE(cross->From()->FlattenJoins());
  // The operands take the place of the join between x and y, which keeps the column order of
  // SELECT *.
  EXPECT_EQ(FromNames(cross->From()), (std::vector<std::u16string>{u"x", u"a", u"b", u"y"}));
  // False means that nothing was left to flatten; the loop further down ends on it.
  EXPECT_FALSE(cross->From()->FlattenJoins());

  auto inner = Query(u"SELECT * FROM a JOIN b ON a.x = b.x AND a.y = 1 WHERE a.z = 2 OR b.z = 3");
  EXPECT_TRUE(inner->From()->FlattenJoins());
  EXPECT_EQ(FromNames(inner->From()), (std::vector<std::u16string>{u"a", u"b"}));
  TzdSqlCondExp* where = inner->Select()->GetCondExpWhere();
  ASSERT_EQ(where->GetCondTermCount(), 2);
  // The two factors of the ON condition have to go into each OR term, since (p OR q) AND r equals
  // (p AND r) OR (q AND r). Each term had one factor and now has 1 + 2 = 3.
  EXPECT_EQ(where->GetCondTerm(0)->GetCondFactorCount(), 3);
  EXPECT_EQ(where->GetCondTerm(1)->GetCondFactorCount(), 3);

  auto noWhere = Query(u"SELECT * FROM a JOIN b ON a.x = b.x");
  EXPECT_TRUE(noWhere->From()->FlattenJoins());
  // Without a WHERE the join condition becomes one, with a single term of a single factor.
  ASSERT_NE(noWhere->Select()->GetCondExpWhere(), nullptr);
  EXPECT_EQ(noWhere->Select()->GetCondExpWhere()->GetCondTerm(0)->GetCondFactorCount(), 1);

  // A chain flattens one join per call.
  auto chain = Query(u"SELECT * FROM a CROSS JOIN b CROSS JOIN c");
  while (chain->From()->FlattenJoins()) {
  }
  EXPECT_EQ(FromNames(chain->From()), (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST_F(TableRefTest, OtherJoinsStay) {
  // An outer join keeps rows without a partner, USING and NATURAL merge the shared columns, an OR
  // cannot be added as plain factors, the alias j names the join as a whole, and the last JOIN has
  // no condition at all.
  for (const char16_t* text : {u"SELECT * FROM a LEFT JOIN b ON a.x = b.x", u"SELECT * FROM a JOIN b USING (x)",
                               u"SELECT * FROM a NATURAL JOIN b", u"SELECT * FROM a JOIN b ON a.x = 1 OR b.x = 2",
                               u"SELECT * FROM (a JOIN b ON a.x = b.x) AS j", u"SELECT * FROM a JOIN b"}) {
    SCOPED_TRACE(zdUtf16ToUtf8(text));
    auto query = Query(text);
    EXPECT_FALSE(query->From()->FlattenJoins());
    EXPECT_EQ(query->From()->GetCount(), 1);
  }
}

// ---------------------------------------------------------------------------
// Display names

TEST_F(TableRefTest, TablesWithoutNameAreNumberedPerStatement) {
  TzdSqlTableProxy* named = OpenTable(u"t");
  named->SetAlias(u"x");
  EXPECT_EQ(zdSqlTableDisplayName(named), u"t (x)");
  TzdSqlFieldDefList defs;
  defs.AddField(u"N", u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
  TzdSqlTableProxy* first = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  TzdSqlTableProxy* second = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  // The numbering applies to tables without a name, so the rest has nothing to show if temporary
  // tables carry one.
  if (!first->GetName().empty()) GTEST_SKIP() << "result tables carry a name";
  {
    TzdSqlTableNumberingScope statement;
    // Numbers follow the order in which names are first asked for and not the order of creation:
    // second is asked first and gets 1. Asking again gives the same number.
    EXPECT_EQ(zdSqlTableDisplayName(second), u"#INTERNAL_1");
    EXPECT_EQ(zdSqlTableDisplayName(first), u"#INTERNAL_2");
    EXPECT_EQ(zdSqlTableDisplayName(second), u"#INTERNAL_1");
    // A scope inside another joins its numbering. Starting anew would give first the number 1
    // here.
    TzdSqlTableNumberingScope nested;
    EXPECT_EQ(zdSqlTableDisplayName(first), u"#INTERNAL_2");
  }
  TzdSqlTableNumberingScope next;
  // The outer scope has ended, so counting starts at 1 again and the same table gets another
  // number than before.
  EXPECT_EQ(zdSqlTableDisplayName(first), u"#INTERNAL_1");
  first->SetAlias(u"r");
  // An alias is enough for a display name, so no number is used.
  EXPECT_EQ(zdSqlTableDisplayName(first), u"(r)");
}

}  // namespace
