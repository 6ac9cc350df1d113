// The engine's cipher: the Blowfish block function in a chaining mode whose
// output is masked with an RC4 key stream, with an 8-byte check value (MAC)
// over the plain text.
//
// The table format names this cipher, so its exact behaviour is part of the
// stored files: its round function indexes S0 with the least significant
// byte and its key packing reads the key bytes little-endian, so published
// Blowfish vectors and other implementations do not apply. It is weak by
// today's standards; enciphered tables are obfuscated, not protected against
// a determined reader.
//
// Every 32-bit word is loaded from and stored to memory little-endian; a
// 64-bit block is two words, left half first.
//
// Random values (IVs, salts, table keys) come from the system's random
// source. Key material is wiped from memory when an object lets go of it.
// A cipher object carries chaining and stream state and serves one thread at
// a time; the class operations may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllUnits.h"

// EzdBaseCipherException (the family of this unit) is declared with the
// foundation's exception tree in zdllException.h.

// ---------------------------------------------------------------------------
// Helpers for secrets

// Overwrites the bytes with zeros in a way the compiler does not drop.
void zdSecureZero(void* aData, size_t aLength);
// Overwrites the whole buffer of the string (its capacity) and empties it.
void zdWipeString(std::string& aText);
// True when the two buffers hold the same bytes; the time taken does not
// depend on where they differ.
bool zdConstantTimeEqual(const void* a, const void* b, size_t aLength);

// ---------------------------------------------------------------------------
// Class references of ciphers: the class-level operations.

class TzdBaseCipher;

class TzdCipherClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // A new cipher keyed with aKey (the virtual constructor); EzdAbstractError
  // for an abstract class.
  virtual TzdBaseCipher* Create(std::string_view aKey) const = 0;
  // Bytes per block (0 in the base).
  virtual int32_t BlockLength() const = 0;
  // Fills aLength bytes (a multiple of BlockLength) with random blocks.
  virtual void GenerateRandom(void* aData, size_t aLength) const = 0;
  // One block of random bytes.
  virtual void GetRandomBlock(void* aData) const = 0;
  virtual int32_t AltPriority() const = 0;
  virtual bool SelfTest() const = 0;
  virtual std::string KeyWrapName() const = 0;
  virtual int32_t KeyWrapPriority() const = 0;
  // A cipher keyed from a password and a salt, or nil when the class has no
  // key derivation (the base has none).
  virtual TzdBaseCipher* DeriveKey(const void* aPwd, size_t aPwdLen, const void* aSalt, size_t aSaltLen,
                                   std::string_view aLabel) const = 0;
};

template <class T>
class TzdCipherClassInfoT : public TzdClassInfoT<T, TzdCipherClassInfo> {
 public:
  TzdBaseCipher* Create(std::string_view aKey) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract error");
    } else {
      return zdCreate<T>(aKey);
    }
  }
  int32_t BlockLength() const override { return T::BlockLength(); }
  void GenerateRandom(void* aData, size_t aLength) const override { T::GenerateRandom(aData, aLength); }
  void GetRandomBlock(void* aData) const override { T::GetRandomBlock(aData); }
  int32_t AltPriority() const override { return T::AltPriority(); }
  bool SelfTest() const override { return T::SelfTest(); }
  std::string KeyWrapName() const override { return T::KeyWrapName(); }
  int32_t KeyWrapPriority() const override { return T::KeyWrapPriority(); }
  TzdBaseCipher* DeriveKey(const void* aPwd, size_t aPwdLen, const void* aSalt, size_t aSaltLen,
                           std::string_view aLabel) const override {
    return T::DeriveKey(aPwd, aPwdLen, aSalt, aSaltLen, aLabel);
  }
};

// ---------------------------------------------------------------------------
// TzdBaseCipher: the interface of block ciphers with IV, MAC and random
// source. Class-level operations are static members (a descendant redeclares
// them) and are reached through the class info for a class chosen at run
// time.

class TzdBaseCipher : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdCipherClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseCipher)

  TzdBaseCipher() = default;

  static int32_t BlockLength() { return 0; }
  // aLength must be a multiple of BlockLength (internal consistency).
  static void GenerateRandom(void* aData, size_t aLength);
  static void GetRandomBlock(void* aData);
  static int32_t AltPriority() { return 0; }
  static bool SelfTest() { return true; }
  static std::string KeyWrapName() { return std::string(); }
  static int32_t KeyWrapPriority() { return 0; }
  static TzdBaseCipher* DeriveKey(const void* aPwd, size_t aPwdLen, const void* aSalt, size_t aSaltLen,
                                  std::string_view aLabel);

  // Block length of this object's class.
  int32_t GetBlockLength() const;

  virtual void SetKeys(std::string_view aKey) = 0;
  // A fresh random IV of one block, written to aIV, and the stream reset
  // with it.
  virtual void RandomIVBlock(void* aIV) = 0;
  virtual void ResetIVBlock(const void* aIV) = 0;
  // In place; aLen a multiple of the block length.
  virtual void Encode(void* aData, size_t aLen) = 0;
  virtual void Decode(void* aData, size_t aLen) = 0;
  // The check value of one block; the cipher must be reset before it codes
  // again.
  virtual void Final(void* aMac) = 0;

  // RandomIVBlock(aIV), Encode, Final(aMac).
  virtual void EncodeTransport(void* aIV, void* aData, size_t aLen, void* aMac);
  // ResetIVBlock(aIV), Decode, Final; true when the check value equals
  // aMac (compared in constant time).
  virtual bool DecodeTransport(const void* aIV, void* aData, size_t aLen, const void* aMac);
  // Copies aDataIn to aDataOut and does EncodeTransport on aDataOut.
  // aRandomizer and aCookie are not used.
  virtual void EncodeStorage(void* aIV, const void* aRandomizer, void*& aCookie, const void* aDataIn,
                             void* aDataOut, size_t aLen, void* aMac);
  // Sets aCookie to nil and does DecodeTransport.
  virtual bool DecodeStorage(const void* aIV, const void* aRandomizer, void*& aCookie, void* aData, size_t aLen,
                             const void* aMac);
  virtual void EncodeKey(void* aIV, void* aData, size_t aLen, void* aMac) { EncodeTransport(aIV, aData, aLen, aMac); }
  virtual bool DecodeKey(const void* aIV, void* aData, size_t aLen, const void* aMac) {
    return DecodeTransport(aIV, aData, aLen, aMac);
  }
};

// ---------------------------------------------------------------------------
// TzdRC4: the key-stream generator. Its key mixing works on the permutation
// as it stands (it does not start from the identity), and Reset returns to
// the keyed starting permutation before mixing an init code in.

class TzdRC4 : public TzdObject {
 public:
  static constexpr size_t kInitCodeLength = 256;

  explicit TzdRC4(std::string_view aKey);
  TzdRC4(const void* aKey, size_t aKeyLen);
  ~TzdRC4() override;
  ZD_CLASS_NAME(TzdRC4)

  void SetKeys(std::string_view aKey) { SetKeys(aKey.data(), aKey.size()); }
  // An empty key leaves the identity permutation.
  void SetKeys(const void* aKey, size_t aKeyLen);
  // Back to the keyed starting permutation, then mixes the 256-byte init
  // code in; the stream restarts.
  void Reset(const uint8_t* aInitCode);
  // The next four output bytes, the first the least significant.
  uint32_t KeyStream();
  // XORs the next aLength output bytes over aData: the bytes KeyStream
  // would answer, in the same order.
  void XorKeyStream(void* aData, size_t aLength);

 private:
  // Mixes aLength (256 or 128) bytes into the working permutation.
  void Mix(const uint8_t* aData, size_t aLength);

  uint8_t rcK[256] = {};
  uint8_t rcOrgK[256] = {};
  uint8_t rcI = 0;
  uint8_t rcJ = 0;
};

// ---------------------------------------------------------------------------
// TzdBlowFishRC4

class TzdBlowFishRC4 : public TzdBaseCipher {
  ZD_DECLARE_CLASS(TzdBlowFishRC4, TzdBaseCipher)

 public:
  static constexpr int32_t kBlockLength = 8;

  // Keyed with aKey; coding is allowed at once (chaining value 0).
  explicit TzdBlowFishRC4(std::string_view aKey);
  ~TzdBlowFishRC4() override;

  static int32_t BlockLength() { return kBlockLength; }
  static void GenerateRandom(void* aData, size_t aLength);
  static void GetRandomBlock(void* aData) { GetRandom64(aData); }
  // 8 random bytes from the system's random source; EzdBaseCipherException
  // when the source cannot be read.
  static void GetRandom64(void* aData);
  static int32_t AltPriority() { return 0; }
  // Runs known-answer checks of the block function, the key stream and the
  // chained mode.
  static bool SelfTest();
  static std::string KeyWrapName() { return "BlowfishRC4"; }
  static int32_t KeyWrapPriority() { return 1; }

  // Re-keys Blowfish and RC4; an empty key gives the one-blank key for
  // Blowfish and no key (the identity permutation) for RC4. The chaining
  // value, check value and finaliser stay as they were.
  void SetKeys(std::string_view aKey) override;

  // A random IV (two halves), and the stream reset with it.
  void RandomIV(uint32_t& aIVl, uint32_t& aIVr);
  void ResetIV(uint32_t aIVl, uint32_t aIVr);
  void RandomIVBlock(void* aIV) override;
  void ResetIVBlock(const void* aIV) override;
  void Encode(void* aData, size_t aLen) override;
  void Decode(void* aData, size_t aLen) override;
  void Final(void* aMac) override;

  // The Blowfish block function under the current key (in place on the two
  // halves).
  void EncryptBlock(uint32_t& aL, uint32_t& aR) const;
  void DecryptBlock(uint32_t& aL, uint32_t& aR) const;

 private:
  uint32_t F(uint32_t x) const;
  void CheckCanCode(size_t aLen) const;
  void WipeKeyMaterial();

  std::string bfKey;
  uint32_t bfP[18] = {};
  uint32_t bfS[4][256] = {};
  TzdRC4* bfRC4 = nullptr;  // owned
  uint32_t bfChk[2] = {};
  uint32_t bfKSF[2] = {};
  bool bfMustReset = false;
  uint32_t bfIVl = 0;
  uint32_t bfIVr = 0;
};

// Start-up and shut-down of the unit (it has no steps of its own: random
// values come from the system, so there is no shared random cipher to free).
extern const TzdUnit zdllBlowfishRC4Unit;
