// The column calculator: an expression over a record's fields, BLOBs read
// through the cursor, the messages of a text that does not compile, and a
// table named like the wrapper's FROM table that must not capture columns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdsqlColumnCalculator.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

using TCalculatorPtr = std::unique_ptr<TzdSqlColumnCalculator, TzdFreeDeleter>;

class ColumnCalculatorTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
  }
  void TearDown() override {
    for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) zdFree(*it);
    Tables.clear();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }
  // Table Rec: A, B integers, M a memo stored in code page 1251, W a wide
  // memo, G bytes.
  TzdSqlTableProxy* Rec() {
    Build(u"Rec", {{u"A"}, {u"B"}, {u"M", zdtBlobMemo}, {u"W", zdtBlobWideMemo}, {u"G", zdtBlob}},
          [](TzdDataDictionary& aDictionary) {
            aDictionary.GetFieldsDescriptor()->GetFieldDescriptor(2)->AddLocaleDescriptor()->SetOverrideStorageCodepage(
                1251);
          });
    return OpenTable(u"Rec");
  }
  static TCalculatorPtr Make(TzdSqlTableProxy* aTable, const std::u16string& aText, bool aWithCursor = true) {
    return TCalculatorPtr(zdCreate<TzdSqlColumnCalculator>(aTable->GetFieldsDescriptor(), aText,
                                                           aWithCursor ? aTable->GetCursor() : nullptr));
  }
  // The value for the table's current record.
  static TzdVariant Value(TzdSqlColumnCalculator& aCalculator, TzdSqlTableProxy* aTable) {
    TzdVariant result;
    aCalculator.GetValue(aTable->GetRecordBuffer(), result);
    return result;
  }
  // The error text Make raises for aText, "" when none.
  static std::u16string MakeError(TzdSqlTableProxy* aTable, const std::u16string& aText) {
    try {
      Make(aTable, aText);
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
    return u"";
  }
  // A BLOB holding aBytes in field aField of the current record.
  static void PutBlob(TzdSqlTableProxy* aTable, int32_t aField, const std::string& aBytes) {
    TzdBlobNumber blob = 0;
    ASSERT_EQ(aTable->GetCursor()->BlobCreate(aField, blob), 0u);
    if (!aBytes.empty()) {
      ASSERT_EQ(aTable->GetCursor()->BlobWrite(aField, blob, 0, uint32_t(aBytes.size()), aBytes.data()), 0u);
    }
    aTable->FieldC(aField)->SetBLOBNo(blob);
  }
};

TEST_F(ColumnCalculatorTest, AnExpressionOverTheRecordGivesNullForANullField) {
  TzdSqlTableProxy* table = Rec();
  ASSERT_EQ(PostRow(table, {TzdVariant::Integer(1), TzdVariant::Integer(2)}), 0u);
  ASSERT_EQ(PostRow(table, {TzdVariant(), TzdVariant::Integer(2)}), 0u);
  TCalculatorPtr sum = Make(table, u"A + B");
  EXPECT_EQ(sum->GetWideQuery(), u"SELECT * FROM x WHERE A + B;");
  ASSERT_TRUE(table->First());
  EXPECT_EQ(Value(*sum, table).AsInt64(), 3);
  ASSERT_TRUE(table->Next());
  EXPECT_TRUE(Value(*sum, table).IsNull());
  // The same calculator again, one record at a time.
  ASSERT_TRUE(table->First());
  EXPECT_EQ(Value(*sum, table).AsInt64(), 3);
}

TEST_F(ColumnCalculatorTest, BlobsAreReadThroughTheCursor) {
  TzdSqlTableProxy* table = Rec();
  table->Insert();
  PutBlob(table, 2, "\xC0\xC1");      // two Cyrillic letters in 1251
  PutBlob(table, 3, std::string("\x16\x04\x87\x65", 4));
  PutBlob(table, 4, "");               // empty: NULL
  TCalculatorPtr memo = Make(table, u"M");
  EXPECT_EQ(Value(*memo, table).AsText(), u"\u0410\u0411");
  TCalculatorPtr wide = Make(table, u"W");
  EXPECT_EQ(Value(*wide, table).AsText(), u"\u0416\u6587");
  TCalculatorPtr bytes = Make(table, u"G");
  EXPECT_TRUE(Value(*bytes, table).IsNull());

  // Without a cursor a BLOB column does not resolve; other columns do.
  TCalculatorPtr bare = Make(table, u"A", false);
  TzdFieldType type = zdtBlob;
  int32_t size = 0, decimals = 0;
  TzdLocaleDescriptor* locale = nullptr;
  EXPECT_EQ(bare->ResolveColumn(u"M", type, size, decimals, locale), -1);
  EXPECT_EQ(bare->ResolveColumn(u"B", type, size, decimals, locale), 1);
  EXPECT_EQ(type, zdtInt32);
  EXPECT_EQ(bare->ResolveColumn(u"Nope", type, size, decimals, locale), -1);
}

TEST_F(ColumnCalculatorTest, CompileErrorsCountPositionsInTheWrappedText) {
  TzdSqlTableProxy* table = Rec();
  // "SELECT * FROM x WHERE " is 22 characters: the ";" after "A +" is at 26.
  const std::u16string syntax = MakeError(table, u"A +");
  EXPECT_EQ(syntax.rfind(u"Syntax error at line 1 pos 26: ", 0), 0u) << zdUtf16ToUtf8(syntax);
  // "$" may begin a name; a lone "|" is no token. The position is the end
  // of the last good token, "A" at 23.
  EXPECT_EQ(MakeError(table, u"A | B"), u"Invalid token: error at line 1 pos 24");
  // A text that is more than one expression is refused.
  EXPECT_FALSE(MakeError(table, u"A > 0; DELETE FROM Rec").empty());
  EXPECT_FALSE(MakeError(table, u"A > 0 UNION SELECT * FROM Rec").empty());
}

TEST_F(ColumnCalculatorTest, ATableNamedXDoesNotCaptureTheColumns) {
  Build(u"x", {{u"A"}});
  TzdSqlTableProxy* other = OpenTable(u"x");
  ASSERT_EQ(PostRow(other, {TzdVariant::Integer(100)}), 0u);
  TzdSqlTableProxy* table = Rec();
  ASSERT_EQ(PostRow(table, {TzdVariant::Integer(7), TzdVariant::Integer(1)}), 0u);
  ASSERT_TRUE(table->First());
  TCalculatorPtr calculator = Make(table, u"A * 2");
  EXPECT_EQ(Value(*calculator, table).AsInt64(), 14);
}

}  // namespace
