// The data set base, its fields and the data source (see the header for
// what they keep true).
//
// The cursor stands on the current record after every public operation:
// each operation that moves it elsewhere (a walk of Locate, a row read for
// a grid, a refused write) puts it back through the current record's
// bookmark, so that Edit, Post, Delete and record numbers always act on
// the record the caller sees.
#include "platform/data/zddataDataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "platform/data/zddataInternal.h"

namespace {

constexpr uint32_t kBof = 8705;
constexpr uint32_t kEof = 8706;

bool IsTextType(TzdFieldType aType) {
  switch (aType) {
    case zdtChar:
    case zdtWideChar:
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
    case zdtBlobMemo:
    case zdtBlobWideMemo:
      return true;
    default:
      return false;
  }
}

bool IsBlobType(TzdFieldType aType) {
  return aType == zdtBlob || aType == zdtBlobMemo || aType == zdtBlobGraphic || aType == zdtBlobWideMemo;
}

bool IsDateType(TzdFieldType aType) { return aType == zdtDate || aType == zdtTime || aType == zdtDateTime; }

// A text as a number, or a clear error for one that is not.
TzdVariant TextToNumber(std::u16string_view aText, const std::u16string& aField, bool aFloat) {
  // Blanks at both ends are dropped, a float may use a comma as its decimal sign, and the
  // conversion must use up all that is left. So " 12,5 " gives 12.5 as a float, while "1,234.5"
  // becomes "1.234.5" and is refused, as is "12.5" for an integer.
  std::string bytes = zdUtf16ToUtf8(std::u16string(aText));
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  size_t start = 0;
  while (start < bytes.size() && bytes[start] == ' ') ++start;
  bytes = bytes.substr(start);
  if (aFloat) std::replace(bytes.begin(), bytes.end(), ',', '.');
  char* end = nullptr;
  // strtod and strtoll set errno on overflow but do not reset it on success, so an earlier error
  // would otherwise make a good number fail.
  errno = 0;
  if (aFloat) {
    const double value = std::strtod(bytes.c_str(), &end);
    if (!bytes.empty() && end == bytes.c_str() + bytes.size() && errno == 0) return TzdVariant::Double(value);
  } else {
    const long long value = std::strtoll(bytes.c_str(), &end, 10);
    if (!bytes.empty() && end == bytes.c_str() + bytes.size() && errno == 0) return TzdVariant::Int64(value);
  }
  throw EzdDataSetException(9986, u"'" + std::u16string(aText) + u"' is not a valid value for field " + aField +
                                      u".");
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdField

TzdField::TzdField(TzdDataSet& aDataSet, int32_t aIndex, std::u16string aName, TzdFieldType aType, int32_t aSize,
                   bool aRequired)
    : fDataSet(aDataSet), fIndex(aIndex), fName(std::move(aName)), fType(aType), fSize(aSize), fRequired(aRequired) {}

bool TzdField::GetIsBlob() const { return IsBlobType(fType); }
bool TzdField::GetIsText() const { return IsTextType(fType); }

// Reads from the record that ActiveRecord picks: the edit buffer while editing or inserting, else
// the current record. With neither, as in an empty data set, the value is null and not an error.
TzdVariant TzdField::GetValue() const {
  const uint8_t* record = fDataSet.ActiveRecord();
  if (record == nullptr) return TzdVariant::Null();
  return fDataSet.ReadField(record, fIndex);
}

void TzdField::SetValue(const TzdVariant& aValue) { fDataSet.WriteField(fIndex, aValue); }

bool TzdField::GetIsNull() const {
  const TzdVariant value = GetValue();
  return value.IsNull() || value.IsEmpty();
}

std::u16string TzdField::GetAsString() const {
  const TzdVariant value = GetValue();
  if (value.IsNull() || value.IsEmpty()) return std::u16string();
  if (value.GetType() == TzdVarType::Date) return zdDateTimeToText(value.GetFloat());
  if (value.GetType() == TzdVarType::Boolean) return value.AsBoolean() ? u"True" : u"False";
  return value.AsText();
}

// Text, byte array and GUID fields take the characters unchanged, blanks included. For the other
// types a text of blanks clears the field, and the rest is converted by field type: "True",
// "False" or a whole number for a Boolean, "12,5" for a Double.
void TzdField::SetAsString(std::u16string_view aValue) {
  if (IsTextType(fType) || fType == zdtByteArray || fType == zdtGuid) {
    SetValue(TzdVariant::UString(std::u16string(aValue)));
    return;
  }
  if (aValue.find_first_not_of(u' ') == std::u16string_view::npos) {
    Clear();
    return;
  }
  switch (fType) {
    case zdtBoolean:
      if (zdSameTextAscii(aValue, u"True")) return SetAsBoolean(true);
      if (zdSameTextAscii(aValue, u"False")) return SetAsBoolean(false);
      return SetValue(TextToNumber(aValue, fName, false));
    case zdtSingle:
    case zdtDouble:
    case zdtExtended:
    case zdtCurrency:
    case zdtBCD:
    case zdtFmtBCD:
      return SetValue(TextToNumber(aValue, fName, true));
    default:
      if (IsDateType(fType)) return SetValue(TzdVariant::UString(std::u16string(aValue)));
      return SetValue(TextToNumber(aValue, fName, false));
  }
}

int32_t TzdField::GetAsInteger() const {
  const int64_t value = GetAsLargeInt();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw EzdDataSetException(9985, u"The value of field " + fName + u" does not fit an integer.");
  return static_cast<int32_t>(value);
}

void TzdField::SetAsInteger(int32_t aValue) { SetValue(TzdVariant::Integer(aValue)); }

int64_t TzdField::GetAsLargeInt() const {
  const TzdVariant value = GetValue();
  if (value.IsNull() || value.IsEmpty()) return 0;
  if (value.IsString()) return TextToNumber(value.AsText(), fName, false).GetInt();
  if (value.GetType() == TzdVarType::Double || value.GetType() == TzdVarType::Single ||
      value.GetType() == TzdVarType::Date)
    return static_cast<int64_t>(std::nearbyint(value.AsDouble()));
  return value.AsInt64();
}

void TzdField::SetAsLargeInt(int64_t aValue) { SetValue(TzdVariant::Int64(aValue)); }

double TzdField::GetAsFloat() const {
  const TzdVariant value = GetValue();
  if (value.IsNull() || value.IsEmpty()) return 0;
  if (value.IsString()) return TextToNumber(value.AsText(), fName, true).GetFloat();
  return value.AsDouble();
}

void TzdField::SetAsFloat(double aValue) { SetValue(TzdVariant::Double(aValue)); }

double TzdField::GetAsDateTime() const {
  const TzdVariant value = GetValue();
  if (value.IsNull() || value.IsEmpty()) return 0;
  return value.AsDouble();
}

void TzdField::SetAsDateTime(double aValue) { SetValue(TzdVariant::Date(aValue)); }

bool TzdField::GetAsBoolean() const {
  const TzdVariant value = GetValue();
  if (value.IsNull() || value.IsEmpty()) return false;
  return value.AsBoolean();
}

void TzdField::SetAsBoolean(bool aValue) { SetValue(TzdVariant::Boolean(aValue)); }

// ---------------------------------------------------------------------------
// TzdDataSource

TzdDataSource::TzdDataSource(TzdDataSet* aDataSet) { SetDataSet(aDataSet); }

TzdDataSource::~TzdDataSource() {
  // A destructor cannot pass a failure on: the links forget this source
  // whatever happens, and the data set lets go of it.
  for (IzdDataSourceLink* link : std::vector<IzdDataSourceLink*>(dsLinks)) {
    try {
      link->MasterSourceGone();
    } catch (...) {
    }
  }
  dsLinks.clear();
  dsObservers.clear();
  dsOnDataChange = nullptr;
  dsOnStateChange = nullptr;
  if (dsDataSet != nullptr) dsDataSet->DetachSource(this);
  dsDataSet = nullptr;
}

// Leaves the old data set before joining the new one, so that two data sets do not list this
// source at once. Both events are sent because the new data set may also be in another state.
void TzdDataSource::SetDataSet(TzdDataSet* aDataSet) {
  if (aDataSet == dsDataSet) return;
  if (dsDataSet != nullptr) dsDataSet->DetachSource(this);
  dsDataSet = aDataSet;
  if (dsDataSet != nullptr) dsDataSet->AttachSource(this);
  Notify(TEvent::DataSetChanged, nullptr);
  Notify(TEvent::StateChanged, nullptr);
}

TzdDataSetState TzdDataSource::GetState() const { return dsDataSet != nullptr ? dsDataSet->GetState() : dsInactive; }

void TzdDataSource::AddObserver(IzdDataSourceObserver* aObserver) {
  if (aObserver != nullptr && std::find(dsObservers.begin(), dsObservers.end(), aObserver) == dsObservers.end())
    dsObservers.push_back(aObserver);
}

void TzdDataSource::RemoveObserver(IzdDataSourceObserver* aObserver) { std::erase(dsObservers, aObserver); }

void TzdDataSource::AddLink(IzdDataSourceLink* aLink) {
  if (aLink != nullptr && std::find(dsLinks.begin(), dsLinks.end(), aLink) == dsLinks.end()) dsLinks.push_back(aLink);
}

void TzdDataSource::RemoveLink(IzdDataSourceLink* aLink) { std::erase(dsLinks, aLink); }

// The order is links, observers, then the two handlers. While the data set's controls are
// disabled, observers and handlers stay silent and the event is only remembered; EnableControls
// later answers with one DataSetChanged. Links are followed even then, except for UpdateData.
void TzdDataSource::Notify(TEvent aEvent, TzdField* aField) {
  // Details follow first, so that what observers read of them is current.
  if (aEvent != TEvent::UpdateData) {
    // The loop runs over a copy because a called link may add or remove links, which would
    // invalidate iterators of dsLinks.
    for (IzdDataSourceLink* link : std::vector<IzdDataSourceLink*>(dsLinks)) link->MasterChanged();
  }
  if (dsDataSet != nullptr && dsDataSet->GetControlsDisabled()) {
    dsDataSet->dChangedWhileDisabled = true;
    return;
  }
  for (IzdDataSourceObserver* observer : std::vector<IzdDataSourceObserver*>(dsObservers)) {
    // An observer removed by an earlier one in this round is not called.
    if (std::find(dsObservers.begin(), dsObservers.end(), observer) == dsObservers.end()) continue;
    switch (aEvent) {
      case TEvent::DataSetChanged: observer->DataSetChanged(*this); break;
      case TEvent::CurrentChanged: observer->CurrentChanged(*this); break;
      case TEvent::RecordChanged: observer->RecordChanged(*this, aField); break;
      case TEvent::StateChanged: observer->StateChanged(*this); break;
      case TEvent::UpdateData: observer->UpdateData(*this); break;
    }
  }
  switch (aEvent) {
    case TEvent::DataSetChanged:
    case TEvent::CurrentChanged:
      if (dsOnDataChange) dsOnDataChange(nullptr);
      break;
    case TEvent::RecordChanged:
      if (dsOnDataChange) dsOnDataChange(aField);
      break;
    case TEvent::StateChanged:
      if (dsOnStateChange) dsOnStateChange();
      break;
    case TEvent::UpdateData:
      break;
  }
}

// ---------------------------------------------------------------------------
// TzdDataSet: life and notifications

TzdDataSet::TzdDataSet() = default;

TzdDataSet::~TzdDataSet() {
  // Derived classes close in their own destructors (their cursor hooks are
  // gone by now); this is the last resort for the cursor itself.
  if (dCursor != nullptr) {
    TzdAbstractCursor* cursor = dCursor;
    dCursor = nullptr;
    zdFree(cursor);
  }
  // The back pointer is cleared directly: SetDataSet would call DetachSource on, and send
  // notifications about, an object already being destroyed.
  for (TzdDataSource* source : std::vector<TzdDataSource*>(dDataSources)) source->dsDataSet = nullptr;
  if (dDatabase != nullptr) dDatabase->Detach(this);
}

void TzdDataSet::RaiseMisuse(uint32_t aCode, std::u16string_view aMessage) {
  throw EzdDataSetException(aCode, aMessage);
}

void TzdDataSet::Check(uint32_t aCode) {
  if (aCode != 0) zdRaiseOnError(aCode);
}

void TzdDataSet::CheckActive() const {
  if (dState == dsInactive || dCursor == nullptr) RaiseMisuse(10756, u"Cannot perform this operation on a closed dataset.");
}

void TzdDataSet::SetDatabase(TzdDatabase* aDatabase) {
  if (GetActive()) RaiseMisuse(10756, u"Cannot change the database of an open dataset.");
  if (dDatabase != nullptr) dDatabase->Detach(this);
  dDatabase = aDatabase;
  if (dDatabase != nullptr) dDatabase->Attach(this);
}

void TzdDataSet::AttachSource(TzdDataSource* aSource) {
  if (std::find(dDataSources.begin(), dDataSources.end(), aSource) == dDataSources.end())
    dDataSources.push_back(aSource);
}

void TzdDataSet::DetachSource(TzdDataSource* aSource) { std::erase(dDataSources, aSource); }

void TzdDataSet::NotifyDataSetChanged() {
  for (TzdDataSource* source : std::vector<TzdDataSource*>(dDataSources))
    source->Notify(TzdDataSource::TEvent::DataSetChanged, nullptr);
}

void TzdDataSet::NotifyCurrentChanged() {
  for (TzdDataSource* source : std::vector<TzdDataSource*>(dDataSources))
    source->Notify(TzdDataSource::TEvent::CurrentChanged, nullptr);
}

void TzdDataSet::NotifyRecordChanged(TzdField* aField) {
  for (TzdDataSource* source : std::vector<TzdDataSource*>(dDataSources))
    source->Notify(TzdDataSource::TEvent::RecordChanged, aField);
}

void TzdDataSet::NotifyStateChanged() {
  for (TzdDataSource* source : std::vector<TzdDataSource*>(dDataSources))
    source->Notify(TzdDataSource::TEvent::StateChanged, nullptr);
}

void TzdDataSet::SetState(TzdDataSetState aState) {
  if (aState == dState) return;
  dState = aState;
  NotifyStateChanged();
}

void TzdDataSet::DisableControls() { ++dDisableCount; }

// Calls nest: after two DisableControls, only the second EnableControls wakes the observers, and
// then with a single DataSetChanged if something was held back meanwhile. A surplus EnableControls
// is ignored, so the count cannot go below zero.
void TzdDataSet::EnableControls() {
  if (dDisableCount == 0) return;
  if (--dDisableCount > 0) return;
  if (!dChangedWhileDisabled) return;
  dChangedWhileDisabled = false;
  NotifyDataSetChanged();
}

// Reaches the detail data sets through the links of the attached sources. It is called before the
// current record may change, because a detail's pending edit belongs to the master record it was
// begun under.
void TzdDataSet::CheckDetailsBrowseMode() {
  for (TzdDataSource* source : std::vector<TzdDataSource*>(dDataSources)) {
    for (IzdDataSourceLink* link : std::vector<IzdDataSourceLink*>(source->dsLinks)) link->MasterCheckBrowseMode();
  }
}

// ---------------------------------------------------------------------------
// Opening and closing

void TzdDataSet::SetActive(bool aActive) {
  if (aActive == GetActive()) return;
  if (aActive) {
    DoOpen();
  } else {
    DoClose();
  }
}

void TzdDataSet::DoOpen() {
  if (dDatabase == nullptr) RaiseMisuse(10756, u"The dataset has no database.");
  dDatabase->Open();
  TzdAbstractCursor* cursor = OpenCursor();
  dCursor = cursor;
  try {
    MakeFields();
    dState = dsBrowse;
    AfterCursorOpen();
  } catch (...) {
    // Fields are dropped and the cursor is freed, so the data set is closed again before the
    // exception passes on.
    dState = dsInactive;
    dFields.clear();
    dCursor = nullptr;
    zdFree(cursor);
    throw;
  }
  // Set back so that SetState sees a change from dsInactive to dsBrowse and sends the event; with
  // the state left at dsBrowse it would return at once.
  dState = dsInactive;
  SetState(dsBrowse);
  Resync();
}

// Pending edits are discarded here, not posted. BeforeCursorClose runs while the cursor still
// exists, and what it throws is swallowed so that the cursor is freed all the same. The two events
// go out last, when fields, current record and state already show a closed data set.
void TzdDataSet::DoClose() {
  dEdit.clear();
  dBlobValues.clear();
  dBlobTyped.clear();
  if (dCursor != nullptr) {
    try {
      BeforeCursorClose();
    } catch (...) {
    }
    TzdAbstractCursor* cursor = dCursor;
    dCursor = nullptr;
    zdFree(cursor);
  }
  ClearCurrent();
  dEof = dBof = true;
  dFields.clear();
  dState = dsInactive;
  AfterCursorClose();
  NotifyStateChanged();
  NotifyDataSetChanged();
}

// Builds one TzdField per field of the cursor's dictionary, in dictionary order, so a field's
// index serves both dFields and the engine. The objects are owned here and die at the next close
// or open; pointers and references to them must not be kept across either.
void TzdDataSet::MakeFields() {
  dFields.clear();
  TzdDataDictionary* dictionary = dCursor->GetDictionary();
  const TzdFieldsDescriptor& fields = *dictionary->GetFieldsDescriptor();
  dRecordSize = fields.GetRecordLength() + 4;
  for (int32_t i = 0; i < fields.GetFieldCount(); ++i) {
    const TzdFieldDescriptor* field = fields.GetFieldDescriptor(i);
    dFields.push_back(std::make_unique<TzdField>(*this, i, field->GetName(), field->GetFieldType(),
                                                 field->GetUnits(), field->GetRequired()));
  }
  dCurrent.assign(static_cast<size_t>(dRecordSize), 0);
}

TzdField& TzdDataSet::GetField(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetFieldCount()) {
    throw EzdDataSetException(8712, u"Field index " + zdUtf8ToUtf16(std::to_string(aIndex)) + u" out of range.");
  }
  return *dFields[static_cast<size_t>(aIndex)];
}

TzdField* TzdDataSet::FindField(std::u16string_view aName) const {
  for (const auto& field : dFields) {
    if (zdSameTextAscii(field->GetFieldName(), aName)) return field.get();
  }
  return nullptr;
}

TzdField& TzdDataSet::FieldByName(std::u16string_view aName) const {
  TzdField* field = FindField(aName);
  if (field == nullptr) throw EzdDataSetException(8712, u"Field '" + std::u16string(aName) + u"' not found.");
  return *field;
}

// ---------------------------------------------------------------------------
// The current record

void TzdDataSet::ClearCurrent() {
  dHasCurrent = false;
  dRecNo = 0;
  dBookmark.clear();
}

// Reads into a fresh buffer and takes it over only on success, so a refused read leaves dCurrent,
// the bookmark and dRecNo as they were. The engine's code is answered, not raised, because callers
// differ: Refresh looks for a neighbour, BeginEdit raises.
uint32_t TzdDataSet::ReadCurrent() {
  std::vector<uint8_t> record(static_cast<size_t>(dRecordSize), 0);
  const uint32_t code = dCursor->RecordGet(zdltNoLock, record.data());
  if (code != 0) return code;
  dCurrent = std::move(record);
  dHasCurrent = true;
  SaveBookmark();
  return 0;
}

// Remembers where the cursor stands, for RestorePosition. dRecNo becomes 0, meaning not known,
// because the new record's number would have to be asked for; callers that know it, such as First
// and MoveBy, set it afterwards.
void TzdDataSet::SaveBookmark() {
  dRecNo = 0;
  size_t size = 256;
  for (;;) {
    dBookmark.assign(size, 0);
    const uint32_t code = dCursor->GetBookmark(dBookmark.data(), static_cast<int32_t>(size));
    if (code == 0) return;
    // A key longer than the buffer: try a larger one.
    if (code == 9986 && size < (1u << 20)) {
      // The sizes tried are 256, 1024, 4096 and so on up to 1048576; code 9986 at that last size
      // is raised. The vector keeps the full size tried, since RestorePosition hands that size
      // back to the engine.
      size *= 4;
      continue;
    }
    dBookmark.clear();
    Check(code);
  }
}

// Puts the cursor back on the current record, or to the start when there is none. Code that moved
// the cursor without changing the current record has to end here, or the next step, modify or
// delete would start from the wrong place.
void TzdDataSet::RestorePosition() {
  if (dCursor == nullptr) return;
  if (!dHasCurrent || dBookmark.empty()) {
    dCursor->SetToBegin();
    return;
  }
  const uint32_t code = dCursor->SetToBookmark(dBookmark.data(), static_cast<int32_t>(dBookmark.size()));
  // The record went meanwhile (another component deleted it): the cursor
  // stands where the engine put it; the next read says so.
  if (code != 0 && code != 8708 && code != 8710) Check(code);
}

const uint8_t* TzdDataSet::ActiveRecord() const {
  if (dState == dsEdit || dState == dsInsert) return dEdit.data();
  return dHasCurrent ? dCurrent.data() : nullptr;
}

uint8_t* TzdDataSet::EditRecord() {
  if (dState != dsEdit && dState != dsInsert) return nullptr;
  return dEdit.data();
}

TzdVariant TzdDataSet::ReadField(const uint8_t* aRecord, int32_t aField) const {
  // BLOB values set in this edit are not yet in the record bytes, so they come from dBlobValues.
  // Comparing addresses limits this to the edit buffer: a row read for a grid or for Locate shows
  // what is stored.
  if (aRecord == dEdit.data() && static_cast<size_t>(aField) < dBlobTyped.size() &&
      dBlobTyped[static_cast<size_t>(aField)])
    return dBlobValues[static_cast<size_t>(aField)];
  TzdVariant value;
  zdDataEngineCall([&] { dCursor->acGetFieldAsVariant(aRecord, aField, value); });
  if (value.IsEmpty()) value = TzdVariant::Null();
  return value;
}

void TzdDataSet::WriteField(int32_t aField, const TzdVariant& aValue) {
  CheckActive();
  if (dState != dsEdit && dState != dsInsert) RaiseMisuse(10756, u"Dataset not in edit or insert mode.");
  TzdField& field = GetField(aField);
  if (field.GetIsBlob()) {
    // BLOB values reach the engine at the post, inside its transaction:
    // a cancelled or refused edit leaves no BLOB behind.
    dBlobValues.resize(dFields.size());
    dBlobTyped.resize(dFields.size(), false);
    dBlobValues[static_cast<size_t>(aField)] = aValue.IsEmpty() ? TzdVariant::Null() : aValue;
    // The flag marks the BLOB as set even when its value is null, so that WriteRecord also stores
    // a removal.
    dBlobTyped[static_cast<size_t>(aField)] = true;
  } else {
    // Converted into a copy first: a value that does not fit changes
    // nothing.
    std::vector<uint8_t> record = dEdit;
    zdDataEngineCall([&] { dCursor->acSetFieldFromVariant(record.data(), aField, aValue); });
    dEdit = std::move(record);
  }
  NotifyRecordChanged(&field);
}

// ---------------------------------------------------------------------------
// Moving

bool TzdDataSet::IsEmpty() const {
  if (!GetActive()) return true;
  if (dState == dsInsert) return false;
  return !dHasCurrent;
}

// Goes to the first record as First does, but without posting an edit or asking the details, and
// reports a changed data set instead of a moved record.
void TzdDataSet::Resync() {
  ClearCurrent();
  dEof = dBof = true;
  if (!GetRangeEmpty()) {
    Check(dCursor->SetToBegin());
    if (Step(true)) {
      dEof = false;
      dRecNo = 1;
    }
  }
  if (!dHasCurrent) dCursor->SetToBegin();
  NotifyDataSetChanged();
}

// Reads the neighbouring record and makes it current. At either end of the range it answers false
// and leaves current record, bookmark and number alone, which lets MoveBy return to the last
// record it read. Other engine codes raise.
bool TzdDataSet::Step(bool aForward) {
  if (GetRangeEmpty()) return false;
  std::vector<uint8_t> record(static_cast<size_t>(dRecordSize), 0);
  const uint32_t code = aForward ? dCursor->RecordGetNext(zdltNoLock, record.data())
                                 : dCursor->RecordGetPrior(zdltNoLock, record.data());
  if (code == kEof || code == kBof) return false;
  Check(code);
  dCurrent = std::move(record);
  dHasCurrent = true;
  SaveBookmark();
  return true;
}

void TzdDataSet::AfterMove() { NotifyCurrentChanged(); }

// A pending edit and those of the details are dealt with before anything moves; if that throws,
// the position stays. Both flags start true and only dEof is lowered when a record is found, so an
// empty range ends with both true.
void TzdDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  CheckDetailsBrowseMode();
  ClearCurrent();
  dBof = true;
  dEof = true;
  if (!GetRangeEmpty()) {
    Check(dCursor->SetToBegin());
    if (Step(true)) {
      dEof = false;
      dRecNo = 1;
    }
  }
  AfterMove();
}

void TzdDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  CheckDetailsBrowseMode();
  ClearCurrent();
  dBof = true;
  dEof = true;
  if (!GetRangeEmpty()) {
    Check(dCursor->SetToEnd());
    if (Step(false)) dBof = false;
  }
  AfterMove();
}

// Answers the signed count of records really moved. With 3 records after the current one,
// MoveBy(5) steps three times, fails on the fourth step, sets dEof, returns to the third record
// through its bookmark and answers 3. An exact MoveBy(3) ends on the same record with dEof false:
// the end shows only on a step beyond it.
int32_t TzdDataSet::MoveBy(int32_t aDistance) {
  CheckActive();
  CheckBrowseMode();
  if (aDistance == 0 || !dHasCurrent) {
    if (!dHasCurrent) dEof = dBof = true;
    return 0;
  }
  CheckDetailsBrowseMode();
  const bool forward = aDistance > 0;
  int32_t moved = 0;
  const int32_t wanted = forward ? aDistance : -aDistance;
  // Counted along the way from a known number: a scroll asks the engine
  // for none.
  int32_t known = dRecNo;
  RestorePosition();
  while (moved < wanted) {
    if (!Step(forward)) {
      // Past the end: the last record read stays current.
      if (forward) {
        dEof = true;
      } else {
        dBof = true;
      }
      RestorePosition();
      break;
    }
    ++moved;
    if (known > 0) known += forward ? 1 : -1;
    // Step has just reset dRecNo through SaveBookmark. A known number is carried on, so two steps
    // back from record 7 give 5; an unknown one stays 0.
    dRecNo = known;
    if (forward) {
      dBof = false;
    } else {
      dEof = false;
    }
  }
  if (moved == wanted) {
    if (forward) {
      dEof = false;
    } else {
      dBof = false;
    }
  }
  if (moved > 0) AfterMove();
  return forward ? moved : -moved;
}

void TzdDataSet::Next() { MoveBy(1); }
void TzdDataSet::Prior() { MoveBy(-1); }

int32_t TzdDataSet::GetRecordCount() const {
  CheckActive();
  if (GetRangeEmpty()) return 0;
  uint32_t count = 0;
  int32_t index = -1;
  // An index with a range counts its keys; without one, the table's
  // records are counted directly.
  const bool indexed = dCursor->GetIndexID(index) == 0 && index > 0;
  Check(dCursor->GetRecordCountEx(indexed ? rcoRangedKeyCount : rcoTotalRecordCount, count, false));
  return static_cast<int32_t>(count);
}

// 0 means no number: during an insert, without a current record, or when the record has gone. A
// number got from the engine is kept in dRecNo until the position is saved anew, so repeated calls
// ask once.
int32_t TzdDataSet::GetRecNo() const {
  CheckActive();
  if (dState == dsInsert || !dHasCurrent) return 0;
  if (dRecNo > 0) return dRecNo;
  uint32_t recNo = 0;
  const uint32_t code = dCursor->RecNoGet(recNo, false);
  // The current record went meanwhile: it has no number any more.
  if (code == 8708 || code == 8709 || code == kEof || code == kBof) return 0;
  Check(code);
  dRecNo = static_cast<int32_t>(recNo);
  return dRecNo;
}

// The target is clamped into the range: of 10 records, 0 goes to 1 and 25 to 10. In an empty
// range, or when the target is already current, nothing moves and no move is reported.
void TzdDataSet::SetRecNo(int32_t aRecNo) {
  CheckActive();
  CheckBrowseMode();
  const int32_t count = GetRecordCount();
  if (count == 0) return;
  const int32_t target = std::clamp(aRecNo, 1, count);
  if (dHasCurrent && GetRecNo() == target) return;
  CheckDetailsBrowseMode();
  const uint32_t code = dCursor->RecNoSet(static_cast<uint32_t>(target), false);
  if (code != 0) {
    // Position first, then raise: Check throws, and the cursor would otherwise stay wherever the
    // failed call left it.
    RestorePosition();
    Check(code);
  }
  const uint32_t read = ReadCurrent();
  if (read != 0) {
    RestorePosition();
    Check(read);
  }
  dRecNo = target;
  dBof = false;
  dEof = false;
  AfterMove();
}

// Reads a row through the same cursor without touching dCurrent, the edit buffer or the flags. A
// row number outside the range gives one null per field instead of an error, so a grid may ask
// past the end.
std::vector<TzdVariant> TzdDataSet::GetRowValues(int32_t aRecNo) {
  std::vector<TzdVariant> values(dFields.size(), TzdVariant::Null());
  CheckActive();
  if (GetRangeEmpty() || aRecNo < 1) return values;
  std::vector<uint8_t> record(static_cast<size_t>(dRecordSize), 0);
  uint32_t code = dCursor->RecNoSet(static_cast<uint32_t>(aRecNo), false);
  if (code == 0) code = dCursor->RecordGet(zdltNoLock, record.data());
  if (code == 0) {
    for (size_t i = 0; i < values.size(); ++i) values[i] = ReadField(record.data(), static_cast<int32_t>(i));
  }
  RestorePosition();
  if (code != 0 && code != kEof && code != kBof && code != 8709) Check(code);
  return values;
}

TzdVariant TzdDataSet::GetValueAt(int32_t aRecNo, int32_t aFieldIndex) {
  GetField(aFieldIndex);
  return GetRowValues(aRecNo)[static_cast<size_t>(aFieldIndex)];
}

bool TzdDataSet::Locate(std::u16string_view aFieldName, const TzdVariant& aValue, TzdLocateOptions aOptions) {
  return Locate(aFieldName, std::vector<TzdVariant>{aValue}, aOptions);
}

// Walks the range from its start and makes the first match current, so every record before the
// match is read. When nothing matches or the walk fails, the cursor goes back and the current
// record stays. The match's record number is left unknown; GetRecNo asks for it when needed.
bool TzdDataSet::Locate(std::u16string_view aFieldNames, const std::vector<TzdVariant>& aValues,
                        TzdLocateOptions aOptions) {
  CheckActive();
  std::vector<int32_t> fields;
  size_t start = 0;
  // Names are split at semicolons and trimmed, and empty parts are skipped: "A; B;" gives two
  // fields and so needs two values. An unknown name raises 8712 before any pending edit is posted.
  while (start <= aFieldNames.size()) {
    size_t end = aFieldNames.find(u';', start);
    if (end == std::u16string_view::npos) end = aFieldNames.size();
    std::u16string_view name = aFieldNames.substr(start, end - start);
    while (!name.empty() && name.front() == u' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
    if (!name.empty()) fields.push_back(FieldByName(name).GetIndex());
    start = end + 1;
  }
  if (fields.empty() || fields.size() != aValues.size())
    RaiseMisuse(9986, u"Locate needs one value for each field named.");
  CheckBrowseMode();
  if (GetRangeEmpty()) return false;
  // Details post what they hold before their master may move.
  CheckDetailsBrowseMode();
  std::vector<uint8_t> record(static_cast<size_t>(dRecordSize), 0);
  try {
    Check(dCursor->SetToBegin());
    for (;;) {
      const uint32_t code = dCursor->RecordGetNext(zdltNoLock, record.data());
      if (code == kEof) break;
      Check(code);
      if (!RecordMatches(record.data(), fields, aValues, aOptions)) continue;
      dCurrent = std::move(record);
      dHasCurrent = true;
      SaveBookmark();
      dEof = dBof = false;
      AfterMove();
      return true;
    }
  } catch (...) {
    RestorePosition();
    throw;
  }
  RestorePosition();
  return false;
}

// All named fields have to match, and null matches only null. Text is compared by collation, two
// integers as 64-bit integers, and other pairs as doubles, so that an integer 3 equals 3.0.
bool TzdDataSet::RecordMatches(const uint8_t* aRecord, const std::vector<int32_t>& aFields,
                               const std::vector<TzdVariant>& aValues, TzdLocateOptions aOptions) {
  const bool caseless = (aOptions & kzdLocateCaseInsensitive) != 0;
  const bool partial = (aOptions & kzdLocatePartialKey) != 0;
  for (size_t i = 0; i < aFields.size(); ++i) {
    const TzdVariant value = ReadField(aRecord, aFields[i]);
    const TzdVariant& wanted = aValues[i];
    const bool valueNull = value.IsNull() || value.IsEmpty();
    const bool wantedNull = wanted.IsNull() || wanted.IsEmpty();
    if (valueNull || wantedNull) {
      if (valueNull != wantedNull) return false;
      continue;
    }
    const TzdField& field = *dFields[static_cast<size_t>(aFields[i])];
    if (field.GetIsText() || wanted.IsString()) {
      std::u16string text = value.AsText();
      const std::u16string search = wanted.AsText();
      // A partial search cuts the stored text to the length of the search: "Audit" becomes "Au"
      // and, ignoring case, equals "au". A shorter text is left as it is, so "A" does not match
      // "au".
      if (partial && text.size() > search.size()) text.resize(search.size());
      // The engine's collation: ignoring case still tells accents apart,
      // but "é" and "É" differ only in case.
      const uint32_t flags = caseless ? kzdNormIgnoreCase : 0;
      if (zdLocaleCompareString(zdDefaultLocale(), flags, text, search) != 0) return false;
      continue;
    }
    // Kept apart from the comparison as doubles because a double cannot hold every large integer:
    // 9007199254740993 would compare equal to 9007199254740992.
    if (value.IsInteger() && wanted.IsInteger()) {
      if (value.AsInt64() != wanted.AsInt64()) return false;
      continue;
    }
    if (value.AsDouble() != wanted.AsDouble()) return false;
  }
  return true;
}

// Posts a pending edit, then reads the current record again and stays on it if it still exists.
// Without a current record it starts over through Resync.
void TzdDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  if (dHasCurrent && !GetRangeEmpty()) {
    RestorePosition();
    if (ReadCurrent() == 0) {
      NotifyDataSetChanged();
      return;
    }
    // The current record went: the next one (or the last) takes its place.
    ClearCurrent();
    // Forward is tried before backward. When only a prior record is found, dEof is set because
    // nothing follows it.
    if (Step(true)) {
      dEof = dBof = false;
    } else if (Step(false)) {
      dEof = true;
      dBof = false;
    } else {
      dEof = dBof = true;
    }
    if (!dHasCurrent) dCursor->SetToBegin();
    NotifyDataSetChanged();
    return;
  }
  Resync();
}

// ---------------------------------------------------------------------------
// Editing

void TzdDataSet::CheckBrowseMode() {
  // A failed post throws, so the operation that called this stops and the edit stays open with its
  // values.
  if (dState == dsEdit || dState == dsInsert) Post();
}

// Common start of Append, Insert and Edit; the first two do the same, and where the new record
// lands is left to the engine. A pending edit is posted first, so a second Append in a row stores
// the record of the first.
void TzdDataSet::BeginEdit(bool aInsert) {
  CheckActive();
  if (!GetCanModify()) RaiseMisuse(10763, u"Cannot modify a read-only dataset.");
  CheckBrowseMode();
  dBlobValues.assign(dFields.size(), TzdVariant::Null());
  // The flags, not the values, tell which BLOBs were set, since null is also a value that can be
  // set.
  dBlobTyped.assign(dFields.size(), false);
  if (aInsert) {
    CheckDetailsBrowseMode();
    dEdit.assign(static_cast<size_t>(dRecordSize), 0);
    dCursor->GetDictionary()->GetFieldsDescriptor()->InitRecord(dEdit.data());
    // The state is set before InitNewRecord because WriteField refuses values outside edit and
    // insert.
    dState = dsInsert;
    InitNewRecord();
  } else {
    // The stored record as it is now (another component may have posted
    // since it was read).
    RestorePosition();
    Check(ReadCurrent());
    dEdit = dCurrent;
    dState = dsEdit;
  }
  NotifyStateChanged();
  NotifyRecordChanged(nullptr);
}

void TzdDataSet::Append() { BeginEdit(true); }
void TzdDataSet::Insert() { BeginEdit(true); }

// Does nothing when an edit or insert is already under way, so values typed so far survive a
// second call. On an empty data set it starts an insert.
void TzdDataSet::Edit() {
  CheckActive();
  if (dState == dsEdit || dState == dsInsert) return;
  if (!dHasCurrent) {
    Append();
    return;
  }
  BeginEdit(false);
}

// Observers first get UpdateData, so that text still held in a control can reach the fields before
// the record is taken. If WriteRecord throws, the lines after it do not run: state, edit buffer
// and BLOB values stay for another try or a Cancel.
void TzdDataSet::Post() {
  CheckActive();
  if (dState != dsEdit && dState != dsInsert) RaiseMisuse(10756, u"Dataset not in edit or insert mode.");
  for (TzdDataSource* source : std::vector<TzdDataSource*>(dDataSources))
    source->Notify(TzdDataSource::TEvent::UpdateData, nullptr);
  WriteRecord();
  dEdit.clear();
  dBlobValues.clear();
  dBlobTyped.clear();
  dState = dsBrowse;
  NotifyStateChanged();
  NotifyDataSetChanged();
}

void TzdDataSet::WriteRecord() {
  const bool insert = dState == dsInsert;
  // Storing BLOB values changes the record bytes, so this is done in a copy; after a rollback the
  // edit buffer must not refer to BLOBs that were undone.
  std::vector<uint8_t> record = dEdit;
  bool anyBlob = false;
  for (bool typed : dBlobTyped) anyBlob = anyBlob || typed;
  TzdAbstractDatabase* database = dCursor->GetDatabase();
  // One write is one commit of the engine's own; BLOB values and the
  // record go together in one transaction unless the caller holds one.
  const bool own = anyBlob && !dDatabase->GetInTransaction();
  if (own) Check(database->TransactionStart(true, false));
  try {
    // A modify works at the cursor's position, which has to be the current record; an insert needs
    // no position.
    if (!insert) RestorePosition();
    for (size_t i = 0; i < dBlobTyped.size(); ++i) {
      if (dBlobTyped[i]) {
        zdDataEngineCall(
            [&] { dCursor->acSetFieldFromVariant(record.data(), static_cast<int32_t>(i), dBlobValues[i]); });
      }
    }
    Check(insert ? dCursor->RecordInsert(zdltNoLock, record.data()) : dCursor->RecordModify(record.data(), true));
    if (own) {
      const uint32_t code = database->TransactionCommit();
      if (code != 0) {
        database->TransactionRollback();
        Check(code);
      }
    }
  } catch (...) {
    if (own) {
      int32_t level = -1;
      // The level is asked first because a failed commit was already rolled back before it threw;
      // a level below 0 means that no transaction is left to roll back.
      if (database->TransactionGetLevel(level) == 0 && level >= 0) database->TransactionRollback();
    }
    RestorePosition();
    throw;
  }
  // The cursor stands on the written record when it lies in the range.
  std::vector<uint8_t> written(static_cast<size_t>(dRecordSize), 0);
  if (dCursor->RecordGet(zdltNoLock, written.data()) == 0) {
    dCurrent = std::move(written);
    dHasCurrent = true;
    SaveBookmark();
    dEof = dBof = false;
    return;
  }
  // Outside the range (a link field changed): the first record of the
  // range becomes current.
  ClearCurrent();
  dEof = dBof = true;
  if (!GetRangeEmpty()) {
    dCursor->SetToBegin();
    if (Step(true)) dEof = false;
  }
  if (!dHasCurrent) dCursor->SetToBegin();
}

// The edit never wrote to dCurrent or the table, so leaving an insert brings back the record that
// was current before it. In browse state nothing happens.
void TzdDataSet::Cancel() {
  CheckActive();
  if (dState != dsEdit && dState != dsInsert) return;
  dEdit.clear();
  dBlobValues.clear();
  dBlobTyped.clear();
  dState = dsBrowse;
  RestorePosition();
  NotifyStateChanged();
  NotifyDataSetChanged();
}

// During an insert this only cancels it, and no stored record is removed. During an edit the
// changes are dropped first, and then the stored record is deleted.
void TzdDataSet::Delete() {
  CheckActive();
  if (dState == dsInsert) {
    Cancel();
    return;
  }
  if (dState == dsEdit) Cancel();
  if (!GetCanModify()) RaiseMisuse(10763, u"Cannot modify a read-only dataset.");
  if (!dHasCurrent) RaiseMisuse(8709, u"Cannot delete: the dataset is empty.");
  CheckDetailsBrowseMode();
  RestorePosition();
  const uint32_t code = dCursor->RecordDelete(dCurrent.data());
  if (code != 0) {
    RestorePosition();
    Check(code);
  }
  ClearCurrent();
  // The next record takes the place of the deleted one, else the prior one: deleting the last of 3
  // records makes the second current with dEof true.
  if (Step(true)) {
    dEof = dBof = false;
  } else if (Step(false)) {
    dEof = true;
    dBof = false;
  } else {
    dEof = dBof = true;
    dCursor->SetToBegin();
  }
  NotifyDataSetChanged();
}

// ---------------------------------------------------------------------------
// Auto-increment

uint32_t TzdDataSet::GetAutoIncValue() {
  CheckActive();
  uint32_t value = 0;
  // Asked from the engine on each call; a pending edit is neither posted nor changed.
  Check(dCursor->AutoIncGet(value));
  return value;
}

// The counter is set in the engine at once, without waiting for a Post, so Cancel does not undo
// it.
void TzdDataSet::SetAutoIncValue(uint32_t aValue) {
  CheckActive();
  Check(dCursor->AutoIncSet(aValue));
}
