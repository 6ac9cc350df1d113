/*
 * Forwards BLOB calls to the table's BLOB engine, passing on the transaction and BLOB number but
 * ignoring the field number. Reads and length queries also hand over a method of the link handler.
 * The engine, link handler and fields descriptor are borrowed pointers that must outlive this
 * object. Engine exceptions pass through the forwarding calls unconverted; only AfterDelete turns
 * them into a code. AfterDelete is also the one record hook with work to do: it uses the BLOB
 * field list collected at construction to find what the deleted record named.
 */
#include "engine/server/tables/zdsrBlobHandlerPassthrough.h"

#include "engine/storage/pager/zdsrBufferManager.h"

TzdPassthroughBlobHandler::TzdPassthroughBlobHandler(TzdExtendableServerObject* aParent, TzdBaseBlobEngine* aBlobEngine,
                                                     TzdBaseBlobLinkHandler* aBlobLinkHandler,
                                                     const TzdFieldsDescriptor* aFieldsDescriptor)
    : TzdBaseBlobHandler(aParent),
      ptbhBlobEngine(aBlobEngine),
      ptbhBlobLinkHandler(aBlobLinkHandler),
      ptbhFieldsDescriptor(aFieldsDescriptor) {
  // With a null descriptor the list stays empty, so the loop in AfterDelete has no pass and never
  // touches the null pointer.
  if (aFieldsDescriptor != nullptr) aFieldsDescriptor->HasBlobFields(&ptbhBlobFields);
}

uint32_t TzdPassthroughBlobHandler::BlobCreate(TzdBaseTransaction* aTrans, int32_t, TzdBlobNumber& aBlobNr) {
  // The 0 returned below means only that the engine did not throw; the new number travels back
  // through aBlobNr.
  ptbhBlobEngine->AddBlob(aTrans, aBlobNr);
  return 0;
}

uint32_t TzdPassthroughBlobHandler::BlobCreateFile(TzdBaseTransaction* aTrans, int32_t,
                                                   const std::u16string& aFileName, TzdBlobNumber& aBlobNr) {
  ptbhBlobEngine->AddFileBlob(aTrans, aFileName, aBlobNr);
  return 0;
}

uint32_t TzdPassthroughBlobHandler::BlobCreateLink(TzdBaseTransaction* aTrans, int32_t,
                                                   const std::u16string& aTableName, TzdBlobNumber aTableBlobNr,
                                                   TzdBlobNumber& aBlobNr) {
  ptbhBlobEngine->AddBlobLink(aTrans, aTableName, aTableBlobNr, aBlobNr);
  return 0;
}

uint32_t TzdPassthroughBlobHandler::BlobDelete(TzdBaseTransaction* aTrans, int32_t, TzdBlobNumber aBlobNr) {
  ptbhBlobEngine->DeleteBlob(aTrans, aBlobNr);
  return 0;
}

uint32_t TzdPassthroughBlobHandler::BlobFree(TzdBaseTransaction* aTrans, int32_t, TzdBlobNumber aBlobNr,
                                             bool& aBlobDeleted) {
  // Whether the BLOB really went is told through aBlobDeleted; a false there is still a successful
  // call with code 0.
  aBlobDeleted = ptbhBlobEngine->FreeBlob(aTrans, aBlobNr);
  return 0;
}

uint32_t TzdPassthroughBlobHandler::BlobTruncate(TzdBaseTransaction* aTrans, int32_t, TzdBlobNumber aBlobNr,
                                                 uint32_t aBlobLength) {
  ptbhBlobEngine->Truncate(aTrans, aBlobNr, aBlobLength);
  return 0;
}

uint32_t TzdPassthroughBlobHandler::BlobWrite(TzdBaseTransaction* aTrans, int32_t, TzdBlobNumber aBlobNr,
                                              uint32_t aOffset, uint32_t aLen, const void* aBlob) {
  ptbhBlobEngine->Write(aTrans, aBlobNr, aOffset, aLen, aBlob);
  return 0;
}

uint32_t TzdPassthroughBlobHandler::BlobGetLength(TzdBaseTransaction* aTrans, int32_t, bool aReadOld,
                                                  TzdBlobNumber aBlobNr, uint32_t& aLength) {
  // Nothing is held back here: the stored value (aReadOld) is the engine's.
  (void)aReadOld;
  return static_cast<uint32_t>(ptbhBlobEngine->GetBlobLength(
      aTrans, aBlobNr, TzdBaseBlobLinkHandler::LengthMethod(ptbhBlobLinkHandler), aLength));
}

bool TzdPassthroughBlobHandler::BlobIsLink(TzdBaseTransaction* aTrans, int32_t, TzdBlobNumber aBlobNr,
                                           std::u16string& aSrcTableName, TzdBlobNumber& aSrcTableBlobNr) {
  // Cleared first so that a caller reusing the string never sees the name from an earlier call.
  // The source BLOB number is not reset here.
  aSrcTableName.clear();
  return ptbhBlobEngine->IsBlobLink(aTrans, aBlobNr, aSrcTableName, aSrcTableBlobNr);
}

uint32_t TzdPassthroughBlobHandler::BlobRead(TzdBaseTransaction* aTrans, int32_t, bool aReadOld,
                                             TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                             TzdStream& aStream) {
  // Nothing is held back here: the stored value (aReadOld) is the engine's.
  (void)aReadOld;
  return static_cast<uint32_t>(ptbhBlobEngine->Read(aTrans, aBlobNr, aOffset, aLen,
                                                    TzdBaseBlobLinkHandler::ReadMethod(ptbhBlobLinkHandler), aStream));
}

uint32_t TzdPassthroughBlobHandler::BlobModified(TzdBaseTransaction*, int32_t, TzdBlobNumber, bool& aChanged) {
  // The output gets a defined value although the call fails, so callers must look at the code
  // before they use it.
  aChanged = false;
  return static_cast<uint32_t>(zdSetMessage(12289, u"%s not supported by %s",
                                            {std::u16string(u"BlobModified"), std::u16string(ClassName())}));
}

uint32_t TzdPassthroughBlobHandler::AfterDelete(TzdBaseTransaction* aTrans, const void* aRecord) {
  try {
    // The loop stops at the first BLOB that fails; those deleted before it stay deleted within the
    // transaction, which is then marked.
    for (int32_t field : ptbhBlobFields) {
      bool isNull = true;
      // A BLOB field holds its number as eight little-endian bytes: 05 01 followed by six zero
      // bytes loads as 0x105, which is 261.
      uint8_t value[8] = {};
      ptbhFieldsDescriptor->GetRecordField(field, aRecord, isNull, value);
      if (isNull) continue;
      const auto blobNr = static_cast<TzdBlobNumber>(zdLoadLE64(value));
      // A field can be non-null and still hold 0, which counts as naming no BLOB.
      if (blobNr != 0) ptbhBlobEngine->DeleteBlob(aTrans, blobNr);
    }
  } catch (...) {
    // Converted inside the handler, while the exception is still current, and before the
    // transaction is touched.
    const uint32_t code = ConvertCurrentException();
    // The record is gone but a BLOB it named is not: the transaction must
    // not commit.
    if (aTrans != nullptr) aTrans->MarkCorrupted();
    return code;
  }
  return 0;
}

// Nothing is pending when a record is posted, because the BLOB calls have already reached the
// engine; the three hooks just report success.
uint32_t TzdPassthroughBlobHandler::BeforeInsert(TzdBaseTransaction*, void*) { return 0; }
uint32_t TzdPassthroughBlobHandler::BeforeModify(TzdBaseTransaction*, void*) { return 0; }
uint32_t TzdPassthroughBlobHandler::AfterModify(TzdBaseTransaction*, const void*, const void*) { return 0; }
bool TzdPassthroughBlobHandler::NeedNested() { return false; }
