// ASSERT TABLE a = TABLE b [ IGNORE ORDER ]; see zdsqlDML.h.
//
// What it keeps true, and why:
// - The two tables are compared column by column (names with their letter
//   case, types, sizes), then row by row, and the first difference raises
//   EzdSqlTestException with a message a test script can show as it is.
// - NULL matches NULL; NULL against a value is a difference, so a script
//   that expects NULL is not satisfied by 0 or ''.
// - Both opened tables (or their sorted copies) are freed on every way out.
#include <memory>

#include "engine/base/zdllFormat.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/statements/zdsqlDML.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

TTablePtr OpenTable(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName) {
  TTablePtr table(aDatabase->TableByName(nullptr, u"", aName, u"", somReadOnly, false, u""));
  if (!table) TzdSqlNode::RaiseTableOpenFailed(aName, u"");
  return table;
}

void CheckColumns(TzdSqlTableProxy& a, TzdSqlTableProxy& b) {
  if (a.FieldCount() != b.FieldCount()) throw EzdSqlTestException(std::u16string_view(u"Column counts differ"));
  for (int32_t i = 0; i < a.FieldCount(); ++i) {
    TzdSqlFieldProxy* fa = a.FieldNC(i);
    TzdSqlFieldProxy* fb = b.FieldNC(i);
    const std::u16string name = fa->Name();
    if (name != fb->Name()) {
      throw EzdSqlTestException(u"The names of column #%d differs (%s <> %s)", {i, name, fb->Name()});
    }
    if (fa->GetType() != fb->GetType()) throw EzdSqlTestException(u"The type of column #%d (%s) differs", {i, name});
    if (fa->GetSize() != fb->GetSize()) throw EzdSqlTestException(u"The size of column #%d (%s) differs", {i, name});
  }
}

std::u16string ValueText(const TzdVariant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) return u"<null>";
  try {
    return aValue.AsText();
  } catch (const EzdRuntimeError&) {
    return u"<cannot convert to string>";
  } catch (const EzdBaseException&) {
    return u"<cannot convert to string>";
  }
}

// The current rows of both tables, field by field.
void CompareRow(TzdSqlContext* aContext, TzdSqlTableProxy& a, TzdSqlTableProxy& b, int64_t aRow) {
  for (int32_t i = 0; i < a.FieldCount(); ++i) {
    TzdSqlFieldProxy* fa = a.FieldNC(i);
    TzdSqlFieldProxy* fb = b.FieldNC(i);
    const TzdVariant va = fa->GetValue(aContext, false, fa->GetType(), false);
    const TzdVariant vb = fb->GetValue(aContext, false, fb->GetType(), false);
    const bool nullA = va.IsNull() || va.IsEmpty();
    const bool nullB = vb.IsNull() || vb.IsEmpty();
    if (nullA && nullB) continue;
    if (!nullA && !nullB &&
        zdSqlEvalRelOp(roEQ, va, vb, fa->GetLocaleDesc(), fb->GetLocaleDesc(), false, false, false)) {
      continue;
    }
    throw EzdSqlTestException(u"Value of field %d (%s) differs in row %d (%s vs %s)",
                              {i, fa->Name(), aRow, ValueText(va), ValueText(vb)});
  }
}

}  // namespace

uint32_t TzdSqlAssertion::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  TzdSqlDatabaseProxy* database = GetDatabase();
  zdAssert(database != nullptr, u"zdsqlDML");
  const std::u16string name1 = TableName1Str();
  const std::u16string name2 = TableName2Str();
  TTablePtr a = OpenTable(database, name1);
  TTablePtr b = OpenTable(database, name2);
  CheckColumns(*a, *b);
  if (FIgnoreOrder) {
    // Each copy replaces (and frees) the table it was made from.
    a = TTablePtr(a->CopySortedOnAllFields(nullptr));
    b = TTablePtr(b->CopySortedOnAllFields(nullptr));
  }
  bool moreA = a->First();
  bool moreB = b->First();
  int64_t countA = 0;
  int64_t countB = 0;
  while (moreA || moreB) {
    if (moreA) ++countA;
    if (moreB) ++countB;
    if (moreA && moreB) CompareRow(aContext, *a, *b, countA);
    if (moreA) moreA = a->Next();
    if (moreB) moreB = b->Next();
  }
  if (countA != countB) {
    throw EzdSqlTestException(u"Number of rows differ. Table %s has %d rows whereas table %s has %d rows",
                              {name1, countA, name2, countB});
  }
  return 0;
}

void TzdSqlAssertion::SetTableName1Str(const std::u16string& aValue) {
  if (aValue == TableName1Str()) return;
  FTableName1Str = aValue;
  FTableName1 = nullptr;
}

void TzdSqlAssertion::SetTableName2Str(const std::u16string& aValue) {
  if (aValue == TableName2Str()) return;
  FTableName2Str = aValue;
  FTableName2 = nullptr;
}

void TzdSqlAssertion::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlAssertion*>(aSource);
  SetTableName1Str(source->TableName1Str());
  SetTableName2Str(source->TableName2Str());
  FIgnoreOrder = source->FIgnoreOrder;
}

TzdSqlNodePtr TzdSqlAssertion::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlAssertion>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlAssertion::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlAssertion*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         TzdStringList::CompareOrdinalIgnoreCase(TableName1Str(), other->TableName1Str()) == 0 &&
         TzdStringList::CompareOrdinalIgnoreCase(TableName2Str(), other->TableName2Str()) == 0 &&
         FIgnoreOrder == other->FIgnoreOrder;
}

void TzdSqlAssertion::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(TableName1Str());
  aStream.WriteLString(TableName2Str());
  aStream.WriteBool(FIgnoreOrder);
}

void TzdSqlAssertion::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetTableName1Str(aStream.ReadLString());
  SetTableName2Str(aStream.ReadLString());
  FIgnoreOrder = aStream.ReadBool();
}

// The text reads back as the same statement (the second TABLE included).
std::u16string TzdSqlAssertion::ToString() {
  return u"ASSERT TABLE " + TableName1Str() + u" = TABLE " + TableName2Str() + (FIgnoreOrder ? u" IGNORE ORDER" : u"");
}

void TzdSqlAssertion::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}

bool TzdSqlAssertion::RefersTo(const std::u16string& aTableName) {
  return TzdStringList::CompareOrdinalIgnoreCase(TableName1Str(), aTableName) == 0 ||
         TzdStringList::CompareOrdinalIgnoreCase(TableName2Str(), aTableName) == 0;
}
