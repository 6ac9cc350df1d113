// The type-union tables against their golden form: the rules and the two
// tables of unions written out as they are stated (rows: the type so far,
// columns: the next type), read here cell by cell.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/expressions/zdsqlCondExp_TypeUnion.h"

namespace {

// clang-format off
const char* const kNumericUnion = R"(
| so far \ next | Byte | Word16 | Word32 | Int8 | Int16 | Int32 | Int64 | AutoInc | Single | Double | Extended | Currency | RecRev | BCD | FmtBCD |
|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|
| Byte | Word16 | Word16 | Word32 | Int16 | Int16 | Int32 | Int64 | Word32 | Single | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| Word16 | Word16 | Word16 | Word32 | Int32 | Int32 | Int32 | Int64 | Word32 | Single | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| Word32 | Word32 | Word32 | Word32 | Int64 | Int64 | Int64 | Int64 | Word32 | Single | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| Int8 | Int32 | Int32 | Int64 | Int8 | Int16 | Int32 | Int64 | Int64 | Single | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| Int16 | Int32 | Int32 | Int64 | Int16 | Int16 | Int32 | Int64 | Int64 | Single | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| Int32 | Int32 | Int32 | Int64 | Int32 | Int32 | Int32 | Int64 | Int64 | Single | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| Int64 | Int64 | Int64 | Int64 | Int64 | Int64 | Int64 | Int64 | Int64 | Double | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| AutoInc | Word32 | Word32 | Word32 | Int64 | Int64 | Int64 | Int64 | Word32 | Double | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| Single | Single | Single | Single | Single | Single | Single | Single | Single | Single | Double | Extended | Currency | RecRev | Double | Double |
| Double | Double | Double | Double | Double | Double | Double | Double | Double | Double | Double | Extended | Currency | RecRev | Double | Double |
| Extended | Extended | Extended | Extended | Extended | Extended | Extended | Extended | Extended | Extended | Extended | Extended | Currency | RecRev | Extended | Extended |
| Currency | Currency | Currency | Currency | Currency | Currency | Currency | Currency | Currency | Currency | Currency | Currency | Currency | RecRev | BCD | FmtBCD |
| RecRev | Word32 | Word32 | Word32 | Int64 | Int64 | Int64 | Int64 | Int64 | Single | Double | Extended | Currency | RecRev | BCD | FmtBCD |
| BCD | BCD | BCD | BCD | BCD | BCD | BCD | BCD | BCD | Double | Double | Extended | BCD | RecRev | BCD | FmtBCD |
| FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | FmtBCD | RecRev | FmtBCD | FmtBCD |
)";
// WideChar is a column but has no row: once the type so far is WideChar, no other type may follow,
// and its meeting with itself comes from the diagonal that TGolden sets. Names must be spelled as
// in kTypeNames, or TypeIndex reports them.
const char* const kCharacterUnion = R"(
| so far \ next | Char | WideChar | BlobMemo | ShortString | NullString | WideString | BlobWideMemo |
|---|---|---|---|---|---|---|---|
| Char | Char | WideChar | BlobMemo | ShortString | NullString | WideString | BlobWideMemo |
| BlobMemo | BlobMemo | BlobMemo | BlobMemo | BlobMemo | BlobMemo | BlobMemo | BlobWideMemo |
| ShortString | ShortString | ShortString | BlobMemo | ShortString | NullString | WideString | BlobWideMemo |
| NullString | NullString | NullString | BlobMemo | NullString | NullString | WideString | BlobWideMemo |
| WideString | WideString | WideString | BlobWideMemo | WideString | WideString | WideString | BlobWideMemo |
| BlobWideMemo | BlobWideMemo | BlobWideMemo | BlobWideMemo | BlobWideMemo | BlobWideMemo | BlobWideMemo | BlobWideMemo |
)";
// clang-format on

const char* const kTypeNames[kzdFieldTypeCount] = {
    "Boolean", "Char", "WideChar", "Byte", "Word16", "Word32", "Int8", "Int16", "Int32", "Int64", "AutoInc",
    "Single", "Double", "Extended", "Currency", "Date", "Time", "DateTime", "Interval", "Blob", "BlobMemo",
    "BlobGraphic", "ByteArray", "ShortString", "NullString", "WideString", "RecRev", "Guid", "BCD",
    "BlobWideMemo", "FmtBCD"};

// The position in kTypeNames is used as the TzdFieldType value, so that array has to follow the
// order of the enumeration. An unknown name records a failure and yields 0, which lets the table
// be read to its end while the test still fails.
int TypeIndex(const std::string& aName) {
  for (int i = 0; i < kzdFieldTypeCount; ++i)
    if (aName == kTypeNames[i]) return i;
  ADD_FAILURE() << "unknown type " << aName;
  return 0;
}

// Splits a table line at its bars and strips the blanks around each name: "| Byte | Word16 |"
// gives "Byte" and "Word16". A blank cell is dropped, not kept as an empty one, so a row with a
// gap comes out short and fails the size check in PutTable.
std::vector<std::string> Cells(const std::string& aLine) {
  std::vector<std::string> cells;
  std::stringstream in(aLine);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) {
    const size_t first = cell.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    cells.push_back(cell.substr(first, cell.find_last_not_of(' ') - first + 1));
  }
  return cells;
}

// The expected tables, built in layers in which a later Put replaces an earlier one. Pairs that no
// layer touches stay disallowed.
struct TGolden {
  bool Allowed[kzdFieldTypeCount][kzdFieldTypeCount] = {};
  int Result[kzdFieldTypeCount][kzdFieldTypeCount] = {};

  void Put(int aRow, int aColumn, int aResult) {
    Allowed[aRow][aColumn] = true;
    Result[aRow][aColumn] = aResult;
  }
  // Reads the header for the column types, then stores one result per cell: in row Int8, column
  // Byte, the cell Int32 becomes Put(Int8, Byte, Int32). It returns void because the ASSERT macros
  // need that, and they could not stand in the constructor itself. A failed ASSERT leaves only
  // this function; the constructor carries on.
  void PutTable(const char* aTable) {
    std::stringstream in(aTable);
    std::string line;
    // Skips empty lines and leaves the first filled one, the header, in line.
    while (std::getline(in, line) && line.empty()) {
    }  // the raw text starts with a line break
    const std::vector<std::string> heads = Cells(line);
    ASSERT_GT(heads.size(), 1u);
    std::getline(in, line);  // |---|...
    while (std::getline(in, line)) {
      const std::vector<std::string> cells = Cells(line);
      // Cells are matched to headings by position, so a row of another length would assign results
      // to the wrong types.
      ASSERT_EQ(heads.size(), cells.size());
      // Cell 0 names the row, so the results start at 1.
      for (size_t c = 1; c < cells.size(); ++c)
        Put(TypeIndex(cells[0]), TypeIndex(heads[c]), TypeIndex(cells[c]));
    }
  }

  TGolden() {
    // A pair that may not meet keeps the type so far.
    for (int r = 0; r < kzdFieldTypeCount; ++r)
      for (int c = 0; c < kzdFieldTypeCount; ++c) Result[r][c] = r;
    // Every type meets itself and stays itself.
    for (int t = 0; t < kzdFieldTypeCount; ++t) Put(t, t, t);
    // Entered in one direction only: DateTime may follow Interval, but Interval after DateTime
    // stays disallowed and keeps DateTime as its result.
    Put(zdtInterval, zdtDateTime, zdtInterval);
    Put(zdtBlob, zdtBlobGraphic, zdtBlobGraphic);
    Put(zdtBlobGraphic, zdtBlob, zdtBlobGraphic);
    // The tables must come after the diagonal because they override parts of it: Byte with Byte
    // gives Word16, and AutoInc with AutoInc gives Word32.
    PutTable(kNumericUnion);
    PutTable(kCharacterUnion);
  }
};

TEST(SqlTypeUnion, TablesMatchTheGoldenFormCellByCell) {
  const TGolden golden;
  int cells = 0;
  for (int r = 0; r < kzdFieldTypeCount; ++r) {
    for (int c = 0; c < kzdFieldTypeCount; ++c, ++cells) {
      EXPECT_EQ(golden.Allowed[r][c], zdSqlTypeUnionAllowed[r][c]) << kTypeNames[r] << " then " << kTypeNames[c];
      // Results are compared for disallowed pairs too, where the type so far is expected.
      EXPECT_EQ(golden.Result[r][c], zdSqlTypeUnionResult[r][c]) << kTypeNames[r] << " then " << kTypeNames[c];
    }
  }
  // 31 types squared; a change in the number of types shows up here.
  EXPECT_EQ(961, cells);
  // Spot checks of the asymmetry.
  EXPECT_EQ(zdtInt16, zdSqlTypeUnionResult[zdtByte][zdtInt8]);
  // The same two types in the other order give a wider result, because the row is the type so far.
  EXPECT_EQ(zdtInt32, zdSqlTypeUnionResult[zdtInt8][zdtByte]);
  EXPECT_FALSE(zdSqlTypeUnionAllowed[zdtDateTime][zdtInterval]);
  EXPECT_TRUE(zdSqlTypeUnionAllowed[zdtChar][zdtWideChar]);
  EXPECT_FALSE(zdSqlTypeUnionAllowed[zdtWideChar][zdtChar]);
}

// The expression unit installs the tables for the set operations' coercion
// while it runs.
TEST(SqlTypeUnion, InstalledByTheExpressionUnit) {
  zdStartupUnits(zdSqlUnits());
  const TzdSqlTypeUnionTables* tables = zdSqlGetTypeUnionTables();
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(nullptr, tables);
  EXPECT_TRUE(tables->Allowed(zdtInt8, zdtByte));
  EXPECT_EQ(zdtInt32, tables->Result(zdtInt8, zdtByte));
  EXPECT_FALSE(tables->Allowed(zdtInt32, zdtWideString));
  zdShutdownUnits(zdSqlUnits());
  // Shutdown withdraws the tables, so the pointer fetched above must not be used from here on.
  EXPECT_EQ(nullptr, zdSqlGetTypeUnionTables());
}

}  // namespace
