/*
 * Exercises the memory manager from objects down to raw blocks: creation and destruction,
 * reference counting, parts that answer through a host, lifetime monitors, buffers, pools, and
 * aligned blocks with their handles. The small classes here report into a log or counter that
 * belongs to the test, so the result can still be read after the object itself is gone. Their
 * tests drop references or call Free() and then compare what was reported. The buffer and block
 * tests also hand back wrong or stale addresses and expect an exception that leaves memory in use
 * untouched.
 */
#include "engine/base/zdllMemoryManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "tests/engine/base/zdllTestThread.h"

namespace {

// --- objects ------------------------------------------------------------------

struct TLog {
  std::vector<std::string> Events;
};

class TTraced : public TzdObject {
 public:
  explicit TTraced(TLog* aLog) : tLog(aLog) { tLog->Events.push_back("construct"); }
  ~TTraced() override { tLog->Events.push_back("destruct"); }
  ZD_CLASS_NAME(TTraced)
  void AfterConstruction() override {
    TzdObject::AfterConstruction();
    tLog->Events.push_back("after");
  }
  void BeforeDestruction() override {
    tLog->Events.push_back("before");
    // Freeing an object that is already being destroyed does nothing.
    Free();
    TzdObject::BeforeDestruction();
  }

 private:
  TLog* tLog = nullptr;
};

TEST(ObjectTest, CreateAndFreeRunTheVirtualStepsOnce) {
  TLog log;
  TTraced* object = zdCreate<TTraced>(&log);
  EXPECT_EQ(std::u16string(object->ClassName()), u"TTraced");
  object->Free();
  // A single "before" shows that the Free() inside BeforeDestruction did not start the destruction
  // again.
  EXPECT_EQ(log.Events, (std::vector<std::string>{"construct", "after", "before", "destruct"}));
  zdFree(nullptr);
}

TEST(ObjectTest, FreeAndNilClearsTheVariableFirst) {
  TLog log;
  TTraced* object = zdCreate<TTraced>(&log);
  zdFreeAndNil(object);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(log.Events.back(), "destruct");
  zdFreeAndNil(object);  // nil: nothing
}

// IzdInterface is a virtual base, so a class that joins this interface with TzdInterfacedObject
// has one IzdInterface part, and the counting done there serves this interface too.
class IzdProbe : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  virtual int Value() = 0;
};

class IzdOther : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 9}};
  virtual int Other() = 0;
};

// The counter is borrowed and must outlive the object, since the destructor adds to it. It is
// atomic because the last release may happen on either of two threads.
class TCounted : public TzdInterfacedObject, public IzdProbe {
 public:
  TCounted(std::atomic<int>* aDestroyed, bool aKeepAlive, bool aTouchSelf = false)
      : TzdInterfacedObject(aKeepAlive), tDestroyed(aDestroyed) {
    if (aTouchSelf) {
      // A reference handed out and dropped while the object is being built.
      TzdInterfaceRef<IzdProbe> self(this);
      // Reads 2: one reference held for the time of construction and one for self. Dropping self
      // therefore goes back to 1, not to 0, and does not destroy the half-built object.
      tCountInside = GetRefCount();
    }
  }
  ~TCounted() override { tDestroyed->fetch_add(1); }
  ZD_CLASS_NAME(TCounted)
  int Value() override { return 42; }
  int tCountInside = 0;
  void DestroyNow() { DestroyObject(); }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdProbe::IID) return zdOfferInterface<IzdProbe>(this, aObject);
    return TzdInterfacedObject::FindInterface(aIID, aObject);
  }

 private:
  std::atomic<int>* tDestroyed = nullptr;
};

TEST(InterfacedObjectTest, LastReleaseDestroys) {
  std::atomic<int> destroyed{0};
  TCounted* object = zdCreate<TCounted>(&destroyed, false);
  EXPECT_EQ(object->GetRefCount(), 0);
  {
    // Both references go at the closing brace. The second release brings the count to 0 and
    // destroys the object, so the plain pointer must not be used after that.
    TzdInterfaceRef<IzdProbe> a(object);
    TzdInterfaceRef<IzdProbe> b = a;
    EXPECT_EQ(object->GetRefCount(), 2);
    EXPECT_EQ(b->Value(), 42);
  }
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(InterfacedObjectTest, KeepAliveSurvivesLastReleaseUntilFree) {
  std::atomic<int> destroyed{0};
  TCounted* object = zdCreate<TCounted>(&destroyed, true);
  { TzdInterfaceRef<IzdProbe> ref(object); }
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(object->GetRefCount(), 0);
  object->Free();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(InterfacedObjectTest, FreeWithReferencesLeftWaitsForTheLastRelease) {
  std::atomic<int> destroyed{0};
  TCounted* object = zdCreate<TCounted>(&destroyed, true);
  TzdInterfaceRef<IzdProbe> ref(object);
  // While a reference is held, Free() only takes keep-alive away. The destruction is left to the
  // last release, which Reset() makes below.
  object->Free();
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_FALSE(object->GetKeepAlive());
  ref.Reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(InterfacedObjectTest, SelfReferenceInsideConstructionDoesNotDestroy) {
  std::atomic<int> destroyed{0};
  TCounted* object = zdCreate<TCounted>(&destroyed, false, true);
  EXPECT_EQ(object->tCountInside, 2);
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(object->GetRefCount(), 0);
  object->Free();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(InterfacedObjectTest, DestroyingWithReferencesLeftIsRefused) {
  std::atomic<int> destroyed{0};
  TCounted* object = zdCreate<TCounted>(&destroyed, false);
  TzdInterfaceRef<IzdProbe> ref(object);
  // The refused call leaves the object usable. It is not kept alive, so ref destroys it when the
  // test ends, while the counter declared before it still exists.
  EXPECT_THROW(object->DestroyNow(), EzdInvalidPointer);
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(ref->Value(), 42);
}

TEST(InterfacedObjectTest, QueryInterfaceAnswersForImplementedInterfacesOnly) {
  std::atomic<int> destroyed{0};
  TzdInterfaceRef<IzdInterface> root = zdCreateInterfaced<IzdInterface, TCounted>(&destroyed, false);
  EXPECT_TRUE(root.Query<IzdProbe>());
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(root->QueryInterface(IzdOther::IID, &other), kzdE_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  root.Reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(InterfacedObjectTest, TwoThreadsReleasingToZeroDestroyOnce) {
  std::atomic<int> destroyed{0};
  constexpr int kRounds = 2000;
  std::vector<TCounted*> objects;
  for (int i = 0; i < kRounds; ++i) {
    TCounted* object = zdCreate<TCounted>(&destroyed, false);
    object->AddRef();
    object->AddRef();
    objects.push_back(object);
  }
  std::barrier sync(2);
  auto worker = [&]() {
    for (TCounted* object : objects) {
      // Both threads walk the objects in the same order and meet before each one, so their
      // releases come close together. Fewer than 2000 destructions would mean a missed zero, more
      // a double one.
      sync.arrive_and_wait();
      static_cast<IzdProbe*>(object)->Release();
    }
  };
  TzdTestThread t1(worker), t2(worker);
  t1.join();
  t2.join();
  EXPECT_EQ(destroyed.load(), kRounds);
}

// --- aggregation --------------------------------------------------------------

class THost : public TzdInterfacedObject, public IzdOther {
 public:
  THost() = default;
  int Other() override { return 7; }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdOther::IID) return zdOfferInterface<IzdOther>(this, aObject);
    return TzdInterfacedObject::FindInterface(aIID, aObject);
  }
};

// Does not implement IzdProbe itself but offers its member pProbe for it. The part outlives its
// last release, so the tests end it with Free().
class TPart : public TzdAggregatableObject {
 public:
  explicit TPart(IzdInterface* aHost) : TzdAggregatableObject(aHost, true) {}

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdProbe::IID) return zdOfferInterface<IzdProbe>(&pProbe, aObject);
    return TzdAggregatableObject::FindInterface(aIID, aObject);
  }

 private:
  class TProbe : public TzdDelegatedInterface<IzdProbe> {
   public:
    using TzdDelegatedInterface<IzdProbe>::TzdDelegatedInterface;
    int Value() override { return 5; }
  };
  TProbe pProbe{this};
};

TEST(AggregatableObjectTest, DelegatedInterfaceReachesTheHost) {
  THost* host = zdCreate<THost>();
  TzdInterfaceRef<IzdInterface> hostRef(host);
  TPart* part = zdCreate<TPart>(static_cast<IzdInterface*>(host));
  void* raw = nullptr;
  // Asks the part itself, since the host does not offer IzdProbe. The reference gained is already
  // counted, and Adopt takes it over without adding another: hostRef and probe make 2.
  ASSERT_EQ(part->ObjQueryInterface(IzdProbe::IID, &raw), kzdS_OK);
  TzdInterfaceRef<IzdProbe> probe = TzdInterfaceRef<IzdProbe>::Adopt(static_cast<IzdProbe*>(raw));
  // The delegated reference counts on the host, not on the part.
  EXPECT_EQ(host->GetRefCount(), 2);
  EXPECT_EQ(part->GetRefCount(), 0);
  EXPECT_EQ(probe->Value(), 5);
  TzdInterfaceRef<IzdOther> other = probe.Query<IzdOther>();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Other(), 7);
  EXPECT_TRUE(part->GetHost());
  // The probe points into the part but is counted on the host, so it does not keep the part alive.
  // It has to go before part->Free().
  probe.Reset();
  other.Reset();
  part->Free();
}

TEST(AggregatableObjectTest, WithoutHostTheObjectAnswersForItself) {
  TPart* part = zdCreate<TPart>(nullptr);
  TzdInterfaceRef<IzdInterface> own(static_cast<TzdInterfacedObject*>(part));
  TzdInterfaceRef<IzdProbe> probe = own.Query<IzdProbe>();
  ASSERT_TRUE(probe);
  // With no host, references count on the part: own and probe make 2. A query for an interface the
  // part lacks has nowhere else to go and fails.
  EXPECT_EQ(part->GetRefCount(), 2);
  EXPECT_FALSE(probe.Query<IzdOther>());
  EXPECT_TRUE(probe.Query<IzdProbe>());
  EXPECT_FALSE(part->GetHost());
  probe.Reset();
  own.Reset();
  part->Free();
}

// --- lifetime monitors ------------------------------------------------------------

class TTracked : public TzdLifetimeTrackedObject {};

TEST(LifetimeMonitorTest, WatcherOutlivesTheObject) {
  TTracked* object = zdCreate<TTracked>();
  // The monitor is counted apart from the object: asking again gives the same one, and the
  // watcher's reference keeps it after the object is freed, when it answers false.
  TzdInterfaceRef<IzdLifetimeMonitorRef> watcher = object->GetLifetimeMontior();
  ASSERT_TRUE(watcher);
  EXPECT_TRUE(watcher->IsAlive());
  EXPECT_EQ(object->GetLifetimeMontior().Get(), watcher.Get());
  object->Free();
  EXPECT_FALSE(watcher->IsAlive());
  // The monitor is still valid while the watcher holds it (the sanitizer
  // would report a use after free otherwise).
  TzdInterfaceRef<IzdLifetimeMonitorRef> again = watcher;
  EXPECT_FALSE(again->IsAlive());
}

TEST(LifetimeMonitorTest, ThreadsAskingAtOnceGetTheSameMonitor) {
  for (int round = 0; round < 100; ++round) {
    // A fresh object each round, so that the two threads' requests are the first ones for its
    // monitor. Each thread writes its own slot, and both are joined before the slots are read.
    TTracked* object = zdCreate<TTracked>();
    std::barrier sync(2);
    IzdLifetimeMonitorRef* seen[2] = {nullptr, nullptr};
    auto ask = [&](int i) {
      sync.arrive_and_wait();
      seen[i] = object->GetLifetimeMontior().Get();
    };
    TzdTestThread t1(ask, 0), t2(ask, 1);
    t1.join();
    t2.join();
    EXPECT_EQ(seen[0], seen[1]);
    object->Free();
  }
}

// --- buffers ------------------------------------------------------------------

TEST(MemoryTest, BackendIsTheOneTheBuildChose) {
#ifdef ZD_NATIVE_ALLOCATOR
  EXPECT_STREQ(zdMMBackend().Name, "native");
#else
  EXPECT_STREQ(zdMMBackend().Name, "malloc");
#endif
}

TEST(MemoryTest, GetMemAndAllocMem) {
  EXPECT_EQ(zdGetMem(0), nullptr);
  EXPECT_EQ(zdAllocMem(0), nullptr);
  auto* bytes = static_cast<uint8_t*>(zdAllocMem(1000));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], 0) << i;
  zdFreeMemAndNil(bytes);
  EXPECT_EQ(bytes, nullptr);
  int64_t* numbers = nullptr;
  zdGetMem(numbers, 8 * sizeof(int64_t));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(numbers) % 8, 0u);
  zdFreeMem(numbers);
  zdFreeMem(nullptr);
}

TEST(MemoryTest, ReallocMemEdgeCases) {
  char* p = nullptr;
  zdReallocMem(p, 0);
  EXPECT_EQ(p, nullptr);

  zdReallocMem(p, 10);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcdefghij", 10);
  // The block may move when it grows, which is why p is passed as a variable and updated. The
  // first ten bytes have to come along; after the cut to 3 only the first three count.
  zdReallocMem(p, 100000);
  EXPECT_EQ(std::string(p, 10), "abcdefghij");
  zdReallocMem(p, 3);
  EXPECT_EQ(std::string(p, 3), "abc");

  TzdMMStatistics before;
  zdMMGetStatistics(before);
  zdReallocMem(p, 0);
  EXPECT_EQ(p, nullptr);
  TzdMMStatistics after;
  zdMMGetStatistics(after);
  EXPECT_LT(after.InUse, before.InUse);
}

TEST(MemoryTest, ExhaustedMemoryRaisesAndKeepsTheBuffer) {
  EXPECT_THROW(zdGetMem(SIZE_MAX / 2), EzdOutOfMemory);
  char* p = static_cast<char*>(zdGetMem(16));
  p[0] = 'x';
  char* keep = p;
  // A failed resize must leave p and its contents alone, or the caller would lose its only pointer
  // to the 16 bytes.
  EXPECT_THROW(zdReallocMem(p, SIZE_MAX / 2), EzdOutOfMemory);
  EXPECT_EQ(p, keep);
  EXPECT_EQ(p[0], 'x');
  zdFreeMem(p);
}

TEST(MemoryTest, ReleasingWhatWasNotHandedOutIsRefused) {
  char* p = static_cast<char*>(zdGetMem(64));
  // An address inside a block is refused, as is one from the stack below. The block stays
  // allocated, so its real release still succeeds.
  EXPECT_THROW(zdFreeMem(p + 1), EzdInvalidPointer);
  int local = 0;
  EXPECT_THROW(zdFreeMem(&local), EzdInvalidPointer);
  zdFreeMem(p);
  // The first release did not clear p, so it still holds the old address. Nothing may be allocated
  // in between, as the address could be handed out again and become valid.
  EXPECT_THROW(zdFreeMem(p), EzdInvalidPointer);
  char* stale = p;
  EXPECT_THROW(zdReallocMem(stale, 128), EzdInvalidPointer);
}

TEST(MemoryTest, StatisticsFollowAllocations) {
  TzdMMStatistics before;
  zdMMGetStatistics(before);
  void* p = zdGetMem(100000);
  TzdMMStatistics during;
  zdMMGetStatistics(during);
  EXPECT_GE(during.InUse, before.InUse + 100000);
  EXPECT_GE(during.Committed, during.InUse);
  EXPECT_GE(during.AddressReserved, during.Committed);
  zdFreeMem(p);
  TzdMMStatistics after;
  zdMMGetStatistics(after);
  // Equal only if nothing else takes or returns memory through the manager between the two
  // readings.
  EXPECT_EQ(after.InUse, before.InUse);
}

TEST(MemoryTest, PoolsHandOutItemsOfTheirSize) {
  // Sizes are rounded up to a pool size, so 9 and 16 bytes share one pool.
  EXPECT_EQ(zdMMBackend().GetPool(9), zdMMBackend().GetPool(16));
  TzdMemoryPool pool = zdGetPool(24);
  auto* item = static_cast<uint64_t*>(pool.Alloc());
  item[0] = 1;
  item[2] = 3;
  uint64_t* stale = item;
  pool.Dispose(item);
  EXPECT_EQ(item, nullptr);
  pool.Dispose(item);  // nil: nothing
  EXPECT_THROW(pool.DisposeDirect(stale), EzdInvalidPointer);
  pool.DisposeDirect(nullptr);
}

// --- blocks -------------------------------------------------------------------

TEST(BlockTest, EveryClassIsAlignedToItsSize) {
  for (const TzdMMBlockClass& blockClass : zdMMBlockClasses) {
    EXPECT_EQ(blockClass.Size, zdBlockClassSize(blockClass.Index));
    auto* block = static_cast<uint8_t*>(zdMMBlockAlloc(blockClass));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % blockClass.Size, 0u) << blockClass.Size;
    block[0] = 1;
    block[blockClass.Size - 1] = 2;
    zdMMBlockFreeAndNil(blockClass, block);
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(zdMMBlockClasses[zdbs4M].Size, 4u << 20);
}

TEST(BlockTest, BlocksAreReleasedOnlyThroughTheirClass) {
  const TzdMMBlockClass& k16 = zdMMBlockClasses[zdbs16k];
  const TzdMMBlockClass& k32 = zdMMBlockClasses[zdbs32k];
  auto* block = static_cast<uint8_t*>(zdMMBlockAlloc(k16));
  // The wrong class, an address inside the block and the general zdFreeMem are all refused, and
  // the block stays allocated until the right release.
  EXPECT_THROW(zdMMBlockFree(k32, block), EzdInvalidPointer);
  EXPECT_THROW(zdMMBlockFree(k16, block + 4096), EzdInvalidPointer);
  EXPECT_THROW(zdFreeMem(block), EzdInvalidPointer);
  zdMMBlockFree(k16, block);
  EXPECT_THROW(zdMMBlockFree(k16, block), EzdInvalidPointer);
}

TEST(BlockTest, BlockHandles) {
  // A handle is allocated, mapped, unmapped and freed in that order; only the mapping gives an
  // address to use.
  TzdMMBlockHandle handle = zdMMAllocBlockHandle(zdbs8k);
  void* address = zdMMMapBlockHandle(handle);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % 8192, 0u);
  std::memset(address, 0xAB, 8192);
  EXPECT_THROW(zdMMUnmapBlockHandle(handle, static_cast<char*>(address) + 8), EzdInvalidPointer);
  zdMMUnmapBlockHandle(handle, address);
  zdMMFreeBlockHandle(handle);
  EXPECT_THROW(zdMMFreeBlockHandle(handle), EzdInvalidPointer);
  EXPECT_THROW(zdMMAllocBlockHandle(6), EzdAssertionFailed);

  TzdMMBlockHandles handles{};
  zdMMAllocBlockHandles(zdbs4k, handles);
  TzdMMBlockAddresses addresses{};
  zdMMMapBlockHandles(handles, addresses);
  std::vector<void*> distinct(addresses.begin(), addresses.end());
  std::sort(distinct.begin(), distinct.end());
  // std::unique compares neighbours only, hence the sort first. If it drops nothing, no two
  // handles share an address.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  zdMMUnmapBlockHandles(handles, addresses);
  for (TzdMMBlockHandle h : handles) zdMMFreeBlockHandle(h);
}

TEST(BlockTest, ZeroBlockIsZerosAndReadOnly) {
  const auto* zero = static_cast<const uint8_t*>(zdMMZeroBlock());
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zero) % kzdZeroBlockSize, 0u);
  for (size_t i = 0; i < kzdZeroBlockSize; ++i) ASSERT_EQ(zero[i], 0) << i;

  // The write is expected to fault, so it is tried in a child process and the test program
  // survives.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = [](int) { _exit(77); };
    // Which of the two signals a forbidden write raises depends on the system. The handler turns
    // either into exit status 77, while a write that goes through ends in status 0.
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    // Volatile keeps the compiler from dropping a write whose result is never read.
    const_cast<volatile uint8_t*>(zero)[100] = 1;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 77) << "a write to the zero block did not fault";
}

TEST(MemoryTest, CleanupAndEmergencyFlags) {
  zdMMTriggerCleanup();
  EXPECT_FALSE(zdMMChunkEmergency());
  EXPECT_FALSE(zdMMPhysicalEmergency());
  EXPECT_FALSE(zdMMAWEActive());
  zdllMemoryManagerStartup();
  void* p = zdGetMem(10);
  zdllMemoryManagerShutdown();
  // The allocator stays up for the life of the process.
  zdFreeMem(p);
  EXPECT_NE(zdMMZeroBlock(), nullptr);
}

}  // namespace
