// A table file with a BLOB engine of a chosen name, made as the server makes
// a table, and the small helpers the BLOB engine tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "platform/os/zdosFile.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace zdtest {

inline std::string BlobContent(size_t aLength, uint32_t aSeed) {
  std::mt19937 random(aSeed);
  std::string bytes(aLength, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class BlobFixture : public HeaderFixture {
 protected:
  using TEnginePtr = std::unique_ptr<TzdBaseBlobEngine, TzdFreeDeleter>;

  void TearDown() override {
    engine.reset();
    HeaderFixture::TearDown();
  }

  // A new table "/db/<aName>" whose BLOB engine aEngine is made in a
  // committed transaction; aVersion is the file's table version.
  void NewTable(const std::u16string& aEngine, TzdBlockSize aSize = zdbs4k, int32_t aVersion = 30000,
                const std::u16string& aName = u"t.zd1") {
    engine.reset();
    file = NewFile(u"/db/" + aName, aSize);
    file->fiKavroVersion = aVersion;
    main = Access(file);
    descriptor = table.Table->AddBlobDescriptor(nullptr);
    descriptor->SetBlobEngine(aEngine);
    PrepareDescriptor();
    TTransPtr t = Begin();
    engine.reset(TzdBaseBlobEngine::CreateEngine(table.Table, {main}, t.get()));
    t->Commit();
  }
  virtual void PrepareDescriptor() {}

  TzdBlobNumber Add() {
    TTransPtr t = Begin();
    TzdBlobNumber number = 0;
    engine->AddBlob(t.get(), number);
    t->Commit();
    return number;
  }
  void Write(TzdBlobNumber aBlob, uint32_t aOffset, const std::string& aBytes) {
    TTransPtr t = Begin();
    engine->Write(t.get(), aBlob, aOffset, static_cast<uint32_t>(aBytes.size()), aBytes.data());
    t->Commit();
  }
  void Truncate(TzdBlobNumber aBlob, uint32_t aLength) {
    TTransPtr t = Begin();
    engine->Truncate(t.get(), aBlob, aLength);
    t->Commit();
  }
  // The bytes read, or "<code>" for a result code.
  std::string Read(TzdBlobNumber aBlob, uint32_t aOffset = 0, uint32_t aLen = 0xFFFFFFFFu,
                   TzdBaseTransaction* aTrans = nullptr, const TzdBlobLinkRead& aLink = {}) {
    TzdAnsiStringStream stream;
    const int32_t code = engine->Read(aTrans, aBlob, aOffset, aLen, aLink, stream);
    if (code != 0) return "<" + std::to_string(code) + ">";
    return stream.GetDataString();
  }
  uint32_t Length(TzdBlobNumber aBlob, const TzdBlobLinkGetLength& aLink = {}) {
    uint32_t length = 0;
    EXPECT_EQ(engine->GetBlobLength(nullptr, aBlob, aLink, length), 0);
    return length;
  }
  // Blocks fetched through the cache so far: what a piece of work costs.
  int64_t CacheFetches() {
    int64_t sum = 0;
    for (int state = 0; state < kzdCacheBlockStateCount; ++state) {
      for (bool frequent : {false, true}) {
        for (bool bulk : {false, true}) {
          sum += bm->GetCacheHitCount(static_cast<TzdCacheBlockState>(state), frequent, bulk);
        }
      }
    }
    return sum;
  }
  // Puts a file into the in-memory folder "/db".
  void PutFile(const std::string& aPath, const std::string& aContent) {
    std::unique_ptr<TzdosFile> f;
    TzdosOpenOptions options;
    options.Access = TzdosFileAccess::ReadWrite;
    options.Creation = TzdosFileCreation::CreateAlways;
    ASSERT_EQ(zdosFileSystem().Open(aPath, options, f), 0);
    size_t done = 0;
    ASSERT_EQ(f->WriteAt(aContent.data(), aContent.size(), 0, done), 0);
    ASSERT_EQ(f->Close(), 0);
  }

  zd_test::TTable table;
  TzdBaseBlobDescriptor* descriptor = nullptr;
  TzdBaseFile* file = nullptr;
  TzdBlockAccess* main = nullptr;
  TEnginePtr engine;
};

}  // namespace zdtest
