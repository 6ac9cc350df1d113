// What the tests of the file header formats share: a fixture that makes
// "ZD!2" table files over the in-memory file system and reopens them, block
// accesses, and golden block images written as runs of hex bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "tests/engine/storage/zdsrCacheTestSupport.h"

namespace zdtest {

// A block image: zero but for runs of bytes given in hex (blanks ignored).
inline std::vector<uint8_t> Image(uint32_t aSize, std::initializer_list<std::pair<uint32_t, const char*>> aRuns) {
  std::vector<uint8_t> image(aSize, 0);
  for (const auto& [offset, hex] : aRuns) {
    uint32_t at = offset;
    int high = -1;
    for (const char* p = hex; *p != 0; ++p) {
      if (std::isspace(static_cast<unsigned char>(*p))) continue;
      const int digit = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::toupper(*p) - 'A' + 10;
      if (high < 0) {
        high = digit;
      } else {
        image.at(at++) = static_cast<uint8_t>(high << 4 | digit);
        high = -1;
      }
    }
  }
  return image;
}

// The hex bytes of a value run: 32-bit little-endian values.
inline std::string LE32Run(std::initializer_list<uint32_t> aValues) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string run;
  for (uint32_t v : aValues) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = static_cast<uint8_t>(v >> (8 * i));
      run += kDigits[b >> 4];
      run += kDigits[b & 15];
    }
  }
  return run;
}

// Compares a block with its golden image, the LSN (bytes 8 to 15) left out;
// names the first differing bytes.
inline ::testing::AssertionResult SameImage(const uint8_t* aBlock, const std::vector<uint8_t>& aImage) {
  for (size_t i = 0; i < aImage.size(); ++i) {
    if (i >= 8 && i < 16) continue;
    if (aBlock[i] != aImage[i]) {
      return ::testing::AssertionFailure() << "byte " << i << " is " << int(aBlock[i]) << ", expected "
                                           << int(aImage[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

class HeaderFixture : public CacheFixture {
 protected:
  using TAccessPtr = std::unique_ptr<TzdBlockAccess, TzdFreeDeleter>;

  void SetUp() override {
    CacheFixture::SetUp();
    zdseHeaderAccessStartup();
  }
  void TearDown() override {
    accesses.clear();
    CacheFixture::TearDown();
    zdseHeaderAccessShutdown();
  }

  // A new "ZD!2" table file with block 0 only, committed; open and
  // registered.
  TzdBaseFile* NewFile(const std::u16string& aName, TzdBlockSize aSize = zdbs4k,
                       const std::u16string& aEncryption = u"", const std::vector<std::u16string>& aPasswords = {}) {
    TzdBaseFile* f = TzdBaseFile::Alloc(true, aName, bm.get());
    files.emplace_back(f);
    f->fiKavroVersion = 30000;
    f->fiBlockSize = aSize;
    f->fiStreamEngineName = kzdDefaultEngineName;
    f->fiEncryptionEngineName = aEncryption;
    f->OpenFile(omReadWrite, smExclusive, true, false);
    TTransPtr t = Begin();
    EXPECT_EQ(f->AddHeader(t.get(), aPasswords, kzdHeaderSignature2x), 0);
    t->Commit();
    return f;
  }

  // Drops a file from the cache, closes it and opens it again: 0 or the
  // code of the header's reading.
  int32_t Reopen(TzdBaseFile*& aFile, const std::vector<std::u16string>& aPasswords = {}) {
    const std::u16string name = aFile->fiName;
    std::erase_if(accesses, [&](const TAccessPtr& a) { return a->GetFile() == aFile; });
    RemoveAndClose(aFile);
    std::erase_if(files, [&](const TFilePtr& f) { return f.get() == aFile; });
    aFile = TzdBaseFile::Alloc(true, name, bm.get());
    files.emplace_back(aFile);
    aFile->OpenFile(omReadWrite, smExclusive, false, false);
    return Register(aFile, aPasswords);
  }

  // Registers an open file with the buffer manager (again, when its header
  // is cached): 0 or the code of the header's reading or password check.
  int32_t Register(TzdBaseFile* aFile, const std::vector<std::u16string>& aPasswords) {
    bool readOnly = false;
    void* header = nullptr;
    TzdReleaseMethod release;
    const int32_t result = bm->AddFile(aFile, nullptr, readOnly, header, release, false, aPasswords);
    if (header != nullptr) release(header);
    return result;
  }

  TzdBlockAccess* Access(TzdBaseFile* aFile, int32_t aID = 0, TzdBlockAccess* aMain = nullptr) {
    accesses.emplace_back(zdCreate<TzdBlockAccess>(aFile, aID, u"t", aMain));
    return accesses.back().get();
  }

  // A block for sub-engine aID filled with aFill after its header.
  static TzdBlockNumber NewBlock(TzdBaseFileHeaderAccess& aHeader, TzdBaseTransaction* aTrans, int32_t aID,
                                 uint8_t aFill = 0x11) {
    TzdReleaseMethod release;
    auto* b = static_cast<uint8_t*>(aHeader.GetNewBlock(aTrans, aID, release));
    const TzdBlockNumber number = zdBlockThisBlock(b);
    const uint32_t usable = aHeader.GetHeaderFile()->fiBlockSizeBytes;
    zdSetBlockSignature(b, zdSignature("DATA"));
    std::memset(b + kzdBlockCommonHeaderSize, aFill, usable - kzdBlockCommonHeaderSize);
    void* p = b;
    release(p);
    return number;
  }

  // The committed content of block n, copied.
  std::vector<uint8_t> Committed(TzdBaseFile* aFile, TzdBlockNumber aBlock) {
    TzdReleaseMethod release;
    void* b = bm->GetBlock(aFile, nullptr, aBlock, false, release);
    std::vector<uint8_t> copy(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + aFile->BlockBytes());
    release(b);
    return copy;
  }
  // Block n as the device holds it.
  std::vector<uint8_t> DiskBlock(const std::string& aPath, TzdBlockNumber aBlock, uint32_t aSize = 4096) {
    std::vector<uint8_t> content = OnDisk(aPath);
    std::vector<uint8_t> block(aSize, 0);
    const size_t at = static_cast<size_t>(aBlock) * aSize;
    if (at < content.size()) {
      std::copy_n(content.begin() + at, std::min<size_t>(aSize, content.size() - at), block.begin());
    }
    return block;
  }

  std::vector<TAccessPtr> accesses;
};

// A fixture for one sub-engine of a table: the table's dictionary, its
// file, the file's main access and the sub-engine's own access.
class TableFileFixture : public HeaderFixture {
 protected:
  // A new "ZD!2" file aName of blocks of aSize with the main access and
  // that of sub-engine aID on it.
  void NewTableFile(const std::u16string& aName, int32_t aID, TzdBlockSize aSize) {
    file = NewFile(aName, aSize);
    main = Access(file);
    data = Access(file, aID, main);
  }

  // The references a record engine's ReadNextRecord (ReadPrevRecord) steps
  // through from the start, each record read handed to aCheck.
  static std::vector<TzdRecordRef> StepRecords(
      TzdBaseRecordEngine& aEngine, TzdBaseTransaction* aTrans, bool aBackward,
      const std::function<void(TzdRecordRef, const std::vector<uint8_t>&)>& aCheck) {
    std::vector<TzdRecordRef> refs;
    TzdRecordRef at = 0;
    std::vector<uint8_t> r(aEngine.GetRecordLength());
    for (;;) {
      TzdRecordRef next = -1;
      if (aBackward) {
        aEngine.ReadPrevRecord(aTrans, at, next, r.data());
      } else {
        aEngine.ReadNextRecord(aTrans, at, next, r.data());
      }
      if (next == 0) return refs;
      aCheck(next, r);
      refs.push_back(next);
      at = next;
    }
  }

  // A cursor's scan: one ReadNextRecord (ReadPrevRecord) per call from the
  // record the call before reached, until the end of the chain or aLimit
  // calls; aSteps counts the records reached.
  static void ScanRecords(TzdBaseRecordEngine& aEngine, bool aBackward, int aLimit, int& aSteps) {
    TzdRecordRef at = 0;
    for (aSteps = 0; aSteps < aLimit; ++aSteps) {
      TzdRecordRef next = 0;
      if (aBackward) {
        aEngine.ReadPrevRecord(nullptr, at, next, nullptr);
      } else {
        aEngine.ReadNextRecord(nullptr, at, next, nullptr);
      }
      if (next == 0) return;
      at = next;
    }
  }

  // Links the chain of aEngine's data blocks from aFirst to aLast (next and
  // previous links at aNextOffset and aPrevOffset) into a loop, one way or
  // both, and expects a cursor's scan over it, either way round, to end
  // with 8961 before it has reached more than the table's aRecords records;
  // the blocks are put back after each case.
  void ExpectScansEndOnLoops(TzdBaseRecordEngine& aEngine, TzdBlockNumber aFirst, TzdBlockNumber aLast,
                             uint32_t aNextOffset, uint32_t aPrevOffset, int aRecords) {
    const std::vector<uint8_t> firstImage = Committed(file, aFirst);
    const std::vector<uint8_t> lastImage = Committed(file, aLast);
    // The two blocks as committed, the last one leading on to the first
    // (aForward) and the first back to the last (aBackward).
    const auto write = [&](bool aForward, bool aBackward) {
      TTransPtr t = Begin();
      for (const auto& [block, image] : {std::pair{aFirst, &firstImage}, std::pair{aLast, &lastImage}}) {
        TzdReleaseMethod release;
        auto* b = static_cast<uint8_t*>(bm->GetBlock(file, t.get(), block, true, release));
        std::copy(image->begin(), image->end(), b);
        if (aForward && block == aLast) zdStoreLE32(b + aNextOffset, aFirst);
        if (aBackward && block == aFirst) zdStoreLE32(b + aPrevOffset, aLast);
        void* p = b;
        release(p);
      }
      t->Commit();
    };
    struct TCase {
      const char* What;
      bool LinkForward, LinkBackward, ScanBackward;
    };
    for (const TCase& c : {TCase{"the last block leads on to the first", true, false, false},
                           TCase{"the first block leads back to the last", false, true, true},
                           TCase{"a loop linked both ways", true, true, false},
                           TCase{"a loop linked both ways, scanned backward", true, true, true}}) {
      SCOPED_TRACE(c.What);
      write(c.LinkForward, c.LinkBackward);
      int steps = 0;
      EXPECT_EQ(Raised([&] { ScanRecords(aEngine, c.ScanBackward, 10 * aRecords, steps); }).Code, 8961u);
      EXPECT_LE(steps, aRecords);
      write(false, false);
    }
    int steps = 0;
    ScanRecords(aEngine, false, 10 * aRecords, steps);
    EXPECT_EQ(steps, aRecords) << "the sound chain";
  }

  TzdDataDictionary dictionary;
  TzdBaseFile* file = nullptr;
  TzdBlockAccess* main = nullptr;
  TzdBlockAccess* data = nullptr;
};

}  // namespace zdtest
