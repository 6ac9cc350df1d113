// The BLOB handler that hands every operation straight to the table's BLOB
// engine: nothing is held back until a record is posted, so the stored
// value (aReadOld: what a record filter reads) is the engine's, and asking
// whether a BLOB was changed is not supported (12289). After a record was deleted it deletes the BLOBs the
// record's BLOB fields name; a failure there is answered as a code and
// flags the transaction corrupted, since record and BLOBs are then out of
// step.
#pragma once

#include <vector>

#include "engine/server/tables/zdsrBlobHandlerBase.h"

class TzdPassthroughBlobHandler : public TzdBaseBlobHandler {
 public:
  ZD_DECLARE_CLASS(TzdPassthroughBlobHandler, TzdBaseBlobHandler)

  // None of the three is owned; the BLOB fields are collected from
  // aFieldsDescriptor.
  TzdPassthroughBlobHandler(TzdExtendableServerObject* aParent, TzdBaseBlobEngine* aBlobEngine,
                            TzdBaseBlobLinkHandler* aBlobLinkHandler, const TzdFieldsDescriptor* aFieldsDescriptor);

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
  bool BlobIsLink(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                  TzdBlobNumber& aSrcTableBlobNr) override;
  uint32_t BlobRead(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld, TzdBlobNumber aBlobNr,
                    uint32_t aOffset, uint32_t aLen, TzdStream& aStream) override;
  uint32_t BlobModified(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aChanged) override;
  uint32_t AfterDelete(TzdBaseTransaction* aTrans, const void* aRecord) override;
  uint32_t BeforeInsert(TzdBaseTransaction* aTrans, void* aRecord) override;
  uint32_t BeforeModify(TzdBaseTransaction* aTrans, void* aRecord) override;
  uint32_t AfterModify(TzdBaseTransaction* aTrans, const void* aOldRecord, const void* aNewRecord) override;
  bool NeedNested() override;

  const std::vector<int32_t>& GetBlobFields() const { return ptbhBlobFields; }

 private:
  TzdBaseBlobEngine* ptbhBlobEngine = nullptr;
  TzdBaseBlobLinkHandler* ptbhBlobLinkHandler = nullptr;
  const TzdFieldsDescriptor* ptbhFieldsDescriptor = nullptr;
  std::vector<int32_t> ptbhBlobFields;
};
