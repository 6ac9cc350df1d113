// The field proxy: one column of a table proxy. It reads and writes that
// column in the table proxy's current record buffer, converting between the
// stored field format and values, and streams BLOB columns through the
// table proxy's cursor. Part of the unit zdsqlProxies.
//
// What it keeps true, and why:
// - The column is always read from the record buffer the table proxy holds
//   at the moment of the call (a buffer swapped in, or the cursor's own row
//   during an iteration without copies), never from an address kept from
//   earlier.
// - AutoInc and record-revision columns are seen as zdtWord32 (GetType);
//   GetRealType gives the stored type.
// - Writes into a read-only table are refused, except while the table sets
//   a range or holds a buffer that is not its own: both fill a key or a
//   copy, never the stored row.
// - A BLOB write either stores the data or raises: a new BLOB whose creation
//   or write fails raises EzdSqlFieldProxyException with the server's code
//   and deletes what it made, and a failing length query, truncation or
//   write of an existing BLOB raises too. A row is never posted with a BLOB
//   the caller believes written.
// - A BLOB read raises on a failing length query or read instead of giving
//   a value that is not the stored one.
// - A grouped read (the context's iterator data set: query evaluation walks
//   the keys of a composite index) reads the column from the current key;
//   fIteratorData is that index's key engine (a TzdCompKeyEngine) and
//   fIteratorValues the current key, whose NULL bitmap comes first. The key
//   part holds the field in record format, possibly shortened and in the
//   compare code page, so it is read with the part's own length and code
//   page and never past the key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"

class TzdFieldDescriptor;
class TzdFieldsDescriptor;
class TzdLocaleDescriptor;
class TzdSqlAbstractCursor;
class TzdSqlContext;
class TzdSqlTableProxy;

// True for every field type except the four BLOB types.
bool zdSqlIsNonBlobType(TzdFieldType aType);

class TzdSqlFieldProxy : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlFieldProxy)

  // Column aIndex of aOwnerTable's cursor (its fields descriptor and field
  // descriptor); a table without a cursor (a catalog table) leaves them nil
  // for its own column classes to fill.
  TzdSqlFieldProxy(TzdSqlTableProxy* aOwnerTable, int32_t aIndex);

  // --- the column -------------------------------------------------------------
  virtual std::u16string Name();
  virtual std::u16string Description();
  // Owner table name + "." + Name.
  std::u16string QualName();
  virtual bool IsNull();
  // The field's units.
  virtual int32_t GetSize();
  // The stored length.
  virtual int32_t GetPhysicalSize();
  // The bytes a hash key of the column needs: length × 8 for the wide and
  // variable texts (zdtBlobMemo, zdtShortString, zdtNullString,
  // zdtWideString, zdtBlobWideMemo), 320 for zdtGuid, length × 4 otherwise.
  virtual int32_t GetHashBufferSize();
  virtual int32_t GetDecimals();
  // The "no client access" flag (false without a descriptor).
  bool IsHidden();
  // The effective locale (own or inherited) and its identifier (0 / nil
  // without one).
  uint32_t GetLocale();
  TzdLocaleDescriptor* GetLocaleDesc();
  // Of the field's own locale descriptor, 0 without one.
  int32_t GetCodepage();
  uint32_t GetLocaleFlags();

  // --- values -------------------------------------------------------------------
  // The field's address inside the owner's current record buffer.
  uint8_t* GetFieldBuffer();
  // The BLOB number in the field (NULL reads as 0; writing 0 makes the
  // field NULL).
  int64_t GetBLOBNo();
  void SetBLOBNo(int64_t aValue);
  // False for NULL; else whether the cursor reports the BLOB as a link.
  bool IsBlobRef();
  // The column's value: from the current key when aContext walks an
  // index's keys, else from the record (NULL for a NULL field). A scalar is
  // converted as aAsType when aCast, else as GetType; text types keep their
  // width (decimals) only when aPad and the context (if any) pads values.
  virtual TzdVariant GetValue(TzdSqlContext* aContext, bool aCast, TzdFieldType aAsType, bool aPad);
  // Stores aValue; true when a non-NULL value was stored. Empty and NULL
  // make the field NULL (a BLOB field's BLOB is deleted). aTruncate cuts
  // text to the field; without aTrimBlanks character types are written
  // with decimals 0.
  virtual bool SetValue(const TzdVariant& aValue, bool aTruncate, bool aTrimBlanks);
  // The whole BLOB of the current row as a value: NULL for none or an empty
  // one, UTF-16 text for the memo types, bytes otherwise.
  TzdVariant GetBlobValue();
  // Stores aValue (neither Empty nor NULL) as the field's BLOB.
  void SetBlobValue(const TzdVariant& aValue);
  // Deletes the BLOB stored in the field, when there is one (the field
  // keeps its number: the caller makes it NULL).
  void FreeBlob();
  virtual void SetFieldToNull();
  // Lets the cursor write the field's default into the owner's buffer.
  void SetDefault();
  void Invalidate() {}

  // --- properties -------------------------------------------------------------
  TzdSqlTableProxy* GetOwnerTable() const { return FOwnerTable; }
  int32_t GetIndex() const { return FIndex; }
  TzdFieldType GetType() const { return FType; }
  TzdFieldType GetRealType() const { return FRealType; }
  bool GetIsBlob() const { return FIsBlob; }
  TzdFieldDescriptor* GetDescriptor() const { return FDescriptor; }
  TzdFieldsDescriptor* GetFieldsDescriptor() const { return FFieldsDescriptor; }
  TzdSqlAbstractCursor* GetCursor() const { return FCursor; }
  int32_t GetFieldBufferOffset() const { return fFieldBufferOffset; }
  int32_t GetFieldBufferLength() const { return fFieldBufferLength; }
  bool GetExactReference() const { return fExactReference; }
  void SetExactReference(bool aValue) { fExactReference = aValue; }
  bool GetIsFieldBound() const { return fIsFieldBound; }
  void SetIsFieldBound(bool aValue) { fIsFieldBound = aValue; }
  bool GetCalculatedField() const { return FCalculatedField; }
  void SetCalculatedField(bool aValue) { FCalculatedField = aValue; }
  TzdSqlFieldProxy* GetSlaveField() const { return FSlaveField; }
  void SetSlaveField(TzdSqlFieldProxy* aValue) { FSlaveField = aValue; }
  void* GetCookie() const { return FCookie; }
  void SetCookie(void* aValue) { FCookie = aValue; }

  // Points the proxy at another cursor of the same layout (the owner's
  // cursor was transplanted): its fields descriptor and its field aIndex.
  void Rebind(TzdSqlAbstractCursor* aCursor);

 protected:
  // Takes the cursor's fields descriptor and its field aFieldIndex (FIndex
  // when negative). A proxy whose index is a column number of its own
  // (the catalogs') binds to the field at its position instead.
  void BindTo(TzdSqlAbstractCursor* aCursor, int32_t aFieldIndex = -1);
  // The format settings of the owner's database proxy (the defaults
  // without one).
  const TzdFormatSettings& FormatSettings() const;

 private:
  // GetValue from the current key of an iterated index.
  TzdVariant GetGroupedValue(TzdSqlContext* aContext, bool aCast, TzdFieldType aAsType, bool aPadded);
  // The bytes that store aValue in this BLOB field.
  std::vector<uint8_t> BlobBytes(const TzdVariant& aValue);
  // Makes a BLOB for aBytes and stores its number; nothing is left behind
  // when a step fails.
  void CreateBlob(const std::vector<uint8_t>& aBytes);
  // Writes aBytes over the existing BLOB aBlobNr.
  void OverwriteBlob(int64_t aBlobNr, const std::vector<uint8_t>& aBytes);
  void RaiseIfReadOnly();

  bool fExactReference = false;
  bool FIsBlob = false;
  bool fIsFieldBound = false;
  bool FCalculatedField = false;
  int32_t fFieldBufferOffset = 0;
  int32_t fFieldBufferLength = 0;
  int32_t FIndex = 0;
  TzdSqlTableProxy* FOwnerTable = nullptr;
  TzdFieldType FType = zdtBoolean;
  TzdFieldType FRealType = zdtBoolean;
  TzdFieldDescriptor* FDescriptor = nullptr;
  TzdSqlAbstractCursor* FCursor = nullptr;
  TzdFieldsDescriptor* FFieldsDescriptor = nullptr;
  uint16_t sfpCodepage = 0;
  int32_t sfpUnits = 0;
  int32_t sfpDecPl = 0;
  TzdSqlFieldProxy* FSlaveField = nullptr;
  void* FCookie = nullptr;
};
