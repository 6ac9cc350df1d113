// File header formats as the table file sees them: the factory that
// interprets block 0 of a file, chosen by the block's 4-character signature
// from a registry of formats.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/storage/zdsrTypes.h"

ZD_DECLARE_EXCEPTION(EzdFileHeaderAccessException, EzdServerException);

class TzdBaseFile;
class TzdBaseFileHeaderAccessFactory;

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
  virtual void VerifyID(const void* aBlock, TzdBlockNumber aBlockNumber, int32_t aID);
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

  // The factory for a file: the format registered under aSignature, or
  // under the header's own signature when aSignature is 0. 15414 when no
  // format is registered at all; 9992 ""<file>" is not a KavroDB formatted
  // file, or its file header is corrupt" for an unknown signature.
  static TzdBaseFileHeaderAccessFactory* CreateFactory(TzdBlockSignature aSignature, void* aHeader, TzdBaseFile* aFile);
  // The reserve of the format registered under aSignature: 15414 without
  // formats, 15504 for an unknown signature.
  static uint32_t GetAdditionalReservedSpace(TzdBlockSignature aSignature);
  // The class registered under a signature, or nil.
  static const TzdFileHeaderAccessFactoryClassInfo* FindFormat(TzdBlockSignature aSignature);

  TzdBaseFile* GetFile() const { return bfhafFile; }

 protected:
  TzdBaseFile* bfhafFile = nullptr;
};

void zdsrFreeHeaderFormatRegistry();
