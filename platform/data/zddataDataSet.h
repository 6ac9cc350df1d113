// The data set base of the data-access layer (tables, queries and memory
// tables derive from it), its fields, and the data source with its
// observers.
//
// What a data set keeps true:
// - States: inactive (closed), browse, edit, insert. Values are read from
//   the current record in browse state and from the edit buffer in edit
//   and insert states; they are written only in edit and insert states.
// - The current record is a copy read from the engine cursor, which stands
//   on it. Moving (First, Next, Locate, SetRecNo ...) posts a pending edit
//   first, and asks every detail linked to the data set to post its own
//   pending edit before the master moves.
// - Post writes the edit buffer through the cursor: an insert or a modify
//   together with the memo and BLOB values typed, in one engine
//   transaction (one durable commit) unless a transaction of the database
//   is held, which the post then joins. A refused post changes nothing in
//   the table and leaves the data set in its state with the values typed.
// - Edit on an empty data set appends; Cancel drops the edit buffer; Close
//   while editing cancels.
// - Record numbers count from 1 in the current range and order (0: no
//   current record); the engine gives them and the record count without a
//   walk per row.
// - Every engine failure passes to the caller as the engine's exception
//   (code and message unchanged) and leaves no cursor, transaction or lock
//   behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"
#include "platform/data/zddataSession.h"

class TzdAbstractCursor;
class TzdDataSet;
class TzdDataSource;
class TzdFieldDescriptor;

enum TzdDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

// Locate options (a set: bit i = option i).
enum TzdLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TzdLocateOptions = uint8_t;
constexpr TzdLocateOptions zdLocateOptionSet(TzdLocateOption aOption) { return TzdLocateOptions(1u << aOption); }
inline constexpr TzdLocateOptions kzdLocateCaseInsensitive = 1u << loCaseInsensitive;
inline constexpr TzdLocateOptions kzdLocatePartialKey = 1u << loPartialKey;

// ---------------------------------------------------------------------------
// TzdField: one column of a data set, read and written in its active
// record. The data set owns its fields; they live while it is open.

class TzdField {
 public:
  TzdField(TzdDataSet& aDataSet, int32_t aIndex, std::u16string aName, TzdFieldType aType, int32_t aSize,
           bool aRequired);

  TzdDataSet& GetDataSet() const { return fDataSet; }
  const std::u16string& GetFieldName() const { return fName; }
  // The position among the data set's fields, from 0.
  int32_t GetIndex() const { return fIndex; }
  TzdFieldType GetDataType() const { return fType; }
  // Characters of a text, bytes of a byte array, 0 otherwise.
  int32_t GetSize() const { return fSize; }
  bool GetRequired() const { return fRequired; }
  // Memo and other BLOB fields.
  bool GetIsBlob() const;
  bool GetIsText() const;

  // The value in the active record (Null for a NULL field or an empty
  // BLOB).
  TzdVariant GetValue() const;
  // Empty and Null make the field NULL. Raises outside edit and insert.
  void SetValue(const TzdVariant& aValue);
  bool GetIsNull() const;
  void Clear() { SetValue(TzdVariant::Null()); }

  // NULL reads as "" and 0. A date reads as text "dd/mm/yyyy" (with the
  // time of day when it has one). Writing "" into a non-text field makes it
  // NULL; a text that is not a number raises.
  std::u16string GetAsString() const;
  void SetAsString(std::u16string_view aValue);
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t aValue);
  int64_t GetAsLargeInt() const;
  void SetAsLargeInt(int64_t aValue);
  double GetAsFloat() const;
  void SetAsFloat(double aValue);
  // Days since 1899-12-30 (0 for NULL).
  double GetAsDateTime() const;
  void SetAsDateTime(double aValue);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool aValue);
  // The text of a memo (the same as GetAsString).
  std::u16string GetAsMemo() const { return GetAsString(); }
  void SetAsMemo(std::u16string_view aValue) { SetAsString(aValue); }

 private:
  TzdDataSet& fDataSet;
  int32_t fIndex = 0;
  std::u16string fName;
  TzdFieldType fType = zdtInt32;
  int32_t fSize = 0;
  bool fRequired = false;
};

// ---------------------------------------------------------------------------
// The observer of a data source: what grids, edits, charts and linked
// detail tables hear. Calls come on the thread that changed the data set,
// after the change.

class IzdDataSourceObserver {
 public:
  // The rows changed as a whole: opened, closed, refreshed, re-ranged by a
  // master, a record posted or deleted. Re-read everything.
  virtual void DataSetChanged(TzdDataSource& /*aSource*/) {}
  // Another record became current (Next, Locate, SetRecNo ...).
  virtual void CurrentChanged(TzdDataSource& /*aSource*/) {}
  // A value of the current record changed in its buffer (aField), or all
  // of them (nil: Edit, Cancel, Append).
  virtual void RecordChanged(TzdDataSource& /*aSource*/, TzdField* /*aField*/) {}
  // The state changed (browse, edit, insert, inactive).
  virtual void StateChanged(TzdDataSource& /*aSource*/) {}
  // Just before a post: write what is typed but not yet in the fields.
  virtual void UpdateData(TzdDataSource& /*aSource*/) {}

 protected:
  ~IzdDataSourceObserver() = default;
};

// What a detail table hangs on its master's data source (internal to the
// layer): it hears every change, controls disabled or not, and is asked to
// post before the master moves.
class IzdDataSourceLink {
 public:
  virtual void MasterChanged() = 0;
  virtual void MasterCheckBrowseMode() = 0;
  // The data source goes: forget it.
  virtual void MasterSourceGone() = 0;

 protected:
  ~IzdDataSourceLink() = default;
};

// ---------------------------------------------------------------------------
// TzdDataSource: the link between a data set and what is bound to it.

class TzdDataSource {
 public:
  explicit TzdDataSource(TzdDataSet* aDataSet = nullptr);
  ~TzdDataSource();
  TzdDataSource(const TzdDataSource&) = delete;
  TzdDataSource& operator=(const TzdDataSource&) = delete;

  void SetDataSet(TzdDataSet* aDataSet);
  TzdDataSet* GetDataSet() const { return dsDataSet; }
  // dsInactive without a data set.
  TzdDataSetState GetState() const;

  // Observers are not owned; one added twice is called once.
  void AddObserver(IzdDataSourceObserver* aObserver);
  void RemoveObserver(IzdDataSourceObserver* aObserver);

  // The form's handlers: a data change (a move, a value, the whole set;
  // aField nil unless one value changed) and a state change.
  void SetOnDataChange(std::function<void(TzdField*)> aHandler) { dsOnDataChange = std::move(aHandler); }
  void SetOnStateChange(std::function<void()> aHandler) { dsOnStateChange = std::move(aHandler); }

  // Detail links (used by TzdTable).
  void AddLink(IzdDataSourceLink* aLink);
  void RemoveLink(IzdDataSourceLink* aLink);

 private:
  friend class TzdDataSet;
  enum class TEvent : uint8_t { DataSetChanged, CurrentChanged, RecordChanged, StateChanged, UpdateData };
  // Calls every observer (a copy of the list: an observer may leave).
  void Notify(TEvent aEvent, TzdField* aField);

  TzdDataSet* dsDataSet = nullptr;
  std::vector<IzdDataSourceObserver*> dsObservers;
  std::vector<IzdDataSourceLink*> dsLinks;
  std::function<void(TzdField*)> dsOnDataChange;
  std::function<void()> dsOnStateChange;
};

// ---------------------------------------------------------------------------
// TzdDataSet

class TzdDataSet {
 public:
  virtual ~TzdDataSet();
  TzdDataSet(const TzdDataSet&) = delete;
  TzdDataSet& operator=(const TzdDataSet&) = delete;

  // Raises while active.
  void SetDatabase(TzdDatabase* aDatabase);
  TzdDatabase* GetDatabase() const { return dDatabase; }

  // --- opening -----------------------------------------------------------------
  void SetActive(bool aActive);
  bool GetActive() const { return dState != dsInactive; }
  void Open() { SetActive(true); }
  // Cancels a pending edit, frees the cursor.
  void Close() { SetActive(false); }
  TzdDataSetState GetState() const { return dState; }

  // --- fields ---------------------------------------------------------------------
  int32_t GetFieldCount() const { return static_cast<int32_t>(dFields.size()); }
  // Raises for a position outside the fields.
  TzdField& GetField(int32_t aIndex) const;
  // Raises 8712 when no field has that name (case-insensitive).
  TzdField& FieldByName(std::u16string_view aName) const;
  TzdField* FindField(std::u16string_view aName) const;

  // --- moving ----------------------------------------------------------------------
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to aDistance records (negative: backward); the distance made.
  int32_t MoveBy(int32_t aDistance);
  // Eof: a Next found no record after the current one, or the set is
  // empty; Bof: the same for Prior / First.
  bool GetEof() const { return dEof; }
  bool GetBof() const { return dBof; }
  bool IsEmpty() const;
  // 1 .. GetRecordCount() in the current range and order; 0 without a
  // current record. In insert state the record being inserted has none.
  int32_t GetRecNo() const;
  // Makes the record of that number current (posting a pending edit);
  // out of range moves to the first or last record.
  void SetRecNo(int32_t aRecNo);
  int32_t GetRecordCount() const;
  // The first record (in the current order) whose field equals aValue;
  // with kzdLocatePartialKey, whose text starts with aValue; with
  // kzdLocateCaseInsensitive, letter case is ignored (accented letters
  // folded through the engine's collation: "é" finds "É"). Found: it
  // becomes current; not found: nothing moves.
  bool Locate(std::u16string_view aFieldName, const TzdVariant& aValue, TzdLocateOptions aOptions);
  // Several fields ("A;B"), one value each.
  bool Locate(std::u16string_view aFieldNames, const std::vector<TzdVariant>& aValues, TzdLocateOptions aOptions);
  // Re-reads the current record (and the range); another component's
  // posts become visible. A current record deleted meanwhile gives way to
  // the next one. A query runs again and keeps its record number.
  virtual void Refresh();

  // A row's values by record number without moving the current record
  // (for grids); Null values for a number outside the range.
  std::vector<TzdVariant> GetRowValues(int32_t aRecNo);
  TzdVariant GetValueAt(int32_t aRecNo, int32_t aFieldIndex);

  // --- editing -----------------------------------------------------------------------
  // New record in insert state (its link fields from the master). Append
  // and Insert differ only in where a grid shows it before the post.
  void Append();
  void Insert();
  // Edit state on the current record; on an empty set, Append.
  void Edit();
  void Post();
  void Cancel();
  // Deletes the current record (in insert state: cancels); the next record
  // becomes current, or the prior one at the end.
  void Delete();
  // Posts when in edit or insert state.
  void CheckBrowseMode();
  virtual bool GetCanModify() const { return true; }

  // --- auto-increment (tables) ----------------------------------------------------
  // The table's last given auto-increment value / sets it.
  uint32_t GetAutoIncValue();
  void SetAutoIncValue(uint32_t aValue);

  // --- observers ---------------------------------------------------------------------
  // Between Disable and Enable (counted), data sources hear nothing; the
  // last Enable sends one DataSetChanged.
  void DisableControls();
  void EnableControls();
  bool GetControlsDisabled() const { return dDisableCount > 0; }
  // The data sources on this data set (not owned).
  const std::vector<TzdDataSource*>& GetDataSources() const { return dDataSources; }

  // The engine cursor while open (nil otherwise).
  TzdAbstractCursor* GetCursor() const { return dCursor; }

 protected:
  TzdDataSet();

  // --- what the kinds of data set give --------------------------------------------
  // Opens the cursor (owned by the data set from then on; freed with
  // zdFree).
  virtual TzdAbstractCursor* OpenCursor() = 0;
  // After the cursor is open and the fields made: index, range, filters.
  virtual void AfterCursorOpen() {}
  virtual void BeforeCursorClose() {}
  // After the cursor is freed.
  virtual void AfterCursorClose() {}
  // The database closes (it frees its cursors and statements): close, and
  // let go of anything else of the engine.
  virtual void DatabaseClosing() { Close(); }
  // The values a new record starts with (link fields of a detail).
  virtual void InitNewRecord() {}
  // The current range holds nothing at all (a detail of an empty master).
  virtual bool GetRangeEmpty() const { return false; }

  // --- helpers for the kinds -------------------------------------------------------
  void CheckActive() const;
  [[noreturn]] static void RaiseMisuse(uint32_t aCode, std::u16string_view aMessage);
  // Raises the engine's exception for a non-zero code.
  static void Check(uint32_t aCode);
  // Reads the first record of the cursor's range as current (after a new
  // range or index), and tells the data sources.
  void Resync();
  // Posts the pending edits of the details linked through this data set's
  // sources (before this one moves).
  void CheckDetailsBrowseMode();
  void NotifyDataSetChanged();
  void NotifyCurrentChanged();
  void NotifyRecordChanged(TzdField* aField);
  void NotifyStateChanged();
  void SetState(TzdDataSetState aState);
  // The active record: the edit buffer in edit and insert states, else the
  // current record (nil without one).
  const uint8_t* ActiveRecord() const;
  uint8_t* EditRecord();
  const uint8_t* CurrentRecord() const { return dHasCurrent ? dCurrent.data() : nullptr; }

 private:
  friend class TzdField;
  friend class TzdDataSource;
  friend class TzdDatabase;
  void DoOpen();
  void DoClose();
  void MakeFields();
  void AttachSource(TzdDataSource* aSource);
  void DetachSource(TzdDataSource* aSource);
  // Reads the record the cursor stands on into dCurrent (0, or the
  // engine's code).
  uint32_t ReadCurrent();
  // Puts the cursor back on the current record.
  void RestorePosition();
  void SaveBookmark();
  void ClearCurrent();
  // One step in a direction; false at the end.
  bool Step(bool aForward);
  void AfterMove();
  void BeginEdit(bool aInsert);
  void WriteRecord();
  bool RecordMatches(const uint8_t* aRecord, const std::vector<int32_t>& aFields,
                     const std::vector<TzdVariant>& aValues, TzdLocateOptions aOptions);
  TzdVariant ReadField(const uint8_t* aRecord, int32_t aField) const;
  void WriteField(int32_t aField, const TzdVariant& aValue);

  TzdDatabase* dDatabase = nullptr;
  TzdDataSetState dState = dsInactive;
  TzdAbstractCursor* dCursor = nullptr;
  std::vector<std::unique_ptr<TzdField>> dFields;
  int32_t dRecordSize = 0;
  std::vector<uint8_t> dCurrent;
  bool dHasCurrent = false;
  std::vector<uint8_t> dBookmark;
  std::vector<uint8_t> dEdit;
  // BLOB values typed in edit and insert states, written at the post.
  std::vector<TzdVariant> dBlobValues;
  std::vector<bool> dBlobTyped;
  bool dEof = true;
  bool dBof = true;
  int32_t dDisableCount = 0;
  bool dChangedWhileDisabled = false;
  std::vector<TzdDataSource*> dDataSources;
};
