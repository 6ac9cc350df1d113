// What the storage fuzz targets share: the checks that stop a run, a
// transaction that commits through the buffer manager, an in-memory disk
// with a buffer manager on it, and the making, opening, damaging and
// closing of a table file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/storage/zdsrLevelZeroTransaction.h"

// The sanitizer's defaults for the storage targets (ASAN_OPTIONS still
// overrides them). Each input makes and frees a few megabytes of blocks,
// buffers and exceptions: with the default 256 MB quarantine every input
// works on fresh pages (page faults, zeroing, unmapping), and filling the
// first 4 KB of every allocation with a pattern touched each block buffer
// once more. A 16 MB quarantine still holds everything one input frees, so
// a use after free within the input is still reported. The stacks of every
// allocation and free were recorded too, a few per cent of each run: a
// report names no allocating stack then, so re-run a finding with
// ASAN_OPTIONS=malloc_context_size=30 to see it. Each target is one source
// file that includes this header, so the definition is made once.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=0";
}

// The harness's own loops over an input's bytes (laying it over a file)
// ran a comparison callback per byte, a few per cent of each storage input,
// and gave libFuzzer no feature worth having: they are left out of the
// coverage instrumentation. Our clang knows no no_sanitize_coverage (the
// macro was empty, and the callbacks stayed): its no_sanitize("coverage")
// does it, for the function's own code only, so the function is never
// inlined into an instrumented caller.
#if defined(__clang__)
#define ZD_FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))
#elif defined(__has_attribute) && __has_attribute(no_sanitize_coverage)
#define ZD_FUZZ_NO_COVERAGE __attribute__((no_sanitize_coverage, noinline))
#else
#define ZD_FUZZ_NO_COVERAGE
#endif

namespace zdfuzz {

// Stops the run (a finding) when aCondition does not hold.
inline void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

// Runs a call; an engine exception it throws must carry one of the codes
// that Expected accepts, or the run stops, after naming the code and its
// message. Answers whether the call ran through without one. Each target
// declares one with its own list of codes:
//   constexpr zdfuzz::TGuarded<&Expected> Guarded{};
template <bool (*Expected)(uint32_t)>
struct TGuarded {
  template <class F>
  bool operator()(F&& aCall) const {
    try {
      aCall();
      return true;
    } catch (const EzdBaseException& e) {
      Accept(e);
      return false;
    }
  }
  // The check of a caught exception, for a caller that tells a few codes
  // apart where it catches (a rethrow to the guard costs one more
  // unwinding).
  static void Accept(const EzdBaseException& e) {
    if (!Expected(e.GetErrorCode())) {
      std::fprintf(stderr, "unexpected %u: %s\n", e.GetErrorCode(), zdUtf16ToUtf8(e.GetErrorString()).c_str());
      __builtin_trap();
    }
  }
};

// A transaction that commits through the buffer manager and flushes.
using TFuzzTransaction = TzdLevelZeroTransaction;

// A transaction that may only be rolled back: a commit is a finding.
class TFuzzRollbackTransaction : public TFuzzTransaction {
 public:
  using TzdLevelZeroTransaction::TzdLevelZeroTransaction;
  void Commit() override { Check(false); }
};

using TTransPtr = std::unique_ptr<TFuzzTransaction, TzdFreeDeleter>;
using TRollbackTransPtr = std::unique_ptr<TFuzzRollbackTransaction, TzdFreeDeleter>;
using TAccessPtr = std::unique_ptr<TzdBlockAccess, TzdFreeDeleter>;
using TFilePtr = std::unique_ptr<TzdBaseFile, TzdFreeDeleter>;
using TBufferManagerPtr = std::unique_ptr<TzdBufferManager, TzdFreeDeleter>;

// An in-memory disk with the folder "/db", the file system of this thread
// while it lives, and a buffer manager on that folder.
struct TFuzzStore {
  TFuzzStore() {
    Disk.AddDirectory("/db");
    BM.reset(zdCreate<TzdBufferManager>(u"/db"));
  }
  TzdosPowerCutFileSystem Disk;
  TzdosFileSystemScope Scope{Disk};
  TBufferManagerPtr BM;
};

// Makes a "ZD!2" table file of 4 KB blocks with its header committed; the
// file stays open.
inline TFilePtr CreateTable(TzdBufferManager& aBM, const std::u16string& aName) {
  TFilePtr file(TzdBaseFile::Alloc(true, aName, &aBM));
  file->fiKavroVersion = 30000;
  file->fiBlockSize = zdbs4k;
  file->fiStreamEngineName = kzdDefaultEngineName;
  file->OpenFile(omReadWrite, smExclusive, true, false);
  TTransPtr t(zdCreate<TFuzzTransaction>(&aBM));
  Check(file->AddHeader(t.get(), {}, kzdHeaderSignature2x) == 0);
  t->Commit();
  return file;
}

// Opens a table file that must open (its damage lies beyond the header).
inline TFilePtr OpenTable(TzdBufferManager& aBM, const std::u16string& aName) {
  TFilePtr file(TzdBaseFile::Alloc(true, aName, &aBM));
  file->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = false;
  void* header = nullptr;
  TzdReleaseMethod release;
  Check(aBM.AddFile(file.get(), nullptr, readOnly, header, release, false, {}) == 0);
  release(header);
  return file;
}

inline void CloseTable(TzdBufferManager& aBM, TFilePtr& aFile) {
  aBM.RemoveFile(aFile.get());
  aFile->CloseFile();
  aFile.reset();
}

// Opens a file as bare bytes, out of the buffer manager's sight.
inline TFilePtr OpenRaw(TzdBufferManager& aBM, const std::u16string& aName, bool aCreate = false) {
  TFilePtr raw(TzdBaseFile::Alloc(true, aName, &aBM));
  raw->OpenFile(omReadWrite, smExclusive, aCreate, false);
  return raw;
}

// Lays aCount bytes of aInput over the file from aAt on: XOR-ed into the
// bytes there, or written over them when aOverwrite. Nothing is laid when
// the bytes would reach past the end of the file.
ZD_FUZZ_NO_COVERAGE inline void LayOver(TzdBaseFile& aRaw, int64_t aAt, const uint8_t* aInput, size_t aCount, bool aOverwrite) {
  if (aCount == 0 || aAt + static_cast<int64_t>(aCount) > aRaw.FileSize()) return;
  std::vector<uint8_t> bytes(aCount);
  aRaw.ReadFileExactAt(static_cast<uint32_t>(aCount), bytes.data(), aAt);
  for (size_t i = 0; i < aCount; ++i) bytes[i] = aOverwrite ? aInput[i] : bytes[i] ^ aInput[i];
  aRaw.WriteFileExactAt(static_cast<uint32_t>(aCount), bytes.data(), aAt);
}

// libFuzzer's entropic schedule updates a frequency for every feature an
// input reached, after every run: a storage input reaches tens of
// thousands, and that bookkeeping was a quarter of each run. The table
// targets call this from LLVMFuzzerInitialize to run the plain schedule
// unless the command line names -entropic= itself. The smoke driver reads
// no flag, so it is left alone there.
inline void DefaultFuzzerFlags(int* aArgc, char*** aArgv) {
#ifdef ZD_FUZZ_LIBFUZZER
  for (int i = 1; i < *aArgc; ++i) {
    if (std::strncmp((*aArgv)[i], "-entropic=", 10) == 0) return;
  }
  static char flag[] = "-entropic=0";
  // libFuzzer keeps using the arguments: they live as long as the process.
  static std::vector<char*> args;
  args.assign(*aArgv, *aArgv + *aArgc);
  args.push_back(flag);
  args.push_back(nullptr);
  *aArgv = args.data();
  *aArgc += 1;
#else
  (void)aArgc;
  (void)aArgv;
#endif
}

// Writes aSize bytes of aData as the whole of the file aName (in "/db"),
// straight through aStore's disk. The file is emptied in place when it is
// there: its buffer keeps its size from one input to the next (FreshStore
// keeps it when asked), where a new one was allocated, faulted in and
// unmapped again for every input.
inline void WriteFile(TFuzzStore& aStore, const std::string& aName, const uint8_t* aData, size_t aSize) {
  std::unique_ptr<TzdosFile> file;
  TzdosOpenOptions options;
  options.Access = TzdosFileAccess::ReadWrite;
  options.Creation = TzdosFileCreation::CreateAlways;
  Check(aStore.Disk.Open("/db/" + aName, options, file) == 0);
  size_t done = 0;
  if (aSize > 0) Check(file->WriteAt(aData, aSize, 0, done) == 0 && done == aSize);
  file->Close();
}

// Writes aSize bytes of aData as the whole of the table file aName, zeros
// after them up to a multiple of aBlock bytes (at most 64 KB), as the
// engine writes a file (its open, write and close are part of what the
// stream and header targets run). The file is emptied in place when it is
// there, as by WriteFile.
inline void WriteImage(TzdBufferManager& aBM, const std::u16string& aName, const uint8_t* aData, size_t aSize,
                       size_t aBlock) {
  static const std::vector<uint8_t> zeros(64 * 1024, 0);
  Check(aBlock > 0 && aBlock <= zeros.size());
  TFilePtr raw = OpenRaw(aBM, aName, true);
  if (aSize > 0) raw->WriteFileExactAt(static_cast<uint32_t>(aSize), aData, 0);
  const size_t tail = (aSize + aBlock - 1) / aBlock * aBlock - aSize;
  if (tail > 0) raw->WriteFileExactAt(static_cast<uint32_t>(tail), zeros.data(), static_cast<int64_t>(aSize));
  raw->CloseFile();
}

// The store the inputs of a target share, its folder emptied: a buffer
// manager costs more to make (its fetch table) than most inputs cost to
// run. It stays the file system of this thread for the rest of the process
// (a store made later gives it back when gone).
// The files named in aKeep stay, for the caller to write over whole (their
// buffers are then reused, see WriteFile).
inline TFuzzStore& FreshStore(const std::vector<std::string>& aKeep = {}) {
  static TFuzzStore* store = new TFuzzStore();
  std::vector<std::string> names;
  Check(store->Disk.ListDirectory("/db", names) == 0);
  for (const std::string& name : names) {
    if (std::find(aKeep.begin(), aKeep.end(), name) == aKeep.end()) Check(store->Disk.Unlink("/db/" + name) == 0);
  }
  return *store;
}

// The sound table of a target, made once per process for each variant its
// inputs ask for: the bytes of every file its maker left in "/db", and what
// the maker noted on the way (block numbers, BLOB numbers...). Each input
// copies the files into its own fresh store (Restore) and damages them
// there: making and committing a table costs far more than reading it, and
// was most of each run.
template <class TNotes>
struct TSoundImage {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Files;
  TNotes Notes{};
};

// The image of variant aVariant; the first call for it makes it with
// aMake(TFuzzStore&, TNotes&) in the shared store (FreshStore), which the
// caller empties again before it restores the image.
template <class TNotes, class F>
const TSoundImage<TNotes>& SoundImage(uint32_t aVariant, F&& aMake) {
  static std::map<uint32_t, TSoundImage<TNotes>> images;
  if (auto it = images.find(aVariant); it != images.end()) return it->second;
  TSoundImage<TNotes> image;
  {
    TFuzzStore& store = FreshStore();
    aMake(store, image.Notes);
    std::vector<std::string> names;
    Check(store.Disk.ListDirectory("/db", names) == 0);
    for (const std::string& name : names) {
      std::vector<uint8_t> bytes;
      Check(store.Disk.GetContent("/db/" + name, bytes));
      image.Files.emplace_back(name, std::move(bytes));
    }
  }
  return images.emplace(aVariant, std::move(image)).first->second;
}

// The shared store holding the files of aImage alone in its "/db", as
// their maker left them: what an input before changed is written over,
// what it added is gone.
template <class TNotes>
TFuzzStore& Restore(const TSoundImage<TNotes>& aImage) {
  std::vector<std::string> names;
  for (const auto& file : aImage.Files) names.push_back(file.first);
  TFuzzStore& store = FreshStore(names);
  for (const auto& [name, bytes] : aImage.Files) WriteFile(store, name, bytes.data(), bytes.size());
  return store;
}

}  // namespace zdfuzz
