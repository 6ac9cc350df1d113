/*
 * Enciphers and deciphers the blocks of a table file under a random table key that is itself
 * stored, wrapped, in the file's header. The constructor draws and wraps a new table key or
 * unwraps the stored one, then copies it to the key the block ciphers use. Each block operation
 * borrows a keyed cipher from a pool, sets the IV, runs over the content and takes the MAC last,
 * in the same order both ways. A password change rewrites only the wrap, so pooled ciphers stay
 * usable. The default keys are process-wide settings outside the engines.
 */
#include "engine/storage/pager/zdseEncryptionEngineBlowfishRC4.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllUtils.h"

namespace {

// The built-in default keys: 64 single-byte characters of code page 1252
// each. Stored tables without a password depend on them: never change them.
constexpr char kUserDefaultKey[] =
    "ZmA\xE7"
    "v8\xE0"
    "V>JR7n(YE=c4ajF;2Fg1[8ZYDu$+)LACp)$zB113t\xD8"
    "/UY6\xC5"
    "8kL8{IKgy}";
// The literals are broken after each hex escape because an escape takes in every hex digit that
// follows: "\xD8" joined to the "e" after it would be read as \xD8e, which does not fit a char.
constexpr char kServerDefaultKey[] =
    "S\xD8"
    "e>l(FrOhtnx~{9mfX>Q4U9RQr@uQL*Zs@\xE0"
    "|W\xF1"
    "eKGNSXyrW;$v1uQ=lLq!ce\xE7"
    "tk";
// 64 characters and the terminating NUL make 65. The NUL is not part of the key, so the settings
// below are built with an explicit length of 64.
static_assert(sizeof kUserDefaultKey == 65 && sizeof kServerDefaultKey == 65);

// Both settings are built on the first call, whichever variant asks, and the reference returned is
// the one shared object that the get, set and reset functions work on.
TzdSecretSetting& DefaultKeySetting(bool aForServer) {
  static TzdSecretSetting user(std::string_view(kUserDefaultKey, 64));
  static TzdSecretSetting server(std::string_view(kServerDefaultKey, 64));
  return aForServer ? server : user;
}

// A string of key material, wiped when it goes.
class TSecret {
 public:
  TSecret() = default;
  explicit TSecret(std::string aValue) : sValue(std::move(aValue)) {}
  // Runs on exceptions too, so a function that fails halfway still wipes its key material. Copying
  // is deleted because a copy would be a second buffer to keep track of.
  ~TSecret() { zdWipeString(sValue); }
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  std::string& operator*() { return sValue; }
  const std::string& operator*() const { return sValue; }

 private:
  std::string sValue;
};

void WipeWide(std::u16string& aText) {
  // Growing to the full capacity does not reallocate, and it brings characters left behind the
  // current end by an earlier, longer text into the range that is wiped.
  aText.resize(aText.capacity());
  zdSecureZero(aText.data(), aText.size() * sizeof(char16_t));
  aText.clear();
}

bool ConstantTimeEqual(const std::u16string& a, const std::u16string& b) {
  // The sizes must match first, since the comparison reads the same number of bytes from both
  // buffers. That number is in bytes, hence the factor: 5 characters are 10 bytes.
  return a.size() == b.size() && zdConstantTimeEqual(a.data(), b.data(), a.size() * sizeof(char16_t));
}

// The password in the engine's default code page written straight into
// aTarget from aOffset on (aTarget grows to hold it): no other copy of its
// bytes is made, on the heap or on the stack. aAction names the call that
// failed when the code page cannot be used.
void EncodeSecret(std::u16string_view aPassword, std::string& aTarget, size_t aOffset, const char16_t* aAction) {
  // Cuts the target back to the prefix to be kept, such as the salt. An empty password leaves just
  // that prefix.
  aTarget.resize(aOffset);
  if (aPassword.empty()) return;
  const int length = static_cast<int>(aPassword.size());
  // The first call, without a buffer, only measures; the second writes. A count that differs from
  // the measured one is treated as a failure.
  const int bytes = zdWideCharToMultiByte(kzdCpAcp, aPassword.data(), length, nullptr, 0);
  if (bytes == 0) zdRaiseOSError(errno, aAction, 0);
  aTarget.resize(aOffset + static_cast<size_t>(bytes));
  if (zdWideCharToMultiByte(kzdCpAcp, aPassword.data(), length, aTarget.data() + aOffset, bytes) != bytes) {
    zdRaiseOSError(errno, aAction, 0);
  }
}

// The wrap cipher's key: the salt followed by the password in the default
// code page, or by the default key when the password is empty.
void MakeWrapKey(std::string& aKey, const uint8_t* aSalt, const std::u16string& aPassword,
                 const std::string& aDefaultKey) {
  constexpr size_t kSalt = TzdBlowfishRC4EncryptionEngine::kKeyLength;
  // Wiped before the reserve below, which may move the string to another buffer. With the built-in
  // 64-byte default key and a 10-character password, the reserve asks for 16 + max(64, 40) = 80
  // bytes.
  zdWipeString(aKey);
  // Room for the longest text at once, so that no buffer holding part of
  // the key is let go unwiped while it grows.
  aKey.reserve(kSalt + std::max(aDefaultKey.size(), aPassword.size() * 4));
  aKey.assign(reinterpret_cast<const char*>(aSalt), kSalt);
  if (aPassword.empty()) {
    aKey.append(aDefaultKey);
  } else {
    // Writing from offset kSalt keeps the salt in front. It is what makes the same password give a
    // different wrap key for each salt.
    EncodeSecret(aPassword, aKey, kSalt, u"MakeWrapKey/WideCharToMultiByte");
  }
}

// A password that the default code page cannot hold would be wrapped as
// its lossy conversion ("?" for every character the page lacks), which any
// other password with the same lossy form would open. Both conversions go
// into buffers that are wiped afterwards.
void CheckPasswordFitsCodePage(const std::u16string& aPassword) {
  if (aPassword.empty()) return;
  TSecret bytes;
  EncodeSecret(aPassword, *bytes, 0, u"CheckPasswordFitsCodePage/WideCharToMultiByte");
  const int length = static_cast<int>((*bytes).size());
  std::u16string back;
  bool same = false;
  // The bytes are converted back and must give exactly the original text. A conversion that yields
  // nothing leaves same false, so the password is refused.
  if (const int units = zdMultiByteToWideChar(kzdCpAcp, (*bytes).data(), length, nullptr, 0); units > 0) {
    back.resize(static_cast<size_t>(units));
    same = zdMultiByteToWideChar(kzdCpAcp, (*bytes).data(), length, back.data(), units) == units &&
           ConstantTimeEqual(back, aPassword);
  }
  // Wiped before the throw below, which would otherwise leave the function with the text still in
  // memory.
  WipeWide(back);
  if (!same) {
    throw EzdBlowfishRC4EncryptionEngineException(9986,
                                                  u"The password holds characters that code page %d cannot represent",
                                                  {static_cast<int64_t>(zdDefaultCodePage())});
  }
}

void CheckBlockLength(uint32_t aBlockLen) {
  // Whole cipher blocks before the 16-byte trailer.
  if (aBlockLen < TzdBlowfishRC4EncryptionEngine::kReservedPerBlock || aBlockLen % TzdBlowFishRC4::kBlockLength != 0) {
    throw EzdBlowfishRC4EncryptionEngineException(9986, u"Invalid block length for encryption: %d",
                                                  {static_cast<int64_t>(aBlockLen)});
  }
}

constexpr const TzdUnit* kUsesEngine[] = {&zdllBlowfishRC4Unit, &zdllSyncUnit, &zdllConfigSettingsUnit,
                                          &zdsrEncryptionEngineBaseUnit};

}  // namespace

// ---------------------------------------------------------------------------
// Default keys

std::string zdBlowfishRC4DefaultKey(bool aForServer) { return DefaultKeySetting(aForServer).Get(); }

void zdSetBlowfishRC4DefaultKey(bool aForServer, std::string_view aKey) {
  // With an empty default key, a table without a password would be wrapped under its salt alone,
  // and the salt stands readable in the header.
  if (aKey.empty()) throw EzdBlowfishRC4EncryptionEngineException(9986, u"A default key cannot be empty");
  DefaultKeySetting(aForServer).Set(aKey);
}

void zdResetBlowfishRC4DefaultKey(bool aForServer) { DefaultKeySetting(aForServer).Reset(); }

// ---------------------------------------------------------------------------
// TzdOwnedBlowFishRC4

TzdOwnedBlowFishRC4::TzdOwnedBlowFishRC4(TzdBlowfishRC4EncryptionEngine* aOwner)
    : TzdBlowFishRC4(aOwner->beeBlowfishKey), obfOwner(aOwner) {}

void TzdOwnedBlowFishRC4::Recycle() noexcept {
  try {
    // Once pushed, this cipher may be popped by another thread at once, so nothing here may touch
    // the object after a successful Push.
    obfOwner->beeBlowfishCache->Push(this);
  } catch (...) {
    // The pool could not grow: this cipher is simply not kept.
    Free();
  }
}

// A cipher of the pool for the length of one operation.
class TzdBlowfishRC4EncryptionEngine::TLease {
 public:
  explicit TLease(TzdBlowfishRC4EncryptionEngine& aEngine) : lCipher(aEngine.AcquireCipher()) {}
  // Also runs when the operation throws, so a cipher can return to the pool in the middle of its
  // work. Whoever leases it next must therefore begin with ResetIV, as CodeBlock and DecodeBlock
  // do.
  ~TLease() { lCipher->Recycle(); }
  TLease(const TLease&) = delete;
  TLease& operator=(const TLease&) = delete;
  TzdOwnedBlowFishRC4* operator->() const { return lCipher; }

 private:
  TzdOwnedBlowFishRC4* lCipher;
};

// ---------------------------------------------------------------------------
// TzdBlowfishRC4EncryptionEngine

TzdBlowfishRC4EncryptionEngine::TzdBlowfishRC4EncryptionEngine(const std::u16string& aName, bool aForServer,
                                                               bool aCreate, void* aEngineHeader,
                                                               TzdPasswords aPasswords, std::string aDefaultKey)
    : TzdBaseEncryptionEngine(aName, aForServer, aCreate, aEngineHeader, aPasswords),
      beeBlowfishCache(zdCreate<TzdThreadSafeStack>()) {
  // Taken over before anything can throw, so that the key is wiped on each way out of the
  // constructor, the early return included.
  const TSecret defaultKey(std::move(aDefaultKey));
  try {
    auto* area = static_cast<uint8_t*>(aEngineHeader);
    if (area == nullptr) {
      // A header without an engine area: blocks are keyed with the default
      // key itself.
      beeBlowfishKey = *defaultKey;
      // beeDerivedKey and beeUsedKey stay empty. ChangePassword recognises an engine without a
      // header area by the former, and AuthenticatePassword returns 0 because of the latter.
      return;
    }
    if (aCreate) {
      // The area has room for one wrap, so a new table takes one password at most. When opening,
      // the list holds candidates to try.
      if (aPasswords.size() > 1) {
        throw EzdBlowfishRC4EncryptionEngineException(9986, u"More than one key specified when creating new table");
      }
      if (aPasswords.size() == 1) {
        CheckPasswordFitsCodePage(aPasswords[0]);
        beeUsedKey = aPasswords[0];
      }
      // Sized first because the two draws write 8 bytes each straight into the string: bytes 0 to
      // 7, then 8 to 15.
      beeDerivedKey.resize(kKeyLength);
      TzdBlowFishRC4::GetRandom64(beeDerivedKey.data());
      TzdBlowFishRC4::GetRandom64(beeDerivedKey.data() + 8);
      WrapTableKey(area, beeUsedKey, *defaultKey);
    } else {
      bool found = false;
      // Candidates are tried in order and the first whose MAC fits is kept. A failed try leaves
      // beeDerivedKey untouched, so the next one starts clean.
      for (const std::u16string& password : aPasswords) {
        if (UnwrapTableKey(area, password, *defaultKey)) {
          beeUsedKey = password;
          found = true;
          break;
        }
      }
      // Last try, with the default key: a table without a password opens even when the caller
      // passed passwords. beeUsedKey then stays empty, which records that the table has none.
      if (!found && !UnwrapTableKey(area, std::u16string(), *defaultKey)) {
        throw EzdBlowfishRC4EncryptionEngineException(10015);
      }
    }
    // Kept twice on purpose: beeBlowfishKey keys the pooled ciphers, while beeDerivedKey is what a
    // password change wraps again.
    beeBlowfishKey = beeDerivedKey;
  } catch (...) {
    // The destructor does not run for a constructor that fails.
    zdWipeString(beeDerivedKey);
    zdWipeString(beeBlowfishKey);
    WipeWide(beeUsedKey);
    throw;
  }
}

// No block operation may still be running, since its lease would push a cipher into a pool that is
// going away. The pool holds untyped pointers, so the ciphers are cast back and freed here, before
// the stack itself.
TzdBlowfishRC4EncryptionEngine::~TzdBlowfishRC4EncryptionEngine() {
  if (beeBlowfishCache) {
    while (void* cipher = beeBlowfishCache->Pop()) static_cast<TzdOwnedBlowFishRC4*>(cipher)->Free();
  }
  zdWipeString(beeDerivedKey);
  zdWipeString(beeBlowfishKey);
  WipeWide(beeUsedKey);
}

uint32_t TzdBlowfishRC4EncryptionEngine::beeReservedSpacePerBlock(TzdBlockSize) { return kReservedPerBlock; }

uint32_t TzdBlowfishRC4EncryptionEngine::beeReservedHeaderSpace() { return kHeaderSpace; }

// A popped cipher is already keyed, which saves the costly Blowfish key setup for each block. The
// pool grows with the number of operations that run at once and is emptied only by the destructor.
TzdOwnedBlowFishRC4* TzdBlowfishRC4EncryptionEngine::AcquireCipher() {
  if (void* cipher = beeBlowfishCache->Pop()) return static_cast<TzdOwnedBlowFishRC4*>(cipher);
  return zdCreate<TzdOwnedBlowFishRC4>(this);
}

void TzdBlowfishRC4EncryptionEngine::DrawBlockIV(uint32_t& aIVl, uint32_t& aIVr) {
  uint8_t iv[8];
  TzdBlowFishRC4::GetRandom64(iv);
  // Bytes 01 02 03 04 become 0x04030201; CodeBlock stores the halves in the same byte order, so
  // the trailer holds the bytes as drawn.
  aIVl = zdLoadLE32(iv);
  aIVr = zdLoadLE32(iv + 4);
}

void TzdBlowfishRC4EncryptionEngine::CodeBlock(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen, uint32_t) {
  // Checked before the output is touched, so a refused call leaves aBlockOut as it was.
  if (beeReadOnly.load()) throw EzdBlowfishRC4EncryptionEngineException(10763);
  CheckBlockLength(aBlockLen);
  const uint32_t n = aBlockLen - kReservedPerBlock;
  auto* out = static_cast<uint8_t*>(aBlockOut);
  // Input and output may be the same block or overlap. The last 16 bytes of the input are not
  // copied, as the trailer takes their place.
  if (out != aBlockIn) std::memmove(out, aBlockIn, n);
  uint32_t ivl = 0;
  uint32_t ivr = 0;
  DrawBlockIV(ivl, ivr);
  TLease cipher(*this);
  cipher->ResetIV(ivl, ivr);
  // The IV is stored unenciphered because DecodeBlock needs it before it can decipher anything.
  // For a length of 4096, n is 4080: the IV fills bytes 4080 to 4087 and the MAC 4088 to 4095.
  zdStoreLE32(out + n, ivl);
  zdStoreLE32(out + n + 4, ivr);
  cipher->Encode(out, n);
  cipher->Final(out + n + 8);
}

void TzdBlowfishRC4EncryptionEngine::DecodeBlock(void* aBlock, uint32_t aBlockLen, uint32_t) {
  CheckBlockLength(aBlockLen);
  const uint32_t n = aBlockLen - kReservedPerBlock;
  auto* block = static_cast<uint8_t*>(aBlock);
  uint8_t mac[8];
  bool fits = false;
  {
    // The inner scope gives the cipher back to the pool before the result is judged and an
    // exception possibly raised.
    TLease cipher(*this);
    cipher->ResetIV(zdLoadLE32(block + n), zdLoadLE32(block + n + 4));
    // The MAC covers the plain text, so the block has to be deciphered in place before it can be
    // checked. Until fits is known, its content must not be used.
    cipher->Decode(block, n);
    cipher->Final(mac);
    fits = zdConstantTimeEqual(mac, block + n + 8, sizeof mac);
  }
  zdSecureZero(mac, sizeof mac);
  if (!fits) {
    // What a damaged or forged block deciphers to is never content.
    zdSecureZero(block, aBlockLen);
    throw EzdBlowfishRC4EncryptionEngineException(8962);
  }
}

void TzdBlowfishRC4EncryptionEngine::WrapTableKey(uint8_t* aArea, const std::u16string& aPassword,
                                                  const std::string& aDefaultKey) {
  zdAssert(beeDerivedKey.size() == kKeyLength, u"zdseEncryptionEngineBlowfishRC4");
  // Built aside, so that a failure leaves the area as it was.
  uint8_t area[kHeaderSpace];
  // A new salt is drawn for each wrap, so wrapping again under an unchanged password still gives a
  // different wrap key.
  TzdBlowFishRC4::GetRandom64(area + kAreaSalt);
  TzdBlowFishRC4::GetRandom64(area + kAreaSalt + 8);
  TSecret key;
  MakeWrapKey(*key, area + kAreaSalt, aPassword, aDefaultKey);
  {
    TzdBlowFishRC4 wrap(*key);
    uint32_t ivl = 0;
    uint32_t ivr = 0;
    wrap.RandomIV(ivl, ivr);
    zdStoreLE32(area + kAreaIV, ivl);
    zdStoreLE32(area + kAreaIV + 4, ivr);
    // The plain table key lies only in the local buffer, and Encode overwrites it there; the
    // caller's area receives just the finished wrap.
    std::memcpy(area + kAreaKey, beeDerivedKey.data(), kKeyLength);
    wrap.Encode(area + kAreaKey, kKeyLength);
    wrap.Final(area + kAreaMac);
  }
  std::memcpy(aArea, area, kHeaderSpace);
  zdSecureZero(area, sizeof area);
}

bool TzdBlowfishRC4EncryptionEngine::UnwrapTableKey(const uint8_t* aArea, const std::u16string& aPassword,
                                                    const std::string& aDefaultKey) {
  TSecret key;
  MakeWrapKey(*key, aArea + kAreaSalt, aPassword, aDefaultKey);
  uint8_t candidate[kKeyLength];
  uint8_t mac[8];
  // Works on a copy, so that the header area stays intact for the next password to be tried.
  std::memcpy(candidate, aArea + kAreaKey, kKeyLength);
  {
    TzdBlowFishRC4 wrap(*key);
    wrap.ResetIV(zdLoadLE32(aArea + kAreaIV), zdLoadLE32(aArea + kAreaIV + 4));
    wrap.Decode(candidate, kKeyLength);
    wrap.Final(mac);
  }
  const bool fits = zdConstantTimeEqual(mac, aArea + kAreaMac, sizeof mac);
  // Only a fitting MAC replaces beeDerivedKey; with a wrong password the candidate is meaningless
  // bytes and is wiped below.
  if (fits) {
    zdWipeString(beeDerivedKey);
    beeDerivedKey.assign(reinterpret_cast<const char*>(candidate), kKeyLength);
  }
  zdSecureZero(candidate, sizeof candidate);
  zdSecureZero(mac, sizeof mac);
  return fits;
}

int32_t TzdBlowfishRC4EncryptionEngine::AuthenticatePassword(TzdPasswords aPasswords) {
  std::lock_guard<TzdRankedMutex> guard(beeUsedKeyLock);
  if (beeUsedKey.empty()) return 0;
  bool found = false;
  // The comparison stands left of the || so that it runs for each password. The other way round,
  // the loop would stop comparing after the first match and its duration would tell where that
  // was.
  for (const std::u16string& password : aPasswords) found = ConstantTimeEqual(password, beeUsedKey) || found;
  return found ? 0 : 10015;
}

std::u16string TzdBlowfishRC4EncryptionEngine::ExtractPassword() {
  std::lock_guard<TzdRankedMutex> guard(beeUsedKeyLock);
  // The copy is made while the lock is held, so a ChangePassword on another thread cannot swap the
  // text halfway through. The copy belongs to the caller.
  return beeUsedKey;
}

void TzdBlowfishRC4EncryptionEngine::ChangePassword(void* aHeader, const std::u16string& aNewPassword) {
  if (beeReadOnly.load()) throw EzdBlowfishRC4EncryptionEngineException(10763);
  // Without a header area there is no wrapped key to change.
  if (aHeader == nullptr || beeDerivedKey.size() != kKeyLength) {
    TzdBaseEncryptionEngine::ChangePassword(aHeader, aNewPassword);
    return;
  }
  // Done before anything is written, so a refused password leaves the old wrap in force. An empty
  // one is allowed and means a return to the default key.
  if (!aNewPassword.empty()) CheckPasswordFitsCodePage(aNewPassword);
  // Read anew rather than remembered from opening: if the setting was changed since, the new wrap
  // uses the key configured now.
  const TSecret defaultKey(GetDefaultKey());
  // Copied before the header is rewritten, so running out of memory here cannot leave a new wrap
  // beside the old beeUsedKey. After the write, only a swap remains to be done.
  std::u16string password = aNewPassword;
  WrapTableKey(static_cast<uint8_t*>(aHeader), password, *defaultKey);
  std::lock_guard<TzdRankedMutex> guard(beeUsedKeyLock);
  beeUsedKey.swap(password);
  // After the swap this holds the previous password.
  WipeWide(password);
}

// ---------------------------------------------------------------------------
// Variants

TzdUserBlowfishRC4EncryptionEngine::TzdUserBlowfishRC4EncryptionEngine(const std::u16string& aName, bool aForServer,
                                                                       bool aCreate, void* aEngineHeader,
                                                                       TzdPasswords aPasswords)
    : TzdBlowfishRC4EncryptionEngine(aName, aForServer, aCreate, aEngineHeader, aPasswords,
                                     zdBlowfishRC4DefaultKey(false)) {}

// The constructor passes the same key as an argument because a virtual call made while the base
// class is being constructed would not reach this override.
std::string TzdUserBlowfishRC4EncryptionEngine::GetDefaultKey() const { return zdBlowfishRC4DefaultKey(false); }

TzdServerBlowfishRC4EncryptionEngine::TzdServerBlowfishRC4EncryptionEngine(const std::u16string& aName, bool aForServer,
                                                                           bool aCreate, void* aEngineHeader,
                                                                           TzdPasswords aPasswords)
    : TzdBlowfishRC4EncryptionEngine(aName, aForServer, aCreate, aEngineHeader, aPasswords,
                                     zdBlowfishRC4DefaultKey(true)) {}

std::string TzdServerBlowfishRC4EncryptionEngine::GetDefaultKey() const { return zdBlowfishRC4DefaultKey(true); }

// ---------------------------------------------------------------------------
// Unit

void zdseEncryptionEngineBlowfishRC4Startup() {
  TzdUserBlowfishRC4EncryptionEngine::ClassInfo().Register(kzdBlowfishRC4EngineName, false, 0);
  try {
    // Both variants share one name and are told apart by the server flag. If this registration
    // fails, the first is undone, so a failed start leaves neither behind.
    TzdServerBlowfishRC4EncryptionEngine::ClassInfo().Register(kzdBlowfishRC4EngineName, true, 0);
  } catch (...) {
    TzdUserBlowfishRC4EncryptionEngine::ClassInfo().Unregister();
    throw;
  }
}

void zdseEncryptionEngineBlowfishRC4Shutdown() {
  TzdServerBlowfishRC4EncryptionEngine::ClassInfo().Unregister();
  TzdUserBlowfishRC4EncryptionEngine::ClassInfo().Unregister();
  // Without these resets, a configured default key would carry over into a later start in the same
  // process.
  zdResetBlowfishRC4DefaultKey(false);
  zdResetBlowfishRC4DefaultKey(true);
}

// Initialised at compile time, so it does not depend on the order in which static objects are
// constructed. The extern declaration in the header gives this const object external linkage.
constinit const TzdUnit zdseEncryptionEngineBlowfishRC4Unit{u"zdseEncryptionEngineBlowfishRC4",
                                                            &zdseEncryptionEngineBlowfishRC4Startup,
                                                            &zdseEncryptionEngineBlowfishRC4Shutdown, kUsesEngine};
