// The harness the BLOB engine fuzz targets share: a sound table is made
// with the named BLOB engine and a few BLOBs of every kind (empty, short,
// longer than a block, a file BLOB, a link), committed and closed; the
// input is then laid over the file's blocks from block 1 on (XOR-ed into
// them, so an empty input is the sound table, or written over them when
// the selector's high bit is set); the table is opened again and every BLOB
// is measured, read, checked, and changed in a transaction that is rolled
// back.
//
// Input: one selector byte (bit 7: overwrite; bits 0 to 2: how long the
// long BLOB is; bits 3 to 5: which BLOB the change writes long), then the
// bytes laid over the blocks.
//
// What must hold: every failure is an engine exception with one of the
// codes of a damaged table, or a result code (never an assertion, a crash,
// a hang or a sanitizer report); the rollback leaves the committed file as
// it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdFuzzStorageSupport.h"

namespace zdfuzz {

// What a damaged BLOB file may answer.
inline bool ExpectedBlobCode(uint32_t aCode) {
  switch (aCode) {
    case 8961:   // a damaged chain, tree, count or name
    case 8962:   // a block of another number or owner
    case 9217:   // a block beyond the end of the file
    case 10030:  // a BLOB number that names no block
    case 10502:  // a BLOB that the damage made a file BLOB or a link
    case 11896:  // an unknown tag or kind, a deleted BLOB
    case 15409:  // a link outside the file
    case 15416:  // a block that is no heap block
    case 15440:  // a file BLOB whose file is not there
    case 15490:  // a length that the damage made too large
    case 15492:  // a segment number outside its block
    case 15493:  // a freed segment
      return true;
    default:
      return false;
  }
}

inline constexpr TGuarded<&ExpectedBlobCode> Guarded{};

using TEnginePtr = std::unique_ptr<TzdBaseBlobEngine, TzdFreeDeleter>;

inline constexpr char16_t kTableName[] = u"/db/t.zd1";
inline constexpr uint32_t kBlock = 4096;
inline constexpr size_t kDamagedBlocks = 8;

inline int32_t LinkRead(const std::u16string&, TzdBlobNumber, uint32_t, uint32_t aLen, TzdStream& aStream) {
  const std::string bytes(std::min<uint32_t>(aLen, 16), 'L');
  aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return 0;
}
inline int32_t LinkLength(const std::u16string&, TzdBlobNumber, uint32_t& aLength) {
  aLength = 16;
  return 0;
}

// Counts the BLOBs of one read of the table whose length could not be
// measured, for engines whose every call on a BLOB starts by reading its
// root (and measuring does nothing more that can fail): for those a BLOB
// that cannot be measured fails every other call in the same way, at the
// cost of two exceptions or more each time. The first such BLOB is still
// read in every way, so that every call's failure path runs; the next ones
// are left after the length.
struct TRootFailures {
  bool Decides = false;  // the engine's calls all start by reading the root
  size_t Count = 0;
};

// Everything there is to read of one BLOB; answers its length (0 when it
// could not be measured).
// With aWhole false (the BLOBs read again after a rolled-back change) only
// the length, the whole read and the check: the partial read and the kind
// questions take the same paths as the first time.
inline uint32_t ReadBlob(TzdBaseBlobEngine& aEngine, TzdBlobNumber aBlob, const std::function<void()>& aCheck,
                         TRootFailures& aFailures, bool aWhole = true) {
  uint32_t length = 0;
  const bool measured = Guarded([&] {
    const int32_t code = aEngine.GetBlobLength(nullptr, aBlob, &LinkLength, length);
    if (code != 0) {
      Check(ExpectedBlobCode(static_cast<uint32_t>(code)));
      length = 0;
    }
  });
  if (!measured && aFailures.Decides && aFailures.Count++ > 0) return 0;
  Guarded([&] {
    TzdAnsiStringStream stream;
    const int32_t code = aEngine.Read(nullptr, aBlob, 0, 0xFFFFFFFFu, &LinkRead, stream);
    if (code != 0) Check(ExpectedBlobCode(static_cast<uint32_t>(code)));
  });
  if (!aWhole) {
    Guarded(aCheck);
    return length;
  }
  Guarded([&] {
    TzdAnsiStringStream stream;
    const int32_t code = aEngine.Read(nullptr, aBlob, length / 2, 5000, &LinkRead, stream);
    if (code != 0) Check(ExpectedBlobCode(static_cast<uint32_t>(code)));
  });
  Guarded([&] {
    std::u16string name;
    aEngine.IsFileBlob(nullptr, aBlob, name);
  });
  Guarded([&] {
    std::u16string name;
    TzdBlobNumber source = 0;
    aEngine.IsBlobLink(nullptr, aBlob, name, source);
  });
  Guarded(aCheck);
  return length;
}

// Runs aCall, a write or truncation at aOffset, an offset from the BLOB's
// length as measured before the transaction. The heap checks on a read that
// a segment lies within its block, not that no other segment overlaps it
// (that takes the whole block's structure): damage can make two directory
// entries name the same bytes, and so two BLOB numbers one root, and a
// change made earlier in the transaction through the first then shortens
// the second. The engine refuses an offset past the end (9998, 10029)
// rightly then, and only then. Guarded in itself: any other failure must
// be one Guarded accepts (told apart here, where a rethrow to Guarded cost
// a second unwinding for every damaged BLOB).
template <class F>
void AtMeasuredOffset(TzdBaseTransaction& aTrans, TzdBaseBlobEngine& aEngine, TzdBlobNumber aBlob, uint32_t aOffset,
                      F&& aCall) {
  bool pastTheEnd = false;
  try {
    aCall();
  } catch (const EzdBaseException& e) {
    pastTheEnd = e.GetErrorCode() == 9998 || e.GetErrorCode() == 10029;
    if (!pastTheEnd) Guarded.Accept(e);
  }
  if (!pastTheEnd) return;
  Guarded([&] {
    uint32_t now = 0;
    Check(aEngine.GetBlobLength(&aTrans, aBlob, &LinkLength, now) == 0 && now < aOffset);
  });
}

inline void ChangeBlobs(TzdBufferManager& aBM, TzdBaseBlobEngine& aEngine, const std::vector<TzdBlobNumber>& aBlobs,
                        const std::vector<uint32_t>& aLengths, uint8_t aSelector) {
  TTransPtr trans(zdCreate<TFuzzTransaction>(&aBM));
  const std::string bytes(3 * kBlock + 100, static_cast<char>(aSelector));
  // One BLOB (the selector's bits 3 to 5 choose it) is written over with
  // more than three blocks, the others with less than one: writing every
  // one long allocated and logged some 30 blocks per input for paths the
  // one long write takes too.
  const size_t longOne = (aSelector >> 3) & 7;
  for (size_t i = 0; i < aBlobs.size(); ++i) {
    const TzdBlobNumber blob = aBlobs[i];
    const auto size = static_cast<uint32_t>(i == longOne % aBlobs.size() ? bytes.size() : 300 + (aSelector & 0x3F));
    AtMeasuredOffset(*trans, aEngine, blob, aLengths[i],
                     [&] { aEngine.Write(trans.get(), blob, aLengths[i], 100 + (aSelector & 0x3F), bytes.data()); });
    Guarded([&] { aEngine.Write(trans.get(), blob, 0, size, bytes.data()); });
    AtMeasuredOffset(*trans, aEngine, blob, aLengths[i] / 2,
                     [&] { aEngine.Truncate(trans.get(), blob, aLengths[i] / 2); });
    Guarded([&] { aEngine.FreeBlob(trans.get(), blob); });
    Guarded([&] { aEngine.DeleteBlob(trans.get(), blob); });
  }
  Guarded([&] {
    TzdBlobNumber blob = 0;
    aEngine.AddBlob(trans.get(), blob);
    aEngine.Write(trans.get(), blob, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
  });
  // The engine follows the rollback by itself.
  trans->Rollback();
}

// What the making of the sound table leaves for the inputs: its BLOBs, and
// the dictionary it was made with.
struct TTableNotes {
  std::vector<TzdBlobNumber> Blobs;
  std::unique_ptr<TzdDataDictionary> Dictionary;
};

// aPrepare completes the BLOB descriptor; aCheck checks one BLOB whole.
// aRootDecides: every call of the engine on a BLOB starts by reading its
// root (see TRootFailures).
inline int RunBlobEngineFuzz(const uint8_t* aData, size_t aSize, const std::u16string& aEngineName,
                             const std::function<void(TzdBaseBlobDescriptor*)>& aPrepare,
                             const std::function<void(TzdBaseBlobEngine&, TzdBlobNumber)>& aCheck,
                             bool aRootDecides = false) {
  if (aSize < 1 || aSize > 1 + kDamagedBlocks * kBlock) return 0;
  const uint8_t selector = aData[0];
  const bool overwrite = (selector & 0x80) != 0;

  // The sound table, made once per value of the selector's low three bits
  // (the length of its largest BLOB), and the dictionary it was made with:
  // the engines only read their descriptors, so each input opens the table
  // with that one, where making it was some 5 % of each run.
  const TSoundImage<TTableNotes>& image = SoundImage<TTableNotes>(selector & 7, [&](TFuzzStore& aStore,
                                                                                   TTableNotes& aNotes) {
    aNotes.Dictionary = std::make_unique<TzdDataDictionary>();
    TzdDataDictionary& dictionary = *aNotes.Dictionary;
    TzdBaseBlobDescriptor* descriptor = dictionary.AddBlobDescriptor(nullptr);
    descriptor->SetBlobEngine(aEngineName);
    aPrepare(descriptor);
    std::vector<TzdBlobNumber>& made = aNotes.Blobs;
    TzdBufferManager& bm = *aStore.BM;
    {
      std::unique_ptr<TzdosFile> external;
      TzdosOpenOptions options;
      options.Access = TzdosFileAccess::ReadWrite;
      options.Creation = TzdosFileCreation::CreateAlways;
      Check(aStore.Disk.Open("/db/external.bin", options, external) == 0);
      size_t done = 0;
      external->WriteAt("external", 8, 0, done);
      external->Close();
    }
    TFilePtr file = CreateTable(bm, kTableName);
    TAccessPtr main(zdCreate<TzdBlockAccess>(file.get(), 0, u"t", nullptr));
    TTransPtr t(zdCreate<TFuzzTransaction>(&bm));
    TEnginePtr engine(TzdBaseBlobEngine::CreateEngine(&dictionary, {main.get()}, t.get()));
    const std::string content(301 + (selector & 7) * kBlock / 2, 'c');
    const uint32_t sizes[] = {0, 5, 12, 300, static_cast<uint32_t>(content.size())};
    for (uint32_t size : sizes) {
      TzdBlobNumber blob = 0;
      engine->AddBlob(t.get(), blob);
      engine->Write(t.get(), blob, 0, size, content.data());
      made.push_back(blob);
    }
    TzdBlobNumber blob = 0;
    engine->AddFileBlob(t.get(), u"external.bin", blob);
    made.push_back(blob);
    engine->AddBlobLink(t.get(), u"Source", 7, blob);
    made.push_back(blob);
    t->Commit();
    t.reset();
    engine.reset();
    main.reset();
    CloseTable(bm, file);
  });
  const std::vector<TzdBlobNumber>& blobs = image.Notes.Blobs;
  TzdDataDictionary& dictionary = *image.Notes.Dictionary;
  TFuzzStore& store = Restore(image);
  TzdBufferManager& bm = *store.BM;

  // The damage, over the blocks from 1 on.
  {
    TFilePtr raw = OpenRaw(bm, kTableName);
    const size_t size = std::min<size_t>(aSize - 1, static_cast<size_t>(raw->FileSize()) - kBlock);
    LayOver(*raw, kBlock, aData + 1, size, overwrite);
    raw->CloseFile();
  }

  // The damaged table.
  TFilePtr file = OpenTable(bm, kTableName);
  const uint32_t used = file->fiUsedBlocks;
  {
    TAccessPtr main(zdCreate<TzdBlockAccess>(file.get(), 0, u"t", nullptr));
    TEnginePtr engine;
    Guarded([&] { engine.reset(TzdBaseBlobEngine::CreateEngine(&dictionary, {main.get()}, nullptr)); });
    if (engine) {
      std::vector<uint32_t> lengths;
      TRootFailures failures{aRootDecides};
      for (TzdBlobNumber blob : blobs) {
        lengths.push_back(ReadBlob(*engine, blob, [&] { aCheck(*engine, blob); }, failures));
      }
      ChangeBlobs(bm, *engine, blobs, lengths, selector);
      Check(file->fiUsedBlocks == used);
      TRootFailures again{aRootDecides};
      for (TzdBlobNumber blob : blobs) ReadBlob(*engine, blob, [&] { aCheck(*engine, blob); }, again, false);
    }
  }
  CloseTable(bm, file);
  return 0;
}

}  // namespace zdfuzz
