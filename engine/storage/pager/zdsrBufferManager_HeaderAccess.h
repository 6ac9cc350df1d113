// File header formats as the rest of the engine sees them: the factory that
// interprets block 0 of a file, chosen by the block's 4-character signature
// from a registry of formats, and the header access, a short-lived object
// that holds block 0 (or a sub-engine's own header block) for one
// transaction and offers block allocation, the used-block count and the
// named header sections. The formats themselves are in
// engine/storage/tablefile/zdseHeaderAccess.h.
//
// What the header access keeps:
// - It holds its header block from its construction to its destruction
//   (released in the destructor, also when the construction fails); a
//   header obtained for reading is re-fetched for change by MarkDirty, so a
//   pointer to the old content does not outlive that call.
// - A header access made for a sub-engine's block access owns the header
//   access of the main access (block 0): allocation and freeing always go
//   through block 0.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/storage/pager/zdsrBufferManager_File.h"
#include "engine/storage/zdsrTypes.h"

ZD_DECLARE_EXCEPTION(EzdFileHeaderAccessException, EzdServerException);

class TzdBaseFile;
class TzdBaseFileHeaderAccess;
class TzdBaseFileHeaderAccessFactory;
class TzdBaseTransaction;
class TzdBlockAccess;
class TzdDataDictionary;

// ---------------------------------------------------------------------------
// Header access: one header block held for one transaction

class TzdFileHeaderAccessClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // The virtual constructor: a header access of this class over
  // aBlockAccess's header block, for change when aDirty.
  virtual TzdBaseFileHeaderAccess* Create(TzdBaseTransaction* aTrans, bool aDirty,
                                          TzdBlockAccess* aBlockAccess) const = 0;
};

template <class T>
class TzdFileHeaderAccessClassInfoT : public TzdClassInfoT<T, TzdFileHeaderAccessClassInfo> {
 public:
  TzdBaseFileHeaderAccess* Create(TzdBaseTransaction* aTrans, bool aDirty,
                                  TzdBlockAccess* aBlockAccess) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract header access", u"zdsrBufferManager", __LINE__);
    } else {
      return zdCreate<T>(aTrans, aDirty, aBlockAccess);
    }
  }
};

class TzdBaseFileHeaderAccess : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdFileHeaderAccessClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseFileHeaderAccess)

  // Keeps the transaction, the dirtiness and the block access; with a main
  // access, a header access of the same class is made for it (same
  // transaction and dirtiness). The header itself is fetched right after
  // construction (FetchHeader).
  TzdBaseFileHeaderAccess(TzdBaseTransaction* aTrans, bool aDirty, TzdBlockAccess* aBlockAccess);
  void AfterConstruction() override;
  // Releases the held header and frees the main header access.
  ~TzdBaseFileHeaderAccess() override;

  // The used-block count and the number of free blocks at hand, as the
  // header (block 0) records them.
  virtual uint32_t GetUsedBlocks() = 0;
  virtual uint32_t GetAvailableBlocks() = 0;
  // Gets the header block: the block access's header block, checked for
  // the access's owner identity, for change when the access is dirty.
  virtual void FetchHeader(TzdBaseTransaction* aTrans);
  // A block for a sub-engine: its content, its number in the common block
  // header and aID as its owner; aReleaseMethod gives it back to the cache.
  virtual void* GetNewBlock(TzdBaseTransaction* aTrans, int32_t aID, TzdReleaseMethod& aReleaseMethod) = 0;
  // Gives a block back: its content is dropped (a pointer the caller still
  // holds keeps reading the old bytes until it is released).
  virtual void DeleteBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) = 0;
  // The offset in the header of the section aName (single-byte, 1 to 255
  // characters; letter case ignored) of aSize bytes (1 to 255): created
  // when aCreate (an existing one answered instead of refused when
  // aOverwrite), looked up otherwise.
  virtual uint16_t RegisterHeaderSection(const std::string& aName, uint32_t aSize, bool aCreate, bool aOverwrite) = 0;
  // Rewraps the table key in the header held for change; the password the
  // encryption engine checks openings against changes when the transaction
  // commits (a commit action). Raises 12289 "ChangePassword not supported
  // by <class>" here.
  virtual void ChangePassword(const std::u16string& aNewPassword);

  // Re-fetches the header for change when it was obtained for reading (it
  // joins the transaction).
  void MarkDirty(TzdBaseTransaction* aTrans);
  // The LSN in the held header.
  TzdLSN GetCurrentLSN() const;

  uint8_t* GetHeader() const { return Header; }
  bool GetIsDirty() const { return bfhaIsDirty; }
  TzdBlockAccess* GetBlockAccess() const { return bfhaBlockAccess; }
  TzdBaseFile* GetHeaderFile() const { return bfhaHeaderFile; }
  TzdBaseFileHeaderAccess* GetMainHeader() const { return bfhaMainHeader; }
  TzdBaseTransaction* GetTrans() const { return bfhaTrans; }
  // The number of the held header block.
  TzdBlockNumber GetHeaderBlockNumber() const { return bfhaHeaderBlockNumber; }

 protected:
  // Gives the held header back (nothing when none is held).
  void ReleaseHeader();

  TzdBaseFile* bfhaHeaderFile = nullptr;
  bool bfhaIsDirty = false;
  TzdReleaseMethod bfhaRelease;
  TzdBlockAccess* bfhaBlockAccess = nullptr;
  TzdBaseFileHeaderAccess* bfhaMainHeader = nullptr;  // owned
  TzdBaseTransaction* bfhaTrans = nullptr;
  TzdBlockNumber bfhaHeaderBlockNumber = 0;
  uint8_t* Header = nullptr;
};

// ---------------------------------------------------------------------------
// Header formats

// The class-level part of a header format: its virtual constructor, its
// reserve and its registration under a signature.
class TzdFileHeaderAccessFactoryClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // A signature other than 0 asks for a new header to be made in aHeader;
  // 0 reads the existing one.
  virtual TzdBaseFileHeaderAccessFactory* Create(TzdBlockSignature aSignature, TzdBaseFile* aFile,
                                                 void* aHeader) const = 0;
  // Bytes the format reserves in every block.
  virtual uint32_t GetAdditionalReservedSpace() const = 0;
  // The class of the format's header accesses (nil: the format has none).
  virtual const TzdFileHeaderAccessClassInfo* GetFileHeaderAccessClass() const = 0;
  // The format's own check of a dictionary about to be built or opened.
  virtual void CheckValidDictionary(TzdDataDictionary* aDataDictionary, bool aForBuild) const = 0;

  // Enters the class under the signature; a signature taken raises the
  // list's duplicate error.
  void Register(TzdBlockSignature aSignature) const;
  // Removes every registration of the class; an empty registry is freed.
  void UnRegister() const;
};

template <class T>
class TzdFileHeaderAccessFactoryClassInfoT : public TzdClassInfoT<T, TzdFileHeaderAccessFactoryClassInfo> {
 public:
  TzdBaseFileHeaderAccessFactory* Create(TzdBlockSignature aSignature, TzdBaseFile* aFile,
                                         void* aHeader) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract header format", u"zdsrBufferManager", __LINE__);
    } else {
      return zdCreate<T>(aSignature, aFile, aHeader);
    }
  }
  uint32_t GetAdditionalReservedSpace() const override { return T::GetAdditionalReservedSpace(); }
  const TzdFileHeaderAccessClassInfo* GetFileHeaderAccessClass() const override {
    return T::GetFileHeaderAccessClass();
  }
  void CheckValidDictionary(TzdDataDictionary* aDataDictionary, bool aForBuild) const override {
    T::CheckValidDictionary(aDataDictionary, aForBuild);
  }
};

class TzdBaseFileHeaderAccessFactory : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdFileHeaderAccessFactoryClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseFileHeaderAccessFactory)

  // Keeps the file; formats fill or read the header in their constructors.
  TzdBaseFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile, void* aHeader);

  // Called once the file has its encryption engine: formats with a table
  // checksum set up the file's checksum size and value. Nothing here.
  virtual void AttachEncryptionEngine(void* aHeader, bool aNewHeader);
  // A block handed out through block access: its number must be
  // aBlockNumber, or 0 when aID is 0 (a block never written); else 8962.
  // Every format checks the number first (NamesItsPlace); a format's own
  // checks follow.
  virtual void VerifyID(const void* aBlock, TzdBlockNumber aBlockNumber, int32_t aID);
  // VerifyID's check of the number, without the raise: false, with the
  // number aBlock names in aStored, where VerifyID raises
  // zdsrWrongBlockNumber.
  static bool NamesItsPlace(const void* aBlock, TzdBlockNumber aBlockNumber, int32_t aID, TzdBlockNumber& aStored);
  // A block about to be written or taken as content: its number must be
  // aBlockNumber, else 8962 "Block %d is identified as block %d in the block
  // header in file "%s"".
  virtual void ValidateBlock(const void* aBlock, TzdBlockNumber aBlockNumber);
  // The owner identity stored in a block: 0 here.
  virtual int32_t GetID(const void* aBlock);
  // The used-block count recorded in a header.
  virtual uint32_t GetUsedBlocks(const void* aHeader) = 0;
  // The header's area kept for the encryption engine, and its table
  // checksum area: nil here.
  virtual void* GetEncryptionEngineHeader(void* aHeader);
  virtual void* GetTableChecksum(void* aHeader);
  // Class level: bytes reserved in every block (0 here).
  static uint32_t GetAdditionalReservedSpace() { return 0; }
  // Class level: the class of the format's header accesses (none here).
  static const TzdFileHeaderAccessClassInfo* GetFileHeaderAccessClass() { return nullptr; }
  // Class level: the format's check of a dictionary (nothing here).
  static void CheckValidDictionary(TzdDataDictionary* aDataDictionary, bool aForBuild);
  // A header access of the format's class for aBlockAccess, which must
  // belong to this factory's file (assertion). The caller frees it.
  virtual TzdBaseFileHeaderAccess* CreateFileHeaderAccess(TzdBaseTransaction* aTrans, bool aDirty,
                                                          TzdBlockAccess* aBlockAccess);

  // The factory for a file: the format registered under aSignature, or
  // under the header's own signature when aSignature is 0. 15414 when no
  // format is registered at all; 9992 ""<file>" is not a KavroDB formatted
  // file, or its file header is corrupt" for an unknown signature.
  static TzdBaseFileHeaderAccessFactory* CreateFactory(TzdBlockSignature aSignature, void* aHeader, TzdBaseFile* aFile);
  // The reserve of the format registered under aSignature: 15414 without
  // formats, 15504 for an unknown signature.
  static uint32_t GetAdditionalReservedSpace(TzdBlockSignature aSignature);
  // The check of a dictionary by the format its header signature names:
  // 15414 when no format is registered at all, 15504 for an unknown
  // signature, else the format's CheckValidDictionary.
  static void CheckValid(TzdDataDictionary* aDictionary, bool aForBuild);
  // The class registered under a signature, or nil.
  static const TzdFileHeaderAccessFactoryClassInfo* FindFormat(TzdBlockSignature aSignature);

  TzdBaseFile* GetFile() const { return bfhafFile; }

 protected:
  TzdBaseFile* bfhafFile = nullptr;
};

void zdsrFreeHeaderFormatRegistry();

// 8962 "Block %d is identified as block %d in the block header in file
// "%s"": the block read or handed out at aBlockNumber names aStored.
[[noreturn]] void zdsrRaiseWrongBlockNumber(TzdBlockNumber aBlockNumber, TzdBlockNumber aStored,
                                            const TzdBaseFile* aFile);
// The same exception, made and not thrown.
EzdFileHeaderAccessException zdsrWrongBlockNumber(TzdBlockNumber aBlockNumber, TzdBlockNumber aStored,
                                                  const TzdBaseFile* aFile);
// Its format, for a caller that records the refusal to raise it later
// (arguments: the two numbers and the file's FileName()).
inline constexpr char16_t kzdsrWrongBlockNumberFormat[] =
    u"Block %d is identified as block %d in the block header in file \"%s\"";
