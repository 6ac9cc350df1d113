// Small stand-ins for the parts of the storage engine that the file layer
// talks to: cache entries, a buffer manager, a header format ("TST!") and a
// cipher ("TestCipher").
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/pager/zdsrFileImplPosix.h"
#include "platform/os/zdosFileTesting.h"

namespace zdtest {

// The code, the class name, the text and the final message of the engine
// exception aCall raises; all empty when it raises none.
struct TRaised {
  uint32_t Code = 0;
  std::u16string Class;
  std::u16string Text;
  std::u16string Message;
  bool Says(std::u16string_view aPart) const { return Message.find(aPart) != std::u16string::npos; }
};
// Only engine exceptions are turned into a result; an exception of another type passes through to
// the caller. The fields are copied out inside the handler, so the result outlives the exception,
// and a call that raises nothing gives Code 0.
inline TRaised Raised(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EzdBaseException& e) {
    return {e.GetErrorCode(), e.ClassName(), e.GetErrorString(), e.Message()};
  }
  return {};
}

// A cache entry with its content in a vector.
class TTestEntry final : public TzdFileBlockEntry {
 public:
  // The fill covers the whole block first, then the signature and the number overwrite its head,
  // so aSize must leave room for both. The bytes behind them keep aFill.
  TTestEntry(TzdBlockNumber aNumber, uint32_t aSize, uint8_t aFill = 0) : Number(aNumber), Data(aSize, aFill) {
    zdSetBlockSignature(Data.data(), zdSignature("DATA"));
    zdSetBlockThisBlock(Data.data(), aNumber);
  }
  TzdBlockNumber GetBlockNumber() const override { return Number; }
  void* GetLoadBuffer() override { return Data.data(); }
  // Pins rises here and falls in EndWrite, so it is back at 0 once each write begun has been
  // ended, while Writes keeps the running total. The pointer leads to the live data, not to a
  // copy.
  void* BeginWrite() override {
    ++Pins;
    ++Writes;
    return Data.data();
  }
  void EndWrite() override { --Pins; }
  void RollbackUnwritten() override { ++Rollbacks; }

  TzdBlockNumber Number;
  std::vector<uint8_t> Data;
  std::atomic<int> Pins{0};
  std::atomic<int> Writes{0};
  int Rollbacks = 0;
};

// A buffer manager that hands out zeroed blocks.
class TTestBufferManager : public TzdFileBufferManager {
 public:
  void Lock() override { Mutex.lock(); }
  void Unlock() override { Mutex.unlock(); }
  void* AddBlock(TzdBaseFile* aFile, TzdBaseTransaction*, TzdBlockNumber aBlockNumber,
                 TzdReleaseMethod& aReleaseMethod) override {
    auto entry = std::make_unique<TTestEntry>(aBlockNumber, aFile->BlockBytes());
    // The entry's constructor has already stamped a signature and a block number; this wipes them
    // too, so the caller receives nothing but zeroes.
    std::fill(entry->Data.begin(), entry->Data.end(), 0);
    // Added owns the entry and nothing here removes it. As the vector holds pointers, its growth
    // moves no block and the address returned below stays valid.
    Added.push_back(std::move(entry));
    // Releasing a block only counts it; its memory stays with Added. The lambda captures nothing,
    // so the manager travels in Object and comes back as aObject.
    aReleaseMethod.Code = [](void* aObject, void*&) { ++static_cast<TTestBufferManager*>(aObject)->Released; };
    aReleaseMethod.Object = this;
    return Added.back()->Data.data();
  }
  void FreeFileSnapShotLinks(TzdBaseFile* aFile) override {
    ++LinksFreed;
    aFile->fiSnapShotLinkHead = nullptr;
  }

  std::recursive_mutex Mutex;
  std::vector<std::unique_ptr<TTestEntry>> Added;
  int Released = 0;
  int LinksFreed = 0;
};

// A header format: block size code at 16, usable bytes at 20, used blocks at
// 32, writer version at 36, engine names at 40 and 72, the encryption area
// at 1024 and the table checksum at 2048.
class TTestHeaderFactory : public TzdBaseFileHeaderAccessFactory {
 public:
  ZD_DECLARE_CLASS(TTestHeaderFactory, TzdBaseFileHeaderAccessFactory)

  static constexpr TzdBlockSignature kSignature = zdSignature("TST!");

  TTestHeaderFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile, void* aHeader)
      : TzdBaseFileHeaderAccessFactory(aSignature, aFile, aHeader) {
    auto* h = static_cast<uint8_t*>(aHeader);
    // A signature other than 0 formats a new header from the file's fields; 0 reads an existing
    // header back into those same fields. The two branches must therefore agree on every offset.
    if (aSignature != 0) {
      std::memset(h, 0, aFile->BlockBytes());
      zdSetBlockSignature(h, aSignature);
      h[16] = static_cast<uint8_t>(aFile->fiBlockSize);
      // The usable size leaves out the reserved bytes: a block of 4096 gives 4092. Reopening takes
      // this number from the header instead of deriving it again.
      aFile->fiBlockSizeBytes = aFile->BlockBytes() - GetAdditionalReservedSpace();
      zdStoreLE32(h + 20, aFile->fiBlockSizeBytes);
      // The header block itself counts as used, so a new file starts at 1, both in the header and
      // in the file object.
      zdStoreLE32(h + 32, 1);
      aFile->fiUsedBlocks = 1;
      zdStoreLE32(h + 36, static_cast<uint32_t>(aFile->fiKavroVersion));
      PutName(h + 40, aFile->fiEncryptionEngineName);
      PutName(h + 72, aFile->fiStreamEngineName);
    } else {
      aFile->fiBlockSize = static_cast<TzdBlockSize>(h[16]);
      aFile->fiBlockSizeBytes = zdLoadLE32(h + 20);
      aFile->fiUsedBlocks = zdLoadLE32(h + 32);
      aFile->fiKavroVersion = static_cast<int32_t>(zdLoadLE32(h + 36));
      aFile->fiEncryptionEngineName = GetName(h + 40);
      aFile->fiStreamEngineName = GetName(h + 72);
    }
  }

  uint32_t GetUsedBlocks(const void* aHeader) override { return zdLoadLE32(static_cast<const uint8_t*>(aHeader) + 32); }
  void* GetEncryptionEngineHeader(void* aHeader) override {
    return bfhafFile->fiEncryptionEngineName.empty() ? nullptr : static_cast<uint8_t*>(aHeader) + 1024;
  }
  void* GetTableChecksum(void* aHeader) override {
    return bfhafFile->fiCheckSumSize == 0 ? nullptr : static_cast<uint8_t*>(aHeader) + 2048;
  }
  void AttachEncryptionEngine(void* aHeader, bool aNewHeader) override {
    ++Attached;
    TzdBaseFile* f = bfhafFile;
    // The size has to be set before GetTableChecksum is called, which answers null as long as it
    // is 0. A cipher without a checksum ends the method at that null.
    f->fiCheckSumSize =
        static_cast<const TzdEncryptionEngineClassInfo&>(f->fiEncryptionEngine->GetClassInfo()).ChecksumSize();
    auto* area = static_cast<uint8_t*>(GetTableChecksum(aHeader));
    if (area == nullptr) return;
    // A new header starts with a zeroed checksum; an existing one hands its stored bytes to the
    // file, so that later sums carry on from them.
    if (aNewHeader) {
      std::memset(area, 0, f->fiCheckSumSize);
    } else {
      f->fiChecksum.assign(area, area + f->fiCheckSumSize);
    }
  }
  static uint32_t GetAdditionalReservedSpace() { return 4; }

  static inline int Attached = 0;

 private:
  static void PutName(uint8_t* aAt, const std::u16string& aName) {
    // A name takes a slot of 32 bytes: its length, then one byte for each character, up to 31.
    // "TestCipher" at 40 stores 10 there and its letters at 41 to 50. Only the low byte of a
    // character is kept, so names must stay within Latin-1 to come back unchanged.
    aAt[0] = static_cast<uint8_t>(aName.size());
    for (size_t i = 0; i < aName.size() && i < 31; ++i) aAt[1 + i] = static_cast<uint8_t>(aName[i]);
  }
  static std::u16string GetName(const uint8_t* aAt) {
    std::u16string name;
    for (int i = 0; i < aAt[0] && i < 31; ++i) name += static_cast<char16_t>(aAt[1 + i]);
    return name;
  }
};

// A cipher: each byte XOR (0x5A + offset + index). Block 0 carries a header
// checksum at 3000 (sum of bytes 16 to 2999). The table checksum (4 bytes)
// sums the plain bytes of every block written. A block whose deciphered
// number is not its own fails to decipher. Passwords: "wrong" fails,
// "reader" may only read.
class TTestCipher : public TzdBaseEncryptionEngine {
 public:
  ZD_DECLARE_CLASS(TTestCipher, TzdBaseEncryptionEngine)

  TTestCipher(const std::u16string& aName, bool aForServer, bool aCreate, void* aEngineHeader, TzdPasswords aPasswords)
      : TzdBaseEncryptionEngine(aName, aForServer, aCreate, aEngineHeader, aPasswords) {
    auto* area = static_cast<uint8_t*>(aEngineHeader);
    // The password is checked before the header area is touched, so a refused creation leaves no
    // marker behind.
    if (!aPasswords.empty() && aPasswords[0] == u"wrong") throw EzdBaseEncryptionEngineException(10015);
    // Creating leaves the marker 0xA5 in the first byte of the area, and opening insists on it.
    // Creating accepts a null area, opening does not.
    if (aCreate) {
      if (area != nullptr) area[0] = 0xA5;
    } else if (area == nullptr || area[0] != 0xA5) {
      throw EzdBaseEncryptionEngineException(8961, u"cipher header missing");
    }
  }

  static int32_t CreateInstance(const TzdEncryptionEngineClassInfo& aClass, const std::u16string& aName,
                                TzdPasswords aPasswords, TzdBaseEncryptionEngine*& aEngine, bool aForServer,
                                bool aCreate, void* aEngineHeader) {
    int32_t result =
        TzdBaseEncryptionEngine::CreateInstance(aClass, aName, aPasswords, aEngine, aForServer, aCreate, aEngineHeader);
    // Only a success is replaced by 10763; a failure reported by the base keeps its own code.
    if (result == 0 && !aPasswords.empty() && aPasswords[0] == u"reader") return 10763;
    return result;
  }

  void CodeBlock(const void* aIn, void* aOut, uint32_t aLen, uint32_t aRandomizer) override {
    auto* in = static_cast<const uint8_t*>(aIn);
    auto* out = static_cast<uint8_t*>(aOut);
    // XOR with the same key undoes itself, which is why DecodeBlock can call this method with one
    // buffer as input and output. With aRandomizer 3, byte 0 has the key 0x5D: 0x44 becomes 0x19,
    // and 0x19 becomes 0x44 again. The cast keeps the low byte of longer sums.
    for (uint32_t i = 0; i < aLen; ++i) out[i] = static_cast<uint8_t>(in[i] ^ (0x5A + aRandomizer + i));
  }
  void DecodeBlock(void* aBlock, uint32_t aLen, uint32_t aRandomizer) override {
    CodeBlock(aBlock, aBlock, aLen, aRandomizer);
  }

  void CodeBlockEx(const void* aIn, void* aOut, uint32_t aLen, uint32_t aRandomizer, std::vector<uint8_t>& aCookie,
                   std::vector<uint8_t>& aChecksum) override {
    CookiesSeen.push_back(aCookie);
    // The sum must be taken before the base enciphers: with aIn and aOut the same buffer, it would
    // otherwise cover the enciphered bytes.
    beeAddChecksumForBlock(aIn, aLen, aChecksum);
    TzdBaseEncryptionEngine::CodeBlockEx(aIn, aOut, aLen, aRandomizer, aCookie, aChecksum);
  }
  void DecodeBlockEx(void* aBlock, uint32_t aLen, uint32_t aRandomizer, std::vector<uint8_t>& aCookie) override {
    TzdBaseEncryptionEngine::DecodeBlockEx(aBlock, aLen, aRandomizer, aCookie);
    // The number can be compared only once the block is deciphered. Callers must pass the block
    // number as aRandomizer, since it serves as both key offset and expected number. Block 5 then
    // gets the cookie C0 05, which CodeBlockEx records in CookiesSeen when it is handed back.
    if (zdBlockThisBlock(aBlock) != aRandomizer) throw EzdBaseEncryptionEngineException(8962, u"bad block");
    aCookie = {0xC0, static_cast<uint8_t>(aRandomizer)};
  }
  void beeAddChecksumForBlock(const void* aBlock, uint32_t aLen, std::vector<uint8_t>& aChecksum) override {
    // An empty checksum starts at 0 and an existing one is carried on: bytes 1, 2, 3 give 6, and a
    // further block holding 4 gives 10. Writing a block again adds to the total again, it does not
    // replace the earlier share.
    aChecksum.resize(4, 0);
    uint32_t sum = zdLoadLE32(aChecksum.data());
    for (uint32_t i = 0; i < aLen; ++i) sum += static_cast<const uint8_t*>(aBlock)[i];
    zdStoreLE32(aChecksum.data(), sum);
  }
  void UpdateHeaderChecksum(void* aBlock, uint32_t) override {
    // The result lies just behind the summed range, so storing it does not change the sum. The
    // range includes the encryption area and the table checksum, so this must run after either of
    // them changes.
    zdStoreLE32(static_cast<uint8_t*>(aBlock) + 3000, HeaderSum(aBlock));
  }
  void VerifyHeaderChecksum(const void* aBlock, uint32_t) override {
    if (zdLoadLE32(static_cast<const uint8_t*>(aBlock) + 3000) != HeaderSum(aBlock)) {
      throw EzdBaseEncryptionEngineException(8961, u"header checksum");
    }
  }
  static uint32_t beeReservedHeaderSpace() { return 16; }
  static uint32_t beeChecksumSize() { return 4; }

  std::vector<std::vector<uint8_t>> CookiesSeen;

 private:
  static uint32_t HeaderSum(const void* aBlock) {
    uint32_t sum = 0;
    for (int i = 16; i < 3000; ++i) sum += static_cast<const uint8_t*>(aBlock)[i];
    return sum;
  }
};

// Registers the test format, the test cipher and the file classes, and
// clears the fatal-error state, around each test.
class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TTestHeaderFactory::ClassInfo().Register(TTestHeaderFactory::kSignature);
    TTestCipher::ClassInfo().Register(u"TestCipher", false, 1);
    zdsrFileImplPosixStartup();
    zdSetFatalError(false);
    // The counter is static and would otherwise carry over from the test before.
    TTestHeaderFactory::Attached = 0;
  }
  void TearDown() override {
    // A test may leave the fatal-error state set; clearing it here as well keeps it from reaching
    // tests that do not use this fixture.
    zdSetFatalError(false);
    TTestCipher::ClassInfo().Unregister();
    TTestHeaderFactory::ClassInfo().UnRegister();
  }
};

}  // namespace zdtest
