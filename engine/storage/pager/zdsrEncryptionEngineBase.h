// The block encryption engine a table file may use (named in its header),
// and the two registries, for client-level and server-level engines, in
// which engines are found by name.
//
// An engine ciphers block bodies as the file writes and reads them. The
// file passes the block number as the randomizer of the Ex operations; the
// base turns it into the block's byte offset. A cookie is whatever an engine
// returns when it deciphers a block and wants back when the block is
// enciphered again; a checksum is the file's running table checksum.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStrings.h"
#include "engine/storage/zdsrTypes.h"

ZD_DECLARE_EXCEPTION(EzdBaseEncryptionEngineException, EzdBaseException);

// The passwords a table is opened with.
using TzdPasswords = std::span<const std::u16string>;

class TzdBaseEncryptionEngine;

// The class-level part of an engine class: its virtual constructor, its
// reserves and its registration.
class TzdEncryptionEngineClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;

  virtual TzdBaseEncryptionEngine* Create(const std::u16string& aName, bool aForServer, bool aCreate,
                                          void* aEngineHeader, TzdPasswords aPasswords) const = 0;
  // Bytes the engine keeps at the end of every block of that size.
  virtual uint32_t ReservedSpacePerBlock(TzdBlockSize aBlockSize) const = 0;
  // Bytes the engine keeps in the file header, and the size of the table
  // checksum there.
  virtual uint32_t ReservedHeaderSpace() const = 0;
  virtual uint32_t ChecksumSize() const = 0;

  // The class's CreateInstance (see TzdBaseEncryptionEngine).
  virtual int32_t CreateInstance(const std::u16string& aName, TzdPasswords aPasswords,
                                 TzdBaseEncryptionEngine*& aEngine, bool aForServer, bool aCreate,
                                 void* aEngineHeader) const = 0;

  // Enters the class under aName with aPriority in the client-level
  // (aForServer false) or server-level registry; of several classes under
  // one name the one with the highest priority is used. A priority taken
  // under that name raises the list's duplicate error.
  void Register(const std::u16string& aName, bool aForServer, uint32_t aPriority) const;
  // Removes every registration of the class from both registries.
  void Unregister() const;
};

template <class T>
class TzdEncryptionEngineClassInfoT : public TzdClassInfoT<T, TzdEncryptionEngineClassInfo> {
 public:
  TzdBaseEncryptionEngine* Create(const std::u16string& aName, bool aForServer, bool aCreate, void* aEngineHeader,
                                  TzdPasswords aPasswords) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract encryption engine", u"zdsrEncryptionEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aName, aForServer, aCreate, aEngineHeader, aPasswords);
    }
  }
  uint32_t ReservedSpacePerBlock(TzdBlockSize aBlockSize) const override {
    return T::beeReservedSpacePerBlock(aBlockSize);
  }
  uint32_t ReservedHeaderSpace() const override { return T::beeReservedHeaderSpace(); }
  uint32_t ChecksumSize() const override { return T::beeChecksumSize(); }
  int32_t CreateInstance(const std::u16string& aName, TzdPasswords aPasswords, TzdBaseEncryptionEngine*& aEngine,
                         bool aForServer, bool aCreate, void* aEngineHeader) const override {
    return T::CreateInstance(*this, aName, aPasswords, aEngine, aForServer, aCreate, aEngineHeader);
  }
};

class TzdBaseEncryptionEngine : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdEncryptionEngineClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseEncryptionEngine)

  // The virtual constructor's arguments; the base keeps none of them.
  TzdBaseEncryptionEngine(const std::u16string& aName, bool aForServer, bool aCreate, void* aEngineHeader,
                          TzdPasswords aPasswords);

  // Enciphers aBlockLen bytes from aBlockIn into aBlockOut.
  virtual void CodeBlock(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen, uint32_t aRandomizer) = 0;
  // Deciphers in place.
  virtual void DecodeBlock(void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer) = 0;

  // Class level (redeclare in a descendant to override): a new engine of
  // aClass in aEngine and 0, or nil and the code of the failure (its text
  // left as the thread's pending message). Failures of the standard
  // exception family are answered; anything else passes on.
  static int32_t CreateInstance(const TzdEncryptionEngineClassInfo& aClass, const std::u16string& aName,
                                TzdPasswords aPasswords, TzdBaseEncryptionEngine*& aEngine, bool aForServer,
                                bool aCreate, void* aEngineHeader);
  // Class-level values (redeclare in a descendant to override): 0 each.
  static uint32_t beeReservedSpacePerBlock(TzdBlockSize aBlockSize);
  static uint32_t beeReservedHeaderSpace();
  static uint32_t beeChecksumSize();

  // Fold a block or a cookie into the table checksum: an engine with a
  // checksum must override both (the base fails an assertion).
  virtual void beeAddChecksumForBlock(const void* aBlock, uint32_t aBlockLen, std::vector<uint8_t>& aChecksum);
  virtual void beeAddChecksumForCookie(const std::vector<uint8_t>& aCookie, uint32_t aRandomizer,
                                       std::vector<uint8_t>& aChecksum);
  // CodeBlock with the randomizer times the length (the block's offset, low
  // 32 bits); DecodeBlockEx clears the cookie first.
  virtual void CodeBlockEx(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen, uint32_t aRandomizer,
                           std::vector<uint8_t>& aCookie, std::vector<uint8_t>& aChecksum);
  virtual void DecodeBlockEx(void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer, std::vector<uint8_t>& aCookie);
  // The header checksum kept in block 0: nothing in the base.
  virtual void UpdateHeaderChecksum(void* aBlock, uint32_t aBlockLen);
  virtual void VerifyHeaderChecksum(const void* aBlock, uint32_t aBlockLen);
  // 0, or 10763 when the passwords allow reading only, or another code.
  virtual int32_t AuthenticatePassword(TzdPasswords aPasswords);
  virtual std::u16string ExtractPassword();
  // Raises 12289 "ChangePassword not supported by <class>" in the base.
  virtual void ChangePassword(void* aHeader, const std::u16string& aNewPassword);

  // A table opened for reading only, or without its password: engines refuse
  // CodeBlock and ChangePassword with 10763 ("Table is read only.") instead
  // of producing bytes that could not be written. The file sets it when it
  // reads its header.
  void SetReadOnly(bool aReadOnly) { beeReadOnly.store(aReadOnly); }
  bool GetReadOnly() const { return beeReadOnly.load(); }

  // Clears aList, then adds an empty line (no encryption) and every name of
  // the registry in sorted order.
  static void GetRegisteredEngines(TzdStringList& aList, bool aForServer);
  // aEngine := nil; an unknown name answers 15503 "Unknown encryption
  // engine: "<name>"" (not raised); otherwise the winning class's
  // CreateInstance answers.
  static int32_t CreateEngine(const std::u16string& aName, TzdPasswords aPasswords, TzdBaseEncryptionEngine*& aEngine,
                              bool aForServer, bool aCreate, void* aEngineHeader);
  // 0 for an empty name, else the winning class's header reserve plus its
  // checksum size; an unknown name raises 15503.
  static uint32_t ReservedHeaderSpace(const std::u16string& aEngine, bool aForServer);
  // The winning class's reserve per block; an unknown name raises 15503.
  static uint32_t ReservedSpacePerBlock(const std::u16string& aEngine, bool aForServer, TzdBlockSize aBlockSize);
  // The class used for a name, or nil.
  static const TzdEncryptionEngineClassInfo* FindEngineClass(const std::u16string& aName, bool aForServer);

 protected:
  std::atomic<bool> beeReadOnly{false};
};

void zdsrEncryptionEngineBaseShutdown();
extern const TzdUnit zdsrEncryptionEngineBaseUnit;
