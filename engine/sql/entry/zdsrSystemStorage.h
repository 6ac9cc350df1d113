// The cursor wrapper: record-at-a-time access to one table through a server
// cursor in the dataset pattern (a current record in a record buffer,
// First / Last / Next / Prior with Bof and Eof, Insert / Edit / Post /
// Cancel, fields by name or number as variants, whole-text BLOBs). The
// statement log writes its rows through it.
//
// What the wrapper keeps true, and why:
// - Two forms of every operation. The object's methods (First, Post,
//   GetFieldByName, ...) raise: a refused state change raises
//   EzdBaseException ("Already in Insert or Edit mode", "Not in Insert or
//   Edit mode"), a refused checked cursor call EzdBaseDictionaryException
//   with the cursor's code. The interface IzdCursor (and IzdErrorInt) answers
//   a status instead and never lets an exception out: kzdS_OK, or
//   kzdE_UNEXPECTED for any failure, whose text is not kept. Its entry points
//   only forward to the object's methods, so the two cannot drift apart.
// - Every change of the state goes through one step, which releases all
//   record locks of the cursor when it leaves Edit: navigation, Post and
//   Cancel never leave a row locked behind them.
// - The re-reads of Edit, Post and Cancel and the reads of navigation are
//   not checked: a failed navigation read sets Bof or Eof.
// - The wrapper lives until Free, and after that as long as an interface
//   reference to it is held (the object is kept alive, so a caller that
//   holds the object is never left with a freed one by the last release of
//   an interface). Its destruction frees the cursor when it owns it (also
//   when the first First of the construction fails), then the buffer.
// - A BLOB value set to an empty text deletes the field's BLOB and makes
//   the field NULL, so no BLOB is left without a record pointing to it.
// - FindKey fills the key fields of the cursor's current index, never
//   fields picked by position.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"

class TzdAbstractCursor;
class TzdFieldDescriptor;
class TzdFieldsDescriptor;

// The status of an interface call that failed (whatever the failure was).
inline constexpr int32_t kzdE_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);

// The last error text of an object.
class IzdErrorInt : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x3E9B6A27, 0xC4D1, 0x4F0A, {0x8B, 0x52, 0x1D, 0x7E, 0x90, 0xA3, 0x6C, 0x48}};
  virtual int32_t LastError(std::u16string& aResult) = 0;

 protected:
  ~IzdErrorInt() = default;
};

// Record-at-a-time access to one table. Every method answers kzdS_OK or
// kzdE_UNEXPECTED and raises nothing; results come back through the last
// argument.
class IzdCursor : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x8C21F5D3, 0x6A0E, 0x4B97, {0xA4, 0x1F, 0xE2, 0x38, 0x5B, 0x07, 0xD9, 0x6C}};
  virtual int32_t GetTableName(std::u16string& aResult) = 0;
  virtual int32_t GetFieldCount(int32_t& aResult) = 0;
  virtual int32_t GetFieldIndex(std::u16string_view aFieldName, int32_t& aResult) = 0;
  virtual int32_t GetFieldName(int32_t aIndex, std::u16string& aResult) = 0;
  virtual int32_t Eof(bool& aResult) = 0;
  virtual int32_t Bof(bool& aResult) = 0;
  virtual int32_t First() = 0;
  virtual int32_t Last() = 0;
  virtual int32_t Next() = 0;
  virtual int32_t Prior() = 0;
  virtual int32_t Edit() = 0;
  virtual int32_t EditBuffer() = 0;
  virtual int32_t Insert() = 0;
  virtual int32_t Post() = 0;
  virtual int32_t PostBuffer() = 0;
  virtual int32_t Cancel() = 0;
  virtual int32_t Delete() = 0;
  virtual int32_t RecordCount(uint32_t& aResult) = 0;
  virtual int32_t EmptyTable() = 0;
  virtual int32_t GetFieldByName(std::u16string_view aFieldName, TzdVariant& aResult) = 0;
  virtual int32_t SetFieldByName(std::u16string_view aFieldName, const TzdVariant& aValue) = 0;
  virtual int32_t GetFieldByIndex(int32_t aFieldIndex, TzdVariant& aResult) = 0;
  virtual int32_t SetFieldByIndex(int32_t aFieldIndex, const TzdVariant& aValue) = 0;
  virtual int32_t GetFieldType(int32_t aIndex, int32_t& aResult) = 0;
  virtual int32_t GetFieldLength(int32_t aIndex, int32_t& aResult) = 0;
  virtual int32_t GetFieldRequired(int32_t aIndex, bool& aResult) = 0;

 protected:
  ~IzdCursor() = default;
};

// ---------------------------------------------------------------------------
// TzdBasewrapper: a reference-counted object with a last error text.

class TzdBasewrapper : public TzdInterfacedObject, public IzdErrorInt {
 public:
  ZD_CLASS_NAME(TzdBasewrapper)
  // Kept alive until Free (see the unit's head).
  TzdBasewrapper() : TzdInterfacedObject(true) {}

  // The text, cleared by the reading.
  std::u16string LastError();
  int32_t LastError(std::u16string& aResult) override;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

  std::u16string fLastError;
};

// ---------------------------------------------------------------------------
// TzdsdCursorWrapper

enum TzdsdCursorWrapperState : uint8_t { zddsBrowse, zddsInsert, zddsEdit };

class TzdsdCursorWrapper : public TzdBasewrapper {
 public:
  ZD_CLASS_NAME(TzdsdCursorWrapper)

  // Takes aCursor (owned until SetOwnCursor(false)); with aDoFirst the
  // construction ends with First, whose failure fails it.
  TzdsdCursorWrapper(TzdAbstractCursor* aCursor, std::u16string aTableName, bool aDoFirst);
  ~TzdsdCursorWrapper() override;
  void AfterConstruction() override;

  bool GetOwnCursor() const { return fOwnCursor; }
  void SetOwnCursor(bool aValue) { fOwnCursor = aValue; }
  TzdAbstractCursor* GetCursor() const { return cwCursor; }
  // The current record in the engine's record format.
  uint8_t* GetRecordBuffer() const { return cwRecordBuffer; }

  // --- the table and its fields --------------------------------------------
  const std::u16string& GetTableName() const { return cwTableName; }
  int32_t GetFieldCount() const;
  // In the cursor's current dictionary; -1 when no field has the name.
  int32_t GetFieldIndex(std::u16string_view aFieldName) const;
  // An index outside the fields raises 9999.
  std::u16string GetFieldName(int32_t aIndex) const;
  // The ordinal of the field type + 100 (zdtBoolean 100, zdtInt32 108).
  int32_t GetFieldType(int32_t aIndex) const;
  // The field's units.
  int32_t GetFieldLength(int32_t aIndex) const;
  bool GetFieldRequired(int32_t aIndex) const;

  // --- values of the current record -----------------------------------------
  // Null for a NULL field; an unknown name or index raises 9999.
  TzdVariant GetFieldByName(std::u16string_view aFieldName) const;
  TzdVariant GetFieldByIndex(int32_t aFieldIndex) const;
  // Insert or Edit only ("Not in Insert or Edit mode"); Empty and Null make
  // the field NULL.
  void SetFieldByName(std::u16string_view aFieldName, const TzdVariant& aValue);
  void SetFieldByIndex(int32_t aFieldIndex, const TzdVariant& aValue);

  // --- navigation (each returns to Browse) -----------------------------------
  bool Eof() const { return cwEof; }
  bool Bof() const { return cwBof; }
  // Bof set; Eof when the table has no record.
  void First();
  // Eof set; Bof as well when the table has no record.
  void Last();
  // Eof when there is no next record.
  void Next();
  // Bof when there is no prior record.
  void Prior();

  // --- changes -------------------------------------------------------------------
  // Browse only ("Already in Insert or Edit mode"): the current record read
  // again with a write lock / the buffer kept as it is.
  void Edit();
  void EditBuffer();
  // Browse only: the buffer becomes a new record (all fields NULL).
  void Insert();
  // Insert or Edit only: the buffer inserted or written over the current
  // record (releasing its lock), then the current record read again.
  void Post();
  // As Post without the reading.
  void PostBuffer();
  // Insert or Edit only: back to Browse with the current record read again.
  void Cancel();
  // The current record deleted (in any state); the buffer then holds the
  // prior record, else the next one with Bof set, else Bof and Eof are set.
  void Delete();
  uint32_t RecordCount();
  // Every record deleted, then First.
  void EmptyTable();

  // --- BLOBs and keys ----------------------------------------------------------
  // The whole text of a memo (in the engine's default code page) or wide
  // memo field; empty without a BLOB. 10038 for an unknown field, 10000
  // for a field of another type.
  std::u16string GetBlob(std::u16string_view aFieldName);
  // Writes the whole text into the field's BLOB (made when the field has
  // none); an empty text deletes the BLOB and makes the field NULL. The
  // record buffer is written by the next Post. Errors as GetBlob.
  void SetBlobValue(std::u16string_view aFieldName, std::u16string_view aValue);
  // The first record whose key in the cursor's current index equals the
  // values (as many key fields as values are given, at most the key's),
  // read with a read lock into the buffer; false when there is none.
  bool FindKey(std::span<const TzdVariant> aValues);

  // EzdBaseDictionaryException with aErrorCode unless it is 0.
  static void cwCheck(uint32_t aErrorCode);

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

 private:
  // The interface's entry points: each forwards to the object's method and
  // turns whatever it raises into kzdE_UNEXPECTED.
  class TCursorEntry final : public IzdCursor {
   public:
    explicit TCursorEntry(TzdsdCursorWrapper* aOwner) : ceOwner(aOwner) {}
    TCursorEntry(const TCursorEntry&) = delete;
    TCursorEntry& operator=(const TCursorEntry&) = delete;

    int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override {
      return ceOwner->QueryInterface(aIID, aObject);
    }
    int32_t AddRef() override { return ceOwner->AddRef(); }
    int32_t Release() override { return ceOwner->Release(); }

    int32_t GetTableName(std::u16string& aResult) override;
    int32_t GetFieldCount(int32_t& aResult) override;
    int32_t GetFieldIndex(std::u16string_view aFieldName, int32_t& aResult) override;
    int32_t GetFieldName(int32_t aIndex, std::u16string& aResult) override;
    int32_t Eof(bool& aResult) override;
    int32_t Bof(bool& aResult) override;
    int32_t First() override;
    int32_t Last() override;
    int32_t Next() override;
    int32_t Prior() override;
    int32_t Edit() override;
    int32_t EditBuffer() override;
    int32_t Insert() override;
    int32_t Post() override;
    int32_t PostBuffer() override;
    int32_t Cancel() override;
    int32_t Delete() override;
    int32_t RecordCount(uint32_t& aResult) override;
    int32_t EmptyTable() override;
    int32_t GetFieldByName(std::u16string_view aFieldName, TzdVariant& aResult) override;
    int32_t SetFieldByName(std::u16string_view aFieldName, const TzdVariant& aValue) override;
    int32_t GetFieldByIndex(int32_t aFieldIndex, TzdVariant& aResult) override;
    int32_t SetFieldByIndex(int32_t aFieldIndex, const TzdVariant& aValue) override;
    int32_t GetFieldType(int32_t aIndex, int32_t& aResult) override;
    int32_t GetFieldLength(int32_t aIndex, int32_t& aResult) override;
    int32_t GetFieldRequired(int32_t aIndex, bool& aResult) override;

   private:
    TzdsdCursorWrapper* ceOwner = nullptr;
  };

  // The one writer of cwState: leaving Edit releases all record locks.
  void SetState(TzdsdCursorWrapperState aState);
  void RequireBrowse() const;
  void RequireChanging() const;
  // Post and PostBuffer: the buffer written, back to Browse.
  void PostRecord(bool aReadAgain);
  // Edit and EditBuffer.
  void EnterEdit(bool aReadAgain);
  // First and Last / Next and Prior share one routine per pair.
  void GoToEnd(bool aFirst);
  void Step(bool aForward);
  // The memo or wide memo field of that name, its number in aField
  // (10038, 10000).
  const TzdFieldDescriptor* BlobField(std::u16string_view aFieldName, int32_t& aField) const;
  // The BLOB number stored in the field of the buffer (0 when NULL).
  int64_t BlobNumber(int32_t aField) const;

  bool fOwnCursor = true;
  TzdAbstractCursor* cwCursor = nullptr;
  TzdFieldsDescriptor* cwFieldsDescriptor = nullptr;
  uint8_t* cwRecordBuffer = nullptr;  // owned
  std::u16string cwTableName;
  TzdsdCursorWrapperState cwState = zddsBrowse;
  bool cwBof = false;
  bool cwEof = false;
  bool cwDoFirst = false;
  TCursorEntry cwEntry{this};
};
