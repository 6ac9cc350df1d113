/*
 * Wraps a blob link handler's two lookups, reading and length, as callbacks that can be passed
 * around without the handler's type, and supplies a handler for tables without blob storage. In
 * the latter, the blob operations that return a code all fail through one shared helper, while the
 * record hooks answer 0, so that record changes pass through untouched.
 */
#include "engine/server/tables/zdsrBlobHandlerBase.h"

#include "engine/base/zdllConvertException.h"

// A nil handler gives an empty callback, so test it before calling. Otherwise the lambda keeps the
// bare pointer and does not own it: the handler must outlive every copy of the callback.
TzdBlobLinkRead TzdBaseBlobLinkHandler::ReadMethod(TzdBaseBlobLinkHandler* aHandler) {
  if (aHandler == nullptr) return {};
  return [aHandler](const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                    TzdStream& aStream) { return aHandler->BlobLinkRead(aTableName, aBlobNr, aOffset, aLen, aStream); };
}

// Same lifetime and nil rules as ReadMethod; a length obtained here arrives through aLength, the
// return value being the handler's code.
TzdBlobLinkGetLength TzdBaseBlobLinkHandler::LengthMethod(TzdBaseBlobLinkHandler* aHandler) {
  if (aHandler == nullptr) return {};
  return [aHandler](const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t& aLength) {
    return aHandler->BlobLinkGetLength(aTableName, aBlobNr, aLength);
  };
}

// ---------------------------------------------------------------------------
// TzdNullBlobHandler

uint32_t TzdNullBlobHandler::NotSupported() {
  // The result of zdSetMessage is passed on as the operation's answer, so callers must check it:
  // the refusing methods leave their output parameters and streams unwritten.
  return static_cast<uint32_t>(zdSetMessage(12289, u"Operation not supported by TzdNullBlobHandler"));
}

uint32_t TzdNullBlobHandler::BlobCreate(TzdBaseTransaction*, int32_t, TzdBlobNumber&) { return NotSupported(); }
uint32_t TzdNullBlobHandler::BlobCreateFile(TzdBaseTransaction*, int32_t, const std::u16string&, TzdBlobNumber&) {
  return NotSupported();
}
uint32_t TzdNullBlobHandler::BlobCreateLink(TzdBaseTransaction*, int32_t, const std::u16string&, TzdBlobNumber,
                                            TzdBlobNumber&) {
  return NotSupported();
}
uint32_t TzdNullBlobHandler::BlobDelete(TzdBaseTransaction*, int32_t, TzdBlobNumber) { return NotSupported(); }
uint32_t TzdNullBlobHandler::BlobFree(TzdBaseTransaction*, int32_t, TzdBlobNumber, bool&) { return NotSupported(); }
uint32_t TzdNullBlobHandler::BlobTruncate(TzdBaseTransaction*, int32_t, TzdBlobNumber, uint32_t) {
  return NotSupported();
}
uint32_t TzdNullBlobHandler::BlobWrite(TzdBaseTransaction*, int32_t, TzdBlobNumber, uint32_t, uint32_t, const void*) {
  return NotSupported();
}
uint32_t TzdNullBlobHandler::BlobGetLength(TzdBaseTransaction*, int32_t, bool, TzdBlobNumber, uint32_t&) {
  return NotSupported();
}
// With a bool result there is no way to report an error, so the answer is "not a link", and both
// outputs are reset to keep a caller from using stale values.
bool TzdNullBlobHandler::BlobIsLink(TzdBaseTransaction*, int32_t, TzdBlobNumber, std::u16string& aSrcTableName,
                                    TzdBlobNumber& aSrcTableBlobNr) {
  aSrcTableName.clear();
  aSrcTableBlobNr = 0;
  return false;
}
uint32_t TzdNullBlobHandler::BlobRead(TzdBaseTransaction*, int32_t, bool, TzdBlobNumber, uint32_t, uint32_t,
                                      TzdStream&) {
  return NotSupported();
}
uint32_t TzdNullBlobHandler::BlobModified(TzdBaseTransaction*, int32_t, TzdBlobNumber, bool&) {
  return NotSupported();
}
// The hooks from here on succeed without looking at the record buffers, even if those hold blob
// numbers.
uint32_t TzdNullBlobHandler::AfterDelete(TzdBaseTransaction*, const void*) { return 0; }
uint32_t TzdNullBlobHandler::BeforeInsert(TzdBaseTransaction*, void*) { return 0; }
uint32_t TzdNullBlobHandler::BeforeModify(TzdBaseTransaction*, void*) { return 0; }
uint32_t TzdNullBlobHandler::AfterModify(TzdBaseTransaction*, const void*, const void*) { return 0; }
// No method here uses its transaction, so there is no partial work a nested level would have to
// undo.
bool TzdNullBlobHandler::NeedNested() { return false; }
