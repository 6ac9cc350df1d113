// ALTER TABLE, views, the alias statements, USE and ALTER SYSTEMPASSWORD
// from SQL text against a database proxy: their stored forms, the folder
// rule of alias paths, the foreign-key refusal of DROP CONSTRAINT and the
// all-or-nothing re-keying of the routine tables. Their everyday paths are
// in the scripts ddl/alter.test, ddl/views.test and ddl/aliases.test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/statements/zdsqlStatements.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// Runs SQL statements against the database of the table fixture. SetUp starts the units the
// statements need and makes one context; Run executes whole scripts, Parse and RoundTrip work on
// nodes without executing them, and IndexNames and References read the result from the stored
// dictionary.
class AlterViewsTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    // The units are started from the server up to SQL and shut down in the opposite order. The
    // context is made after them and released before them.
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  void TearDown() override {
    // The hook is global. Clearing it here keeps a test that ended early from failing a later one.
    zdSqlSetRekeyFaultHook(nullptr);
    Context.reset();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }
  // Prepares and runs every statement of aText: the error's text, "code n"
  // for a statement that answered n (the rest do not run), "" when all ran.
  std::u16string Run(const std::u16string& aText) {
    try {
      // The whole text is prepared before the first statement runs, so a syntax error anywhere in
      // it means that nothing was executed.
      TzdSqlPreparedText prepared = zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement);
      for (int32_t i = 0; i < prepared.Root->GetStatementCount(); ++i) {
        TzdSqlRootNode* statement = prepared.Root->GetStatement(i);
        statement->SetDatabase(Proxy.get());
        // Binding happens right before each execution and not for all statements at once, so a
        // statement sees the tables and the default database that earlier ones left behind.
        statement->Bind(true, Context.get());
        bool live = false;
        TzdAbstractCursor* cursor = nullptr;
        int64_t read = 0;
        int64_t affected = 0;
        const uint32_t code = statement->Execute(Context.get(), live, cursor, read, affected);
        // The first code other than 0 ends the run, and the effects of the statements before it
        // stay.
        if (code != 0) return u"code " + zdIntToStr(int32_t(code));
      }
      return u"";
    } catch (const EzdBaseException& e) {
      // A failure raised with its code alone has no text of its own.
      if (e.GetErrorString().empty()) return u"error " + zdIntToStr(int32_t(e.GetErrorCode()));
      return e.GetErrorString();
    }
  }
  // The first statement of aText, prepared, kept by the fixture.
  template <class T>
  T* Parse(const std::u16string& aText) {
    // The returned node belongs to the prepared text, which is kept for the life of the fixture so
    // that a test can hold several nodes at once.
    Prepared.push_back(zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement));
    // A statement of another type gives null.
    return dynamic_cast<T*>(Prepared.back().Root->GetStatement(0));
  }
  template <class T>
  TzdSqlOwned<T> RoundTrip(TzdSqlNode* aNode) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(aNode);
    // Writing leaves the position at the end; without going back the reader would find nothing.
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    return reader.ReadNodeAs<T>(nullptr);
  }
  std::vector<std::u16string> IndexNames(const std::u16string& aTable) {
    std::vector<std::u16string> names;
    TzdDataDictionary dictionary;
    EXPECT_EQ(Database->TableGetDictionary(aTable, u"", &dictionary), 0u);
    TzdMainIndicesDescriptor* indices = dictionary.GetIndicesDescriptor();
    // A table without an index descriptor gives an empty list.
    for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i)
      names.push_back(indices->GetIndexDescriptor(i)->GetName());
    return names;
  }
  int32_t References(const std::u16string& aTable) {
    TzdDataDictionary dictionary;
    EXPECT_EQ(Database->TableGetDictionary(aTable, u"", &dictionary), 0u);
    TzdRefIntegrityDescriptor* refs = zdFindRefIntegrityDescriptor(&dictionary);
    // Counts the entries of both sides of a foreign key: the detail table and its master each hold
    // one, and a table that refers to itself holds two.
    return refs == nullptr ? 0 : refs->GetReferenceCount();
  }

  TzdSqlOwned<TzdSqlContext> Context;
  std::vector<TzdSqlPreparedText> Prepared;
};

bool Contains(const std::vector<std::u16string>& aNames, const std::u16string& aName) {
  // The comparison is exact, including case.
  for (const std::u16string& name : aNames)
    if (name == aName) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Stored forms

TEST_F(AlterViewsTest, AlterTableComesBackFromItsStoredForm) {
  // One text for each kind of alteration, with its optional parts. They are prepared and never
  // executed, so the tables need not exist.
  const std::u16string texts[] = {
      u"ALTER TABLE db.t ALTER COLUMN c CAST AS VARCHAR(20) CHARACTER SET 'utf-8' IGNORE WITH BESTFIT",
      u"ALTER TABLE t ALTER COLUMN c RENAME TO d RESTRICT",
      u"ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 3 NOT NULL UNIQUE",
      u"ALTER TABLE t ADD CONSTRAINT k FOREIGN KEY (a, b) REFERENCES m (x, y) ON DELETE CASCADE",
      u"ALTER TABLE t DROP CONSTRAINT IF EXISTS k",
      u"ALTER TABLE t ALTER COLUMN c SET DEFAULT CURRENT_TIMESTAMP",
      u"ALTER TABLE t RENAME TO u IGNORE",
      u"ALTER TABLE t SET DESCRIPTION 'the table'",
  };
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(zdUtf16ToUtf8(text));
    auto* alter = Parse<TzdSqlALTERTABLE>(text);
    ASSERT_NE(alter, nullptr);
    TzdSqlOwned<TzdSqlALTERTABLE> loaded = RoundTrip<TzdSqlALTERTABLE>(alter);
    // Equality is asked in both directions, and some fields are compared on their own as well, so
    // that a value lost in the stream shows even where Equals would not look at it.
    EXPECT_TRUE(loaded->Equals(alter));
    EXPECT_TRUE(alter->Equals(loaded.get()));
    EXPECT_EQ(loaded->FAlteration, alter->FAlteration);
    EXPECT_EQ(loaded->AccessQualifier, alter->AccessQualifier);
    EXPECT_EQ(loaded->BestFit, alter->BestFit);
    EXPECT_EQ(loaded->ToString(), alter->ToString());
    TzdSqlNodePtr copy = alter->Clone(nullptr);
    EXPECT_TRUE(copy->Equals(alter));
  }
  auto* rename = Parse<TzdSqlALTERTABLE>(u"ALTER TABLE t RENAME TO u IGNORE");
  auto* other = Parse<TzdSqlALTERTABLE>(u"ALTER TABLE t RENAME TO v IGNORE");
  // The counterpart to the checks above: statements that differ only in the new name must not be
  // equal.
  EXPECT_FALSE(rename->Equals(other));
}

// Version 1 ends after the constraint name: no qualifier, CAST or RENAME.
TEST_F(AlterViewsTest, AlterTableOfVersionOneHasNoCastOrRename) {
  auto* drop = Parse<TzdSqlALTERTABLE>(u"ALTER TABLE t DROP COLUMN IF EXISTS c");
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteNode(drop);
  // The frame's version follows the marker byte.
  stream.SetPosition(1);
  // Overwrites the version in place and leaves the rest of the stream as it was. The reader has to
  // go by the version and not by the bytes that still follow.
  writer.WriteInt(1);
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlOwned<TzdSqlALTERTABLE> old = reader.ReadNodeAs<TzdSqlALTERTABLE>(nullptr);
  // What version 1 contains is read as usual; the three checks at the end expect the defaults of
  // what it lacks.
  EXPECT_EQ(old->FAlteration, saDrop);
  EXPECT_TRUE(old->FCheckExists);
  EXPECT_EQ(old->ColumnNameStr(), u"c");
  EXPECT_EQ(old->AccessQualifier, aqNopref);
  EXPECT_FALSE(old->FChangeType);
  EXPECT_FALSE(old->FChangeName);
}

// What a stored routine holds comes back as it was written.
TEST_F(AlterViewsTest, AliasStatementsAndUseComeBackFromTheirStoredForm) {
  auto* memory = Parse<TzdSqlCREATEALIAS>(u"CREATE ALIAS m FROM MEMORY");
  TzdSqlOwned<TzdSqlCREATEALIAS> loaded = RoundTrip<TzdSqlCREATEALIAS>(memory);
  EXPECT_TRUE(loaded->FInMemory);
  EXPECT_EQ(loaded->AliasNameStr(), u"m");
  EXPECT_TRUE(loaded->Equals(memory));
  auto* folder = Parse<TzdSqlCREATEALIAS>(u"CREATE ALIAS f FROM 'data/f' ENFORCE");
  // The printed form shows the path without the quotes of the statement, so it is not text that
  // could be parsed again.
  EXPECT_EQ(RoundTrip<TzdSqlCREATEALIAS>(folder)->ToString(), u"CREATE ALIAS f FROM data/f ENFORCE");
  auto* drop = Parse<TzdSqlDROPALIAS>(u"DROP ALIAS IF EXISTS f");
  EXPECT_TRUE(RoundTrip<TzdSqlDROPALIAS>(drop)->fCheckExists);
  auto* alter = Parse<TzdSqlALTERALIAS>(u"ALTER ALIAS f SET NAME TO g");
  EXPECT_TRUE(RoundTrip<TzdSqlALTERALIAS>(alter)->Equals(alter));
  auto* use = Parse<TzdSqlUseAlias>(u"USE other");
  TzdSqlOwned<TzdSqlUseAlias> used = RoundTrip<TzdSqlUseAlias>(use);
  EXPECT_EQ(used->AliasNameStr(), u"other");
  EXPECT_EQ(static_cast<TzdSqlUseAlias*>(use->Clone(nullptr).get())->AliasNameStr(), u"other");
  auto* back = Parse<TzdSqlUseAlias>(u"USE DEFAULT_ALIAS");
  // DEFAULT_ALIAS is held as an empty alias name, and the stream must keep it empty.
  EXPECT_EQ(RoundTrip<TzdSqlUseAlias>(back)->AliasNameStr(), u"");
}

TEST_F(AlterViewsTest, ViewsComeBackFromTheirStoredForm) {
  auto* view = Parse<TzdSqlCREATEVIEW>(u"CREATE VIEW v (a, b) DESCRIPTION 'two' AS SELECT t.x, t.y FROM t WHERE t.x > 1");
  ASSERT_NE(view, nullptr);
  TzdSqlOwned<TzdSqlCREATEVIEW> loaded = RoundTrip<TzdSqlCREATEVIEW>(view);
  EXPECT_TRUE(loaded->Equals(view));
  EXPECT_EQ(loaded->ColumnNames(), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(loaded->DescriptionStr(), u"two");
  EXPECT_TRUE(loaded->RefersTo(u"t"));
  EXPECT_FALSE(loaded->RefersTo(u"u"));
  // RefersTo2 asks for a column of a table, here x of t, which the query of the view uses.
  EXPECT_TRUE(loaded->RefersTo2(u"t", u"x"));
  // The text starts at VIEW without CREATE. The 17 characters compared end with the first letter
  // of the SELECT.
  EXPECT_EQ(loaded->ToString().substr(0, 17), u"VIEW v(a, b) AS S");
  auto* drop = Parse<TzdSqlDROPVIEW>(u"DROP VIEW IF EXISTS v");
  EXPECT_TRUE(RoundTrip<TzdSqlDROPVIEW>(drop)->Equals(drop));
}

// ---------------------------------------------------------------------------
// Alias folders

class AliasRootTest : public AlterViewsTest {
 protected:
  void SetUp() override {
    AlterViewsTest::SetUp();
    if (HasFailure()) return;
    std::error_code error;
    // The clock value keeps folders of separate runs apart.
    Base = std::filesystem::temp_directory_path() / ("zd-aliasroot-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::remove_all(Base, error);
    // Builds the cases of the folder rule: inside lies under the root, outside lies next to it,
    // and link is an entry under the root that leads to outside.
    std::filesystem::create_directories(Base / "root" / "inside");
    std::filesystem::create_directories(Base / "outside");
    std::filesystem::create_directory_symlink(Base / "outside", Base / "root" / "link");
  }
  void TearDown() override {
    std::error_code error;
    // remove_all deletes a symbolic link itself and does not follow it; the error code keeps a
    // failed clean-up from throwing.
    std::filesystem::remove_all(Base, error);
    AlterViewsTest::TearDown();
  }
  // Joining paths does not resolve "..", so In("root/../outside") reaches the statement with the
  // dots still in it.
  std::u16string In(const char* aPart) const { return (Base / aPart).u16string(); }

  std::filesystem::path Base;
};

TEST_F(AliasRootTest, PathsMustLieUnderTheAliasRoot) {
  // Without the option no folder can be named.
  EXPECT_EQ(Run(u"CREATE ALIAS a FROM '" + In("root/inside") + u"'"), u"code 10498");
  // Set only after the first statement, which needs the option to be absent.
  ASSERT_EQ(Database->OptionSet(u"ALIASROOT", In("root")), 0u);
  EXPECT_EQ(Run(u"CREATE ALIAS a FROM '" + In("root/inside") + u"'"), u"");
  std::u16string path;
  ASSERT_EQ(Session->AliasGetPath(u"a", path), 0u);
  EXPECT_EQ(path, In("root/inside"));
  // Relative paths are taken under the root.
  EXPECT_EQ(Run(u"CREATE ALIAS r FROM 'inside'"), u"");
  ASSERT_EQ(Session->AliasGetPath(u"r", path), 0u);
  EXPECT_EQ(path, In("root/inside"));
  // Each path breaks the rule in its own way: plainly outside, out through "..", through the link,
  // below the link where nothing exists, relative with "..", and rootx, which begins with the same
  // letters as root but is another folder.
  const std::u16string refused[] = {In("outside"), In("root/../outside"), In("root/link"), In("root/link/deeper"),
                                    u"../outside", In("rootx")};
  for (const std::u16string& bad : refused) {
    SCOPED_TRACE(zdUtf16ToUtf8(bad));
    // CREATE and ALTER have to apply the same rule, otherwise an alias could be made with a good
    // path and moved afterwards.
    EXPECT_EQ(Run(u"CREATE ALIAS b FROM '" + bad + u"'"), u"code 10498");
    EXPECT_EQ(Run(u"ALTER ALIAS a SET PATH TO '" + bad + u"'"), u"code 10498");
  }
  // A refusal must leave no trace: b was never added, and a still has the path it had before.
  EXPECT_NE(Session->AliasGetPath(u"b", path), 0u);
  ASSERT_EQ(Session->AliasGetPath(u"a", path), 0u);
  EXPECT_EQ(path, In("root/inside"));
}

TEST_F(AlterViewsTest, MemoryAliasesAreDistinctAndDropIfExistsForgivesAMissingOne) {
  EXPECT_EQ(Run(u"CREATE ALIAS m1 FROM MEMORY; CREATE ALIAS m2 FROM MEMORY"), u"");
  std::u16string first;
  std::u16string second;
  ASSERT_EQ(Session->AliasGetPath(u"m1", first), 0u);
  ASSERT_EQ(Session->AliasGetPath(u"m2", second), 0u);
  EXPECT_TRUE(first.starts_with(u"#memorydb"));
  // Each memory alias gets a path of its own, so two of them do not share a database.
  EXPECT_NE(first, second);
  EXPECT_EQ(Run(u"ALTER ALIAS m1 SET NAME TO m3"), u"");
  std::u16string kept;
  ASSERT_EQ(Session->AliasGetPath(u"m3", kept), 0u);
  // Renaming changes the name only; the path stays, and with it the database it leads to.
  EXPECT_EQ(kept, first);
  EXPECT_EQ(Run(u"DROP ALIAS IF EXISTS nosuch"), u"");
  // The first statement answers 10014 and ends the run, so the second one is not executed. The
  // next line proves it by finding m2 still there.
  EXPECT_EQ(Run(u"DROP ALIAS nosuch; DROP ALIAS m2"), u"code 10014");
  EXPECT_EQ(Session->AliasGetPath(u"m2", kept), 0u);
}

TEST_F(AlterViewsTest, UseNamesTheDatabaseOfTheStatementsThatFollow) {
  ASSERT_EQ(Run(u"CREATE ALIAS other FROM MEMORY"), u"");
  // All in one run, because USE acts on the statements behind it. t is created in other, and own
  // in the fixture's database after the switch back.
  EXPECT_EQ(Run(u"USE other; CREATE TABLE t (a INTEGER); USE DEFAULT_ALIAS; CREATE TABLE own (b INTEGER)"), u"");
  EXPECT_FALSE(Proxy->TableExists(u"t", u""));
  EXPECT_TRUE(Proxy->TableExists(u"own", u""));
  EXPECT_TRUE(Proxy->GetDatabase(u"other")->TableExists(u"t", u""));
  // USE DEFAULT_ALIAS clears the default database again instead of putting a name there.
  EXPECT_EQ(Proxy->GetDefaultDatabaseStr(), u"");
}

// ---------------------------------------------------------------------------
// DROP CONSTRAINT of a foreign key

TEST_F(AlterViewsTest, DropConstraintWhoseMasterCannotBeOpenedChangesNothing) {
  ASSERT_EQ(Run(u"CREATE TABLE m (id INTEGER PRIMARY KEY); CREATE TABLE d (a INTEGER)"), u"");
  ASSERT_EQ(Run(u"ALTER TABLE d ADD CONSTRAINT dm FOREIGN KEY (a) REFERENCES m"), u"");
  // The index on the detail side is named after the master table m; the constraint name dm does
  // not appear in it.
  const std::u16string detail = u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m";
  ASSERT_TRUE(Contains(IndexNames(u"d"), detail));
  // DROP INDEX alone would leave the reference without its index, so it is refused with a hint to
  // the right statement. The name is quoted because of its special characters.
  EXPECT_EQ(Run(u"DROP INDEX d.\"" + detail + u"\""),
            u"Can't drop implicit SQL constraint index with DROP INDEX. Use ALTER TABLE ... DROP CONSTRAINT instead");
  EXPECT_TRUE(Contains(IndexNames(u"d"), detail));
  ASSERT_EQ(References(u"m"), 1);
  // This open table keeps DROP CONSTRAINT from opening the master. The statement has to fail
  // before it changes anything: the index and the references on both sides are checked afterwards.
  TzdSqlTableProxy* holder = OpenTable(u"m");
  ASSERT_NE(holder, nullptr);
  // Only the failure is required; its text is left open.
  EXPECT_NE(Run(u"ALTER TABLE d DROP CONSTRAINT dm"), u"");
  EXPECT_TRUE(Contains(IndexNames(u"d"), detail));
  EXPECT_EQ(References(u"d"), 1);
  EXPECT_EQ(References(u"m"), 1);
  // With the master free again, the same statement succeeds and removes the index and both
  // references.
  Drop(holder);
  EXPECT_EQ(Run(u"ALTER TABLE d DROP CONSTRAINT dm"), u"");
  EXPECT_FALSE(Contains(IndexNames(u"d"), detail));
  EXPECT_EQ(References(u"d"), 0);
  EXPECT_EQ(References(u"m"), 0);
}

TEST_F(AlterViewsTest, DropConstraintOfASelfReferenceRemovesBothSides) {
  ASSERT_EQ(Run(u"CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER)"), u"");
  ASSERT_EQ(Run(u"ALTER TABLE tree ADD CONSTRAINT up FOREIGN KEY (parent) REFERENCES tree"), u"");
  // One constraint and two entries, because tree is detail and master at once.
  EXPECT_EQ(References(u"tree"), 2);
  EXPECT_EQ(Run(u"ALTER TABLE tree DROP CONSTRAINT up"), u"");
  // Both entries have to go in one statement; removing only the detail side would leave 1.
  EXPECT_EQ(References(u"tree"), 0);
  EXPECT_FALSE(Contains(IndexNames(u"tree"), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$tree"));
}

// ---------------------------------------------------------------------------
// ALTER SYSTEMPASSWORD

uint32_t FailThird(int32_t aPosition) { return aPosition == 2 ? 10503 : 0; }

TEST_F(AlterViewsTest, AFailedRekeyLeavesEveryRoutineTableUnderTheOldKey) {
  // A view builds the four routine tables.
  ASSERT_EQ(Run(u"CREATE TABLE s (a INTEGER); CREATE VIEW sv AS SELECT a FROM s"), u"");
  // The hook counts from 0 and fails at position 2. By then positions 0 and 1 have passed, so the
  // test covers the way back and not just an early refusal.
  zdSqlSetRekeyFaultHook(&FailThird);
  // Run writes "error" for an exception without text and "code" for an answered code, so this also
  // shows that the failure was raised.
  EXPECT_EQ(Run(u"ALTER SYSTEMPASSWORD TO 'another'"), u"error 10503");
  zdSqlSetRekeyFaultHook(nullptr);
  // A fresh dictionary opens each table under the configured key.
  TzdSqlOwned<TzdSqlDatabaseProxy> fresh(zdCreate<TzdSqlDatabaseProxy>(u"", nullptr, Database, 0, dmPersistant));
  TzdSqlPSMDictionary* dictionary = fresh->GetPsmDictionary();
  ASSERT_NE(dictionary, nullptr);
  // Between Lock and Unlock the checks are EXPECT, which carries on after a failure; an ASSERT
  // would leave the test with the dictionary still locked.
  dictionary->Lock();
  EXPECT_TRUE(dictionary->ViewExists(u"sv"));
  // Goes through every kind, since the tables before, at and after the failed position must all
  // open again.
  for (int32_t kind = 0; kind < kzdSqlPSMKindCount; ++kind) {
    EXPECT_NE(dictionary->List(TzdSqlPSMKind(kind)), nullptr);
    EXPECT_NE(dictionary->GetTable(TzdSqlPSMKind(kind)), nullptr) << kind;
  }
  // Loading the view reads stored content back, which goes further than opening its table.
  EXPECT_NE(dictionary->Load(pkView, u"sv", nullptr), nullptr);
  dictionary->Unlock();
}

TEST_F(AlterViewsTest, SystemPasswordIsRefusedInNoProcessingMode) {
  // The statement is executed directly and not through Run, because the scope below has to be
  // active during Execute.
  auto* password = Parse<TzdSqlAlterSystemPassword>(u"ALTER SYSTEMPASSWORD TO 'x'");
  ASSERT_NE(password, nullptr);
  password->SetDatabase(Proxy.get());
  bool live = false;
  TzdAbstractCursor* cursor = nullptr;
  int64_t read = 0;
  int64_t affected = 0;
  try {
    // The scope ends with the try block, also when Execute throws, so the mode does not reach
    // later tests.
    TzdSqlNoProcessingScope noProcessing;
    password->Execute(Context.get(), live, cursor, read, affected);
    ADD_FAILURE() << "not refused";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorString(), u"ALTER SYSTEMPASSWORD not supported in no processing mode");
  }
  // Preparing the text has recorded its secret part, here the new password, even though the
  // statement was refused.
  EXPECT_FALSE(Prepared.back().SecretTokens.empty());
}

}  // namespace
