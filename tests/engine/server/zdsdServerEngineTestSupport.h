// Test doubles of the engine interface: an engine, a session, a transaction
// context, a database, a cursor over an in-memory table with BLOBs, a
// statement and a task, each implementing only what the tests reach (every
// other operation answers 12289). Their operations go through the boundary
// as a real implementation's do.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/objects/zdsdServerEngine.h"
#include "engine/storage/zdsrTypes.h"
#include "tests/engine/storage/zdsrStorageTestSupport.h"

namespace zdtest {

// Operations that a test should not reach return this code at once instead of raising it. They
// skip atoRun, so such an answer leaves the engine's Conversions counter untouched.
inline uint32_t NotHere() { return zdResultCode(12289); }

// The code of what aBody raises (0 when it raises nothing).
template <class F>
uint32_t RaisedCode(F&& aBody) {
  try {
    aBody();
  } catch (const EzdBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// A clock the test moves by hand in place of the deadline tick, for the
// scope of the object.
class TFakeClock {
 public:
  // Installs Now as the tick source and keeps the one it replaces. Clocks that overlap must
  // therefore end in reverse order of their creation, or a destructor would put back a source that
  // is no longer the right one.
  TFakeClock() { fcPrevious = zdSetTimeoutTickSource(&Now); }
  ~TFakeClock() { zdSetTimeoutTickSource(fcPrevious); }
  // A copy would run the destructor a second time and restore the old source while the first clock
  // is still in use.
  TFakeClock(const TFakeClock&) = delete;
  TFakeClock& operator=(const TFakeClock&) = delete;
  // The time is static, so it belongs to all clocks together and is not wound back when one ends.
  // A test that advances twice by 100 leaves the next clock starting 200 higher; tests must rely
  // on differences and not on absolute values.
  static void Advance(uint64_t aMilliseconds) { gNow += aMilliseconds; }

 private:
  // Static, because the source is installed as a plain function address with no object to go with
  // it. The atomic load lets other threads read the time while the test advances it.
  static uint64_t Now() { return gNow.load(); }
  // Far above any real tick, so that state left by real ticks is older.
  static inline std::atomic<uint64_t> gNow{uint64_t(1) << 40};
  // The source that was active before this clock, given back by the destructor.
  TzdTimeoutTickSource fcPrevious = nullptr;
};

// The thread's pending text for aCode.
inline std::u16string PendingText(uint32_t aCode) { return EzdBaseException(static_cast<int64_t>(aCode)).Message(); }

// Engine that records what the code under test asks of it: the passwords offered, the calls of
// bseLastSessionClosed and the exceptions converted. Tests read the public fields afterwards. It
// makes TTestSession objects, on which EngineFixture relies when it casts.
class TTestEngine : public TzdBaseServerEngine {
 public:
  ZD_CLASS_NAME(TTestEngine)
  using TzdBaseServerEngine::TzdBaseServerEngine;

  [[noreturn]] void bseRaise(int64_t aErrorCode, const std::u16string* aText) override {
    zdThrowEngineError<EzdServerEngineException>(aErrorCode, aText);
  }
  TzdGUID GetServerGuid() override { return TzdGUID{}; }
  std::u16string GetServerName() override { return u"Test"; }
  uint32_t SessionOpenEx(TzdAbstractSession*& aSession, std::u16string_view aUserName, std::u16string_view aPassword,
                         std::u16string_view aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion) override;
  // The password is noted before the comparison, so refused attempts appear in PasswordsSeen too,
  // in the order of the calls. Exactly one pair of name and password is accepted, compared with
  // case.
  bool bseAuthenticate(std::u16string_view aUserName, std::u16string_view aPassword) override {
    PasswordsSeen.push_back(std::u16string(aPassword));
    return aUserName == u"admin" && aPassword == u"secret";
  }
  void bseLastSessionClosed() override { ++LastSessionClosed; }
  // The object and the count are stored before the base does the conversion, so they are right
  // even if the base raises. aObject is null when SessionOpenEx below reports a failure, since no
  // session exists at that point.
  uint32_t bseConvertException(const std::exception_ptr& aException, TzdAbstractServerObject* aObject) override {
    LastConvertedFor = aObject;
    ++Conversions;
    return TzdBaseServerEngine::bseConvertException(aException, aObject);
  }

  std::vector<std::u16string> PasswordsSeen;
  int LastSessionClosed = 0;
  // Atomic, so conversions made on several threads at once are all counted.
  std::atomic<int> Conversions{0};
  // Borrowed, and possibly freed by the time a test looks at it: compare it with a known address,
  // do not follow it.
  TzdAbstractServerObject* LastConvertedFor = nullptr;
};

// Keeps just a nesting level in place of real transactions. Level is -1 with none open, 0 inside
// the first and 1 inside one nested in it; starting twice and committing once leads from -1 over 0
// and 1 back to 0.
class TTestTransContext : public TzdAbstractTransContext {
 public:
  ZD_CLASS_NAME(TTestTransContext)
  using TzdAbstractTransContext::TzdAbstractTransContext;

  // Both flags are ignored: every start succeeds and goes one level deeper, including when a
  // transaction is already open.
  uint32_t TransactionStart(bool, bool) override {
    return atoRun([&] {
      ++Level;
      return 0u;
    });
  }
  uint32_t TransactionStartWith(bool, bool, std::span<TzdAbstractCursor* const>) override { return NotHere(); }
  // Lowers the level without looking whether a transaction is open, so a test has to pair each
  // commit or rollback with a start.
  uint32_t TransactionCommit() override {
    return atoRun([&] {
      --Level;
      return 0u;
    });
  }
  // For the level a rollback is the same as a commit. It does not raise Rollbacks, which counts
  // the forced ones alone.
  uint32_t TransactionRollback() override { return TransactionCommit(); }
  uint32_t TransactionCorrupted() override { return NotHere(); }
  // Reads the level directly, without atoRun, because nothing here can raise.
  uint32_t TransactionGetLevel(int32_t& aLevel) override {
    aLevel = Level;
    return 0;
  }
  int32_t Rollbacks = 0;
  int32_t Level = -1;

 protected:
  // Counts the call and leaves Level as it is, so a test can see that a rollback was forced but
  // must not expect the level to return to -1.
  void atcForceRollback() override { ++Rollbacks; }
};

// Database whose working operations are CursorOpen, StatementAlloc and GetPath. It is constructed
// as read-write and shared whatever modes DatabaseOpen was asked for, so the modes a test passes
// have no effect on it.
class TTestDatabase : public TzdSqlAbstractDatabase {
 public:
  ZD_CLASS_NAME(TTestDatabase)
  TTestDatabase(TzdAbstractSession* aSession, TzdAbstractTransContext* aContext, uint32_t aTimeout)
      : TzdSqlAbstractDatabase(aSession, aContext, aTimeout, omReadWrite, smShared) {}

  uint32_t TableBuild(bool, std::u16string_view, std::u16string_view, TzdDataDictionary*, TzdTableScope,
                      bool) override {
    return NotHere();
  }
  uint32_t TablePack(std::u16string_view, std::u16string_view, TzdAbstractTaskInfo*&) override { return NotHere(); }
  uint32_t TableBackup(std::u16string_view, std::u16string_view, TzdAbstractDatabase*,
                       TzdAbstractTaskInfo*&) override {
    return NotHere();
  }
  uint32_t TableRebuildIndex(std::u16string_view, std::u16string_view, std::u16string_view, int32_t,
                             TzdAbstractTaskInfo*&) override {
    return NotHere();
  }
  uint32_t TableRestructure(std::u16string_view, std::u16string_view, TzdDataDictionary*, TzdTableMapperDescriptor*,
                            bool, TzdAbstractTaskInfo*&) override {
    return NotHere();
  }
  uint32_t TableAddIndex(std::u16string_view, std::u16string_view, TzdIndexDescriptor*, bool) override {
    return NotHere();
  }
  uint32_t TableDropIndex(std::u16string_view, std::u16string_view, std::u16string_view, int32_t) override {
    return NotHere();
  }
  uint32_t TableRename(std::u16string_view, std::u16string_view, std::u16string_view) override { return NotHere(); }
  uint32_t TableRecover(std::u16string_view, std::u16string_view, TzdAbstractTaskInfo*&) override {
    return NotHere();
  }
  uint32_t TableVerifyChecksum(std::u16string_view, std::u16string_view, bool, bool, TzdAbstractTaskInfo*&) override {
    return NotHere();
  }
  uint32_t TableDelete(std::u16string_view, std::u16string_view) override { return NotHere(); }
  uint32_t TableEmpty(std::u16string_view, std::u16string_view) override { return NotHere(); }
  uint32_t TableChangePassword(std::u16string_view, std::u16string_view, std::u16string_view) override {
    return NotHere();
  }
  uint32_t TableExists(std::u16string_view, std::u16string_view, bool&, bool) override { return NotHere(); }
  uint32_t TableGetDictionary(std::u16string_view, std::u16string_view, TzdDataDictionary*) override {
    return NotHere();
  }
  uint32_t TableGetList(TzdStringList&) override { return NotHere(); }
  uint32_t TableAutoIncGet(std::u16string_view, std::u16string_view, uint32_t&) override { return NotHere(); }
  uint32_t GetChangedTables(TzdStringList&) override { return NotHere(); }
  // Defined further down, as is StatementAlloc, because the body creates a class that is not yet
  // complete at this point.
  uint32_t CursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view, std::u16string_view, TzdOpenMode,
                      TzdShareMode, uint32_t aTimeout, bool) override;
  uint32_t StatementAlloc(TzdAbstractStatement*& aStatement, uint32_t aTimeout) override;
  uint32_t StatementExecDirect(uint32_t, TzdStatementType, std::u16string_view, TzdMemoryStream*, TzdSqlParamList*,
                               TzdMemoryStream*, TzdAbstractCursor*&, TzdOpenMode, TzdMemoryStream*, TzdMemoryStream*,
                               TzdStatementExecDirectPhase&) override {
    return NotHere();
  }
  uint32_t GetFreespace(int64_t&) override { return NotHere(); }
  uint32_t GetPath(std::u16string& aPath) override {
    aPath = u"#memory";
    return 0;
  }
  uint32_t sdTableRebuildIndex(std::u16string_view, std::u16string_view, std::u16string_view, int32_t,
                               TzdAbstractTaskInfo*&) override {
    return NotHere();
  }
  uint32_t sdTableRestructure(std::u16string_view, std::u16string_view, TzdDataDictionary*, TzdTableMapperDescriptor*,
                              TzdAbstractTaskInfo*&) override {
    return NotHere();
  }
  // There are no result sets in this double; a caller gets null and has to be able to deal with
  // that.
  TzdSqlAbstractCursor* sadCreateResultSet(TzdDataDictionary*, uint32_t) override { return nullptr; }
  // Reports that the walk may go on, without having called the iterator once: to the caller the
  // database looks as if it had no dictionaries to visit.
  TzdIteratorResult sdIterateDictionaries(const TzdDictionaryIterator&, bool, bool, void*) override {
    return irContinue;
  }
  // Nothing is locked, so tests that use this database cannot show that a missing or unpaired lock
  // does harm.
  void sadLockTables() override {}
  void sadUnlockTables() override {}

  // The table every cursor of this database reads: Id, Notes (memo), Wide
  // (wide memo), Picture (BLOB).
  TzdDataDictionary Table;
  TTestDatabase* Self() { return this; }
};

// A cursor over the database's table with BLOBs in memory.
class TTestCursor : public TzdSqlAbstractCursor {
 public:
  ZD_CLASS_NAME(TTestCursor)
  TTestCursor(TzdAbstractDatabase* aDatabase, uint32_t aTimeout, TzdDataDictionary* aTable)
      : TzdSqlAbstractCursor(aDatabase, aTimeout), tcTable(aTable) {}

  // The dictionary is the database's own Table, shared by all its cursors. A field added to it
  // through one of them is seen by the others, and the database must outlive them.
  TzdDataDictionary* GetDictionary() override { return tcTable; }
  TzdBaseTableDescriptor* GetTableDescriptor() const override { return tcTable; }
  std::u16string GetFullName() override { return u"T"; }

  // Numbers count up from 1 within one cursor and are not reused after a delete, so a stale number
  // is answered with 11896 and does not hit a newer BLOB. Each cursor has its own map: a number
  // from one says nothing about another.
  uint32_t BlobCreate(int32_t, TzdBlobNumber& aBlobNr) override {
    aBlobNr = ++tcLastBlob;
    // Indexing the map inserts an empty entry. Without it the new number would be unknown to
    // BlobRead and BlobWrite, which look it up and do not create it.
    Blobs[aBlobNr];
    ++Created;
    return 0;
  }
  // Deleted counts the attempts, including those for an unknown number. Erasing by key yields 1
  // when the entry was there and 0 otherwise, which decides between success and 11896.
  uint32_t BlobDelete(int32_t, TzdBlobNumber aBlobNr) override {
    ++Deleted;
    return Blobs.erase(aBlobNr) == 1 ? 0 : zdResultCode(11896);
  }
  // Appends the requested part of the BLOB to aStream. A range that reaches past the end is cut
  // short and still succeeds, so the caller has to learn from the stream how much arrived.
  uint32_t BlobRead(int32_t, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                    bool) override {
    auto it = Blobs.find(aBlobNr);
    if (it == Blobs.end()) return zdResultCode(11896);
    const std::vector<uint8_t>& data = it->second;
    // A read never hands more than asked for, whatever the BLOB holds.
    const size_t end = std::min<size_t>(data.size(), size_t(aOffset) + aLen);
    // With 10 bytes stored, offset 8 and length 5 give an end of min(10, 13) = 10, so 2 bytes are
    // written. Offset 12 also gives an end of 10 and writes nothing; without the test the
    // difference would be negative.
    if (aOffset < end) aStream.WriteBuffer(data.data() + aOffset, static_cast<int32_t>(end - aOffset));
    return 0;
  }
  uint32_t BlobWrite(int32_t, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aBlob) override {
    auto it = Blobs.find(aBlobNr);
    if (it == Blobs.end()) return zdResultCode(11896);
    // Grows the BLOB to hold the written range and never shrinks it. With 4 bytes stored, writing
    // 2 at offset 6 makes it 8 long, and bytes 4 and 5 are zero. It must come before the copy,
    // which would otherwise run past the buffer.
    if (it->second.size() < size_t(aOffset) + aLen) it->second.resize(size_t(aOffset) + aLen);
    std::memcpy(it->second.data() + aOffset, aBlob, aLen);
    return 0;
  }
  // Sets the length exactly, in both directions: a length above the present one extends the BLOB
  // with zeros. Truncated counts successes only, unlike Deleted, since an unknown number returns
  // before the counter.
  uint32_t BlobTruncate(int32_t, TzdBlobNumber aBlobNr, uint32_t aLength) override {
    auto it = Blobs.find(aBlobNr);
    if (it == Blobs.end()) return zdResultCode(11896);
    it->second.resize(aLength);
    ++Truncated;
    return 0;
  }
  uint32_t BlobGetLength(int32_t, TzdBlobNumber aBlobNr, uint32_t& aLength, bool) override {
    auto it = Blobs.find(aBlobNr);
    if (it == Blobs.end()) return zdResultCode(11896);
    // The surplus affects this answer alone. With 10 bytes stored and ExtraLength 5 it says 15,
    // while BlobRead still delivers 10; that lets a test check how callers cope with a BLOB
    // shorter than announced.
    aLength = static_cast<uint32_t>(it->second.size() + ExtraLength);
    return 0;
  }
  // Notes the descriptor and accepts it without building or applying a filter. The ID is its
  // 1-based position, so filter 1 is FiltersAdded[0]. The list holds plain pointers, and this
  // class does not free what they point to.
  uint32_t FilterAddCustom(TzdBaseFilterDescriptor* aFilter, TzdFilterID& aFilterID) override {
    FiltersAdded.push_back(aFilter);
    aFilterID = static_cast<TzdFilterID>(FiltersAdded.size());
    return 0;
  }
  // Key filters are counted in their own list, so the first of them gets ID 1 even when an
  // ordinary filter already has that ID.
  uint32_t KeyFilterAddCustom(TzdBaseFilterDescriptor* aFilter, TzdKeyFilterID& aFilterID) override {
    KeyFiltersAdded.push_back(aFilter);
    aFilterID = static_cast<TzdFilterID>(KeyFiltersAdded.size());
    return 0;
  }
  // A record operation through the boundary whose work the test gives.
  uint32_t RecordGet(TzdLockType, void*) override { return atoRun([&] { return Work ? Work() : 0u; }); }

  std::map<TzdBlobNumber, std::vector<uint8_t>> Blobs;
  int Created = 0, Deleted = 0, Truncated = 0;
  // Added to every length answered (a BLOB engine answering more than it
  // holds).
  uint32_t ExtraLength = 0;
  std::vector<TzdBaseFilterDescriptor*> FiltersAdded, KeyFiltersAdded;
  // Called anew on each RecordGet until the test replaces it; whatever it captures by reference
  // must live that long.
  std::function<uint32_t()> Work;

  // --- not reached by the tests ---------------------------------------------
  uint32_t SetToBegin() override { return NotHere(); }
  uint32_t SetToEnd() override { return NotHere(); }
  uint32_t SetToCursor(TzdAbstractCursor*) override { return NotHere(); }
  uint32_t SetToFilter(TzdBaseFilterDescriptor*, TzdBaseFilterDescriptor*, bool) override { return NotHere(); }
  uint32_t GetBookmark(void*, int32_t) override { return NotHere(); }
  uint32_t CompareBookmarks(const void*, const void*, int32_t, int32_t&) override { return NotHere(); }
  uint32_t SetToBookmark(const void*, int32_t) override { return NotHere(); }
  uint32_t BookmarkAsVariant(const void*, int32_t, TzdVariant&) override { return NotHere(); }
  uint32_t RecNoSupported() override { return NotHere(); }
  uint32_t RecNoGet(uint32_t&, bool) override { return NotHere(); }
  uint32_t RecNoSet(uint32_t, bool) override { return NotHere(); }
  uint32_t RecordGetNext(TzdLockType, void*) override { return NotHere(); }
  uint32_t RecordGetPrior(TzdLockType, void*) override { return NotHere(); }
  uint32_t RecordInsert(TzdLockType, void*) override { return NotHere(); }
  uint32_t RecordModify(void*, bool) override { return NotHere(); }
  uint32_t RecordDelete(void*) override { return NotHere(); }
  uint32_t RecordIsLocked(TzdLockType, TzdLockPresent&) override { return NotHere(); }
  uint32_t RecordLockRelease(bool) override { return NotHere(); }
  uint32_t AutoIncGet(uint32_t&) override { return NotHere(); }
  uint32_t AutoIncSet(uint32_t) override { return NotHere(); }
  uint32_t FilterSetTimeout(uint32_t) override { return NotHere(); }
  uint32_t FilterActivate(TzdFilterID) override { return NotHere(); }
  uint32_t FilterDeactivate(TzdFilterID) override { return NotHere(); }
  uint32_t FilterRemove(TzdFilterID) override { return NotHere(); }
  uint32_t SwitchToIndex(std::u16string_view, int32_t, bool) override { return NotHere(); }
  uint32_t GetIndexID(int32_t&) override { return NotHere(); }
  uint32_t SetToKey(TzdSearchKeyAction, int32_t, int32_t, bool, const void*) override { return NotHere(); }
  uint32_t RecordGetForKey(int32_t, int32_t, bool, const void*, void*, bool, bool) override { return NotHere(); }
  uint32_t RangeReset() override { return NotHere(); }
  uint32_t RangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool, const void*, bool) override {
    return NotHere();
  }
  uint32_t CompareKeys(int32_t, int32_t, bool, const void*, bool, const void*, int32_t&) override { return NotHere(); }
  uint32_t KeyFilterActivate(TzdKeyFilterID) override { return NotHere(); }
  uint32_t KeyFilterDeactivate(TzdKeyFilterID) override { return NotHere(); }
  uint32_t KeyFilterRemove(TzdKeyFilterID) override { return NotHere(); }
  uint32_t RecordGetBatch(int32_t, TzdGetBatchOptions, TzdMemoryStream*, int32_t, bool) override { return NotHere(); }
  uint32_t RecordInsertBatch(TzdMemoryStream*) override { return NotHere(); }
  uint32_t CopyRecords(TzdAbstractCursor*, TzdBlobCopyMode, int32_t) override { return NotHere(); }
  uint32_t CopyRecordsEx(TzdAbstractCursor*, TzdBlobCopyMode, int32_t, bool) override { return NotHere(); }
  uint32_t DeleteRecords() override { return NotHere(); }
  uint32_t BlobCreateFile(int32_t, std::u16string_view, TzdBlobNumber&) override { return NotHere(); }
  uint32_t BlobFree(int32_t, TzdBlobNumber) override { return NotHere(); }
  uint32_t BlobModified(int32_t, TzdBlobNumber, bool&) override { return NotHere(); }
  uint32_t TableStreamGetList(TzdStringList&) override { return NotHere(); }
  uint32_t TableStreamWrite(std::u16string_view, TzdStream&) override { return NotHere(); }
  uint32_t TableStreamRead(std::u16string_view, TzdStream&) override { return NotHere(); }
  uint32_t TableStreamDelete(std::u16string_view) override { return NotHere(); }
  uint32_t TableIsLocked(TzdLockType, TzdLockPresent&) override { return NotHere(); }
  uint32_t TableLockAcquire(TzdLockType) override { return NotHere(); }
  uint32_t TableLockRelease(TzdLockType, bool) override { return NotHere(); }
  uint32_t Duplicate(TzdOpenMode, TzdAbstractCursor*&) override { return NotHere(); }
  uint32_t ChangePassword(std::u16string_view) override { return NotHere(); }
  uint32_t GetRecordCount(uint32_t&, bool) override { return NotHere(); }
  uint32_t GetRecordCountAsync(TzdAbstractTaskInfo*&) override { return NotHere(); }
  uint32_t GetRecordCountEx(TzdRecordCountOption, uint32_t&, bool) override { return NotHere(); }
  uint32_t GetRecordCountExAsync(TzdRecordCountOption, TzdAbstractTaskInfo*&) override { return NotHere(); }
  void sbcMarkReadonly() override {}
  std::u16string sbcGetRootName() override { return u"T"; }
  // The cursor keeps no place in an index, so its position is unknown at all times.
  TzdIndexPathPosition sbcGetPosition() override { return ippUnknown; }
  uint32_t sbcSwitchToIndex(std::u16string_view, int32_t, bool) override { return NotHere(); }
  uint32_t sbcGetIndexID(int32_t&) override { return NotHere(); }
  uint32_t sbcRangeReset() override { return NotHere(); }
  uint32_t sbcRangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool, const void*,
                       bool) override {
    return NotHere();
  }
  uint32_t sbcSetToBegin() override { return NotHere(); }
  uint32_t sbcSetToEnd() override { return NotHere(); }
  uint32_t sbcRecordInsertBatch(TzdMemoryStream*) override { return NotHere(); }
  uint32_t sbcCopyRecords(TzdAbstractCursor*, TzdBlobCopyMode, int32_t, bool) override { return NotHere(); }
  uint32_t sbcDeleteRecords() override { return NotHere(); }
  uint32_t sbcBlobCreateLink(int32_t, std::u16string_view, TzdBlobNumber, TzdBlobNumber&) override {
    return NotHere();
  }
  // The BLOB map is reached through the public Blob operations alone. Code that calls these inner
  // forms gets 12289 even for a BLOB that exists.
  uint32_t sbcBlobGetLength(int32_t, TzdBlobNumber, uint32_t&, bool) override { return NotHere(); }
  uint32_t sbcBlobRead(int32_t, TzdBlobNumber, uint32_t, uint32_t, TzdStream&, bool) override { return NotHere(); }
  uint32_t sbcBlobDelete(int32_t, TzdBlobNumber) override { return NotHere(); }
  uint32_t sbcBlobTruncate(int32_t, TzdBlobNumber, uint32_t) override { return NotHere(); }
  uint32_t sbcBlobWrite(int32_t, TzdBlobNumber, uint32_t, uint32_t, const void*) override { return NotHere(); }
  // No BLOB here is a link. The two output parameters are left as they were, so they mean nothing
  // after this answer.
  bool sbcBlobIsLink(int32_t, TzdBlobNumber, std::u16string&, TzdBlobNumber&) override { return false; }
  uint32_t sbcRecordGet(TzdLockType, void*) override { return NotHere(); }
  uint32_t sbcRecordGetNext(TzdLockType, void*) override { return NotHere(); }
  uint32_t sbcRecordGetPrior(TzdLockType, void*) override { return NotHere(); }
  uint32_t sbcRecordInsert(TzdLockType, TzdInsertOptions, void*) override { return NotHere(); }
  uint32_t sbcRecordModify(void*, bool) override { return NotHere(); }
  uint32_t sbcRecordDelete(void*) override { return NotHere(); }
  uint32_t sbcAutoIncGet() override { return 0; }
  uint32_t sbcGetRecordCount(TzdRecordCountOption, uint32_t&, bool) override { return NotHere(); }
  uint32_t sbcChangePassword(std::u16string_view) override { return NotHere(); }
  uint32_t sbcDuplicate(TzdOpenMode, TzdAbstractCursor*&, bool) override { return NotHere(); }
  uint32_t sbcIterate(void*, const TzdKeyIterator&, const TzdRecordIterator&, bool, void*) override {
    return NotHere();
  }
  bool sacHasKey(int32_t, const TzdVariant&) override { return false; }
  TzdOpenMode sacGetOpenMode() override { return omReadWrite; }
  int64_t sacGetRefNr() override { return 0; }
  void sacSetRefNr(int64_t) override {}
  // Neither this nor sacSetDefaultsInsert touches the record, so a test has to fill in default
  // values itself if it needs them.
  void sacSetDefault(void*, int32_t) override {}
  void sacSetDefaultsInsert(void*) override {}
  uint32_t sacGetRecordByID(int64_t, void*) override { return NotHere(); }

 private:
  // Borrowed from the database, not freed here.
  TzdDataDictionary* tcTable = nullptr;
  TzdBlobNumber tcLastBlob = 0;
};

// A statement that can be allocated and freed but not used: preparing, executing and both
// parameter calls are refused.
class TTestStatement : public TzdAbstractStatement {
 public:
  ZD_CLASS_NAME(TTestStatement)
  using TzdAbstractStatement::TzdAbstractStatement;
  uint32_t Prepare(TzdStatementType, std::u16string_view, TzdMemoryStream*) override { return NotHere(); }
  uint32_t Exec(TzdAbstractCursor*&, TzdOpenMode, TzdMemoryStream*) override { return NotHere(); }
  uint32_t SetParams(TzdSqlParamList*, TzdMemoryStream*) override { return NotHere(); }
  uint32_t GetParams(TzdSqlParamList*, TzdMemoryStream*) override { return NotHere(); }
};

// A task that counts the cancels it is asked for; it ends only when told.
class TTestTaskInfo : public TzdAbstractTaskInfo {
 public:
  ZD_CLASS_NAME(TTestTaskInfo)
  using TzdAbstractTaskInfo::TzdAbstractTaskInfo;
  // Says "not completed" on every call, also after Cancel. Code that polls this task therefore has
  // to stop for a reason of its own, such as a deadline or a cancel request.
  uint32_t GetStatus(bool& aCompleted, TzdTaskStatus& aStatus) override {
    aCompleted = false;
    aStatus = TzdTaskStatus{};
    return 0;
  }
  // Succeeds with or without a counter; it merely asks and does not change what GetStatus answers.
  // The count lies outside the task, so a test can still read it after the code under test has
  // freed the task.
  uint32_t Cancel() override {
    if (CancelCount != nullptr) ++*CancelCount;
    return 0;
  }
  // Counts the cancels (outlives the task).
  std::atomic<int>* CancelCount = nullptr;
};

// Session that can create databases and transaction contexts and run work supplied by the test
// through Run. Its alias, password and clean-up operations are refused.
class TTestSession : public TzdAbstractSession {
 public:
  ZD_CLASS_NAME(TTestSession)
  using TzdAbstractSession::TzdAbstractSession;

  uint32_t AliasAdd(std::u16string_view, std::u16string_view, bool) override { return NotHere(); }
  uint32_t AliasDelete(std::u16string_view) override { return NotHere(); }
  uint32_t AliasModify(std::u16string_view, std::u16string_view, std::u16string_view, bool) override {
    return NotHere();
  }
  uint32_t AliasGetList(std::vector<TzdAliasDescriptor>&) override { return NotHere(); }
  uint32_t AliasGetPath(std::u16string_view, std::u16string&) override { return NotHere(); }
  uint32_t PasswordAdd(std::u16string_view) override { return NotHere(); }
  uint32_t PasswordRemove(std::u16string_view) override { return NotHere(); }
  uint32_t PasswordRemoveAll() override { return NotHere(); }
  uint32_t CloseInactiveFolders() override { return NotHere(); }
  uint32_t CloseInactiveTables() override { return NotHere(); }
  uint32_t DatabaseOpen(TzdAbstractDatabase*& aDatabase, std::u16string_view, std::u16string_view,
                        TzdAbstractTransContext* aTransContext, TzdOpenMode, TzdShareMode, uint32_t aTimeout) override {
    // Cleared before anything can fail, so after an error the caller holds null and not a leftover
    // pointer. The other operations that hand out a new object do the same.
    aDatabase = nullptr;
    return atoRun([&] {
      // The context is passed on even when null. The names, the password and both modes are
      // dropped, so any path can be opened, and opening the same one twice gives two separate
      // databases.
      aDatabase = zdCreate<TTestDatabase>(this, aTransContext, aTimeout);
      return 0u;
    });
  }
  uint32_t TransContextCreate(TzdAbstractTransContext*& aTransContext, uint32_t aTimeout) override {
    aTransContext = nullptr;
    return atoRun([&] {
      aTransContext = zdCreate<TTestTransContext>(this, aTimeout);
      return 0u;
    });
  }
  uint32_t GetRegisteredClassList(TzdClassListType, TzdStringList&) override { return NotHere(); }
  // The session's own operation whose work the test gives, through the
  // boundary.
  uint32_t Run(const std::function<uint32_t()>& aWork) { return atoRun([&] { return aWork(); }); }
};

// Placed after TTestSession, which must be complete to be created. The client version is ignored.
// This function makes no call to bseAuthenticate itself; name and password just go to the
// session's constructor.
inline uint32_t TTestEngine::SessionOpenEx(TzdAbstractSession*& aSession, std::u16string_view aUserName,
                                           std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                                           uint32_t aTimeout, int32_t) {
  aSession = nullptr;
  // The other creating operations run inside atoRun, but here the object would be the session that
  // is only now being made. The handler therefore catches everything and asks the engine to
  // convert it, with null for the object.
  try {
    aSession = zdCreate<TTestSession>(this, aTimeout, aUserName, aPassword, aConnectedFrom);
    return 0;
  } catch (...) {
    return bseConvertException(std::current_exception(), nullptr);
  }
}

// Table name, password and modes are ignored: each call makes a new cursor over the same Table,
// with an empty BLOB map, its own counters and no Work set.
inline uint32_t TTestDatabase::CursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view, std::u16string_view,
                                          TzdOpenMode, TzdShareMode, uint32_t aTimeout, bool) {
  aCursor = nullptr;
  return atoRun([&] {
    aCursor = zdCreate<TTestCursor>(this, aTimeout, &Table);
    return 0u;
  });
}

// The statement is created for this database with the caller's timeout; no text is given yet.
inline uint32_t TTestDatabase::StatementAlloc(TzdAbstractStatement*& aStatement, uint32_t aTimeout) {
  aStatement = nullptr;
  return atoRun([&] {
    aStatement = zdCreate<TTestStatement>(this, aTimeout);
    return 0u;
  });
}

// An engine with one session, made and freed per test.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.reset(zdCreate<TTestEngine>(nullptr));
    TzdAbstractSession* session = nullptr;
    // A fatal check: when it fails, SetUp ends here and the test body is not run, so tests can use
    // Session without testing it for null.
    ASSERT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    // Valid because TTestEngine's SessionOpenEx creates nothing but TTestSession. An engine that
    // made another kind of session would need a checked cast.
    Session = static_cast<TTestSession*>(session);
  }
  void TearDown() override {
    // The session goes first, because it was constructed with a pointer to the engine and must not
    // outlive it.
    zdFree(Session);
    Engine.reset();
  }
  // A new database of Session (aContext nil: it makes its own).
  TTestDatabase* OpenDatabase(TzdAbstractTransContext* aContext = nullptr) {
    TzdAbstractDatabase* database = nullptr;
    // EXPECT and not ASSERT, since a fatal check cannot be used in a function that returns a
    // value. DatabaseOpen clears its output first, so a failed creation is recorded and null is
    // returned.
    EXPECT_EQ(Session->DatabaseOpen(database, u"Path", u"#memory", aContext, omReadWrite, smShared, 0), 0u);
    return static_cast<TTestDatabase*>(database);
  }
  // aDatabase is followed without a check, so it must be a database that was opened successfully.
  // Every call returns a different cursor, and BLOBs created through one are not visible through
  // the next.
  TTestCursor* OpenCursor(TTestDatabase* aDatabase) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(aDatabase->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, false), 0u);
    return static_cast<TTestCursor*>(cursor);
  }

  std::unique_ptr<TTestEngine, TzdFreeDeleter> Engine;
  // A plain pointer that TearDown frees, so a test must not free it itself.
  TTestSession* Session = nullptr;
};

}  // namespace zdtest
