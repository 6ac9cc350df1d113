// CREATE TABLE, CREATE and DROP INDEX and DROP TABLE from SQL text, run
// against a database and looked at through the proxies; their stored
// forms; the refusals of DDL inside ATOMIC blocks and in no-processing
// mode.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/statements/zdsqlStatements.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

using TDictionaryPtr = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

// A routine dictionary that stands in for the database's: views and
// triggers by name, the objects that refer to tables, and a record of the
// lock and of the triggers dropped.
class TFakeDictionary : public IzdSqlDDLRoutineDictionary {
 public:
  // Lock and Unlock move one counter, so 0 after a statement means that each lock was released, on
  // the error paths as well.
  void Lock() override { ++Locks; }
  void Unlock() override { --Locks; }
  bool ViewExists(const std::u16string& aName) override { return Views.count(aName) > 0; }
  bool AnyTriggerRefersTo(const std::u16string& aTable, std::u16string& aName) override {
    return Find(TriggerRefs, aTable, aName, u"trigger");
  }
  bool AnyFunctionRefersTo(const std::u16string& aTable, std::u16string& aName) override {
    return Find(FunctionRefs, aTable, aName, u"function");
  }
  bool AnyProcedureRefersTo(const std::u16string& aTable, std::u16string& aName) override {
    return Find(ProcedureRefs, aTable, aName, u"procedure");
  }
  bool AnyViewRefersTo(const std::u16string& aTable, std::u16string& aName) override {
    return Find(ViewRefs, aTable, aName, u"view");
  }
  // Targets are compared with zdSqlSameName, whereas Find looks up the exact spelling; tests fill
  // the reference maps with the name as the statement writes it.
  std::vector<std::u16string> TriggerListByTarget(const std::u16string& aTable) override {
    std::vector<std::u16string> names;
    for (const auto& [name, target] : Triggers)
      if (zdSqlSameName(target, aTable)) names.push_back(name);
    return names;
  }
  // The drop goes into the same log as the questions, so their order relative to each other can be
  // seen.
  void TriggerDrop(const std::u16string& aName) override {
    Triggers.erase(aName);
    Asked.push_back(u"drop " + aName);
  }

  int32_t Locks = 0;
  // Only the presence of the key counts; the bool is not looked at.
  std::map<std::u16string, bool> Views;
  std::map<std::u16string, std::u16string> Triggers;  // name -> target table
  std::map<std::u16string, std::u16string> TriggerRefs, FunctionRefs, ProcedureRefs, ViewRefs;  // table -> name
  // The log of questions and drops in call order. It grows over the whole test, so a test that
  // compares it empties it first.
  std::vector<std::u16string> Asked;

 private:
  // The question is logged before the lookup, so a kind that was asked without a hit shows up as
  // well. aName is set only on a hit.
  bool Find(const std::map<std::u16string, std::u16string>& aRefs, const std::u16string& aTable,
            std::u16string& aName, const char16_t* aKind) {
    Asked.push_back(aKind);
    auto it = aRefs.find(aTable);
    if (it == aRefs.end()) return false;
    aName = it->second;
    return true;
  }
};

// The hook is a plain function and cannot carry the fixture, so the running test's fake is reached
// through this pointer. UseFake sets it and TearDown clears it.
TFakeDictionary* gFake = nullptr;
IzdSqlDDLRoutineDictionary* FakeHook(TzdSqlDatabaseProxy*) { return gFake; }

// Fixture that runs SQL text through prepare and execute and then checks the result in the
// dictionary read back from the database, not in the statement's own nodes. Run returns errors as
// text; Stored and the helpers built on it show fields, keys and references.
class DDLTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // looked for here before the proxy is used.
    if (HasFailure()) return;
    // The units start in this order and TearDown shuts them down in reverse.
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  void TearDown() override {
    // The hook goes first, so that nothing in the rest of the teardown can reach the fake through
    // it.
    zdSqlSetDDLRoutineDictionaryHook(nullptr);
    gFake = nullptr;
    // The context was made from the proxy and uses the SQL units, so it goes before both.
    Context.reset();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }
  // The fake stands in for the routine dictionary from now on.
  void UseFake() {
    // Tests opt in to this; in the others no fake answers. It has to come before the statements
    // that should see it.
    gFake = &Fake;
    zdSqlSetDDLRoutineDictionaryHook(&FakeHook);
  }

  // The root needs its database before it can run. The cursor and the row counts are dropped
  // because DDL is judged by its effect; an exception passes through to the caller.
  uint32_t Execute(TzdSqlRootNode& aRoot) {
    aRoot.SetDatabase(Proxy.get());
    bool live = false;
    TzdAbstractCursor* cursor = nullptr;
    int64_t read = 0;
    int64_t affected = 0;
    return aRoot.Execute(Context.get(), live, cursor, read, affected);
  }
  // Prepares and runs aText: the error's text, "" when it ran.
  std::u16string Run(const std::u16string& aText) {
    // Errors of preparing and of running both end up as text here, so a test that must tell them
    // apart calls zdSqlPrepareText and Execute itself. A non-zero code without an exception
    // becomes "code N".
    try {
      TzdSqlPreparedText prepared = zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement);
      const uint32_t code = Execute(*prepared.Root);
      return code == 0 ? u"" : u"code " + zdIntToStr(int32_t(code));
    } catch (const EzdBaseException& e) {
      // Set only when an exception arrives: after a successful statement the old value stays, so a
      // test clears it before relying on it.
      LastCode = uint32_t(e.GetErrorCode());
      return e.GetErrorString();
    }
  }
  bool Exists(const std::u16string& aTable) { return Proxy->TableExists(aTable, u""); }
  // The stored dictionary of a table.
  TzdDataDictionary* Stored(const std::u16string& aTable) {
    // Each call reads the dictionary afresh into a new object. Stores keeps them all until the
    // fixture goes, so descriptor pointers stay valid, but they show the table as it was at the
    // call and not after later statements.
    Stores.emplace_back(zdCreate<TzdDataDictionary>());
    EXPECT_EQ(Database->TableGetDictionary(aTable, u"", Stores.back().get()), 0u);
    return Stores.back().get();
  }
  std::vector<std::u16string> FieldNames(const std::u16string& aTable) {
    std::vector<std::u16string> names;
    TzdFieldsDescriptor* fields = Stored(aTable)->GetFieldsDescriptor();
    for (int32_t i = 0; i < fields->GetFieldCount(); ++i) names.push_back(fields->GetFieldDescriptor(i)->GetName());
    return names;
  }
  TzdFieldDescriptor* Field(const std::u16string& aTable, const std::u16string& aField) {
    TzdFieldsDescriptor* fields = Stored(aTable)->GetFieldsDescriptor();
    // A negative position means there is no such field, and the caller gets null.
    const int32_t at = fields->GetFieldFromName(aField);
    return at < 0 ? nullptr : fields->GetFieldDescriptor(at);
  }
  // The indexes of a table: name -> its key's field numbers.
  std::map<std::u16string, std::vector<int32_t>> Keys(const std::u16string& aTable) {
    std::map<std::u16string, std::vector<int32_t>> keys;
    TzdMainIndicesDescriptor* indices = Stored(aTable)->GetIndicesDescriptor();
    // A table without indexes may have no indices descriptor at all; the result is then an empty
    // map.
    for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i) {
      TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
      // An index whose key is of another kind is still listed, with an empty field list. Field
      // numbers count from 0, so a key on (b, a) of a table (a, b) reads {1, 0}.
      auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
      std::vector<int32_t> fields;
      for (int32_t k = 0; key != nullptr && k < key->GetKeyFieldCount(); ++k)
        fields.push_back(key->ckdGetKeyField(k)->GetFieldNumber());
      keys[index->GetName()] = fields;
    }
    return keys;
  }
  // Gives "" both when the table has no indexes and when none of them is the default.
  std::u16string DefaultIndex(const std::u16string& aTable) {
    TzdMainIndicesDescriptor* indices = Stored(aTable)->GetIndicesDescriptor();
    if (indices == nullptr || indices->GetDefaultIndex() < 0) return u"";
    return indices->GetIndexDescriptor(indices->GetDefaultIndex())->GetName();
  }
  // Each table counts the references it takes part in, on either side: a master with one detail
  // table has 1, and a table that refers to itself has 2 for its single key.
  int32_t References(const std::u16string& aTable) {
    TzdRefIntegrityDescriptor* refs = zdFindRefIntegrityDescriptor(Stored(aTable));
    return refs == nullptr ? 0 : refs->GetReferenceCount();
  }
  // A statement's stored form read back into a new node.
  template <class T>
  TzdSqlOwned<T> RoundTrip(TzdSqlNode* aNode) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(aNode);
    // The writer leaves the position at the end, and the reader has to begin at the first byte.
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    return reader.ReadNodeAs<T>(nullptr);
  }

  TzdSqlOwned<TzdSqlContext> Context;
  TFakeDictionary Fake;
  std::vector<TDictionaryPtr> Stores;
  uint32_t LastCode = 0;
};

template <class T>
T* First(const TzdSqlPreparedText& aPrepared) {
  return aPrepared.Root->GetStatementCount() > 0 ? dynamic_cast<T*>(aPrepared.Root->GetStatement(0)) : nullptr;
}

// ---------------------------------------------------------------------------
// The prologue

TEST_F(DDLTest, DDLIsRefusedInsideAtomicBlocksAtAnyDepth) {
  // The CREATE stands in a plain block inside the ATOMIC one, so the check has to look beyond the
  // nearest block. The same nesting without ATOMIC runs, which shows that the nesting itself is
  // not refused.
  EXPECT_EQ(Run(u"BEGIN ATOMIC BEGIN CREATE TABLE t (a INT); END; END"),
            u"DDL statements not allowed in ATOMIC blocks");
  EXPECT_FALSE(Exists(u"t"));
  EXPECT_EQ(Run(u"BEGIN BEGIN CREATE TABLE t (a INT); END; END"), u"");
  EXPECT_TRUE(Exists(u"t"));
  EXPECT_EQ(Run(u"BEGIN ATOMIC DROP TABLE t; END"), u"DDL statements not allowed in ATOMIC blocks");
  EXPECT_TRUE(Exists(u"t"));
}

TEST_F(DDLTest, NoProcessingModeRefusesEachStatement) {
  // Made before the scope opens, since CREATE TABLE is refused from then on until the end of the
  // test.
  ASSERT_EQ(Run(u"CREATE TABLE t (a INT)"), u"");
  TzdSqlNoProcessingScope scope;
  EXPECT_EQ(Run(u"CREATE TABLE u (a INT)"), u"CREATE TABLE not supported in no processing mode");
  EXPECT_EQ(Run(u"CREATE INDEX i ON t (a)"), u"CREATE INDEX not supported in no processing mode");
  // There is no index "i", its CREATE having just been refused; the message names the mode, so the
  // mode is checked before the index is looked for.
  EXPECT_EQ(Run(u"DROP INDEX t.i"), u"DROP INDEX not supported in no processing mode");
  EXPECT_EQ(Run(u"DROP TABLE t"), u"DROP TABLE not supported in no processing mode");
  EXPECT_FALSE(Exists(u"u"));
  EXPECT_TRUE(Exists(u"t"));
}

// ---------------------------------------------------------------------------
// CREATE TABLE

TEST_F(DDLTest, AQuotedNameIsUsedWithoutItsQuotes) {
  // The doubled quote in the description is one quote within the string, so the column list has to
  // parse on past it.
  ASSERT_EQ(Run(u"CREATE TABLE \"my table\" (\"a b\" INT DESCRIPTION 'it''s')"), u"");
  EXPECT_TRUE(Exists(u"my table"));
  EXPECT_EQ(FieldNames(u"my table"), std::vector<std::u16string>{u"a b"});
}

TEST_F(DDLTest, BlockSizesAndTheDefaults) {
  // A size of 12 is refused and no table is made, while 64 below is taken. The table without
  // clauses shows the defaults: 4k blocks, an initial size of 4 and growth by 1.
  EXPECT_EQ(Run(u"CREATE TABLE t12 BLOCKSIZE 12 (a INT)"), u"Invalid block size specified for CREATE TABLE");
  EXPECT_FALSE(Exists(u"t12"));
  ASSERT_EQ(Run(u"CREATE TABLE plain (a INT)"), u"");
  TzdFileDescriptor* file = Stored(u"plain")->GetFilesDescriptor()->GetFileDescriptor(0);
  EXPECT_EQ(file->GetBlockSize(), zdbs4k);
  EXPECT_EQ(int32_t(file->GetInitialSize()), 4);
  EXPECT_EQ(int32_t(file->GetGrowSize()), 1);
  ASSERT_EQ(Run(u"CREATE TABLE big BLOCKSIZE 64 INITIALSIZE 8 GROWSIZE 2 (a INT)"), u"");
  file = Stored(u"big")->GetFilesDescriptor()->GetFileDescriptor(0);
  EXPECT_EQ(file->GetBlockSize(), zdbs64k);
  EXPECT_EQ(int32_t(file->GetInitialSize()), 8);
  EXPECT_EQ(int32_t(file->GetGrowSize()), 2);
}

TEST_F(DDLTest, AnUnknownCollationFailsWhenTheStatementRuns) {
  // Prepared outside the try block: an error at this step would escape and fail the test, so the
  // message below can only come from running the statement.
  TzdSqlPreparedText prepared = zdSqlPrepareText(u"CREATE TABLE t (a VARCHAR(5) COLLATE 'nosuch')",
                                                 TzdSqlPrepareSite::Statement);
  std::u16string message;
  try {
    Execute(*prepared.Root);
  } catch (const EzdBaseException& e) {
    message = e.GetErrorString();
  }
  // Position 17 is the column's name, counted from 1: "CREATE TABLE t (" takes up the first 16
  // characters.
  EXPECT_EQ(message, u"Invalid collation name:nosuch at line 1, pos 17");
  EXPECT_FALSE(Exists(u"t"));
  EXPECT_EQ(Run(u"CREATE TABLE t (a VARCHAR(5) CHARACTER SET 'nosuch')"), u"Invalid character set:nosuch at line 1, pos 17");
}

TEST_F(DDLTest, KeysOfColumnsAndTableConstraints) {
  // A key on the column and a key in the table constraints count together, even when they name
  // different columns.
  EXPECT_EQ(Run(u"CREATE TABLE t (a INT PRIMARY KEY, b INT, PRIMARY KEY (b))"),
            u"Only one primary key definition may exist per table");
  EXPECT_FALSE(Exists(u"t"));
  // The same columns in the same order make a duplicate, whereas (a, b) next to (b, a) is accepted
  // further down as two different keys.
  EXPECT_EQ(Run(u"CREATE TABLE t (a INT, b INT, UNIQUE (a, b), UNIQUE (a, b))"),
            u"Multiple unique constraints defined for columns a, b");
  EXPECT_EQ(Run(u"CREATE TABLE t (a INT UNIQUE, UNIQUE (a))"), u"Multiple unique constraints defined for columns a");
  // Column names are compared without regard to case, so "a" and "A" are one column named twice.
  EXPECT_EQ(Run(u"CREATE TABLE t (a INT, b INT, UNIQUE (a, A))"),
            u"Compound constraints may refer to the same column only once");
  EXPECT_EQ(Run(u"CREATE TABLE t (a INT, UNIQUE (z))"), u"Unknown constraint column:\"z\"");
  // The refusals leave no table behind, which also lets the next statement use the name "t".
  EXPECT_FALSE(Exists(u"t"));

  ASSERT_EQ(Run(u"CREATE TABLE t (a INT, b INT, UNIQUE (a, b), CONSTRAINT ba UNIQUE (b, a))"), u"");
  // The indexes are numbered from 0 in the order of the constraints. The constraint's own name
  // "ba" is not part of its index's name.
  EXPECT_EQ(Keys(u"t"), (std::map<std::u16string, std::vector<int32_t>>{{u"$SQL$UNIQUE$INDEX#0", {0, 1}},
                                                                         {u"$SQL$UNIQUE$INDEX#1", {1, 0}}}));
  // UNIQUE beside PRIMARY KEY on the same column adds no second index: only the primary key's is
  // stored, and it is the default index.
  ASSERT_EQ(Run(u"CREATE TABLE p (a INT PRIMARY KEY UNIQUE, b INT NOT NULL)"), u"");
  EXPECT_EQ(Keys(u"p"), (std::map<std::u16string, std::vector<int32_t>>{{u"$SQL$PRIMARYKEY$INDEX#0", {0}}}));
  EXPECT_EQ(DefaultIndex(u"p"), u"$SQL$PRIMARYKEY$INDEX#0");
  EXPECT_TRUE(Field(u"p", u"a")->GetRequired());
  // A table PRIMARY KEY makes its columns NOT NULL.
  ASSERT_EQ(Run(u"CREATE TABLE q (a INT, b INT, PRIMARY KEY (b))"), u"");
  EXPECT_FALSE(Field(u"q", u"a")->GetRequired());
  EXPECT_TRUE(Field(u"q", u"b")->GetRequired());
}

TEST_F(DDLTest, ChecksAndConstraintNames) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INT CONSTRAINT pos CHECK (a > 0), b INT, CHECK (b < 10))"), u"");
  TzdSqlTableProxy* t = Keep(Proxy->TableByName(nullptr, u"", u"t", u"", somWriteShared, true, u""));
  // The first row meets both conditions; -1 breaks a > 0 and 20 breaks b < 10. The column check
  // and the table check are thus each refused on their own.
  EXPECT_EQ(PostRow(t, {TzdVariant::Integer(1), TzdVariant::Integer(2)}), 0u);
  EXPECT_NE(PostRow(t, {TzdVariant::Integer(-1), TzdVariant::Integer(2)}, true), 0u);
  EXPECT_NE(PostRow(t, {TzdVariant::Integer(1), TzdVariant::Integer(20)}, true), 0u);
  // Neither refused row was stored.
  EXPECT_EQ(Column(t), std::vector<int64_t>{1});
  // "@" separates a stored CHECK's name from its condition.
  EXPECT_EQ(Run(u"CREATE TABLE u (a INT CONSTRAINT x@y CHECK (a > 0))"),
            u"Invalid constraint name:\"x@y\". A constraint name cannot contain \"@\"");
  EXPECT_FALSE(Exists(u"u"));
}

TEST_F(DDLTest, LikeColumnsStandWhereTheClauseIsWritten) {
  // The cloned columns x and y take positions 0 and 1, so the primary key on id is field 2
  // although id is the only column written out.
  Build(u"a", {{u"x"}, {u"y", zdtShortString, 10}});
  ASSERT_EQ(Run(u"CREATE TABLE t (LIKE a, id INTEGER PRIMARY KEY)"), u"");
  EXPECT_EQ(FieldNames(u"t"), (std::vector<std::u16string>{u"x", u"y", u"id"}));
  EXPECT_EQ(Keys(u"t"), (std::map<std::u16string, std::vector<int32_t>>{{u"$SQL$PRIMARYKEY$INDEX#0", {2}}}));
  // The order is first, x, y, last, so y is field 2. A constraint may name a column that only came
  // in through LIKE.
  ASSERT_EQ(Run(u"CREATE TABLE u (first INT, LIKE a, last INT, UNIQUE (y))"), u"");
  EXPECT_EQ(FieldNames(u"u"), (std::vector<std::u16string>{u"first", u"x", u"y", u"last"}));
  EXPECT_EQ(Keys(u"u"), (std::map<std::u16string, std::vector<int32_t>>{{u"$SQL$UNIQUE$INDEX#0", {2}}}));
  // A search limited to position 0 tests for a prefix: the rest of the message is not compared.
  EXPECT_EQ(Run(u"CREATE TABLE v (LIKE nosuch)").rfind(u"Error in statement: Unable to open table: \"nosuch\"", 0), 0u);
}

TEST_F(DDLTest, TwoLikeSourcesKeepOneAutoInc) {
  Build(u"a", {{u"ida", zdtAutoInc}, {u"x"}});
  Build(u"b", {{u"idb", zdtAutoInc}, {u"y"}});
  ASSERT_EQ(Run(u"CREATE TABLE t (LIKE a, LIKE b)"), u"");
  // Both AutoInc columns stay in the table under their names; only the type of the earlier one
  // changes, to zdtWord32.
  EXPECT_EQ(FieldNames(u"t"), (std::vector<std::u16string>{u"ida", u"x", u"idb", u"y"}));
  // The last AutoInc in column order stays one.
  EXPECT_EQ(Field(u"t", u"ida")->GetFieldType(), zdtWord32);
  EXPECT_EQ(Field(u"t", u"idb")->GetFieldType(), zdtAutoInc);
}

TEST_F(DDLTest, AutoIncStartAndStepSurviveTheStoredForm) {
  TzdSqlPreparedText prepared =
      zdSqlPrepareText(u"CREATE TABLE t (id AUTOINC(100, 5), v VARCHAR(5) DEFAULT 'x')", TzdSqlPrepareSite::Statement);
  auto* create = First<TzdSqlCREATETABLE>(prepared);
  ASSERT_NE(create, nullptr);
  // The loaded node, not the parsed one, creates the table below, so a start or step lost in the
  // stored form would show in the rows as well as in the fields.
  TzdSqlOwned<TzdSqlCREATETABLE> loaded = RoundTrip<TzdSqlCREATETABLE>(create);
  ASSERT_EQ(loaded->FElements.size(), 2u);
  EXPECT_EQ(loaded->FElements[0]->FIncStart, 100);
  EXPECT_EQ(loaded->FElements[0]->FIncStep, 5);
  // The stored copy and the clone are each compared with the original, as the two are made by
  // separate code.
  EXPECT_TRUE(loaded->Equals(create));
  EXPECT_TRUE(create->Clone(nullptr)->Equals(create));
  ASSERT_EQ(Execute(*loaded), 0u);
  TzdSqlTableProxy* t = Keep(Proxy->TableByName(nullptr, u"", u"t", u"", somWriteShared, true, u""));
  for (int i = 0; i < 2; ++i) {
    // No value is set before posting, so id comes from the AutoInc: 100 first, then 100 + 5 = 105.
    t->Insert();
    ASSERT_EQ(t->Post(false), 0u);
  }
  EXPECT_EQ(Column(t), (std::vector<int64_t>{100, 105}));
}

TEST_F(DDLTest, AForeignKeyToTheTableItselfIsBuiltWithIt) {
  ASSERT_EQ(Run(u"CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree (id))"), u"");
  // One key counts twice here, because the table is both the referring and the referred side.
  EXPECT_EQ(References(u"tree"), 2);
  TzdSqlTableProxy* tree = Keep(Proxy->TableByName(nullptr, u"", u"tree", u"", somWriteShared, true, u""));
  // A row without a parent is accepted. Row 2 then refers to row 1, while row 3 names parent 9,
  // which does not exist, and is refused.
  EXPECT_EQ(PostRow(tree, {TzdVariant::Integer(1)}), 0u);
  EXPECT_EQ(PostRow(tree, {TzdVariant::Integer(2), TzdVariant::Integer(1)}), 0u);
  EXPECT_NE(PostRow(tree, {TzdVariant::Integer(3), TzdVariant::Integer(9)}, true), 0u);
  // Dropped through the fixture's helper, which lets go of the proxy and leaves the table in the
  // database.
  Drop(tree);
  // Without a column the reference is to the primary key, as for another
  // table.
  ASSERT_EQ(Run(u"CREATE TABLE tree2 (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree2)"), u"");
  EXPECT_EQ(References(u"tree2"), 2);
  // A reference that finds no key leaves no table behind.
  EXPECT_EQ(Run(u"CREATE TABLE tree3 (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree3 (parent))")
                .rfind(u"Table \"tree3\" does not have a unique key", 0),
            0u);
  EXPECT_FALSE(Exists(u"tree3"));
}

TEST_F(DDLTest, AFailedBuildOfASelfReferencingTableLeavesNothing) {
  // The faulty file system serves only the block below; after it the same statement runs on the
  // plain one.
  TzdosFaultyFileSystem faulty{Disk};
  {
    TzdosFileSystemScope scope(faulty);
    // The first open of a path containing "tree" fails with EIO.
    faulty.SetFault({zdosOpOpen, 1, "tree", EIO});
    EXPECT_NE(Run(u"CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree (id))"), u"");
    // Makes sure the statement failed because of the injected error and not for some other reason.
    EXPECT_EQ(faulty.FaultsInjected(), 1u);
    // Cleared before looking for the table, so that the check itself cannot run into the fault.
    faulty.ClearFault();
    EXPECT_FALSE(Exists(u"tree"));
  }
  // The same name can be built at once, so the failed attempt left nothing in its way.
  ASSERT_EQ(Run(u"CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree (id))"), u"");
  EXPECT_EQ(References(u"tree"), 2);
}

TEST_F(DDLTest, ForeignKeysToOtherTables) {
  // Two possible targets: a REFERENCES without a column goes to the primary key, and byCode names
  // the unique column.
  ASSERT_EQ(Run(u"CREATE TABLE m (id INTEGER PRIMARY KEY, code INT UNIQUE)"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE d (id INT, mid INT REFERENCES m ON DELETE CASCADE, c INT,"
                u" CONSTRAINT byCode FOREIGN KEY (c) REFERENCES m (code))"),
            u"");
  // Two keys from the same detail table count as two references on the master.
  EXPECT_EQ(References(u"m"), 2);
  const auto keys = Keys(u"d");
  // The detail indexes are numbered from 0 and end in the name of the master table; the constraint
  // name byCode does not appear in them.
  EXPECT_EQ(keys.count(u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m"), 1u);
  EXPECT_EQ(keys.count(u"$SQL$FOREIGNKEY$DETAIL$INDEX#1$m"), 1u);
}

TEST_F(DDLTest, ViewsAndServerNames) {
  UseFake();
  Fake.Views[u"v"] = true;
  EXPECT_EQ(Run(u"CREATE TABLE v (a INT)"),
            u"Error  at line 1, pos 14: A table (view) named \"v\" already exists in the target database");
  EXPECT_FALSE(Exists(u"v"));
  // The statement was refused with an error, and the lock was released all the same.
  EXPECT_EQ(Fake.Locks, 0);
  // Names the server will not take as file names are refused, by the
  // tokenizer ("/") or by the server (10039, "Invalid table name.").
  EXPECT_EQ(Run(u"CREATE TABLE \"a/b\" (a INT)"), u"Invalid token: error at line 1 pos 13");
  // Run leaves the last code alone when nothing is thrown, so an earlier error could otherwise
  // pass for this one.
  LastCode = 0;
  EXPECT_NE(Run(u"CREATE TABLE \"..\" (a INT)"), u"");
  EXPECT_EQ(LastCode, 10039u);
  EXPECT_FALSE(Exists(u".."));
  // The AS form reads its query before anything is made.
  EXPECT_EQ(Run(u"CREATE TABLE x AS (SELECT a FROM y) WITH NO DATA"),
            u"Error in statement: Unable to open table: \"y\"  at line 1, pos 34");
  // The source table y is missing, and the statement fails at its name, position 34, before x is
  // created.
  EXPECT_FALSE(Exists(u"x"));
}

// ---------------------------------------------------------------------------
// Stored forms

TEST_F(DDLTest, TheDatabaseQualifierIsStored) {
  // Only prepared and never run, so no database "other" is needed. The third statement differs
  // from the second just in the qualifier, which Equals has to notice.
  TzdSqlPreparedText prepared = zdSqlPrepareText(u"CREATE TABLE other.t (a INT) ; DROP TABLE other.t ; DROP TABLE t",
                                                 TzdSqlPrepareSite::Statement);
  auto* create = dynamic_cast<TzdSqlCREATETABLE*>(prepared.Root->GetStatement(0));
  auto* drop = dynamic_cast<TzdSqlDROPTABLE*>(prepared.Root->GetStatement(1));
  ASSERT_TRUE(create != nullptr && drop != nullptr);
  EXPECT_EQ(RoundTrip<TzdSqlCREATETABLE>(create)->DatabaseNameStr(), u"other");
  TzdSqlOwned<TzdSqlDROPTABLE> loaded = RoundTrip<TzdSqlDROPTABLE>(drop);
  EXPECT_EQ(loaded->DatabaseNameStr(), u"other");
  EXPECT_EQ(loaded->TableNameStr(), u"t");
  EXPECT_TRUE(loaded->Equals(drop));
  EXPECT_FALSE(loaded->Equals(prepared.Root->GetStatement(2)));
  // Version 1 data had no qualifier.
  TzdMemoryStream stream;
  // Written by hand in the order the reader expects: marker, version, class name, then the fields.
  // The current writer is not used for the node because it would store the current form.
  TzdSqlPSMWriter writer(stream);
  writer.WriteByte(kzdSqlNodeMarker);
  writer.WriteInt(1);
  writer.WritePString("TzdSqlDROPTABLE");
  writer.WriteLString(u"t");
  writer.WriteBool(true);
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlOwned<TzdSqlDROPTABLE> old = reader.ReadNodeAs<TzdSqlDROPTABLE>(nullptr);
  EXPECT_EQ(old->TableNameStr(), u"t");
  // The single flag after the name is IF EXISTS; were the reader to look for a qualifier in this
  // version, it would take the following data wrongly.
  EXPECT_TRUE(old->FCheckExists);
  EXPECT_EQ(old->DatabaseNameStr(), u"");
}

// Version 1 stored no referenced columns and no actions: such a key
// restricts, as a REFERENCES clause without actions does.
TEST_F(DDLTest, ConstraintsOfVersionOneRestrict) {
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteByte(kzdSqlNodeMarker);
  writer.WriteInt(1);
  writer.WritePString("TzdSqlTableConstraint");
  writer.WriteBool(false);  // no check
  writer.WriteLString(u"fk");
  // The number of key columns; the one column "c" follows it.
  writer.WriteInt(1);
  // A block to hang the column on while it is written, and given to the reader again for the
  // constraint that is read back.
  TzdSqlOwned<TzdSqlBlock> root(zdCreate<TzdSqlBlock>(nullptr));
  TzdSqlOwned<TzdSqlColumn> column(zdCreate<TzdSqlColumn>(root.get()));
  column->SetColumnNameStr(u"c");
  zdSqlWriteColumn(writer, column.get());
  writer.WriteBool(false);
  writer.WriteBool(false);
  writer.WriteLString(u"m");
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlOwned<TzdSqlTableConstraint> key = reader.ReadNodeAs<TzdSqlTableConstraint>(root.get());
  EXPECT_EQ(key->NameStr(), u"fk");
  EXPECT_EQ(key->ColumnNames(), std::vector<std::u16string>{u"c"});
  EXPECT_EQ(key->ForeignKeyTableStr(), u"m");
  // No referenced columns is a valid state and not an error: the key then stands for the primary
  // key of m.
  EXPECT_EQ(key->ForeignColCount(), 0);
  EXPECT_EQ(key->FUpdateAction, raRestrict);
  EXPECT_EQ(key->FDeleteAction, raRestrict);
}

TEST_F(DDLTest, ElementsAndConstraintsSurviveTheStoredForm) {
  // Only the nodes are compared, nothing runs, so the tables m, n and db.src need not exist. The
  // text mixes column and table constraints, actions and defaults to fill as many stored fields as
  // possible.
  TzdSqlPreparedText prepared = zdSqlPrepareText(
      u"CREATE TABLE t (a CHAR(10) NOT NULL CONSTRAINT pk PRIMARY KEY, b INT DEFAULT 5 CHECK (b > 0)"
      u" REFERENCES m (x) ON UPDATE CASCADE ON DELETE SET NULL, c DATE DEFAULT CURRENT_DATE,"
      u" CONSTRAINT fk FOREIGN KEY (b, c) REFERENCES n (p, q) ON DELETE CASCADE, UNIQUE (c), LIKE db.src)",
      TzdSqlPrepareSite::Statement);
  auto* create = First<TzdSqlCREATETABLE>(prepared);
  ASSERT_NE(create, nullptr);
  TzdSqlOwned<TzdSqlCREATETABLE> loaded = RoundTrip<TzdSqlCREATETABLE>(create);
  EXPECT_TRUE(loaded->Equals(create));
  ASSERT_EQ(loaded->FCloneNames.size(), 1u);
  EXPECT_EQ(loaded->FCloneNames[0].SchemaName(), u"db");
  // The place of the LIKE clause counts the columns written before it, a, b and c, and not the two
  // table constraints that also precede it.
  EXPECT_EQ(loaded->FCloneNames[0].Index, 3);
  const TzdSqlTableConstraint& fk = *loaded->FConstraints[0];
  EXPECT_EQ(fk.NameStr(), u"fk");
  EXPECT_EQ(fk.ForeignColumnNames(), (std::vector<std::u16string>{u"p", u"q"}));
  EXPECT_EQ(fk.FDeleteAction, raCascade);
  // The clause gives no ON UPDATE, and the default has to survive storing next to the explicit ON
  // DELETE.
  EXPECT_EQ(fk.FUpdateAction, raRestrict);
  EXPECT_EQ(loaded->FElements[2]->FDefaultType, dtDate);
  TzdSqlNodePtr copy = create->Clone(nullptr);
  EXPECT_TRUE(copy->Equals(create));
  // Changing one action in the copy must make the two unequal. If the clone shared its elements
  // with the original, both would change and still compare equal.
  static_cast<TzdSqlCREATETABLE*>(copy.get())->FElements[1]->FUpdateAction = raRestrict;
  EXPECT_FALSE(copy->Equals(create));
}

// ---------------------------------------------------------------------------
// CREATE INDEX and DROP INDEX

// A "#" table with rows is refused before anything changes.
TEST_F(DDLTest, IndexesOnTemporaryTables) {
  ASSERT_EQ(Run(u"CREATE TABLE #t (a INT, b INT)"), u"");
  TzdSqlTableProxy* t = Keep(Proxy->TableByName(nullptr, u"", u"#t", u"", somWriteShared, true, u""));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(PostRow(t, {TzdVariant::Integer(1)}), 0u);
  // Let go of before the index is made, so that the refusal is about the rows and not about a
  // table in use.
  Drop(t);
  EXPECT_EQ(Run(u"CREATE INDEX ib ON #t (b)"),
            u"You cannot add an index to a non-empty # table. Use a ## or ### table instead");
}

// An empty "#" table takes the index. The table proxy's AddIndex over the
// duplicate cursor of a private temporary table fails in the storage layer
// today ("Expected BlockOwnerID ..."), so this waits for that mend.
TEST_F(DDLTest, AnIndexOnAnEmptyTemporaryTable) {
  ASSERT_EQ(Run(u"CREATE TABLE #t (a INT, b INT)"), u"");
  EXPECT_EQ(Run(u"CREATE INDEX ia ON #t (a)"), u"");
  TzdSqlTableProxy* t = Keep(Proxy->TableByName(nullptr, u"", u"#t", u"", somWriteShared, true, u""));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->IndexExists(u"ia"));
}

TEST_F(DDLTest, CreateIndexKinds) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INT, b VARCHAR(10), c INT)"), u"");
  // The message names both the column and the table, and the later statements find the table
  // unchanged.
  EXPECT_EQ(Run(u"CREATE INDEX i ON t (z)"), u"Column z referenced in CREATE INDEX not found in table t");
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX u ON t (b DESC NULLS LAST)"), u"");
  ASSERT_EQ(Run(u"CREATE INDEX d ON t (a, c)"), u"");
  TzdSqlTableProxy* t = Keep(Proxy->TableByName(nullptr, u"", u"t", u"", somReadOnly, true, u""));
  // Starts at a value neither index is expected to have, so a result that was not filled in would
  // be noticed.
  TzdIndexDups dups = idNone;
  bool filtered = false;
  int32_t count = 0;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint;
  t->GetIndexProperties(u"u", dups, filtered, count, segments, constraint);
  // A UNIQUE index reads back as idNull and a plain one as idAll; DESC and NULLS LAST show up in
  // the segment as a false Ascending and nbBottom.
  EXPECT_EQ(dups, idNull);
  ASSERT_EQ(count, 1);
  EXPECT_FALSE(segments[0].Ascending);
  EXPECT_EQ(segments[0].NullBehaviour, nbBottom);
  // The array is used again, so the segment of "u" is removed before "d" is read.
  segments.clear();
  t->GetIndexProperties(u"d", dups, filtered, count, segments, constraint);
  EXPECT_EQ(dups, idAll);
  EXPECT_EQ(count, 2);
  Drop(t);
  EXPECT_EQ(Run(u"CREATE INDEX bad ON t (b COLLATE 'nosuch')"), u"Unknown collation:nosuch");
}

TEST_F(DDLTest, APrimaryIndexMakesItsColumnsNotNull) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INT, b INT)"), u"");
  // The primary index also changes the column: a becomes NOT NULL, b is left alone, and the index
  // becomes the default.
  ASSERT_EQ(Run(u"CREATE PRIMARY INDEX pk ON t (a)"), u"");
  EXPECT_TRUE(Field(u"t", u"a")->GetRequired());
  EXPECT_FALSE(Field(u"t", u"b")->GetRequired());
  EXPECT_EQ(DefaultIndex(u"t"), u"pk");
  EXPECT_NE(Run(u"CREATE PRIMARY INDEX pk2 ON t (b)"), u"");  // a second primary key
  // A row without b: b cannot become NOT NULL, and the index goes again.
  ASSERT_EQ(Run(u"CREATE TABLE u (a INT, b INT)"), u"");
  TzdSqlTableProxy* u = Keep(Proxy->TableByName(nullptr, u"", u"u", u"", somWriteShared, true, u""));
  // Only a gets a value, so b is null in this row, which is what stands against making b NOT NULL.
  ASSERT_EQ(PostRow(u, {TzdVariant::Integer(1)}), 0u);
  Drop(u);
  EXPECT_NE(Run(u"CREATE PRIMARY INDEX pk ON u (b)"), u"");
  // The statement has two parts, the index and the NOT NULL. When the second cannot be done the
  // first is undone, and both are checked.
  EXPECT_EQ(Keys(u"u").count(u"pk"), 0u);
  EXPECT_FALSE(Field(u"u", u"b")->GetRequired());
}

TEST_F(DDLTest, DropIndex) {
  ASSERT_EQ(Run(u"CREATE TABLE m (id INT PRIMARY KEY, x INT)"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE d (mid INT REFERENCES m)"), u"");
  // IF EXISTS covers a missing index only: with a missing table the statement still fails, as the
  // third line shows.
  EXPECT_EQ(Run(u"DROP INDEX IF EXISTS m.nosuch"), u"");
  EXPECT_NE(Run(u"DROP INDEX m.nosuch"), u"");
  EXPECT_EQ(Run(u"DROP INDEX IF EXISTS nosuch.i").rfind(u"Error in statement: Unable to open table: \"nosuch\"", 0),
            0u);
  // The key of d depends on this index, so it stays as long as the reference does.
  EXPECT_EQ(Run(u"DROP INDEX m.\"$SQL$PRIMARYKEY$INDEX#0\""),
            u"Index \"m\".\"$SQL$PRIMARYKEY$INDEX#0\" cannot be dropped. It is being referenced from table \"d\"");
  // The detail side is protected in another way: this index belongs to a constraint and can go
  // only together with it.
  EXPECT_EQ(Run(u"DROP INDEX d.\"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m\""),
            u"Can't drop implicit SQL constraint index with DROP INDEX. Use ALTER TABLE ... DROP CONSTRAINT instead");
  // The default index goes with its index.
  ASSERT_EQ(Run(u"CREATE TABLE t (a INT, b INT)"), u"");
  ASSERT_EQ(Run(u"CREATE PRIMARY INDEX pk ON t (a)"), u"");
  ASSERT_EQ(Run(u"CREATE INDEX ib ON t (b)"), u"");
  ASSERT_EQ(Run(u"DROP INDEX t.pk"), u"");
  EXPECT_EQ(Keys(u"t").count(u"pk"), 0u);
  // The index ib is still there, so the check is just that the default no longer names the index
  // that went.
  EXPECT_NE(DefaultIndex(u"t"), u"pk");
  // A table's last index goes too; the table reads on in record order.
  ASSERT_EQ(Run(u"DROP INDEX t.ib"), u"");
  EXPECT_TRUE(Keys(u"t").empty());
  // Shows that rows can be added while there is no index; the index made next is then built over
  // an existing row.
  ASSERT_EQ(Run(u"INSERT INTO t VALUES (1, 2)"), u"");
  ASSERT_EQ(Run(u"CREATE INDEX ib ON t (b)"), u"");
  EXPECT_EQ(Keys(u"t").count(u"ib"), 1u);
}

// ---------------------------------------------------------------------------
// DROP TABLE

TEST_F(DDLTest, DropTableOfAMissingTable) {
  EXPECT_EQ(Run(u"DROP TABLE IF EXISTS nosuch"), u"");
  // Position 12 is the table's name, after the 11 characters of "DROP TABLE ".
  EXPECT_EQ(Run(u"DROP TABLE nosuch"), u"Can't DROP table. No such table:\"nosuch\"  at line 1, pos 12");
  ASSERT_EQ(Run(u"CREATE TABLE #tmp (a INT)"), u"");
  EXPECT_EQ(Run(u"DROP TABLE #tmp"), u"");
  // A temporary table is also counted by the proxy, and that count has to go back to 0 with the
  // drop.
  EXPECT_EQ(Proxy->GetTempTableCount(), 0);
}

TEST_F(DDLTest, ForeignKeyLinksDecideAndGo) {
  ASSERT_EQ(Run(u"CREATE TABLE m (id INT PRIMARY KEY)"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE d (id INT, mid INT REFERENCES m)"), u"");
  ASSERT_EQ(References(u"m"), 1);
  // The table on the referred side cannot go first. Dropping d removes the link stored in m as
  // well, after which m can be dropped.
  EXPECT_EQ(Run(u"DROP TABLE m"), u"The table \"m\" cannot be dropped. It is referred to from the table \"d\"");
  EXPECT_EQ(Run(u"DROP TABLE d"), u"");
  EXPECT_FALSE(Exists(u"d"));
  EXPECT_EQ(References(u"m"), 0);
  EXPECT_EQ(Run(u"DROP TABLE m"), u"");
  // A table with a key to itself goes too.
  ASSERT_EQ(Run(u"CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree (id))"), u"");
  // The only references are the table's own, so they do not count as being referred to from
  // elsewhere.
  EXPECT_EQ(Run(u"DROP TABLE tree"), u"");
  EXPECT_FALSE(Exists(u"tree"));
}

TEST_F(DDLTest, ATableOpenElsewhereIsNotDropped) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INT)"), u"");
  TzdSqlTableProxy* t = OpenTable(u"t");
  ASSERT_NE(t, nullptr);
  // The drop needs the table for itself; the proxy opened above stands in the way until it is let
  // go of, and the same statement then works.
  EXPECT_EQ(Run(u"DROP TABLE t"), u"Can't DROP table. Unable to open table for exclusive use:\"t\"  at line 1, pos 12");
  Drop(t);
  EXPECT_EQ(Run(u"DROP TABLE t"), u"");
}

TEST_F(DDLTest, StoredObjectsAreAskedInOrderUnderTheLock) {
  UseFake();
  ASSERT_EQ(Run(u"CREATE TABLE t (a INT)"), u"");
  // Two kinds refer to the table at once, so the answer shows which is asked first. The procedure
  // is found, and the log ends there without the view being asked.
  Fake.ViewRefs[u"t"] = u"v1";
  Fake.ProcedureRefs[u"t"] = u"p1";
  // Removes what earlier statements may have logged, so that the list below belongs to this DROP
  // alone.
  Fake.Asked.clear();
  EXPECT_EQ(Run(u"DROP TABLE t"),
            u"The table \"t\" cannot be dropped. It is referred to from the stored procedure \"p1\"");
  EXPECT_EQ(Fake.Asked, (std::vector<std::u16string>{u"trigger", u"function", u"procedure"}));
  EXPECT_EQ(Fake.Locks, 0);
  Fake.ProcedureRefs.clear();
  EXPECT_EQ(Run(u"DROP TABLE t"), u"The table \"t\" cannot be dropped. It is referred to from the view \"v1\"");
  // The view reference is still set, so the trigger here and the function below are reported
  // because they are asked before views.
  Fake.TriggerRefs[u"t"] = u"tr";
  EXPECT_EQ(Run(u"DROP TABLE t"), u"The table \"t\" cannot be dropped. It is referred to from the trigger \"tr\"");
  Fake.TriggerRefs.clear();
  Fake.FunctionRefs[u"t"] = u"f";
  EXPECT_EQ(Run(u"DROP TABLE t"),
            u"The table \"t\" cannot be dropped. It is referred to from the user-defined function \"f\"");
  // Four refusals, each leaving in the middle of the questions, and the lock is back at 0.
  EXPECT_EQ(Fake.Locks, 0);
  EXPECT_TRUE(Exists(u"t"));
}

TEST_F(DDLTest, AFailedDeletionKeepsLinksAndTriggers) {
  UseFake();
  ASSERT_EQ(Run(u"CREATE TABLE m (id INT PRIMARY KEY)"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE d (id INT, mid INT REFERENCES m)"), u"");
  // One trigger on each table: the drop of d may take only the first, and only once it succeeds.
  Fake.Triggers[u"onD"] = u"d";
  Fake.Triggers[u"onM"] = u"m";
  TzdosFaultyFileSystem faulty{Disk};
  {
    TzdosFileSystemScope scope(faulty);
    // The unlink of a file whose path contains "/d." fails with EACCES; the slash and the dot keep
    // the fault to the files of table d.
    faulty.SetFault({zdosOpUnlink, 1, "/d.", EACCES, false, true});
    EXPECT_NE(Run(u"DROP TABLE d"), u"");
    EXPECT_GE(faulty.FaultsInjected(), 1u);
    faulty.ClearFault();
  }
  EXPECT_TRUE(Exists(u"d"));
  // The link is stored in both tables, so both sides are read: a drop that fails late must not
  // leave one end without the other.
  EXPECT_EQ(References(u"m"), 1);
  EXPECT_EQ(References(u"d"), 1);
  EXPECT_EQ(Fake.Triggers.size(), 2u);
  // The links work as before: m's row cannot go while d refers to it.
  TzdSqlTableProxy* m = Keep(Proxy->TableByName(nullptr, u"", u"m", u"", somWriteShared, true, u""));
  ASSERT_EQ(PostRow(m, {TzdVariant::Integer(1)}), 0u);
  TzdSqlTableProxy* d = Keep(Proxy->TableByName(nullptr, u"", u"d", u"", somWriteShared, true, u""));
  ASSERT_EQ(PostRow(d, {TzdVariant::Integer(1), TzdVariant::Integer(1)}), 0u);
  // Master row 7 does not exist, so the key is still enforced after the failed drop and not merely
  // listed in the dictionary.
  EXPECT_NE(PostRow(d, {TzdVariant::Integer(2), TzdVariant::Integer(7)}, true), 0u);
  // Both proxies go before the drop, which needs the table for itself.
  Drop(d);
  Drop(m);
  EXPECT_EQ(Run(u"DROP TABLE d"), u"");
  // With the fault gone the drop runs to its end: the trigger on d goes with its table, the one on
  // m stays, and m has no reference left.
  EXPECT_EQ(Fake.Triggers, (std::map<std::u16string, std::u16string>{{u"onM", u"m"}}));
  EXPECT_EQ(References(u"m"), 0);
}

}  // namespace
