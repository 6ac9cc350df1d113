// The table proxy's indexes: the questions planning and data definition
// ask, and adding, replacing and dropping indexes on an open table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// "Projet": Id Int32, Nom ShortString(20), Code Int32, Memo BLOB, Bin
// ByteArray(2000), with the built-in sequential index 0 and:
//   1 ById      Id, unique, the default
//   2 ByNomCode Nom ignoring case, Code
//   3 CodeA     Code
//   4 CodeB     Code, Id leaving NULL ids out
//   5 CodeC     Code
//   6 K0, 7 K1  Id
class TableIndexesTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    Build(u"Projet",
          {{u"Id"}, {u"Nom", zdtShortString, 20}, {u"Code"}, {u"Memo", zdtBlobMemo}, {u"Bin", zdtByteArray, 2000}},
          [](TzdDataDictionary& d) {
            AddIndex(d, u"ById", {0}, idNone);
            d.GetIndicesDescriptor()->SetDefaultIndex(1);
            AddIndex(d, u"ByNomCode", {1, 2}, idAll, true);
            AddIndex(d, u"CodeA", {2});
            TzdIndexDescriptor* codeB = AddIndex(d, u"CodeB", {2, 0});
            dynamic_cast<TzdCompKeyDescriptor*>(codeB->GetKeyDescriptor())->ckdGetKeyField(1)->SetNullBehaviour(
                nbFilterNull);
            AddIndex(d, u"CodeC", {2});
            AddIndex(d, u"K0", {0});
            AddIndex(d, u"K1", {0});
          });
  }
  // A proxy over an exclusive cursor, as index changes need.
  TzdSqlTableProxy* OpenExclusive() {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(Database->CursorOpen(cursor, u"Projet", u"", omReadWrite, smExclusive, 0, false), 0u);
    return Keep(zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), static_cast<TzdSqlAbstractCursor*>(cursor),
                                           u"Projet", u"", somWriteExclusive, false));
  }
  static std::vector<std::u16string> Names(TzdSqlTableProxy* aTable) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < aTable->IndexCount(); ++i) names.push_back(aTable->IndexName(i));
    return names;
  }
};

TEST_F(TableIndexesTest, NamesNumbersAndDefault) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  EXPECT_EQ(table->IndexCount(), 8);
  EXPECT_EQ(table->IndexName(1), u"ById");
  EXPECT_EQ(table->IndexName(table->IndexCount()), kzdSqlUnknownIndex);
  EXPECT_EQ(table->IndexName(-1), kzdSqlUnknownIndex);
  EXPECT_EQ(table->GetIndexIndex(u"bynomcode"), 2);
  EXPECT_EQ(table->GetIndexIndex(u"Absent"), -1);
  EXPECT_TRUE(table->IndexExists(u"codea"));
  EXPECT_FALSE(table->IndexExists(u"Absent"));
  EXPECT_EQ(table->UniqueKeyName(u"K"), u"K2");
  EXPECT_EQ(table->UniqueKeyName(u"New"), u"New0");
  EXPECT_TRUE(table->HasDefaultIndex());
  EXPECT_EQ(table->DefaultIndex(), u"ById");
  EXPECT_FALSE(table->IsSqlKey(1));
  EXPECT_FALSE(table->CurrentIndexIsFulltext());
}

TEST_F(TableIndexesTest, TheSequentialIndexIsNoDefaultIndex) {
  Build(u"Seq", {{u"A"}}, [](TzdDataDictionary& d) {
    d.EnsureIndicesDescriptor();
    d.GetIndicesDescriptor()->SetDefaultIndex(0);
  });
  TzdSqlTableProxy* table = OpenTable(u"Seq");
  EXPECT_EQ(table->DefaultIndex(), u"Sequential Access Index");
  EXPECT_FALSE(table->HasDefaultIndex());
}

TEST_F(TableIndexesTest, PropertiesOfAnIndex) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  TzdIndexDups dups = idAll;
  bool filtered = true;
  int32_t count = -1;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint = u"x";
  table->GetIndexProperties(u"ByNomCode", dups, filtered, count, segments, constraint);
  EXPECT_EQ(dups, idAll);
  EXPECT_FALSE(filtered);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].FieldNo, 1);
  EXPECT_TRUE(segments[0].IsTextKey);
  EXPECT_TRUE(segments[0].IgnoreCase);
  EXPECT_EQ(segments[1].FieldNo, 2);
  EXPECT_FALSE(segments[1].IsTextKey);
  EXPECT_FALSE(segments[1].IgnoreCase);
  EXPECT_TRUE(constraint.empty());
}

TEST_F(TableIndexesTest, IndexesOnAFieldAndOnFields) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  TzdSqlStringArray refs;
  // Without nulls the search ends at CodeB, whose Id key field leaves
  // NULLs out.
  EXPECT_EQ(table->IndexesOnField(table->FieldC(2), false, false, false, refs), 1);
  EXPECT_EQ(refs, TzdSqlStringArray({u"CodeA"}));
  refs.clear();
  EXPECT_EQ(table->IndexesOnField(table->FieldC(2), false, true, false, refs), 3);
  EXPECT_EQ(refs, TzdSqlStringArray({u"CodeA", u"CodeB", u"CodeC"}));
  refs.clear();
  EXPECT_EQ(table->IndexesOnField(table->FieldC(1), true, true, false, refs), 1);
  EXPECT_EQ(refs, TzdSqlStringArray({u"ByNomCode"}));

  const std::vector<TzdSqlFieldProxy*> nomCode{table->FieldC(1), table->FieldC(2)};
  EXPECT_EQ(table->IndexOnFields(nomCode, false, true, false, refs, false), u"ByNomCode");
  EXPECT_TRUE(refs.empty());
  // Case-insensitive access asks every listed key field to be a text key
  // that ignores case: Code is no text key.
  EXPECT_EQ(table->IndexOnFields({table->FieldC(1)}, true, true, false, refs, false), u"ByNomCode");
  EXPECT_EQ(table->IndexOnFields(nomCode, true, true, false, refs, false), u"");
  EXPECT_EQ(table->IndexOnFields(nomCode, false, true, false, refs, true), u"");
  EXPECT_EQ(table->IndexOnFields({table->FieldC(0)}, false, true, false, refs, false), u"ById");
}

TEST_F(TableIndexesTest, KeysOnColumnLists) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  EXPECT_TRUE(table->HasUniqueKeyOn({u"id", u"Code"}, false));
  EXPECT_FALSE(table->HasUniqueKeyOn({u"Code"}, true));
  EXPECT_TRUE(table->HasKeyOn({u"Nom", u"Code"}, 2));
  EXPECT_FALSE(table->HasKeyOn({u"Code", u"Nom"}, 2));
  EXPECT_TRUE(table->HasKeyOn({u"Code", u"Nom"}, 1));

  std::u16string ref;
  EXPECT_TRUE(table->AnyKeyRefersTo(u"Code", ref));
  EXPECT_EQ(ref, u"Index: CodeA - Constraint: ");
  EXPECT_FALSE(table->AnyKeyRefersTo(u"Memo", ref));
  EXPECT_THROW(table->AnyKeyRefersTo(u"Absent", ref), EzdInternalSQLException);
  EXPECT_EQ(table->IndexNameByProperty(u"none", true), u"");
  try {
    table->IndexNameByProperty(u"none", false);
    ADD_FAILURE();
  } catch (const EzdSqlProxyException& e) {
    EXPECT_EQ(e.GetErrorString(), u"No such constraint found:\"none\"");
  }
}

// The estimate: max(32 D + 4 K + 60, 3 (K + 8 R) + 40) below the usable
// block size, K rounded up to a multiple of 4 above 32. A unique key of a
// byte array has D = 0, R = 1: the first width that does not fit needs at
// least the usable size, the one before it less.
TEST_F(TableIndexesTest, TheKeyMustFitTheBlock) {
  TzdSqlTableProxy* table = OpenTable(u"Projet");
  TzdDataDictionary own;
  own.Assign(table->GetCursor()->GetDictionary());
  const int64_t usable = own.GetFilesDescriptor()->GetFileDescriptor(0)->GetUsableBlockSize();
  // A unique index over the first aBytes of the byte array.
  const auto wide = [](int32_t aBytes) {
    std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> index(
        TzdIndexDescriptor::CreateStandalone(8, u"Wide", 0, nullptr));
    dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(4)->SetOverrideLengthBytes(aBytes);
    return index;
  };
  // What the estimate needs, the key measured in the table's dictionary.
  const auto indexOver = [&](int32_t aBytes) {
    TzdDataDictionary d;
    d.Assign(table->GetCursor()->GetDictionary());
    if (d.GetReadOnly()) d.ForceOffReadOnly();
    int64_t keyLen = d.GetIndicesDescriptor()->AddIndex(*wide(aBytes))->GetKeyDescriptor()->GetKeyLen();
    if (keyLen > 32) keyLen = (keyLen + 3) / 4 * 4;
    return std::max(4 * keyLen + 60, 3 * (keyLen + 8) + 40);
  };
  int32_t width = 1;
  while (table->IndexFitsBlockSize(wide(width).get())) ASSERT_LT(++width, 2000);
  ASSERT_GT(width, 1);
  EXPECT_GE(indexOver(width), usable);
  EXPECT_LT(indexOver(width - 1), usable);
}

TEST_F(TableIndexesTest, AddIndexFromSegments) {
  TzdSqlTableProxy* table = OpenExclusive();
  for (int32_t id : {3, 1, 2}) ASSERT_EQ(PostRow(table, {TzdVariant::Integer(id), {}, TzdVariant::Integer(10 - id)}), 0u);
  const std::vector<TzdIndexFieldDef> byCode{TzdIndexFieldDef(2, true, false, 0u, 0u, nbTop)};
  table->AddIndex(u"$SQL$UNIQUE$INDEX#0", idNull, false, byCode, u"UQ_CODE");
  EXPECT_TRUE(table->IsSqlKey(table->GetIndexIndex(u"$SQL$UNIQUE$INDEX#0")));
  EXPECT_EQ(table->IndexNameByProperty(u"uq_code", false), u"$SQL$UNIQUE$INDEX#0");
  // Built over the rows that were there, descending on Code.
  table->SetIndex(u"$SQL$UNIQUE$INDEX#0");
  EXPECT_EQ(Column(table, 0), (std::vector<int64_t>{1, 2, 3}));
  try {
    table->CheckThatUniqueKeyDoesNotExist(byCode);
    ADD_FAILURE();
  } catch (const EzdInternalSQLException& e) {
    EXPECT_EQ(e.GetErrorString(), u"Table Projet already has a unique constraint with this set of columns");
  }

  const auto refused = [&](const std::u16string& aName, bool aDefault, const std::u16string& aConstraint,
                           int32_t aField) -> std::u16string {
    try {
      table->AddIndex(aName, idAll, aDefault, {TzdIndexFieldDef(aField, false, false, 0u, 0u, nbTop)}, aConstraint);
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
    return u"made";
  };
  EXPECT_EQ(refused(u"Other", false, u"UQ_CODE", 0), u"Constraint name already in use: \"UQ_CODE\"");
  EXPECT_EQ(refused(u"Other", true, u"", 0), u"Table Projet already has a primary key");
  EXPECT_EQ(refused(u"Other", false, u"", 4),
            u"Failed to add index \"Other\" to table \"Projet\". The key definition is too wide to fit in the current "
            u"table page size");
  EXPECT_FALSE(table->IndexExists(u"Other"));
}

TEST_F(TableIndexesTest, AddIndexOnAReadOnlyTableIsRefused) {
  TzdSqlTableProxy* table = OpenExclusive();
  table->SetIsReadOnly(true);
  try {
    table->AddIndex(u"X", idAll, false, {TzdIndexFieldDef(0, false, false, 0u, 0u, nbTop)}, u"");
    ADD_FAILURE();
  } catch (const EzdSqlTableProxyException& e) {
    EXPECT_EQ(e.GetErrorCode(), 10763);
  }
}

TEST_F(TableIndexesTest, AddIndexByColumnNames) {
  TzdSqlTableProxy* table = OpenExclusive();
  for (int32_t id : {2, 1}) ASSERT_EQ(PostRow(table, {TzdVariant::Integer(id), TzdVariant::UString(id == 1 ? u"b" : u"A")}), 0u);
  // The BLOB column is left out; the text one ignores case.
  EXPECT_EQ(table->AddIndex(u"ByNom", {u"Memo", u"nom"}, idAll, false, true), 0u);
  TzdIndexDups dups = idNone;
  bool filtered = false;
  int32_t count = 0;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint;
  table->GetIndexProperties(u"ByNom", dups, filtered, count, segments, constraint);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(segments[0].FieldNo, 1);
  EXPECT_TRUE(segments[0].IgnoreCase);
  table->SetIndex(u"ByNom");
  EXPECT_EQ(Column(table, 0), (std::vector<int64_t>{2, 1}));  // "A" before "b"

  EXPECT_THROW(table->AddIndex(u"X", TzdSqlStringArray{u"Absent"}, idAll, false, false), EzdInternalSQLException);
  // A replacement that does not fit is refused and the old index stays.
  EXPECT_NE(table->AddIndex(u"CodeA", {u"Bin"}, idAll, false, false), 0u);
  EXPECT_TRUE(table->IndexExists(u"CodeA"));
  // One that the cursor refuses (a duplicate key in a unique index) brings
  // the old one back.
  ASSERT_EQ(PostRow(table, {TzdVariant::Integer(3), TzdVariant::UString(u"a")}), 0u);
  EXPECT_NE(table->AddIndex(u"CodeA", {u"Nom"}, idNone, false, true), 0u);
  EXPECT_TRUE(table->IndexExists(u"CodeA"));
  // A fitting one replaces it.
  EXPECT_EQ(table->AddIndex(u"CodeA", {u"Id"}, idNone, false, false), 0u);
  table->GetIndexProperties(u"CodeA", dups, filtered, count, segments, constraint);
  EXPECT_EQ(dups, idNone);
  EXPECT_EQ(segments[0].FieldNo, 0);
}

TEST_F(TableIndexesTest, AddAndSetIndexAndDeleteIndex) {
  TzdSqlTableProxy* table = OpenExclusive();
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> sort(TzdIndexDescriptor::CreateStandalone(0, u"Sort", 0, nullptr));
  dynamic_cast<TzdCompKeyDescriptor*>(sort->GetKeyDescriptor())->Add(2);
  EXPECT_TRUE(table->AddAndSetIndex(sort.get()));
  EXPECT_EQ(table->GetCurIndex(), u"Sort");
  EXPECT_EQ(table->DefaultIndex(), u"Sort");
  // Known already: it only becomes current.
  table->SetIndex(u"ById");
  EXPECT_TRUE(table->AddAndSetIndex(sort.get()));
  EXPECT_EQ(table->GetCurIndex(), u"Sort");

  const int32_t before = table->IndexCount();
  table->DeleteIndex(u"CodeC");
  EXPECT_EQ(table->IndexCount(), before - 1);
  EXPECT_FALSE(table->IndexExists(u"CodeC"));
  try {
    table->DeleteIndex(u"CodeC");
    ADD_FAILURE();
  } catch (const EzdSqlTableProxyException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9997);
  }
}

}  // namespace
