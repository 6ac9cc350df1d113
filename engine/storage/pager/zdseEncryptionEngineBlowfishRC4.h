// The block encryption engine of enciphered table files: the Blowfish/RC4
// cipher (engine/base/zdllBlowfishRC4.h) under a random 16-byte table key.
//
// Every block other than block 0 is enciphered as a whole except its last 16
// bytes, which carry the block's IV (8 bytes: two little-endian 32-bit
// halves) and the MAC of the plain text (8 bytes). The table key is kept in
// the engine's 48-byte area of block 0, wrapped under a key made of a random
// salt and the table password (the variant's default key when the table has
// no password):
//
//   offset  size  content
//        0    16  salt
//       16     8  IV of the wrap (two little-endian 32-bit halves)
//       24    16  the table key, enciphered by the wrap cipher
//       40     8  MAC of the wrap cipher after enciphering the table key
//
// The wrap cipher is keyed with the 16 salt bytes followed by the password
// in the engine's default code page (zdDefaultCodePage), or by the default
// key when the password is empty. Changing the password rewraps the table
// key and leaves every data block as it is.
//
// Two variants are registered as "gg8gNhmgvof", one for client sessions and
// one for the server; they differ only in their default key. The default
// keys are settings of the engine whose built-in values never change, since
// tables enciphered without a password depend on them.
//
// The cipher is weak; an enciphered table is obfuscated, not protected
// against a determined reader.
//
// Secrets: salts, table keys and IVs come from the system's random source;
// keys and passwords are wiped from memory when the engine lets go of them,
// and a password is converted to the code page straight into the buffer
// that is wiped afterwards (no temporary copy on the heap or the stack);
// MACs and passwords are compared in constant time. No message carries a
// password; ExtractPassword hands the password the table was opened with to
// the restructure that must create the new table with it, and to nobody
// else.
//
// Threads: any number of threads may cipher blocks of one file at once; each
// operation takes an idle cipher object from the engine's pool (making one
// when the pool is empty) and gives it back afterwards, also when it fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllSync.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBlowfishRC4EncryptionEngineException, EzdBaseEncryptionEngineException);

// The name both variants are registered under.
inline constexpr char16_t kzdBlowfishRC4EngineName[] = u"gg8gNhmgvof";

class TzdBlowfishRC4EncryptionEngine;

// ---------------------------------------------------------------------------
// The default keys: one setting per variant (aForServer false: the client
// variant), holding its built-in key unless configured. A configured key
// applies to engines made afterwards; tables enciphered without a password
// under another default key then no longer open (10015).

std::string zdBlowfishRC4DefaultKey(bool aForServer);
// Refuses an empty key (9986).
void zdSetBlowfishRC4DefaultKey(bool aForServer, std::string_view aKey);
// Back to the built-in key.
void zdResetBlowfishRC4DefaultKey(bool aForServer);

// ---------------------------------------------------------------------------
// TzdOwnedBlowFishRC4: a pooled cipher keyed with its engine's block key.

class TzdOwnedBlowFishRC4 : public TzdBlowFishRC4 {
 public:
  explicit TzdOwnedBlowFishRC4(TzdBlowfishRC4EncryptionEngine* aOwner);
  ZD_CLASS_NAME(TzdOwnedBlowFishRC4)

  // Back into the owner's pool (freed when the pool cannot take it).
  void Recycle() noexcept;

 private:
  TzdBlowfishRC4EncryptionEngine* obfOwner = nullptr;  // not owned
};

// ---------------------------------------------------------------------------
// TzdBlowfishRC4EncryptionEngine

class TzdBlowfishRC4EncryptionEngine : public TzdBaseEncryptionEngine {
  ZD_DECLARE_CLASS(TzdBlowfishRC4EncryptionEngine, TzdBaseEncryptionEngine)

 public:
  static constexpr uint32_t kReservedPerBlock = 16;
  static constexpr uint32_t kHeaderSpace = 48;
  // Offsets in the engine's header area.
  static constexpr uint32_t kAreaSalt = 0;
  static constexpr uint32_t kAreaIV = 16;
  static constexpr uint32_t kAreaKey = 24;
  static constexpr uint32_t kAreaMac = 40;
  static constexpr uint32_t kKeyLength = 16;

  ~TzdBlowfishRC4EncryptionEngine() override;

  static uint32_t beeReservedSpacePerBlock(TzdBlockSize aBlockSize);
  static uint32_t beeReservedHeaderSpace();

  // Copies the first aBlockLen - 16 bytes and enciphers them under a fresh
  // IV; the IV and the MAC go into the last 16 bytes of aBlockOut.
  // aRandomizer is not used. 10763 on an engine made read-only.
  void CodeBlock(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen, uint32_t aRandomizer) override;
  // Deciphers in place with the block's IV; a MAC that does not match
  // raises 8962 and leaves the block zeroed, so that none of its bytes can
  // be taken as content.
  void DecodeBlock(void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer) override;
  // 0 when the table has no password or aPasswords holds it exactly; else
  // 10015.
  int32_t AuthenticatePassword(TzdPasswords aPasswords) override;
  // The password the table was opened or created with (empty: none).
  std::u16string ExtractPassword() override;
  // Rewraps the table key in aHeader (the engine's area) under a new salt
  // and aNewPassword (none when empty). The area is written only once the
  // new wrap is complete. 10763 on an engine made read-only; 9986 for a
  // password the default code page cannot hold; 12289 for an engine without
  // a header area.
  void ChangePassword(void* aHeader, const std::u16string& aNewPassword) override;
  // The variant's default key.
  virtual std::string GetDefaultKey() const = 0;

  // Idle ciphers in the pool.
  int32_t PooledCipherCount() const { return beeBlowfishCache->GetCount(); }

 protected:
  // Reads or makes the header area (see the head of this file) from the
  // virtual constructor's arguments; aDefaultKey is the variant's default
  // key (wiped here). 9986 "More than one key specified when creating new
  // table" and 10015 "Invalid password given." are raised and turned into
  // result codes by CreateInstance.
  TzdBlowfishRC4EncryptionEngine(const std::u16string& aName, bool aForServer, bool aCreate, void* aEngineHeader,
                                 TzdPasswords aPasswords, std::string aDefaultKey);

  // The IV of a block being enciphered: 8 bytes of the system's random
  // source as two little-endian halves.
  virtual void DrawBlockIV(uint32_t& aIVl, uint32_t& aIVr);

 private:
  friend class TzdOwnedBlowFishRC4;
  class TLease;

  // An idle cipher of the pool, or a new one.
  TzdOwnedBlowFishRC4* AcquireCipher();
  // Writes a new wrap of beeDerivedKey under aPassword (aDefaultKey when
  // it is empty) into the 48 bytes at aArea.
  void WrapTableKey(uint8_t* aArea, const std::u16string& aPassword, const std::string& aDefaultKey);
  // Unwraps the table key of aArea with aPassword (aDefaultKey when empty)
  // into beeDerivedKey: false when the MAC does not match.
  bool UnwrapTableKey(const uint8_t* aArea, const std::u16string& aPassword, const std::string& aDefaultKey);

  std::string beeDerivedKey;  // the table key (16 bytes); empty without a header area
  std::u16string beeUsedKey;  // guarded by beeUsedKeyLock
  std::unique_ptr<TzdThreadSafeStack, TzdFreeDeleter> beeBlowfishCache;
  std::string beeBlowfishKey;  // the key of every pooled cipher
  mutable TzdRankedMutex beeUsedKeyLock{kzdLockRankLeaf};
};

// The variant for client sessions.
class TzdUserBlowfishRC4EncryptionEngine : public TzdBlowfishRC4EncryptionEngine {
  ZD_DECLARE_CLASS(TzdUserBlowfishRC4EncryptionEngine, TzdBlowfishRC4EncryptionEngine)

 public:
  TzdUserBlowfishRC4EncryptionEngine(const std::u16string& aName, bool aForServer, bool aCreate, void* aEngineHeader,
                                     TzdPasswords aPasswords);
  std::string GetDefaultKey() const override;
};

// The variant for the server.
class TzdServerBlowfishRC4EncryptionEngine : public TzdBlowfishRC4EncryptionEngine {
  ZD_DECLARE_CLASS(TzdServerBlowfishRC4EncryptionEngine, TzdBlowfishRC4EncryptionEngine)

 public:
  TzdServerBlowfishRC4EncryptionEngine(const std::u16string& aName, bool aForServer, bool aCreate, void* aEngineHeader,
                                       TzdPasswords aPasswords);
  std::string GetDefaultKey() const override;
};

// Registers both variants (priority 0); the shut-down unregisters them and
// gives the default keys back their built-in values.
void zdseEncryptionEngineBlowfishRC4Startup();
void zdseEncryptionEngineBlowfishRC4Shutdown();
extern const TzdUnit zdseEncryptionEngineBlowfishRC4Unit;
