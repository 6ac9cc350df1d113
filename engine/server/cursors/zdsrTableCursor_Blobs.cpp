// The table cursor: BLOBs, table streams, table locks, the auto-increment
// counter, the table password and duplication (see the header for what the
// cursor keeps true).
#include <algorithm>
#include <memory>
#include <string>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/server/tables/zdsrBlobHandlerBase.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"

// ---------------------------------------------------------------------------
// Copying BLOBs between tables

uint32_t zdsrCopyBlobChunks(uint32_t aLength, uint32_t aMaxLength,
                            const std::function<int32_t(uint32_t aOffset, uint32_t aLen, TzdStream& aStream)>& aRead,
                            const std::function<void(uint32_t aOffset, uint32_t aLen, const void* aBytes)>& aWrite,
                            uint32_t& aCopied) {
  aCopied = 0;
  const uint32_t chunk = std::min({aMaxLength, aLength, kzdBlobCopyChunk});
  TzdMemoryStream stream;
  stream.SetCapacity(chunk);
  for (;;) {
    const uint32_t asked = std::min(aMaxLength, chunk);
    stream.SetSize(0);
    stream.SetPosition(0);
    const int32_t result = aRead(aCopied, asked, stream);
    if (result != 0) return uint32_t(result);
    // A source that hands more than it was asked for (a link answering
    // for another table) must not run the count past the limit.
    const uint32_t got = uint32_t(std::min<int64_t>(stream.GetSize(), asked));
    if (got == 0) return 0;
    aWrite(aCopied, got, stream.GetMemory());
    aCopied += got;
    aMaxLength -= got;
  }
}

namespace {

// The source's BLOB engine and what resolves its links.
struct TBlobSource {
  TzdBaseBlobEngine* Engine = nullptr;
  TzdBaseTransaction* Trans = nullptr;
  TzdBlobLinkGetLength Length;
  TzdBlobLinkRead Read;
};

uint32_t BlobSourceOf(TzdAbstractCursor* aSrcCursor, TBlobSource& aSource) {
  auto* source = dynamic_cast<TzdServerTableCursor*>(aSrcCursor);
  if (source == nullptr || source->GetTable()->GetBlobEngine() == nullptr)
    return uint32_t(zdSetMessage(9990, u"Invalid handle to the function."));
  TzdBlobLinkHandler* links = static_cast<TzdServerDatabase*>(source->GetDatabase())->GetBlobLinkHandler();
  aSource.Engine = source->GetTable()->GetBlobEngine();
  aSource.Trans = source->ActiveTrans();
  aSource.Length = TzdBaseBlobLinkHandler::LengthMethod(links);
  aSource.Read = TzdBaseBlobLinkHandler::ReadMethod(links);
  return 0;
}

TzdBaseBlobEngine* DestBlobEngine(TzdServerTableCursor& aCursor) {
  TzdBaseBlobEngine* engine = aCursor.GetTable()->GetBlobEngine();
  if (engine == nullptr) throw EzdServerEngineException(12289, u"The table keeps no BLOBs");
  return engine;
}

// Copies from offset 0 of the source BLOB into aDestBlobNr; aCopied is
// how far the copy came.
uint32_t CopyContent(TzdServerTableCursor& aCursor, const TBlobSource& aSource, TzdBlobNumber aBlobNr,
                     TzdBlobNumber aDestBlobNr, uint32_t aMaxLength, uint32_t& aCopied) {
  aCopied = 0;
  uint32_t length = 0;
  const int32_t result = aSource.Engine->GetBlobLength(aSource.Trans, aBlobNr, aSource.Length, length);
  if (result != 0) return uint32_t(result);
  TzdBaseBlobEngine* dest = DestBlobEngine(aCursor);
  TzdBaseTransaction* trans = aCursor.ActiveTrans();
  return zdsrCopyBlobChunks(
      length, aMaxLength,
      [&](uint32_t aOffset, uint32_t aLen, TzdStream& aStream) {
        return aSource.Engine->Read(aSource.Trans, aBlobNr, aOffset, aLen, aSource.Read, aStream);
      },
      [&](uint32_t aOffset, uint32_t aLen, const void* aBytes) {
        dest->Write(trans, aDestBlobNr, aOffset, aLen, aBytes);
      },
      aCopied);
}

}  // namespace

uint32_t TzdServerTableCursor::sbcBlobCopyContentPrim(TzdAbstractCursor* aSrcCursor, int32_t, TzdBlobNumber aBlobNr,
                                                      int32_t, TzdBlobNumber aDestBlobNr, uint32_t aMaxLength) {
  TBlobSource source;
  uint32_t result = BlobSourceOf(aSrcCursor, source);
  if (result != 0) return result;
  uint32_t copied = 0;
  result = CopyContent(*this, source, aBlobNr, aDestBlobNr, aMaxLength, copied);
  if (result != 0) return result;
  // What the destination held beyond the copy goes.
  DestBlobEngine(*this)->Truncate(ActiveTrans(), aDestBlobNr, copied);
  return 0;
}

uint32_t TzdServerTableCursor::sbcBlobCopyPrim(TzdAbstractCursor* aSrcCursor, int32_t, TzdBlobNumber aBlobNr,
                                               int32_t, TzdBlobNumber& aDestBlobNr, uint32_t aMaxLength) {
  TBlobSource source;
  uint32_t result = BlobSourceOf(aSrcCursor, source);
  if (result != 0) return result;
  TzdBaseBlobEngine* dest = DestBlobEngine(*this);
  std::u16string fileName;
  if (source.Engine->IsFileBlob(source.Trans, aBlobNr, fileName)) {
    // A file BLOB is a reference: copied whole it stays one, and a part of
    // it cannot be made without reading the file.
    if (aMaxLength == 0) {
      dest->AddBlob(ActiveTrans(), aDestBlobNr);
      return 0;
    }
    if (aMaxLength == 0xFFFFFFFF) {
      dest->AddFileBlob(ActiveTrans(), fileName, aDestBlobNr);
      return 0;
    }
    throw EzdServerEngineException(10502);
  }
  // The length is read before anything is made: a source that cannot be
  // read leaves no empty BLOB behind.
  uint32_t length = 0;
  const int32_t lengthResult = source.Engine->GetBlobLength(source.Trans, aBlobNr, source.Length, length);
  if (lengthResult != 0) return uint32_t(lengthResult);
  dest->AddBlob(ActiveTrans(), aDestBlobNr);
  uint32_t copied = 0;
  return CopyContent(*this, source, aBlobNr, aDestBlobNr, aMaxLength, copied);
}

// ---------------------------------------------------------------------------
// BLOBs through the handler

// A BLOB link holds no bytes of this table: they are read through the
// source table's own cursor, which the database's link handler opens. That
// opening takes the folder's locks, which come before any table's content
// lock, so a link is read after this table's content lock has gone; the
// link itself (its table and number) never changes once made.
template <class F>
uint32_t TzdServerTableCursor::ReadBlobOrLink(int32_t aFieldNo, TzdBlobNumber aBlobNr, F&& aRead,
                                              const TLinkRead& aLinkRead) {
  std::u16string table;
  TzdBlobNumber source = 0;
  {
    TContentRead read(*this);
    if (read.Result() != 0) return read.Result();
    if (!GetBlobHandler()->BlobIsLink(ActiveTrans(), aFieldNo, aBlobNr, table, source)) return aRead();
  }
  return uint32_t(aLinkRead(static_cast<TzdServerDatabase*>(GetDatabase())->GetBlobLinkHandler(), table, source));
}

uint32_t TzdServerTableCursor::sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength,
                                                bool aReadOrg) {
  aLength = 0;
  return ReadBlobOrLink(
      aFieldNo, aBlobNr,
      [&] {
        return GetBlobHandler()->BlobGetLength(ActiveTrans(), aFieldNo, aReadOrg || GetReadOrgOverride(), aBlobNr,
                                             aLength);
      },
      [&](TzdBlobLinkHandler* aLinks, const std::u16string& aTable, TzdBlobNumber aSource) {
        return aLinks->BlobLinkGetLength(aTable, aSource, aLength);
      });
}

uint32_t TzdServerTableCursor::sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                           TzdStream& aStream, bool aReadOrg) {
  return ReadBlobOrLink(
      aFieldNo, aBlobNr,
      [&] {
        return GetBlobHandler()->BlobRead(ActiveTrans(), aFieldNo, aReadOrg || GetReadOrgOverride(), aBlobNr, aOffset,
                                        aLen, aStream);
      },
      [&](TzdBlobLinkHandler* aLinks, const std::u16string& aTable, TzdBlobNumber aSource) {
        return aLinks->BlobLinkRead(aTable, aSource, aOffset, aLen, aStream);
      });
}

uint32_t TzdServerTableCursor::sbcBlobModified(int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aModified) {
  aModified = false;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  return GetBlobHandler()->BlobModified(ActiveTrans(), aFieldNo, aBlobNr, aModified);
}

bool TzdServerTableCursor::sbcBlobIsLink(int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                                         TzdBlobNumber& aSrcTableBlobNr) {
  aSrcTableName.clear();
  aSrcTableBlobNr = 0;
  return GetBlobHandler()->BlobIsLink(ActiveTrans(), aFieldNo, aBlobNr, aSrcTableName, aSrcTableBlobNr);
}

uint32_t TzdServerTableCursor::sbcBlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) {
  return stcShortWriteFrame(true, [&] { return GetBlobHandler()->BlobCreate(ActiveTrans(), aFieldNo, aBlobNr); });
}

uint32_t TzdServerTableCursor::sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                                                 TzdBlobNumber& aBlobNr) {
  TzdServerEngine* engine = zdsrServerEngineOf(this);
  if (engine == nullptr || !engine->HasOption(seoAllowFileBlobs))
    return uint32_t(zdSetMessage(12289, u"File BLOBs are not allowed by the engine's options"));
  const std::u16string fileName(aFileName);
  // Checked here as well as by the engine: a handler that holds the BLOB
  // back must not take a name the engine would refuse later.
  try {
    TzdBaseBlobEngine::CheckFileBlobName(fileName);
  } catch (...) {
    return asoConvertCurrentException();
  }
  return stcShortWriteFrame(
      true, [&] { return GetBlobHandler()->BlobCreateFile(ActiveTrans(), aFieldNo, fileName, aBlobNr); });
}

uint32_t TzdServerTableCursor::sbcBlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) {
  return stcShortWriteFrame(true, [&] { return GetBlobHandler()->BlobDelete(ActiveTrans(), aFieldNo, aBlobNr); });
}

uint32_t TzdServerTableCursor::sbcBlobFree(int32_t aFieldNo, TzdBlobNumber aBlobNr) {
  bool deleted = false;
  const uint32_t result =
      stcShortWriteFrame(true, [&] { return GetBlobHandler()->BlobFree(ActiveTrans(), aFieldNo, aBlobNr, deleted); });
  // The caller's BLOB number is stale now: it must not write it back.
  if (result == 0 && deleted) return zdResultCode(13058);
  return result;
}

uint32_t TzdServerTableCursor::sbcBlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) {
  return stcShortWriteFrame(
      true, [&] { return GetBlobHandler()->BlobTruncate(ActiveTrans(), aFieldNo, aBlobNr, aBlobLength); });
}

uint32_t TzdServerTableCursor::sbcBlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                            const void* aBlob) {
  return stcShortWriteFrame(
      true, [&] { return GetBlobHandler()->BlobWrite(ActiveTrans(), aFieldNo, aBlobNr, aOffset, aLen, aBlob); });
}

uint32_t TzdServerTableCursor::sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName,
                                                 TzdBlobNumber aTableBlobNr, TzdBlobNumber& aBlobNr) {
  if (GetIsReadOnly()) return sbcGetReadOnlyResult();
  try {
    uint32_t result = sbcCheckTransactionState();
    // Exclusive outside a transaction is 10257: a link lives only in the
    // caller's transaction.
    if (result == 0) result = sbcBeginContentLock(true, false);
    if (result != 0) return result;
    return GetBlobHandler()->BlobCreateLink(ActiveTrans(), aFieldNo, std::u16string(aTableName), aTableBlobNr, aBlobNr);
  } catch (...) {
    return asoConvertCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Table streams

namespace {

// The name rule of table streams: 0, or 10068 with the rule's reason.
uint32_t CheckStreamName(std::u16string_view aName, bool aInternal) {
  return uint32_t(zdCheckValidName(aName, 10068, false, aInternal));
}

}  // namespace

uint32_t TzdServerTableCursor::sbcTableStreamGetList(TzdStringList& aStreams, bool aInternal) {
  aStreams.Clear();
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  TzdStringList names;
  uint32_t result = 0;
  try {
    result = uint32_t(GetRootTable()->GetStreamEngine()->GetNamedStreamList(ActiveTrans(), names));
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result != 0) return result;
  for (int i = 0; i < names.Count(); ++i) {
    if (CheckStreamName(names.Get(i), aInternal) == 0) aStreams.Add(names.Get(i));
  }
  // The names left out are no failure of the caller's.
  EzdBaseException::ClearPendingMessage();
  return 0;
}

uint32_t TzdServerTableCursor::sbcTableStreamRead(std::u16string_view aName, TzdStream& aStream, bool aInternal) {
  uint32_t result = CheckStreamName(aName, aInternal);
  if (result != 0) return result;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  try {
    return uint32_t(GetRootTable()->GetStreamEngine()->ReadNamedStream(ActiveTrans(), aName, aStream));
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerTableCursor::sbcTableStreamWrite(std::u16string_view aName, TzdStream& aStream, bool aInternal) {
  const uint32_t result = CheckStreamName(aName, aInternal);
  if (result != 0) return result;
  return stcShortWriteFrame(true, [&] {
    return uint32_t(GetRootTable()->GetStreamEngine()->WriteNamedStream(ActiveTrans(), aName, aStream));
  });
}

uint32_t TzdServerTableCursor::sbcTableStreamDelete(std::u16string_view aName, bool aInternal) {
  const uint32_t result = CheckStreamName(aName, aInternal);
  if (result != 0) return result;
  return stcShortWriteFrame(
      true, [&] { return uint32_t(GetRootTable()->GetStreamEngine()->DeleteNamedStream(ActiveTrans(), aName)); });
}

// ---------------------------------------------------------------------------
// Table locks

TzdLockPresent TzdServerTableCursor::sbcTableIsLocked(TzdLockType aLockType) {
  switch (aLockType) {
    case zdltReadLock:
      return stcTable->GetLocks().IsReadLocked(this);
    case zdltWriteLock:
      return stcTable->GetLocks().IsWriteLocked(this);
    default:
      return lpNotAtAll;
  }
}

uint32_t TzdServerTableCursor::sbcTableLockAcquire(TzdLockType aLockType) {
  TzdTableLockContainer& locks = stcTable->GetLocks();
  TzdLockResult result;
  switch (aLockType) {
    case zdltReadLock:
      result = locks.GetReadLock(ActiveTrans(), this, &GetLockFailureReason(), false);
      break;
    case zdltWriteLock:
      result = locks.GetWriteLock(ActiveTrans(), this, &GetLockFailureReason(), false);
      break;
    default:
      return 0;
  }
  return zdLockGranted(result) ? 0 : sbcLockFailureResult(10245);
}

uint32_t TzdServerTableCursor::sbcTableLockRelease(TzdLockType aLockType, bool aAllLocks) {
  TzdTableLockContainer& locks = stcTable->GetLocks();
  if (aAllLocks)
    locks.ClearCursorLocks(this);
  else if (aLockType == zdltReadLock)
    locks.ReleaseReadLock(this);
  else if (aLockType == zdltWriteLock)
    locks.ReleaseWriteLock(this);
  return 0;
}

// ---------------------------------------------------------------------------
// Auto-increment and password

uint32_t TzdServerTableCursor::sbcAutoIncGet() {
  TzdBaseAutoIncEngine* engine = stcTable->GetAutoIncEngine();
  return engine != nullptr ? engine->ReadAutoIncValue(ActiveTrans()) : 0;
}

uint32_t TzdServerTableCursor::sbcAutoIncSet(uint32_t aValue) {
  return stcShortWriteFrame(true, [&]() -> uint32_t {
    TzdBaseAutoIncEngine* engine = stcTable->GetAutoIncEngine();
    if (engine == nullptr)
      return uint32_t(zdSetMessage(12289, u"AutoIncSet is only supported for tables with autoinc engines"));
    engine->SetAutoIncValue(ActiveTrans(), aValue);
    return 0;
  });
}

uint32_t TzdServerTableCursor::sbcAutoIncSetDirect(uint32_t aValue) {
  if (TzdBaseAutoIncEngine* engine = stcTable->GetAutoIncEngine()) engine->SetAutoIncValue(ActiveTrans(), aValue);
  return 0;
}

uint32_t TzdServerTableCursor::sbcChangePassword(std::u16string_view aNewPassword) {
  if (GetIsReadOnly()) return sbcGetReadOnlyResult();
  std::u16string password(aNewPassword);
  const uint32_t result =
      stcShortWriteFrame(true, [&] { return GetRootTable()->srtChangePassword(ActiveTrans(), password); });
  zdSecureZero(password.data(), password.size() * sizeof(char16_t));
  return result;
}

// ---------------------------------------------------------------------------
// Duplication

uint32_t TzdServerTableCursor::sbcDuplicate(TzdOpenMode aOpenMode, TzdAbstractCursor*& aNewCursor, bool aForceWrite) {
  aNewCursor = nullptr;
  TzdServerTableCursor* copy = nullptr;
  uint32_t result = 0;
  try {
    if (!aForceWrite && GetOpenMode() == omReadOnly) aOpenMode = omReadOnly;
    auto* database = static_cast<TzdServerDatabase*>(GetDatabase());
    TzdAbstractCursor* opened = nullptr;
    // The copy is made on the table this cursor holds open. Looking it up
    // by name again would find the same table (it cannot go or be renamed
    // while a cursor holds it), its password check would be passed with
    // the table's own password and the share check is skipped for a copy:
    // it would only cost the lookup. A result set has no name at all.
    result = database->sdCursorOnOpenTable(opened, stcTable, GetTimeout(), smShared, aOpenMode);
    if (result == 0) {
      copy = dynamic_cast<TzdServerTableCursor*>(opened);
      if (copy == nullptr) {
        // Another source answered for the name: not this table.
        if (opened != nullptr) opened->Free();
        return uint32_t(zdSetMessage(9990, u"Invalid handle to the function."));
      }
      result = copy->sbcSwitchToIndex(u"", stcIndexEngine != nullptr ? stcIndexEngine->GetIndexNumber() : -1, false);
    }
    if (result == 0) {
      copy->stcIndexPath->Assign(stcIndexPath.get());
      copy->CopyRangeBound(copy->stcRangeStart, copy->stcRangeKeys[0], stcRangeStart);
      copy->CopyRangeBound(copy->stcRangeEnd, copy->stcRangeKeys[1], stcRangeEnd);
      if (TzdBaseFilterEngine* filter = GetFilter())
        copy->sbcAddFilterEngine(filter->Duplicate(static_cast<IzdFieldsSource*>(copy)), false);
    }
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result != 0) {
    if (copy != nullptr) {
      try {
        copy->Free();
      } catch (...) {
      }
    }
    return result;
  }
  aNewCursor = copy;
  return 0;
}

void TzdServerTableCursor::CopyRangeBound(TzdRangeInfo& aBound, void* aKey, const TzdRangeInfo& aSource) {
  aBound.riValid = aSource.riValid;
  aBound.riFieldCount = aSource.riFieldCount;
  aBound.riPartitial = aSource.riPartitial;
  aBound.riExclusive = aSource.riExclusive;
  if (aKey == nullptr) return;
  const TzdBaseKeyEngine* keys = stcIndexEngine->GetKeyEngine();
  if (aSource.riValid)
    keys->CopyKey(aSource.riKey, aKey);
  else
    keys->ClearKey(aKey);
}
