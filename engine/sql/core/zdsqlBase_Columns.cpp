// Column and field references: the bound column and its values; see
// zdsqlBase_Columns.h.
#include "engine/sql/core/zdsqlBase_Columns.h"

#include "engine/base/zdllException.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_Table.h"

void TzdSqlFieldRef::SetField(TzdSqlFieldProxy* aField) {
  FField = aField;
  // The monitor is taken together with the field, so that a later check can tell whether the
  // owning table proxy still exists without touching the field itself.
  FFieldLifetimeMonitor = aField != nullptr ? aField->GetOwnerTable()->GetLifetimeMontior()
                                            : TzdInterfaceRef<IzdLifetimeMonitorRef>();
}

TzdSqlFieldProxy* TzdSqlFieldRef::GetBoundField() {
  // The monitor is asked first because the field pointer may dangle once its table proxy is gone.
  // A field without a monitor is taken as still bound.
  if (FField != nullptr && FFieldLifetimeMonitor && !FFieldLifetimeMonitor->IsAlive()) {
    // The table proxy went: the column must be bound again.
    FField = nullptr;
    FFieldLifetimeMonitor = TzdInterfaceRef<IzdLifetimeMonitorRef>();
  }
  return FField;
}

TzdSqlFieldProxy* TzdSqlFieldRef::RequireField() {
  TzdSqlFieldProxy* field = GetBoundField();
  // A client must see an SQL error here, not a bare failure.
  if (field == nullptr) throw EzdInternalSQLException(u"Invalid field");
  return field;
}

TzdFieldType TzdSqlFieldRef::GetType(TzdSqlContext*) { return RequireField()->GetType(); }

int32_t TzdSqlFieldRef::GetSize(TzdSqlContext*) { return RequireField()->GetSize(); }

int32_t TzdSqlFieldRef::GetDecimals(TzdSqlContext*) { return RequireField()->GetDecimals(); }

TzdVariant TzdSqlFieldRef::GetValue(TzdSqlContext* aContext) {
  TzdSqlFieldProxy* field = RequireField();
  // The value is requested in the field's own type.
  return field->GetValue(aContext, false, field->GetType(), false);
}

TzdLocaleDescriptor* TzdSqlFieldRef::GetLocaleDesc(TzdSqlContext*) {
  TzdSqlFieldProxy* field = RequireField();
  switch (field->GetType()) {
    // Only these text types carry a locale; others answer null, though an unbound column still
    // raises first.
    case zdtBlobMemo: case zdtShortString: case zdtNullString: case zdtWideString: case zdtBlobWideMemo:
      return field->GetLocaleDesc();
    default:
      return nullptr;
  }
}

void TzdSqlFieldRef::Unbind() {
  // Both members go together, so no monitor outlasts the field it was taken for.
  FField = nullptr;
  FFieldLifetimeMonitor = TzdInterfaceRef<IzdLifetimeMonitorRef>();
}

std::u16string TzdSqlFieldRef::ToString() {
  // The text starts with a blank, and empty qualifiers are left out with their dots: table T and
  // field F give " T.F".
  std::u16string text = u" ";
  if (!GetDatabaseNameStr().empty()) text += GetDatabaseNameStr() + u".";
  if (!GetTableNameStr().empty()) text += GetTableNameStr() + u".";
  return text + GetFieldNameStr();
}
