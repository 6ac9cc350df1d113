// The BLOB handler that holds a record's BLOB changes back until the record
// is posted. While a record is edited, a change to one of its stored BLOBs
// goes to a private copy, a deletion is only noted and a BLOB made during
// the edit is noted so that it can be dropped again; the record hooks apply
// the notes when the record is stored (copies written back, deletions
// carried out) and remove them.
//
// The notes live in a cache table: an unnamed temporary table of the
// owner's database, opened as a result set on first need and gone with the
// handler. One record per noted BLOB, keyed by the BLOB's number:
//
//   0 BlobNr         Int64  the BLOB number in the real table (key)
//   1 BlobStateInfo  Byte   cbsCreated / cbsDeleted / cbsChanged
//   2 CachedBlob     BLOB   the private copy (cbsChanged only), else NULL
//   3 FieldNo        Int32  the real table's field the BLOB belongs to
//
// The copies are BLOBs of the cache table, so deleting a note deletes its
// copy, and the cache's writes run in the caller's transaction: a record
// write that fails and rolls back its level puts back the notes its hooks
// consumed.
//
// What it keeps true:
// - A stored BLOB is never changed by a write or truncation during an edit:
//   only its copy is, until the hooks copy it back.
// - A BLOB made during the edit and then freed or deleted is deleted at
//   once, and BlobFree reports that it deleted it: a cancelled edit leaves
//   no BLOB behind in the table.
// - An operation that meets a BLOB in a state that forbids it answers 11896
//   "General BLOB error." and changes nothing.
// - A hook that fails marks the transaction corrupted: the record and its
//   BLOBs would no longer agree.
// - Every operation and hook keeps the caller's deadline (time-out scope),
//   so the cache cursor's own calls do not re-arm it.
// - The cache table's dictionary is built once per process (std::call_once
//   after the unit's start-up, freed by its shut-down) and only read after
//   that; concurrent first uses build it once.
//
// A handler and its cache belong to one cursor and are used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/server/tables/zdsrBlobHandlerBase.h"

class TzdDataDictionary;
class TzdServerBaseCursor;
class TzdServerTableCursor;

// What a note says about a BLOB of the real table.
enum TzdCachedBlobState : uint8_t {
  cbsCreated = 0,  // made during the edit; changed in the real table directly
  cbsDeleted = 1,  // deleted during the edit; deleted when the record is stored
  cbsChanged = 2,  // changed during the edit; the copy holds the new content
};

class TzdCachingBlobHandler : public TzdBaseBlobHandler {
 public:
  ZD_DECLARE_CLASS(TzdCachingBlobHandler, TzdBaseBlobHandler)

  // aOwner: the cursor served (also the parent). None of the four is
  // owned; the BLOB fields are collected from aFieldsDescriptor.
  TzdCachingBlobHandler(TzdServerBaseCursor* aOwner, TzdBaseBlobEngine* aBlobEngine,
                        TzdBaseBlobLinkHandler* aBlobLinkHandler, const TzdFieldsDescriptor* aFieldsDescriptor);

  uint32_t BlobCreate(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber& aBlobNr) override;
  uint32_t BlobCreateFile(TzdBaseTransaction* aTrans, int32_t aFieldNo, const std::u16string& aFileName,
                          TzdBlobNumber& aBlobNr) override;
  uint32_t BlobCreateLink(TzdBaseTransaction* aTrans, int32_t aFieldNo, const std::u16string& aTableName,
                          TzdBlobNumber aTableBlobNr, TzdBlobNumber& aBlobNr) override;
  // Not noted: noted as deleted. Made during the edit: deleted at once.
  // Changed: the copy goes, noted as deleted. Already deleted: 11896.
  uint32_t BlobDelete(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  // Drops the note (and the copy); a BLOB made during the edit is deleted,
  // and aBlobDeleted says so.
  uint32_t BlobFree(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aBlobDeleted) override;
  // The first change of a stored BLOB copies it (a truncation only the
  // bytes it keeps) and works on the copy.
  uint32_t BlobTruncate(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                        uint32_t aBlobLength) override;
  uint32_t BlobWrite(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset,
                     uint32_t aLen, const void* aBlob) override;
  // The copy's content while there is one; aReadOld reads the stored BLOB.
  uint32_t BlobGetLength(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, TzdBlobNumber aBlobNr,
                         uint32_t& aLength) override;
  bool BlobIsLink(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                  TzdBlobNumber& aSrcTableBlobNr) override;
  uint32_t BlobRead(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, TzdBlobNumber aBlobNr,
                    uint32_t aOffset, uint32_t aLen, TzdStream& aStream) override;
  // Whether the BLOB has a note.
  uint32_t BlobModified(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aChanged) override;

  // Deletes the record's BLOBs (and their notes).
  uint32_t AfterDelete(TzdBaseTransaction* aTrans, const void* aRecord) override;
  // With notes pending: empty BLOBs of the record are deleted and their
  // fields set NULL; notes of BLOBs made during the edit are consumed.
  uint32_t BeforeInsert(TzdBaseTransaction* aTrans, void* aRecord) override;
  // With notes pending: as BeforeInsert, and a BLOB whose copy is empty is
  // noted as deleted (its field set NULL).
  uint32_t BeforeModify(TzdBaseTransaction* aTrans, void* aRecord) override;
  // With notes pending: copies written back, noted deletions carried out,
  // notes removed.
  uint32_t AfterModify(TzdBaseTransaction* aTrans, const void* aOldRecord, const void* aNewRecord) override;
  // Whether any note is pending.
  bool NeedNested() override;

  const std::vector<int32_t>& GetBlobFields() const { return cbhBlobFields; }
  // The cache cursor, nil until something was noted.
  TzdServerTableCursor* GetCache() const { return cbhCache; }

 protected:
  // Frees the cache cursor (its table and copies go with it).
  void Destroy() override;

 private:
  struct TNote {
    bool Found = false;
    TzdCachedBlobState State = cbsCreated;
    TzdBlobNumber CopyNr = 0;
  };
  class TScope;

  void EnsureCache();
  // The note of aBlobNr (aFieldNo -1: any field), left in the cache record
  // and as the cache cursor's current record for Forget.
  TNote Lookup(int32_t aFieldNo, TzdBlobNumber aBlobNr);
  uint32_t Note(int32_t aFieldNo, TzdCachedBlobState aState, TzdBlobNumber aCopyNr, TzdBlobNumber aBlobNr);
  // Deletes the note last looked up (and its copy).
  uint32_t Forget();
  // Forget, any failure answered as 11896.
  uint32_t ForgetOrFail();
  // A new copy of the first aMaxLength bytes of aBlobNr, noted as changed.
  uint32_t CopyAndNote(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aMaxLength, TzdBlobNumber& aCopyNr);
  TzdBlobNumber FieldBlob(int32_t aField, const void* aRecord) const;
  // The hooks' shared tail: exceptions converted, a failure marks the
  // transaction corrupted.
  template <class F>
  uint32_t RunHook(TzdBaseTransaction* aTrans, F&& aWork);
  // One BLOB of a record being stored (aModify: BeforeModify's rules);
  // aGone: its field is to be NULL.
  uint32_t PrepareStore(TzdBaseTransaction* aTrans, bool aModify, int32_t aField, TzdBlobNumber aBlobNr, bool& aGone);
  uint32_t ApplyModify(TzdBaseTransaction* aTrans, int32_t aField, TzdBlobNumber aOld, TzdBlobNumber aNew);
  // Forgets a noted deletion and carries it out (else 11896).
  uint32_t ApplyDeletion(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr);

  TzdServerBaseCursor* cbhOwner = nullptr;
  TzdBaseBlobEngine* cbhBlobEngine = nullptr;
  TzdBaseBlobLinkHandler* cbhBlobLinkHandler = nullptr;
  const TzdFieldsDescriptor* cbhFieldsDescriptor = nullptr;
  std::vector<int32_t> cbhBlobFields;
  TzdServerTableCursor* cbhCache = nullptr;
  void* cbhCacheRecord = nullptr;
};

// The cache table's dictionary shared by every caching handler: built on
// first use after the unit started, raises when the unit is not started.
TzdDataDictionary* zdsrCachingBlobDictionary();

// Makes the shared dictionary's slot (start-up) and frees the dictionary
// (shut-down).
extern const TzdUnit zdsrBlobHandlerCachingUnit;
