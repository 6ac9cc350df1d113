// "#COLLATIONS", "#CODEPAGES" and "#SERVER_SETTINGS" with its
// configuration sink. See zdsqlCatalog.h.
#include <cstdint>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/sql/entry/zdsqlCatalog.h"

namespace {

// Lists the system's locales and code pages and the settings of the server's components. The first
// two read shared system lists directly, with RecIX as the row. The settings catalog instead
// gathers its rows once, at construction: it hands a sink to each component found, the component
// writes its settings into it, and the rows are then read from the sink. Upper-casing here touches
// the letters a to z alone and serves the test for secret names.
std::u16string Upper(std::u16string_view aText) {
  std::u16string result(aText);
  for (char16_t& c : result)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return result;
}

// A setting that holds a secret (a password, a key): its value is never
// shown.
bool IsSecretName(std::u16string_view aName) {
  // The words are looked for anywhere in the name and in any case: "UserPassword" and "KeyFile"
  // both match. The test leans to the wide side, so a harmless name that contains "key" is hidden
  // as well.
  const std::u16string name = Upper(aName);
  return name.find(u"PASSWORD") != std::u16string::npos || name.find(u"PASSWD") != std::u16string::npos ||
         name.find(u"SECRET") != std::u16string::npos || name.find(u"KEY") != std::u16string::npos;
}

// The list's object slot holds a number, not an object. It is turned back into an integer and must
// never be followed as a pointer.
uint32_t ListNumber(const TzdStringList& aList, int32_t aIndex) {
  return uint32_t(reinterpret_cast<uintptr_t>(aList.GetObject(aIndex)));
}

}  // namespace

// ---------------------------------------------------------------------------
// "#COLLATIONS"

void TzdSqlDicTableCollations::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableCollations>;
  AddColumn<C>(0, zdtWord32, 4, u"COLLATION_ID");
  AddColumn<C>(1, zdtWideString, 128, u"COLLATION_NAME");
}

bool TzdSqlDicTableCollations::FirstRow() {
  // Row 0 is set even when the list is empty; ColumnValue checks the row against the count again
  // and then gives NULL.
  RecIX = 0;
  return zdSystemLocales().Count() > 0;
}

bool TzdSqlDicTableCollations::NextRow() {
  // With an empty list the count less 1 is -1, so row 0 already ends the walk. On false the cursor
  // stays on the last row.
  if (RecIX >= zdSystemLocales().Count() - 1) return false;
  ++RecIX;
  return true;
}

TzdVariant TzdSqlDicTableCollations::ColumnValue(int32_t aColumn) {
  const TzdStringList& locales = zdSystemLocales();
  if (RecIX >= locales.Count()) return TzdVariant::Null();
  if (aColumn == 0) return TzdVariant::LongWord(ListNumber(locales, RecIX));
  // Cut to the width declared for the name column.
  return TzdVariant::UString(locales.Get(RecIX).substr(0, 128));
}

// ---------------------------------------------------------------------------
// "#CODEPAGES"

void TzdSqlDicTableCodePages::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableCodePages>;
  AddColumn<C>(0, zdtWord32, 4, u"CODEPAGE_ID");
  AddColumn<C>(1, zdtWideString, 128, u"CODEPAGE_NAME");
}

bool TzdSqlDicTableCodePages::FirstRow() {
  RecIX = 0;
  return zdSystemCodePages().Count() > 0;
}

bool TzdSqlDicTableCodePages::NextRow() {
  // The same end test as for the collations: with 3 entries, rows 0 and 1 move on and row 2
  // returns false.
  if (RecIX >= zdSystemCodePages().Count() - 1) return false;
  ++RecIX;
  return true;
}

TzdVariant TzdSqlDicTableCodePages::ColumnValue(int32_t aColumn) {
  const TzdStringList& pages = zdSystemCodePages();
  if (RecIX >= pages.Count()) return TzdVariant::Null();
  if (aColumn == 0) return TzdVariant::LongWord(ListNumber(pages, RecIX));
  // Not cut: the name as the list holds it.
  return TzdVariant::UString(pages.Get(RecIX));
}

// ---------------------------------------------------------------------------
// The settings sink

void TzdListConfiguration::SetValue(std::u16string_view aName, const TzdVariant& aValue) {
  // Called back by a component from inside SaveConfig, once per setting it writes. The component
  // name comes from fCurrentComponent, which the caller must have set beforehand.
  TEntry entry;
  entry.Setting.reset(zdCreate<TzdSetting>());
  entry.Setting->SetName(fCurrentComponent);
  entry.Setting->SetPropertyName(aName);
  // Masked on the way in, so the list never holds the real value and ColumnValue needs no test of
  // its own. The property name alone decides; a secret that is null shows the stars too.
  entry.Setting->SetDefaultValue(IsSecretName(aName) ? TzdVariant::UString(u"***") : aValue);
  fLIst.push_back(std::move(entry));
}

// ---------------------------------------------------------------------------
// "#SERVER_SETTINGS"

void TzdSqlDicServerSettings::AfterConstruction() {
  // Created before the engine is looked up, because FirstRow and ColumnValue use it without a null
  // test. With no session or engine it stays empty and the catalog has no rows. The values are
  // those at construction; later changes do not show.
  fSettings.reset(zdCreate<TzdListConfiguration>(nullptr));
  TzdAbstractSession* session = GetDatabase()->GetServerDatabase()->GetSession();
  TzdComponent* engine = session != nullptr ? session->GetServerEngine() : nullptr;
  if (engine != nullptr) {
    // The client side's objects are not server components.
    TzdIterationListPtr components = engine->IterateDependentsEx({u"TzdSession", u"TzdDatabase", u"TzdCursor"});
    for (int32_t i = 0; components != nullptr && i < components->GetCount(); ++i) {
      TzdComponent* component = components->GetComponent(i);
      std::u16string name = component->GetName();
      // Set before SaveConfig, since SetValue stamps it on the entries. An unnamed component goes
      // under its class name.
      fSettings->fCurrentComponent = name.empty() ? std::u16string(component->ClassName()) : name;
      component->SaveConfig(fSettings.get());
    }
  }
  TzdSqlDicTable::AfterConstruction();
}

void TzdSqlDicServerSettings::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicServerSettings>;
  AddColumn<C>(0, zdtWideString, 256, u"Component");
  AddColumn<C>(1, zdtWideString, 256, u"Name");
  AddColumn<C>(2, zdtBlobMemo, 0, u"Value");
}

bool TzdSqlDicServerSettings::FirstRow() {
  fIndex = 0;
  return fSettings->Count() > 0;
}

bool TzdSqlDicServerSettings::NextRow() {
  if (fIndex >= fSettings->Count() - 1) return false;
  ++fIndex;
  return true;
}

TzdVariant TzdSqlDicServerSettings::ColumnValue(int32_t aColumn) {
  // Also covers an empty sink, where fIndex 0 is not below the count 0.
  if (fIndex >= fSettings->Count()) return TzdVariant::Null();
  TzdSetting* setting = fSettings->GetSetting(fIndex);
  switch (aColumn) {
    case 0:
      return TzdVariant::UString(setting->GetName().substr(0, 256));
    case 1:
      return TzdVariant::UString(setting->GetPropertyName().substr(0, 256));
    default: {
      const TzdVariant& value = setting->GetDefaultValue();
      // Null and empty values both read as NULL; other types are shown as text, since the column
      // is a memo.
      return value.IsNull() || value.IsEmpty() ? TzdVariant::Null() : TzdVariant::UString(value.AsText());
    }
  }
}
