// Each of the application's tables brought from an older layout to its
// current one through the restructure task, as the start-up does when a
// builder changed: the older layout is the current dictionary with one
// field missing (the field the change added), one field it no longer has,
// and one field held as another type. Rows at the bounds of their types,
// NULL rows and BLOBs go through the copy; every value must come out
// converted into the new field, added fields at their default or NULL, the
// auto-increment counter past the copied numbers, every index complete and
// the stored dictionary equal to the built one (so that the next start
// finds nothing to do).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Update_Base.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/tasks/zdsrServerRestructureTask.h"
#include "engine/server/tasks/zdsrServerTaskThread.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"

namespace {

// How the older layout of a table differed from the current one.
struct TOlderLayout {
  const char16_t* Table;
  // A field the older layout lacked: the restructure adds it.
  const char16_t* Added;
  // A field the older layout held as OldType (OldUnits).
  const char16_t* Retyped;
  TzdFieldType OldType;
  int32_t OldUnits;
  // The type of "<prefix>_ANCIEN", a field only the older layout had.
  TzdFieldType GoneType;
};

// Per table what fits its fields: narrowed and widened integers, texts
// between the 8-bit and the UTF-16 types, texts into memo BLOBs, numbers
// into texts, a date-time into a date; added fields with and without a
// default, BLOBs among them; retyped and added fields that are index keys
// (the older layout then lacks the indexes on them, which the copy builds).
const TOlderLayout kOlderLayouts[] = {
    {u"Chapitre_Proposition", u"PP_NP", u"PP_NI", zdtInt32, 0, zdtInt32},
    {u"Famille_Proposition", u"FP_COMMENTAIRE", u"FP_NOM", zdtWideString, 255, zdtShortString},
    {u"Projet", u"PR_TXT_PC", u"PR_DATE", zdtDateTime, 0, zdtInt32},
    {u"Projet_Chapitre", u"PC_EVALUATION", u"PC_COMMENTAIRE", zdtShortString, 255, zdtShortString},
    {u"Projet_Detail", u"PD_TAUX", u"PD_EVALUATION", zdtShortString, 20, zdtInt32},
    {u"Projet_Evaluation", u"PE_DESIGNATION", u"PE_REFERENTIEL", zdtInt32, 0, zdtShortString},
    {u"Projet_Famille", u"PF_NOM", u"PF_PROJET", zdtInt32, 0, zdtInt32},
    {u"Projet_Sw_Faiblesse", u"PS_NP", u"PS_NOM", zdtNullString, 255, zdtShortString},
    {u"Projet_Sw_FF", u"ST_COMMENTAIRE", u"ST_NOM", zdtWideString, 255, zdtInt32},
    {u"Projet_Sw_FM", u"ST_NOM", u"ST_ORDRE", zdtInt32, 0, zdtShortString},
    {u"Projet_Sw_FO", u"ST_NOM", u"ST_COMMENTAIRE", zdtNullString, 255, zdtInt32},
    {u"Projet_Sw_Force", u"PS_COMMENTAIRE", u"PS_NI", zdtInt16, 0, zdtShortString},
    {u"Projet_Sw_Menace", u"PS_NOM", u"PS_COMMENTAIRE", zdtWideString, 200, zdtInt32},
    {u"Projet_Sw_OM", u"ST_ORDRE", u"ST_NOM", zdtShortString, 100, zdtShortString},
    {u"Projet_Sw_Opportunite", u"PS_NI", u"PS_PROJET", zdtInt32, 0, zdtInt32},
    {u"Projet_Titre", u"PT_REFERENTIEL", u"PT_EVALUATION", zdtInt32, 0, zdtShortString},
    {u"Referentiel", u"RE_DEFAUT", u"RE_DESCRIPTION", zdtShortString, 255, zdtInt32},
    {u"Referentiel_Chapitre", u"RC_DESIGNATION", u"RC_NUMERO", zdtWideString, 20, zdtShortString},
    {u"Referentiel_Detail", u"RD_NUMERO", u"RD_DESIGNATION", zdtBlobMemo, 0, zdtInt32},
    {u"Referentiel_Evaluation", u"RE_POURCENTAGE", u"RE_COULEUR", zdtInt64, 0, zdtShortString},
    {u"Referentiel_Titre", u"RT_DESIGNATION", u"RT_NUMERO", zdtInt32, 0, zdtInt32},
    {u"Titre_Proposition", u"PP_COMMENTAIRE", u"PP_ORDRE", zdtInt16, 0, zdtShortString},
};

const TOlderLayout* OlderLayoutOf(std::u16string_view aTable) {
  for (const TOlderLayout& layout : kOlderLayouts)
    if (aTable == layout.Table) return &layout;
  return nullptr;
}

using TDictionary = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;
using TCursor = std::unique_ptr<TzdAbstractCursor, TzdFreeDeleter>;

std::string Narrow(std::u16string_view aText) { return zdUtf16ToUtf8(aText); }

// The table's prefix: what stands before the first "_" of its first field.
std::u16string PrefixOf(const TzdDataDictionary& aTable) {
  const std::u16string first = aTable.GetFieldsDescriptor()->GetFieldDescriptor(0)->GetName();
  return first.substr(0, first.find(u'_'));
}

bool UsesField(const TzdIndexDescriptor& aIndex, std::u16string_view aField) {
  const auto* key = dynamic_cast<const TzdCompKeyDescriptor*>(aIndex.GetKeyDescriptor());
  if (key == nullptr) return false;
  for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k)
    if (key->ckdGetKeyField(k)->GetField()->GetName() == aField) return true;
  return false;
}

// The current dictionary with aLayout's differences; indexes on the added
// or the retyped field are left out.
TDictionary OlderDictionary(const TzdcgTableInfo& aTable, const TOlderLayout& aLayout) {
  TDictionary older(aTable.Builder());
  TzdMainIndicesDescriptor* indices = older->GetIndicesDescriptor();
  for (int32_t i = indices->GetIndexCount() - 1; i >= 0; --i) {
    const TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    if (UsesField(*index, aLayout.Added) || UsesField(*index, aLayout.Retyped)) indices->RemoveIndex(i);
  }
  TzdFieldsDescriptor* fields = older->GetFieldsDescriptor();
  fields->RemoveField(older->GetFieldFromName(aLayout.Added));
  const int32_t retyped = older->GetFieldFromName(aLayout.Retyped);
  fields->RemoveField(retyped);
  fields->InsertFieldAt(retyped, aLayout.Retyped, u"", aLayout.OldType, aLayout.OldUnits, 0, false);
  fields->AddField(PrefixOf(*older) + u"_ANCIEN", u"", aLayout.GoneType, aLayout.GoneType == zdtShortString ? 40 : 0,
                   0, false);
  older->CheckValid(false);
  return older;
}

// --- values ------------------------------------------------------------------------

enum class TKind { Integer, Boolean, Date, Text, Blob };

TKind KindOf(TzdFieldType aType) {
  switch (aType) {
    case zdtBoolean: return TKind::Boolean;
    case zdtDate:
    case zdtDateTime: return TKind::Date;
    case zdtShortString:
    case zdtNullString:
    case zdtWideString: return TKind::Text;
    case zdtBlobMemo: return TKind::Blob;
    default: return TKind::Integer;
  }
}

struct TRange {
  int64_t Low, High;
};

TRange RangeOf(TzdFieldType aType) {
  switch (aType) {
    case zdtInt8: return {-128, 127};
    case zdtInt16: return {-32768, 32767};
    case zdtInt32: return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    default: return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  }
}

// The characters a text field holds: code page 1252 for the 8-bit types
// and the memos, anything for UTF-16.
int32_t CapacityOf(TzdFieldType aType, int32_t aUnits) {
  return aType == zdtBlobMemo ? 20000 : aUnits;
}

// The rows every table gets, by their auto-increment number: the low bounds
// of each field (empty texts and memos), the high bounds (texts filled to
// their length, numbers past 2^31), nothing but NULLs, and everyday values.
enum TRow { rLow, rHigh, rNull, rTypical, kRowCount };
constexpr uint32_t kCompteurs[kRowCount] = {1, 2147483648u, 2, 3};

std::u16string Repeat(std::u16string_view aPattern, int32_t aLength) {
  std::u16string text;
  while (static_cast<int32_t>(text.size()) < aLength) text += aPattern;
  text.resize(static_cast<size_t>(aLength));
  return text;
}

// The value of a field in a row, held in the older layout as aOldType and
// in the current one as aNewType: inside what both types hold.
TzdVariant ValueOf(TRow aRow, TzdFieldType aOldType, int32_t aOldUnits, TzdFieldType aNewType, int32_t aNewUnits) {
  if (aRow == rNull) return TzdVariant::Null();
  const TKind oldKind = KindOf(aOldType), newKind = KindOf(aNewType);
  if (newKind == TKind::Boolean) return TzdVariant::Boolean(aRow != rLow);
  if (newKind == TKind::Date) {
    // 1 January 1, 31 December 9999, 15 March 2024 (days from 30 December 1899).
    static constexpr double kDays[] = {-693593, 2958465, 0, 45366};
    return TzdVariant::Date(kDays[aRow]);
  }
  if (oldKind == TKind::Integer || newKind == TKind::Integer) {
    TRange range{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    for (TzdFieldType type : {aOldType, aNewType}) {
      if (KindOf(type) != TKind::Integer) continue;
      range.Low = std::max(range.Low, RangeOf(type).Low);
      range.High = std::min(range.High, RangeOf(type).High);
    }
    return TzdVariant::Int64(aRow == rLow ? range.Low : aRow == rHigh ? range.High : 42);
  }
  const int32_t capacity = std::min(CapacityOf(aOldType, aOldUnits), CapacityOf(aNewType, aNewUnits));
  const bool wide = aOldType == zdtWideString && aNewType == zdtWideString;
  switch (aRow) {
    case rLow: return TzdVariant::UString(u"");
    case rHigh: return TzdVariant::UString(Repeat(wide ? u"Ωж中 Éœ€–ÿ " : u"Éèàçœ€–ÿ ", capacity));
    default: return TzdVariant::UString(Repeat(u"Équipe qualité – cœur", std::min<int32_t>(capacity, 21)));
  }
}

// What a test needs of a field on both sides.
struct TFieldPair {
  std::u16string Name;
  const TzdFieldDescriptor* Old = nullptr;  // nil: the restructure adds it
  const TzdFieldDescriptor* New = nullptr;  // nil: only the older layout has it
};

// --- the engine ----------------------------------------------------------------------

class RestructureFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdStartupUnits(zdsrStorageUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdServerUnits());
  }
  static void TearDownTestSuite() {
    zdShutdownUnits(zdServerUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdsrStorageUnits());
  }

  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    Engine.reset(zdCreate<TzdServerEngine>(nullptr));
    Engine->SetMaxRAM(16);
    Engine->SetTempStoreSize(0);
    Engine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    ASSERT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    Session = static_cast<TzdServerSession*>(session);
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
  }
  void TearDown() override {
    zdFree(Database);
    zdFree(Session);
    Engine.reset();
    Scope.reset();
  }

  TCursor OpenCursor(const std::u16string& aTable) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(Database->CursorOpen(cursor, aTable, u"", omReadWrite, smShared, 0, false), 0u) << Narrow(aTable);
    return TCursor(cursor);
  }

  bool Exists(const std::u16string& aTable) {
    bool exists = false;
    EXPECT_EQ(Database->TableExists(aTable, u"", exists, false), 0u);
    return exists;
  }

  // The rows of a table, which must have aLayout.
  int Rows(const std::u16string& aTable, const TzdDataDictionary& aLayout) {
    TDictionary stored(zdCreate<TzdDataDictionary>());
    EXPECT_EQ(Database->TableGetDictionary(aTable, u"", stored.get()), 0u);
    EXPECT_TRUE(stored->IsEqual(&aLayout)) << Narrow(aTable);
    TCursor cursor = OpenCursor(aTable);
    if (cursor == nullptr) return -1;
    std::vector<uint8_t> record(aLayout.GetFieldsDescriptor()->GetRecordLength());
    int rows = 0;
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) ++rows;
    return rows;
  }

  // A cursor of the kind the restructure task takes over.
  TzdServerTableCursor* OpenForTask(const std::u16string& aTable, TzdOpenMode aOpenMode) {
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(Database->sdGetTable(table, aTable, false, readOnly, false, u""), 0u) << Narrow(aTable);
    return zdCreate<TzdServerTableCursor>(Database, table, 0, aOpenMode, smExclusive, false);
  }

  // Copies aSource into aTarget on a task thread, polling the task until
  // it has finished; answers the final status.
  TzdTaskStatus Restructure(const std::u16string& aSource, const std::u16string& aTarget,
                            const TzdDataDictionary& aNew) {
    // The start-up's mapping: from the dictionary stored in the table to
    // the built one, fields by name, a value that does not fit fails the
    // restructure.
    TDictionary stored(zdCreate<TzdDataDictionary>());
    EXPECT_EQ(Database->TableGetDictionary(aSource, u"", stored.get()), 0u);
    TzdTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(*stored, aNew, dlaFail);
    auto* container = zdCreate<TzdServerRestructureContainer>(OpenForTask(aSource, omReadOnly),
                                                              OpenForTask(aTarget, omReadWrite), mapper);
    TzdServerRestructureTaskInfo* task = zdCreate<TzdServerRestructureTaskInfo>(container);
    zdsrStartServerTask(task);
    bool completed = false;
    TzdTaskStatus status;
    do {
      std::this_thread::yield();
      EXPECT_EQ(task->GetStatus(completed, status), 0u);
    } while (!completed);
    while (task->GetExecuting()) std::this_thread::yield();
    zdFree(task);
    return status;
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> Engine;
  TzdServerSession* Session = nullptr;
  TzdServerDatabase* Database = nullptr;
};

class SchemaRestructureTest : public RestructureFixture, public ::testing::WithParamInterface<int> {};
using SchemaRestructureFailureTest = RestructureFixture;

// A BLOB field's content as text, or NULL.
TzdVariant ReadBlob(TzdAbstractCursor& aCursor, const TzdFieldsDescriptor& aFields, int32_t aField,
                    const void* aRecord) {
  if (aFields.IsRecordFieldNull(aField, aRecord)) return TzdVariant::Null();
  TzdBlobNumber blob = 0;
  bool isNull = false;
  aFields.GetRecordField(aField, aRecord, isNull, &blob);
  uint32_t length = 0;
  EXPECT_EQ(aCursor.BlobGetLength(aField, blob, length, false), 0u);
  TzdMemoryStream content;
  std::string bytes;
  if (length > 0) {
    EXPECT_EQ(aCursor.BlobRead(aField, blob, 0, length, content, false), 0u);
    bytes.assign(static_cast<const char*>(content.GetMemory()), static_cast<size_t>(content.GetSize()));
  }
  return TzdVariant::UString(zdStringToWideString(bytes, 1252));
}

void WriteBlob(TzdAbstractCursor& aCursor, const TzdFieldsDescriptor& aFields, int32_t aField, void* aRecord,
               const TzdVariant& aValue) {
  const std::string bytes = zdWideStringToString(aValue.AsText(), 1252);
  TzdBlobNumber blob = 0;
  ASSERT_EQ(aCursor.BlobCreate(aField, blob), 0u);
  ASSERT_EQ(aCursor.BlobWrite(aField, blob, 0, static_cast<uint32_t>(bytes.size()), bytes.data()), 0u);
  aFields.SetRecordField(aField, aRecord, &blob);
}

TEST_P(SchemaRestructureTest, AnOlderLayoutComesToTheCurrentOneWithEveryValue) {
  const TzdcgTableInfo& info = ListeTables[static_cast<size_t>(GetParam())];
  const std::u16string name = info.Name;
  const TOlderLayout* layout = OlderLayoutOf(name);
  ASSERT_NE(layout, nullptr) << "no older layout for " << Narrow(name);
  const TDictionary current(info.Builder());
  const TDictionary older = OlderDictionary(info, *layout);
  const TzdFieldsDescriptor& oldFields = *older->GetFieldsDescriptor();
  const TzdFieldsDescriptor& newFields = *current->GetFieldsDescriptor();
  // The copy is built beside the table as the engine's preparation does.
  const std::u16string target = name + u"_REST";
  ASSERT_EQ(Database->TableBuild(false, name, u"", older.get(), tsPersistent, false), 0u);
  ASSERT_EQ(Database->TableBuild(false, target, u"", current.get(), tsPersistent, false), 0u);

  std::vector<TFieldPair> pairs;
  for (int32_t i = 0; i < newFields.GetFieldCount(); ++i) {
    const TzdFieldDescriptor* field = newFields.GetFieldDescriptor(i);
    const int32_t old = oldFields.GetFieldFromName(field->GetName());
    pairs.push_back({field->GetName(), old >= 0 ? oldFields.GetFieldDescriptor(old) : nullptr, field});
  }
  const std::u16string gone = PrefixOf(*current) + u"_ANCIEN";
  pairs.push_back({gone, oldFields.GetFieldDescriptor(oldFields.GetFieldFromName(gone)), nullptr});
  const std::u16string compteur = newFields.GetFieldDescriptor(0)->GetName();

  // Each value as both layouts can hold it.
  auto value = [&](const TFieldPair& aPair, TRow aRow) {
    if (aPair.Name == compteur) return TzdVariant::LongWord(kCompteurs[aRow]);
    const TzdFieldDescriptor& old = *aPair.Old;
    const TzdFieldDescriptor& now = aPair.New != nullptr ? *aPair.New : old;
    return ValueOf(aRow, old.GetFieldType(), old.GetUnits(), now.GetFieldType(), now.GetUnits());
  };

  {
    TCursor cursor = OpenCursor(name);
    ASSERT_NE(cursor, nullptr);
    std::vector<uint8_t> record(oldFields.GetRecordLength());
    for (int row = 0; row < kRowCount; ++row) {
      oldFields.InitRecord(record.data());
      for (const TFieldPair& pair : pairs) {
        if (pair.Old == nullptr) continue;
        const TzdVariant v = value(pair, static_cast<TRow>(row));
        if (v.IsNull()) continue;
        const int32_t field = oldFields.GetFieldFromName(pair.Name);
        if (KindOf(pair.Old->GetFieldType()) == TKind::Blob) {
          WriteBlob(*cursor, oldFields, field, record.data(), v);
        } else {
          oldFields.fsdSetFieldByIndexAsVariant(record.data(), field, v);
        }
      }
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u) << "row " << row;
    }
  }

  const TzdTaskStatus status = Restructure(name, target, *current);
  ASSERT_EQ(status.tsErrorCode, 0u) << Narrow(status.tsErrorMessage);
  EXPECT_EQ(status.tsRecsRead, uint32_t(kRowCount));
  EXPECT_EQ(status.tsRecsWritten, uint32_t(kRowCount));

  // A task that puts the copy in the old table's place leaves it under the
  // old name.
  const std::u16string copy = Exists(target) ? target : name;
  // The next start compares the stored dictionary with the built one.
  TDictionary stored(zdCreate<TzdDataDictionary>());
  ASSERT_EQ(Database->TableGetDictionary(copy, u"", stored.get()), 0u);
  EXPECT_TRUE(stored->IsEqual(current.get()));

  TCursor cursor = OpenCursor(copy);
  ASSERT_NE(cursor, nullptr);
  std::vector<uint8_t> record(newFields.GetRecordLength());
  std::map<uint32_t, int> seen;
  ASSERT_EQ(cursor->SwitchToIndex(u"IDX_COMPTEUR", 0, false), 0u);
  ASSERT_EQ(cursor->SetToBegin(), 0u);
  while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
    const uint32_t number = static_cast<uint32_t>(newFields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInt64());
    const auto row = std::find(std::begin(kCompteurs), std::end(kCompteurs), number);
    ASSERT_NE(row, std::end(kCompteurs)) << "a row that was not there: " << number;
    ++seen[number];
    for (const TFieldPair& pair : pairs) {
      if (pair.New == nullptr) continue;
      const int32_t field = newFields.GetFieldFromName(pair.Name);
      TzdVariant expected;
      if (pair.Old != nullptr) {
        expected = value(pair, static_cast<TRow>(row - std::begin(kCompteurs)));
        // An empty memo, or an empty text into a memo, has nothing to keep:
        // it comes out NULL rather than failing the copy.
        const bool memo =
            KindOf(pair.Old->GetFieldType()) == TKind::Blob || KindOf(pair.New->GetFieldType()) == TKind::Blob;
        if (memo && !expected.IsNull() && expected.AsText().empty()) expected = TzdVariant::Null();
      } else if (auto* constant = dynamic_cast<TzdConstDefaultValueDescriptor*>(pair.New->GetDefaultValue())) {
        expected = constant->GetAsVariant();
      } else {
        expected = TzdVariant::Null();
      }
      const TzdVariant actual = KindOf(pair.New->GetFieldType()) == TKind::Blob
                                    ? ReadBlob(*cursor, newFields, field, record.data())
                                    : newFields.fsdGetFieldByIndexAsVariant(record.data(), field);
      EXPECT_EQ(actual.IsNull(), expected.IsNull()) << Narrow(pair.Name) << " of row " << number;
      if (!actual.IsNull() && !expected.IsNull()) {
        EXPECT_EQ(Narrow(actual.AsText()), Narrow(expected.AsText())) << Narrow(pair.Name) << " of row " << number;
      }
    }
  }
  EXPECT_EQ(seen.size(), size_t(kRowCount));
  for (const auto& [number, count] : seen) EXPECT_EQ(count, 1) << "row " << number;

  // Every index was built over every row, the ones the older layout lacked
  // among them.
  const TzdMainIndicesDescriptor& indices = *current->GetIndicesDescriptor();
  for (int32_t i = 1; i < indices.GetIndexCount(); ++i) {
    const std::u16string index = indices.GetIndexDescriptor(i)->GetName();
    ASSERT_EQ(cursor->SwitchToIndex(index, 0, false), 0u) << Narrow(index);
    ASSERT_EQ(cursor->SetToBegin(), 0u);
    int rows = 0;
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) ++rows;
    EXPECT_EQ(rows, kRowCount) << Narrow(index);
  }

  // The counter goes on after the highest number copied.
  newFields.InitRecord(record.data());
  ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
  EXPECT_EQ(newFields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInt64(), int64_t(kCompteurs[rHigh]) + 1);
}

// The start-up maps with "fail": a colour that no longer fits its narrower
// field stops the restructure, the new table stays empty and the message
// says which field, value, table and record.
TEST_F(SchemaRestructureFailureTest, AValueThatNoLongerFitsStopsTheCopyAndNamesTheRecord) {
  const TzdcgTableInfo& info = *std::find_if(ListeTables.begin(), ListeTables.end(), [](const TzdcgTableInfo& aTable) {
    return std::u16string_view(aTable.Name) == u"Referentiel_Evaluation";
  });
  const TDictionary current(info.Builder());
  const TDictionary older = OlderDictionary(info, *OlderLayoutOf(info.Name));
  ASSERT_EQ(older->GetFieldsDescriptor()->GetFieldDescriptor(older->GetFieldFromName(u"RE_COULEUR"))->GetFieldType(),
            zdtInt64);
  ASSERT_EQ(Database->TableBuild(false, info.Name, u"", older.get(), tsPersistent, false), 0u);
  ASSERT_EQ(Database->TableBuild(false, u"Referentiel_Evaluation_REST", u"", current.get(), tsPersistent, false), 0u);
  {
    TCursor cursor = OpenCursor(info.Name);
    ASSERT_NE(cursor, nullptr);
    const TzdFieldsDescriptor& fields = *older->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields.GetRecordLength());
    for (int64_t couleur : {int64_t(255), int64_t(1) << 40}) {
      fields.InitRecord(record.data());
      fields.fsdSetFieldByNameAsVariant(record.data(), u"RE_COULEUR", TzdVariant::Int64(couleur));
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }

  const TzdTaskStatus status = Restructure(info.Name, u"Referentiel_Evaluation_REST", *current);
  EXPECT_EQ(status.tsErrorCode, 10002u);
  EXPECT_EQ(status.tsRecsWritten, 0u);
  const std::string message = Narrow(status.tsErrorMessage);
  for (const char* line : {"Target Field: ", "RE_COULEUR", "Source Value: 1099511627776", "Source Table: ",
                           "Referentiel_Evaluation", "Source Key (Index: IDX_COMPTEUR): "}) {
    EXPECT_NE(message.find(line), std::string::npos) << line << " in " << message;
  }
  // The old table keeps its layout and its rows; the new one, when the task
  // left it, is empty.
  EXPECT_EQ(Rows(info.Name, *older), 2);
  if (Exists(u"Referentiel_Evaluation_REST")) {
    EXPECT_EQ(Rows(u"Referentiel_Evaluation_REST", *current), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ListeTables, SchemaRestructureTest, ::testing::Range(0, kNombreTables),
                         [](const ::testing::TestParamInfo<int>& aInfo) {
                           return Narrow(ListeTables[static_cast<size_t>(aInfo.param)].Name);
                         });

}  // namespace
