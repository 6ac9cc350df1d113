// The DDL bases (the ATOMIC check, the prologue of Execute, the routine
// dictionary's lock) and the column-name helpers the DDL nodes share; see
// zdsqlDDL.h.
#include <string>

#include "engine/base/zdllStrings.h"
#include "engine/base/zdllWideString.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

constexpr char kColumnClass[] = "TzdSqlColumn";

}  // namespace

// ---------------------------------------------------------------------------
// Column names

TzdSqlOwned<TzdSqlColumn> zdSqlCloneColumn(const TzdSqlColumn* aSource, TzdSqlNode* aParent) {
  if (aSource == nullptr) return nullptr;
  TzdSqlOwned<TzdSqlColumn> copy(zdCreate<TzdSqlColumn>(aParent));
  copy->SetColumnNameStr(aSource->GetColumnNameStr());
  return copy;
}

bool zdSqlSameColumn(const TzdSqlColumn* a, const TzdSqlColumn* b, bool aExact) {
  if (a == nullptr || b == nullptr) return a == b;
  return aExact ? a->GetColumnNameStr() == b->GetColumnNameStr()
                : zdSqlSameName(a->GetColumnNameStr(), b->GetColumnNameStr());
}

std::u16string zdSqlColumnText(const TzdSqlColumn* aColumn) {
  if (aColumn == nullptr) return std::u16string();
  const std::u16string name = aColumn->GetColumnNameStr();
  if (name.find(u' ') != std::u16string::npos || zdSqlNameIsReserved(name)) return u" \"" + name + u"\"";
  return u" " + name;
}

// The stored form of a column node: the node frame of the stream (marker,
// version 1, class name) and the name as an LString.
void zdSqlWriteColumn(TzdSqlPSMWriter& aStream, const TzdSqlColumn* aColumn) {
  zdAssert(aColumn != nullptr, u"zdsqlDDL");
  aStream.WriteByte(kzdSqlNodeMarker);
  aStream.WriteInt(1);
  aStream.WritePString(kColumnClass);
  aStream.WriteLString(aColumn->GetColumnNameStr());
}

void zdSqlReadNodeFrame(TzdSqlPSMReader& aStream, std::u16string_view aClassName) {
  // The frame as the reader takes it: an optional marker and version, then
  // the class name (a first empty name is followed by the real one).
  const uint8_t first = aStream.ReadByte();
  std::string name;
  if (first == kzdSqlNodeMarker) {
    (void)aStream.ReadInt();
    name = aStream.ReadPString();
  } else {
    for (uint8_t i = 0; i < first; ++i) name.push_back(char(aStream.ReadByte()));
  }
  if (name.empty()) name = aStream.ReadPString();
  if (TzdStringList::CompareOrdinalIgnoreCase(zdStringToWideString(name, 0), aClassName) != 0)
    throw EzdReadError(kzdReadErrorText);
}

TzdSqlOwned<TzdSqlColumn> zdSqlReadColumn(TzdSqlPSMReader& aStream, TzdSqlNode* aParent) {
  zdSqlReadNodeFrame(aStream, u"TzdSqlColumn");
  TzdSqlOwned<TzdSqlColumn> column(zdCreate<TzdSqlColumn>(aParent));
  column->SetColumnNameStr(aStream.ReadLString());
  return column;
}

int32_t zdSqlReadEnum(TzdSqlPSMReader& aStream, int32_t aCount) {
  const int32_t value = aStream.ReadInt();
  if (value < 0 || value >= aCount) throw EzdReadError(kzdReadErrorText);
  return value;
}

// ---------------------------------------------------------------------------
// TzdSqlDDLStatement

void TzdSqlDDLStatement::CheckNotInAtomicBlock() {
  if (!IsDDLStatement()) return;
  for (TzdSqlNode* node = GetParent(); node != nullptr; node = node->GetParent()) {
    auto* block = dynamic_cast<TzdSqlStatementBlock*>(node);
    if (block != nullptr && block->GetAtomic())
      throw EzdInternalSQLException(std::u16string_view(u"DDL statements not allowed in ATOMIC blocks"));
  }
}

void TzdSqlDDLStatement::Prologue(const char16_t* aNoProcessingText) {
  if (zdSqlNoProcessingCount() > 0) throw EzdInternalSQLException(std::u16string_view(aNoProcessingText));
  CheckNotInAtomicBlock();
}

TzdSqlDatabaseProxy* TzdSqlDDLStatement::DatabaseNamed(const std::u16string& aDatabaseName) {
  TzdSqlDatabaseProxy* own = GetDatabase();
  if (own == nullptr) throw EzdInternalSQLException(std::u16string_view(u"No database for the statement"));
  return own->GetDatabase(aDatabaseName);
}

// The written qualifier, else the default database USE set on the proxy.
static std::u16string QualifierOrDefault(const TzdSqlRootNode& aStatement, PTokenRecord aToken,
                                         const std::u16string& aText) {
  std::u16string name = zdSqlDDLName(aToken, aText);
  if (name.empty() && aStatement.GetDatabase() != nullptr) name = aStatement.GetDatabase()->GetDefaultDatabaseStr();
  return name;
}

std::u16string TzdSqlCREATETABLE::DatabaseNameStr() const {
  return QualifierOrDefault(*this, FDatabaseName, FDatabaseNameStr);
}
std::u16string TzdSqlCREATEINDEX::DatabaseNameStr() const {
  return QualifierOrDefault(*this, FDatabaseName, FDatabaseNameStr);
}
std::u16string TzdSqlDROPTABLE::DatabaseNameStr() const {
  return QualifierOrDefault(*this, FDatabaseName, FDatabaseNameStr);
}
std::u16string TzdSqlDROPINDEX::DatabaseNameStr() const {
  return QualifierOrDefault(*this, FDatabaseName, FDatabaseNameStr);
}
