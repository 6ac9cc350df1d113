// Tables and memory tables (see the header for what they keep true).
//
// A detail's range is set on the engine cursor from a record buffer that
// holds the master's values in the index fields, so the engine converts
// them to the key's types (an auto-increment master key and an Int64 link
// field compare as numbers). A master without a current record, or with a
// NULL key (a row being inserted), gives an empty detail without asking
// the engine.
#include "platform/data/zddataTable.h"

#include <algorithm>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "platform/data/zddataInternal.h"

namespace {

// BuildDictionary skips a declared index of this name, so declaring it adds no index to the
// dictionary.
constexpr char16_t kSequentialIndex[] = u"Sequential Access Index";

// Cuts a list of names at the semicolons, trims blanks and drops empty pieces. "A; B;" gives "A"
// and "B", and an empty list gives no names at all.
std::vector<std::u16string> SplitNames(std::u16string_view aNames) {
  std::vector<std::u16string> names;
  size_t start = 0;
  // The test is <= so that a list ending in a semicolon gets one last, empty piece. The loop ends
  // because the last piece sets end to the size, which puts start one past it.
  while (start <= aNames.size()) {
    size_t end = aNames.find(u';', start);
    if (end == std::u16string_view::npos) end = aNames.size();
    std::u16string_view name = aNames.substr(start, end - start);
    while (!name.empty() && name.front() == u' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

// Compares by position, so the same values in another order count as different. MasterChanged uses
// it to tell whether the master's key really changed.
bool SameValues(const std::vector<TzdVariant>& a, const std::vector<TzdVariant>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The link a detail hangs on its master's data source.

class TzdTable::TMasterLink final : public IzdDataSourceLink {
 public:
  // Keeps only a reference. The table owns the link, so the reference stays good for the link's
  // whole life, and it may be taken while the table is still being constructed.
  explicit TMasterLink(TzdTable& aTable) : mlTable(aTable) {}
  void MasterChanged() override { mlTable.MasterChanged(); }
  void MasterCheckBrowseMode() override {
    if (mlTable.GetActive()) {
      // The detail's own details first, then the detail itself.
      mlTable.CheckDetailsBrowseMode();
      mlTable.CheckBrowseMode();
    }
  }
  // The pointer is cleared first, so that neither the destructor nor SetMasterSource calls
  // RemoveLink on a source that is gone. With the flag cleared too, MasterChanged cannot return
  // early, and ApplyRange falls back to the SetRange values or to no range.
  void MasterSourceGone() override {
    mlTable.tMasterSource = nullptr;
    mlTable.tHasMasterValues = false;
    if (mlTable.GetActive()) mlTable.MasterChanged();
  }

 private:
  TzdTable& mlTable;
};

// ---------------------------------------------------------------------------
// TzdTable

TzdTable::TzdTable() : tMasterLink(std::make_unique<TMasterLink>(*this)) {}

// Close runs here while the object is still a TzdTable, so its own BeforeCursorClose is the one
// reached. Exceptions are swallowed because one that leaves a destructor ends the program.
TzdTable::~TzdTable() {
  try {
    Close();
  } catch (...) {
  }
  // The source holds a bare pointer to the link, so it must be taken off before tMasterLink frees
  // it.
  if (tMasterSource != nullptr) tMasterSource->RemoveLink(tMasterLink.get());
}

void TzdTable::SetTableName(std::u16string_view aName) {
  if (GetActive()) RaiseMisuse(10756, u"Cannot change the table name of an open table.");
  tTableName = aName;
}

void TzdTable::SetPassword(std::u16string_view aPassword) {
  if (GetActive()) RaiseMisuse(10756, u"Cannot change the password of an open table.");
  tPassword = aPassword;
}

// OpenCursor passes the flag to the engine and GetCanModify reads it later. A change while open
// would make the two disagree about the cursor.
void TzdTable::SetReadOnly(bool aReadOnly) {
  if (GetActive()) RaiseMisuse(10756, u"Cannot change an open table to read-only.");
  tReadOnly = aReadOnly;
}

// On a closed table the name is only stored, and AfterCursorOpen applies it. On an open one, the
// edits of the table and its details are settled before the cursor changes order. The range is
// then built anew, because its key fields can come from the current index.
void TzdTable::SetIndexName(std::u16string_view aName) {
  tIndexName = aName;
  tIndexFieldNames.clear();
  if (!GetActive()) return;
  CheckBrowseMode();
  CheckDetailsBrowseMode();
  ApplyIndex();
  ApplyRange();
  Resync();
}

// Takes the same steps as SetIndexName. The names also decide which fields ApplyRange and
// InitNewRecord pair with the master's values, so their order matters.
void TzdTable::SetIndexFieldNames(std::u16string_view aFieldNames) {
  tIndexFieldNames = aFieldNames;
  tIndexName.clear();
  if (!GetActive()) return;
  CheckBrowseMode();
  CheckDetailsBrowseMode();
  ApplyIndex();
  ApplyRange();
  Resync();
}

// Setting the same source again does nothing. Clearing tHasMasterValues forces MasterChanged to
// apply a range even if the new master happens to hold equal values; a null source ends the link
// and shows the rows of SetRange, or all rows.
void TzdTable::SetMasterSource(TzdDataSource* aSource) {
  if (aSource == tMasterSource) return;
  if (tMasterSource != nullptr) tMasterSource->RemoveLink(tMasterLink.get());
  tMasterSource = aSource;
  if (tMasterSource != nullptr) tMasterSource->AddLink(tMasterLink.get());
  tHasMasterValues = false;
  if (GetActive()) MasterChanged();
}

void TzdTable::SetMasterFields(std::u16string_view aFieldNames) {
  tMasterFields = aFieldNames;
  tHasMasterValues = false;
  if (GetActive()) MasterChanged();
}

// The values are kept apart from the master's. While a master link is in force ApplyRange ignores
// them, and they take effect once the link is gone. They also survive closing, so the next opening
// applies them again until CancelRange.
void TzdTable::SetRange(const std::vector<TzdVariant>& aLow, const std::vector<TzdVariant>& aHigh) {
  CheckActive();
  if (aLow.empty() || aLow.size() != aHigh.size()) RaiseMisuse(9986, u"A range needs as many low as high values.");
  CheckBrowseMode();
  CheckDetailsBrowseMode();
  tHasRange = true;
  tRangeLow = aLow;
  tRangeHigh = aHigh;
  ApplyRange();
  Resync();
}

// On a detail this only forgets the SetRange values, because ApplyRange then sets the master's
// range again.
void TzdTable::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  CheckDetailsBrowseMode();
  tHasRange = false;
  tRangeLow.clear();
  tRangeHigh.clear();
  ApplyRange();
  Resync();
}

TzdAbstractCursor* TzdTable::OpenCursor() {
  if (tTableName.empty()) RaiseMisuse(9986, u"The table has no table name.");
  // Runs before CursorOpen because a memory table has to create its engine table first.
  BeforeOpenCursor();
  TzdAbstractCursor* cursor = nullptr;
  Check(GetDatabase()->GetHandle()->CursorOpen(cursor, tTableName, tPassword, tReadOnly ? omReadOnly : omReadWrite,
                                               smShared, 0, false));
  return cursor;
}

// The index goes first: without index field names, ApplyRange asks the cursor for its current
// index and takes the key fields from there.
void TzdTable::AfterCursorOpen() {
  tHasMasterValues = false;
  ApplyIndex();
  ApplyRange();
}

void TzdTable::BeforeCursorClose() {
  tHasMasterValues = false;
  tRangeEmpty = false;
}

// Turns names into field numbers in the order given. Callers match them by position with range
// values or key fields, so "A;B" and "B;A" are different requests.
std::vector<int32_t> TzdTable::FieldNumbers(std::u16string_view aNames, bool aOnMaster) const {
  std::vector<int32_t> numbers;
  const TzdDataSet* owner = this;
  if (aOnMaster) owner = tMasterSource != nullptr ? tMasterSource->GetDataSet() : nullptr;
  if (owner == nullptr) return numbers;
  for (const std::u16string& name : SplitNames(aNames)) numbers.push_back(owner->FieldByName(name).GetIndex());
  return numbers;
}

// An index name wins over field names, and the setters keep at most one of the two filled. By
// field names, the first index whose key starts with exactly these fields in this order is taken.
// If the wanted numbers are 2 and 0, a key (2, 0, 5) fits, while (2) is too short and (0, 2) is in
// the wrong order.
void TzdTable::ApplyIndex() {
  TzdAbstractCursor* cursor = GetCursor();
  if (!tIndexName.empty()) {
    // The table's record order is the sequential index of every table.
    Check(cursor->SwitchToIndex(tIndexName, 0, false));
    return;
  }
  if (tIndexFieldNames.empty()) return;
  const std::vector<int32_t> wanted = FieldNumbers(tIndexFieldNames, false);
  TzdMainIndicesDescriptor* indices = cursor->GetDictionary()->GetIndicesDescriptor();
  for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    // An index without a composite key gives null here and is passed over.
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    if (key == nullptr || key->GetKeyFieldCount() < static_cast<int32_t>(wanted.size())) continue;
    bool leads = true;
    for (size_t f = 0; f < wanted.size() && leads; ++f)
      leads = key->ckdGetKeyField(static_cast<int32_t>(f))->GetFieldNumber() == wanted[f];
    if (!leads) continue;
    Check(cursor->SwitchToIndex(index->GetName(), 0, false));
    return;
  }
  // Reached when no index fits or the table has no index descriptor; the cursor has not been
  // switched.
  throw EzdDataSetException(9997, u"No index of table " + tTableName + u" leads with " + tIndexFieldNames + u".");
}

// False means that the detail has to be empty. The vector can then be half filled: with A = 5 and
// B NULL it holds 5, so callers must not use it after a false result.
bool TzdTable::MasterValues(std::vector<TzdVariant>& aValues) const {
  aValues.clear();
  TzdDataSet* master = tMasterSource != nullptr ? tMasterSource->GetDataSet() : nullptr;
  if (master == nullptr || !master->GetActive() || master->IsEmpty()) return false;
  for (const std::u16string& name : SplitNames(tMasterFields)) {
    TzdVariant value = master->FieldByName(name).GetValue();
    if (value.IsNull() || value.IsEmpty()) return false;
    aValues.push_back(std::move(value));
  }
  // A list that names no field, such as ";", also counts as having no master values.
  return !aValues.empty();
}

// Chooses the bounds from the master link, else from SetRange, else removes the range. With master
// value 7 and index fields "A;B", low and high are both 7 and one field is compared, so every row
// with A = 7 shows, whatever its B.
void TzdTable::ApplyRange() {
  TzdAbstractCursor* cursor = GetCursor();
  tRangeEmpty = false;
  std::vector<TzdVariant> low;
  std::vector<TzdVariant> high;
  if (tMasterSource != nullptr && !tMasterFields.empty()) {
    // Set even when the master has no values, so that MasterChanged can recognise an empty range
    // that is already in force.
    tHasMasterValues = true;
    if (!MasterValues(tMasterValues)) {
      tMasterValues.clear();
      tRangeEmpty = true;
      // The engine's range is lifted here; tRangeEmpty, reported through GetRangeEmpty, is what
      // makes the detail empty.
      Check(cursor->RangeReset());
      return;
    }
    low = high = tMasterValues;
  } else if (tHasRange) {
    low = tRangeLow;
    high = tRangeHigh;
  } else {
    Check(cursor->RangeReset());
    return;
  }
  const std::vector<int32_t> fields = FieldNumbers(tIndexFieldNames, false);
  if (!tIndexFieldNames.empty() && fields.size() < low.size())
    RaiseMisuse(9986, u"More master fields than index fields on table " + tTableName + u".");
  // Without index field names the range is on the leading fields of the
  // current index.
  std::vector<int32_t> keyFields = fields;
  // With an index chosen by name, the key fields are read from the cursor's current index. An
  // index without a composite key has no fields to carry a range and raises.
  if (keyFields.empty()) {
    int32_t indexId = -1;
    Check(cursor->GetIndexID(indexId));
    TzdMainIndicesDescriptor* indices = cursor->GetDictionary()->GetIndicesDescriptor();
    auto* key = indices != nullptr && indexId >= 0 && indexId < indices->GetIndexCount()
                    ? dynamic_cast<TzdCompKeyDescriptor*>(indices->GetIndexDescriptor(indexId)->GetKeyDescriptor())
                    : nullptr;
    if (key == nullptr) RaiseMisuse(10764, u"No associated index.");
    for (int32_t f = 0; f < key->GetKeyFieldCount(); ++f) keyFields.push_back(key->ckdGetKeyField(f)->GetFieldNumber());
  }
  // The loop below reads keyFields by the index of the value, so there must be at least one key
  // field per value.
  if (keyFields.size() < low.size()) RaiseMisuse(9986, u"More range values than key fields.");
  const TzdFieldsDescriptor& descriptor = *cursor->GetDictionary()->GetFieldsDescriptor();
  std::vector<uint8_t> lowRecord(static_cast<size_t>(descriptor.GetRecordLength() + 4), 0);
  std::vector<uint8_t> highRecord(lowRecord.size(), 0);
  descriptor.InitRecord(lowRecord.data());
  descriptor.InitRecord(highRecord.data());
  for (size_t i = 0; i < low.size(); ++i) {
    zdDataEngineCall([&] {
      cursor->acSetFieldFromVariant(lowRecord.data(), keyFields[i], low[i]);
      cursor->acSetFieldFromVariant(highRecord.data(), keyFields[i], high[i]);
    });
  }
  // Only the fields filled above take part in the comparison; later key fields stay at their
  // initial contents in both records and must not be compared.
  const int32_t count = static_cast<int32_t>(low.size());
  Check(cursor->RangeSet(count, 0, false, lowRecord.data(), true, count, 0, false, highRecord.data(), true));
}

// A master can report a change that leaves its key alone. The early return then keeps the detail's
// current row and its pending edit. It covers equal values and also a master that still has none.
void TzdTable::MasterChanged() {
  if (!GetActive()) return;
  std::vector<TzdVariant> values;
  const bool has = MasterValues(values);
  if (tHasMasterValues && ((has && SameValues(values, tMasterValues)) || (!has && tRangeEmpty))) return;
  // A pending edit belongs to the old master record: it is posted first.
  CheckBrowseMode();
  // Reads the master's values again and stores them in tMasterValues, which the next call compares
  // against.
  ApplyRange();
  Resync();
}

// Puts master value i into index field i, so the new row falls inside the detail's own range.
// Extra entries on either side are ignored, and a master with a missing or NULL key fills nothing.
void TzdTable::InitNewRecord() {
  if (tMasterSource == nullptr || tMasterFields.empty()) return;
  std::vector<TzdVariant> values;
  if (!MasterValues(values)) return;
  const std::vector<int32_t> fields = FieldNumbers(tIndexFieldNames, false);
  uint8_t* record = EditRecord();
  for (size_t i = 0; i < values.size() && i < fields.size(); ++i)
    zdDataEngineCall([&] { GetCursor()->acSetFieldFromVariant(record, fields[i], values[i]); });
}

// ---------------------------------------------------------------------------
// TzdMemTable

TzdMemTable::TzdMemTable() = default;

// Closes here and not just in the base destructor, because by then virtual calls no longer reach
// this class and AfterCursorClose would not drop the table.
TzdMemTable::~TzdMemTable() {
  try {
    Close();
  } catch (...) {
  }
}

// The definition is only stored. Errors in it come up when BuildDictionary runs, which is at
// opening at the latest.
void TzdMemTable::AddFieldDef(std::u16string_view aName, TzdFieldType aType, int32_t aSize, bool aRequired) {
  if (GetActive()) RaiseMisuse(10756, u"Cannot change the definition of an open memory table.");
  mFieldDefs.push_back({std::u16string(aName), aType, aSize, aRequired});
}

void TzdMemTable::AddIndexDef(std::u16string_view aName, std::u16string_view aFields, TzdMemIndexOptions aOptions) {
  if (GetActive()) RaiseMisuse(10756, u"Cannot change the definition of an open memory table.");
  mIndexDefs.push_back({std::u16string(aName), std::u16string(aFields), aOptions});
}

void TzdMemTable::ClearDefs() {
  if (GetActive()) RaiseMisuse(10756, u"Cannot change the definition of an open memory table.");
  mFieldDefs.clear();
  mIndexDefs.clear();
}

// Fields are added before indexes because the index fields are looked up by name in the same
// dictionary. The smart pointer frees the dictionary if a step raises, and release hands it to the
// caller.
TzdDataDictionary* TzdMemTable::BuildDictionary() const {
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(zdCreate<TzdDataDictionary>());
  dictionary->AddRecordDescriptor(&TzdBaseRecordDescriptor::ClassInfo());
  TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
  for (const TFieldDef& def : mFieldDefs) fields->AddField(def.Name, u"", def.Type, def.Size, 0, def.Required);
  TzdMainIndicesDescriptor* indices = dictionary->EnsureIndicesDescriptor();
  for (const TIndexDef& def : mIndexDefs) {
    if (zdSameTextAscii(def.Name, kSequentialIndex)) continue;
    // Primary is bit 1 and unique bit 2, so the mask is 3. Options 6 (unique and descending) give
    // idNone, and options 4 (descending alone) give idAll.
    const TzdIndexDups dups = (def.Options & (kzdMemIndexUnique | kzdMemIndexPrimary)) != 0 ? idNone : idAll;
    TzdIndexDescriptor* index = indices->AddIndex(def.Name, 0, dups, u"");
    // The unchecked cast relies on AddIndex giving the new index a composite key.
    auto* key = static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    for (const std::u16string& name : SplitNames(def.Fields)) {
      const int32_t number = dictionary->GetFieldFromName(name);
      if (number < 0) throw EzdDataSetException(8712, u"Field '" + name + u"' not found.");
      const TzdFieldType type = fields->GetFieldDescriptor(number)->GetFieldType();
      const bool text = type == zdtShortString || type == zdtNullString || type == zdtWideString ||
                        type == zdtChar || type == zdtWideChar;
      TzdKeyFieldDescriptor* part = nullptr;
      // Ignoring case makes sense only for text, so in a mixed index the number fields get a plain
      // key part.
      if (text && (def.Options & kzdMemIndexCaseInsensitive) != 0) {
        auto* textPart =
            static_cast<TzdTextKeyFieldDescriptor*>(key->Add(number, &TzdTextKeyFieldDescriptor::ClassInfo()));
        textPart->SetIgnoreCase(true);
        part = textPart;
      } else {
        part = key->Add(number, nullptr);
      }
      // The direction belongs to the whole index: each of its fields is turned, and there is no
      // way to mix directions.
      if ((def.Options & kzdMemIndexDescending) != 0) part->SetAscend(false);
    }
  }
  dictionary->CheckValid(false);
  return dictionary.release();
}

void TzdMemTable::BeforeOpenCursor() {
  TzdDatabase* database = GetDatabase();
  // The rows of a previous opening never come back: the table is made
  // anew.
  if (database->TableExists(GetTableName())) database->DeleteTable(GetTableName());
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(BuildDictionary());
  database->CreateTable(false, GetTableName(), tsTempDatabase, dictionary.get());
  // Set only once the table exists, so AfterCursorClose never drops a table that this opening
  // failed to create.
  mCreated = true;
}

void TzdMemTable::BeforeCursorClose() { TzdTable::BeforeCursorClose(); }

// Runs after the cursor is gone. The flag is cleared before the delete, so a second close does not
// try again, and a missing or closed database leaves nothing to do.
void TzdMemTable::AfterCursorClose() {
  if (!mCreated) return;
  mCreated = false;
  TzdDatabase* database = GetDatabase();
  if (database == nullptr || !database->GetActive()) return;
  try {
    database->DeleteTable(GetTableName());
  } catch (...) {
    // Emptied at the next opening in any case.
  }
}
