// The BLOB engine: the sub-engine kind that keeps the contents of a table's
// BLOB fields. A record holds a BLOB number (signed 64 bits, 0 = none); what
// it means belongs to the engine. Besides ordinary BLOBs an engine keeps two
// kinds of references, both read only: a file BLOB (the name of an external
// file whose content is the value) and a BLOB link (a BLOB of another table,
// named by table and BLOB number, resolved through the caller's methods).
// The engines registered are "gg8gNhmgvof" (segmented BLOBs in heap
// segments, zdseBlobEngineSegmented.h) and "zd1xSimple" (chains of whole
// blocks, zdseBlobEngineSimple.h).
//
// What the base keeps for every engine:
// - A file BLOB only ever reads a file inside the folder of the table's BLOB
//   file: its name must be relative, without ".." parts, and is resolved
//   and opened as zdosOpenInFolder (platform/os/zdosFileInFolder.h) says;
//   a name that leads out is refused when the BLOB is made (9986) and, for
//   names stored earlier, when it is read (15440). Names are kept as UTF-8
//   where an engine stores 8-bit names, so that every name a client can give
//   is stored exactly.
// - Reading a file BLOB takes a buffer of at most 64 KB, whatever length the
//   caller asks for: only what the file holds is read.
// - A BLOB link's table name passes the table-name rule when it is made; a
//   link is resolved only through the caller's methods, which open the
//   source table with the session's own checks.
//
// BLOB engines take no locks: the server's table locks serialise writers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/base/zdllStreams.h"
#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/tablefile/zdsrSubEngineBase.h"
#include "platform/os/zdosFile.h"

ZD_DECLARE_EXCEPTION(EzdBaseBlobEngineException, EzdBaseSubEngineException);

class TzdBaseBlobEngine;

using TzdBlobNumber = int64_t;

// Resolving a BLOB link: the length of (a range of) BLOB aBlobNr of table
// aTableName, as that table's BLOB handler answers it; result codes, 0 =
// success.
using TzdBlobLinkGetLength =
    std::function<int32_t(const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t& aLength)>;
using TzdBlobLinkRead = std::function<int32_t(const std::u16string& aTableName, TzdBlobNumber aBlobNr,
                                              uint32_t aOffset, uint32_t aLen, TzdStream& aStream)>;

// ---------------------------------------------------------------------------
// The kind

class TzdBlobEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor.
  virtual TzdBaseBlobEngine* Create(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                    const TzdBlockAccessList& aFiles) const = 0;
  // The class's check of a BLOB descriptor that names it.
  virtual void CheckValidDescriptor(TzdBaseBlobDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdBlobEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdBlobEngineClassInfo> {
 public:
  TzdBaseBlobEngine* Create(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                            const TzdBlockAccessList& aFiles) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract BLOB engine", u"zdsrBlobEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aTrans, aFiles);
    }
  }
  void CheckValidDescriptor(TzdBaseBlobDescriptor* aDescriptor) const override { T::CheckValidDescriptor(aDescriptor); }
};

class TzdBaseBlobEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdBlobEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseBlobEngine, TzdBaseSubEngine)

  // ID: the descriptor's item ID; table version: that of aFiles[0]'s file;
  // BLOB file: aFiles at the descriptor's file number (9999 outside it).
  // aTrans is given when the table is being created.
  TzdBaseBlobEngine(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans, const TzdBlockAccessList& aFiles);

  // --- the kind ---
  static TzdStringList** GetList();
  // CheckValidFromDescriptor of the table's BLOB descriptor.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);
  // Nothing here.
  static void CheckValidDescriptor(TzdBaseBlobDescriptor* aDescriptor);
  // nil is accepted; else the class named by the descriptor must be
  // registered (15503 "Unknown BLOB engine: ...") and accept it.
  static void CheckValidFromDescriptor(TzdBaseBlobDescriptor* aDescriptor);
  // The engine of the table's BLOB descriptor; nil without one.
  static TzdBaseBlobEngine* CreateEngine(TzdBaseTableDescriptor* aDataDict, const TzdBlockAccessList& aFiles,
                                         TzdBaseTransaction* aTrans);
  static TzdBaseBlobEngine* CreateEngine(TzdBaseBlobDescriptor* aDescriptor, const TzdBlockAccessList& aFiles,
                                         TzdBaseTransaction* aTrans);

  // The block access of the BLOB file.
  TzdBlockAccess* GetBlobFile() const { return bbeBlobFile; }

  // --- BLOBs ---
  // A new empty BLOB.
  virtual void AddBlob(TzdBaseTransaction* aTrans, TzdBlobNumber& aBlobNr) = 0;
  // A new link to BLOB aTableBlobNr of table aTableName (the table-name
  // rule's code when the name fails it).
  virtual void AddBlobLink(TzdBaseTransaction* aTrans, const std::u16string& aTableName, TzdBlobNumber aTableBlobNr,
                           TzdBlobNumber& aBlobNr) = 0;
  // A new file BLOB over aFileName, relative to the BLOB file's folder
  // (9986 for a name that leads out of it).
  virtual void AddFileBlob(TzdBaseTransaction* aTrans, const std::u16string& aFileName, TzdBlobNumber& aBlobNr) = 0;
  // Gives the BLOB and everything it holds back.
  virtual void DeleteBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) = 0;
  // Deletes the BLOB only when it is an empty ordinary one: whether it did
  // (false without a transaction).
  virtual bool FreeBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) = 0;
  // The length: 0, or the code of the file BLOB or the link.
  virtual int32_t GetBlobLength(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr,
                                const TzdBlobLinkGetLength& aLengthMethod, uint32_t& aLength) = 0;
  // Whether it is a file BLOB, with the stored name (empty otherwise).
  virtual bool IsFileBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, std::u16string& aFileName) = 0;
  // Whether it is a link, with the source table and BLOB number (empty and
  // 0 otherwise).
  virtual bool IsBlobLink(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                          TzdBlobNumber& aSrcTableBlobNr) = 0;
  // Writes up to aLen bytes from aOffset to aStream (fewer, or none, past
  // the end): 0, or the code of the file BLOB or the link.
  virtual int32_t Read(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                       const TzdBlobLinkRead& aReadMethod, TzdStream& aStream) = 0;
  // Cuts the BLOB to aLen bytes (10029 above its length; 10502 for a file
  // BLOB or a link unless aLen is 0).
  virtual void Truncate(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aLen) = 0;
  // Writes aLen bytes of aBlob at aOffset, which may be the length at most
  // (9998 beyond; 10502 for a file BLOB or a link).
  virtual void Write(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                     const void* aBlob) = 0;
  // Drops what the engine keeps in memory of aTrans's changes. Nothing
  // here.
  virtual void Rollback(TzdBaseTransaction* aTrans);

  // --- file BLOBs ---
  // Copies up to aLen bytes of the external file from aOffset to aStream:
  // 0; 15440 when it cannot be opened (or leads out of the folder), 15441
  // when it cannot be read, 15442 when it cannot be closed, each with its
  // message pending.
  int32_t ReadFileBlob(const std::u16string& aFileName, uint32_t aOffset, TzdStream& aStream, uint32_t aLen);
  // The external file's size: 0 or the codes above (15490 for a file of
  // 4 GB or more).
  int32_t GetFileBlobLength(const std::u16string& aFileName, uint32_t& aLength);

  // Raises 9986 unless aFileName is a relative name that stays in its
  // folder and can be stored exactly.
  static void CheckFileBlobName(const std::u16string& aFileName);
  // Raises the table-name rule's code (10039, 10024) for a link's source
  // table name.
  static void CheckLinkTableName(const std::u16string& aTableName);
  // A file name in its stored 8-bit form (UTF-8) and back; stored bytes
  // that are not UTF-8 (names written in the engine's code page) are read
  // in the default code page.
  static std::string FileNameToBytes(const std::u16string& aFileName);
  static std::u16string FileNameFromBytes(std::string_view aBytes);

 protected:
  TzdBlockAccess* bbeBlobFile = nullptr;

 private:
  // Opens the external file (the result code with its message on failure).
  int32_t OpenFileBlob(const std::u16string& aFileName, std::unique_ptr<TzdosFile>& aFile);
  int32_t CloseFileBlob(const std::u16string& aFileName, std::unique_ptr<TzdosFile>& aFile, int32_t aResult);
};

void zdsrBlobEngineBaseStartup();
void zdsrBlobEngineBaseShutdown();
extern const TzdUnit zdsrBlobEngineBaseUnit;
