// BLOB handlers: what a table cursor calls for its BLOB operations and
// around its record operations, between the cursor and the table's BLOB
// engine (zdsrBlobEngineBase.h). A handler answers result codes (0 =
// success) with the message pending for the thread; the engine's exceptions
// reach the cursor except where a handler says otherwise.
//
// TzdBaseBlobHandler is the interface; TzdNullBlobHandler serves tables
// without BLOB storage (every BLOB operation answers 12289);
// TzdPassthroughBlobHandler (zdsrBlobHandlerPassthrough.h) hands every
// operation straight to the engine. TzdBaseBlobLinkHandler resolves BLOB
// links: its two operations are what the engine calls to read a BLOB of
// another table; the implementation that opens the other table (with the
// session's own checks of that table) belongs to the server.
//
// Handlers and link handlers are server objects (zdsdServerEngine_Objects.h):
// a handler's parent is the cursor it serves, through which it reaches the
// engine that converts its exceptions and whose monitors may extend it. A
// handler belongs to one cursor and is used by one thread at a time; it has
// no lock. Make handlers with zdCreate and free them with Free.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUnits.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"

class TzdBaseTransaction;

class TzdBaseBlobLinkHandler : public TzdExtendableServerObject {
 public:
  ZD_DECLARE_CLASS(TzdBaseBlobLinkHandler, TzdExtendableServerObject)

  // aParent: the object the link handler serves (the root table), or nil.
  explicit TzdBaseBlobLinkHandler(TzdExtendableServerObject* aParent = nullptr) : TzdExtendableServerObject(aParent) {}

  // Up to aLen bytes from aOffset of BLOB aBlobNr of table aTableName into
  // aStream: a result code.
  virtual int32_t BlobLinkRead(const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t aOffset,
                               uint32_t aLen, TzdStream& aStream) = 0;
  // The length of BLOB aBlobNr of table aTableName: a result code.
  virtual int32_t BlobLinkGetLength(const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t& aLength) = 0;

  // The two operations as the engine takes them (nil handler: no methods).
  static TzdBlobLinkRead ReadMethod(TzdBaseBlobLinkHandler* aHandler);
  static TzdBlobLinkGetLength LengthMethod(TzdBaseBlobLinkHandler* aHandler);
};

class TzdBaseBlobHandler : public TzdExtendableServerObject {
 public:
  ZD_DECLARE_CLASS(TzdBaseBlobHandler, TzdExtendableServerObject)

  // aParent: the cursor the handler serves (its parent; may be nil).
  explicit TzdBaseBlobHandler(TzdExtendableServerObject* aParent) : TzdExtendableServerObject(aParent) {}

  // aReadOld asks for the value as stored, without changes the handler
  // holds back. Every operation answers a result code.
  virtual uint32_t BlobCreate(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber& aBlobNr) = 0;
  virtual uint32_t BlobCreateFile(TzdBaseTransaction* aTrans, int32_t aFieldNo, const std::u16string& aFileName,
                                  TzdBlobNumber& aBlobNr) = 0;
  virtual uint32_t BlobCreateLink(TzdBaseTransaction* aTrans, int32_t aFieldNo, const std::u16string& aTableName,
                                  TzdBlobNumber aTableBlobNr, TzdBlobNumber& aBlobNr) = 0;
  virtual uint32_t BlobDelete(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr) = 0;
  virtual uint32_t BlobFree(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                            bool& aBlobDeleted) = 0;
  virtual uint32_t BlobTruncate(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                                uint32_t aBlobLength) = 0;
  virtual uint32_t BlobWrite(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset,
                             uint32_t aLen, const void* aBlob) = 0;
  virtual uint32_t BlobGetLength(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, TzdBlobNumber aBlobNr,
                                 uint32_t& aLength) = 0;
  virtual bool BlobIsLink(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                          std::u16string& aSrcTableName, TzdBlobNumber& aSrcTableBlobNr) = 0;
  virtual uint32_t BlobRead(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, TzdBlobNumber aBlobNr,
                            uint32_t aOffset, uint32_t aLen, TzdStream& aStream) = 0;
  virtual uint32_t BlobModified(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                                bool& aChanged) = 0;
  // Record hooks: after a record was deleted; before a new record is
  // stored; before a changed record is stored (its new image); after it
  // (old and new images).
  virtual uint32_t AfterDelete(TzdBaseTransaction* aTrans, const void* aRecord) = 0;
  virtual uint32_t BeforeInsert(TzdBaseTransaction* aTrans, void* aRecord) = 0;
  virtual uint32_t BeforeModify(TzdBaseTransaction* aTrans, void* aRecord) = 0;
  virtual uint32_t AfterModify(TzdBaseTransaction* aTrans, const void* aOldRecord, const void* aNewRecord) = 0;
  // Whether the handler holds work that must be undone with the record
  // operation (the cursor then wraps the post in a nested transaction).
  virtual bool NeedNested() = 0;

 protected:
  // Turns the exception being handled into its result code through the
  // engine of the handler's cursor, the message pending for the thread.
  uint32_t ConvertCurrentException() { return asoConvertCurrentException(); }
};

// For tables without BLOB storage.
class TzdNullBlobHandler : public TzdBaseBlobHandler {
 public:
  ZD_DECLARE_CLASS(TzdNullBlobHandler, TzdBaseBlobHandler)
  using TzdBaseBlobHandler::TzdBaseBlobHandler;

  // 12289 "Operation not supported by TzdNullBlobHandler".
  uint32_t BlobCreate(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber& aBlobNr) override;
  uint32_t BlobCreateFile(TzdBaseTransaction* aTrans, int32_t aFieldNo, const std::u16string& aFileName,
                          TzdBlobNumber& aBlobNr) override;
  uint32_t BlobCreateLink(TzdBaseTransaction* aTrans, int32_t aFieldNo, const std::u16string& aTableName,
                          TzdBlobNumber aTableBlobNr, TzdBlobNumber& aBlobNr) override;
  uint32_t BlobDelete(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  uint32_t BlobFree(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aBlobDeleted) override;
  uint32_t BlobTruncate(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                        uint32_t aBlobLength) override;
  uint32_t BlobWrite(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset,
                     uint32_t aLen, const void* aBlob) override;
  uint32_t BlobGetLength(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, TzdBlobNumber aBlobNr,
                         uint32_t& aLength) override;
  // false, with an empty name and number 0.
  bool BlobIsLink(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                  TzdBlobNumber& aSrcTableBlobNr) override;
  uint32_t BlobRead(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, TzdBlobNumber aBlobNr,
                    uint32_t aOffset, uint32_t aLen, TzdStream& aStream) override;
  uint32_t BlobModified(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aChanged) override;
  // 0, nothing done.
  uint32_t AfterDelete(TzdBaseTransaction* aTrans, const void* aRecord) override;
  uint32_t BeforeInsert(TzdBaseTransaction* aTrans, void* aRecord) override;
  uint32_t BeforeModify(TzdBaseTransaction* aTrans, void* aRecord) override;
  uint32_t AfterModify(TzdBaseTransaction* aTrans, const void* aOldRecord, const void* aNewRecord) override;
  bool NeedNested() override;

 private:
  static uint32_t NotSupported();
};
