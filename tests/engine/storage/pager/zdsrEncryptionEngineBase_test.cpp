/*
 * Exercises how encryption engines are registered under a name, created from it and asked for
 * their reserved space, with engines that do no ciphering. The recording engine keeps the
 * arguments of its last call, and the classes below it serve as distinct entries in the registry
 * or, in one case, raise while being constructed. Tests register through ClassInfo(), create
 * through the static functions of the base, and hand the raw result to an owning pointer before
 * the variable is reused. Registrations outlive a test object, so the fixture removes them after
 * each test.
 */
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records what the base hands to CodeBlock and DecodeBlock.
class TRecordingEngine : public TzdBaseEncryptionEngine {
 public:
  ZD_DECLARE_CLASS(TRecordingEngine, TzdBaseEncryptionEngine)
  using TzdBaseEncryptionEngine::TzdBaseEncryptionEngine;

  // The buffers are ignored, so Len and Randomizer show just what the base passed on, from the
  // latest call of either kind.
  void CodeBlock(const void*, void*, uint32_t aLen, uint32_t aRandomizer) override {
    Len = aLen;
    Randomizer = aRandomizer;
  }
  void DecodeBlock(void*, uint32_t aLen, uint32_t aRandomizer) override {
    Len = aLen;
    Randomizer = aRandomizer;
  }
  // This hides the base's static rather than overriding it. Each step of aBlockSize doubles the
  // result; the 32 expected for zdbs16k is 8 shifted left by 2.
  static uint32_t beeReservedSpacePerBlock(TzdBlockSize aBlockSize) { return 8u << aBlockSize; }
  static uint32_t beeReservedHeaderSpace() { return 100; }
  static uint32_t beeChecksumSize() { return 20; }

  uint32_t Len = 0;
  uint32_t Randomizer = 0;
};

class TFirstEngine : public TRecordingEngine {
 public:
  ZD_DECLARE_CLASS(TFirstEngine, TRecordingEngine)
  using TRecordingEngine::TRecordingEngine;
};

class TSecondEngine : public TRecordingEngine {
 public:
  ZD_DECLARE_CLASS(TSecondEngine, TRecordingEngine)
  using TRecordingEngine::TRecordingEngine;
};

// Refuses its passwords in its constructor.
class TRefusingEngine : public TRecordingEngine {
 public:
  ZD_DECLARE_CLASS(TRefusingEngine, TRecordingEngine)
  TRefusingEngine(const std::u16string& aName, bool aForServer, bool aCreate, void* aHeader, TzdPasswords aPasswords)
      : TRecordingEngine(aName, aForServer, aCreate, aHeader, aPasswords) {
    // The recording base is already built here and is destroyed as the exception unwinds. aName
    // fills the %s of the pattern.
    throw EzdBaseEncryptionEngineException(10015, u"no entry for %s", {aName});
  }
};

using TEnginePtr = std::unique_ptr<TzdBaseEncryptionEngine, TzdFreeDeleter>;

class EncryptionEngineTest : public ::testing::Test {
 protected:
  // This runs after failed assertions too, so a leftover entry cannot make a later Register
  // collide. It also unregisters classes that the test did not register, so Unregister has to
  // accept those.
  void TearDown() override {
    TFirstEngine::ClassInfo().Unregister();
    TSecondEngine::ClassInfo().Unregister();
    TRefusingEngine::ClassInfo().Unregister();
    zdsrEncryptionEngineBaseShutdown();
  }
};

TEST_F(EncryptionEngineTest, TheHighestPriorityUnderANameIsCreated) {
  TSecondEngine::ClassInfo().Register(u"Cipher", false, 2);
  // The lower priority is registered last, so a registry that kept just the newest entry would
  // answer TFirstEngine below.
  TFirstEngine::ClassInfo().Register(u"Cipher", false, 1);
  // Priority 7 is the highest in the test but belongs to the server level, so it must not affect
  // the lookups made with false.
  TFirstEngine::ClassInfo().Register(u"Cipher", true, 7);
  TzdBaseEncryptionEngine* raw = nullptr;
  ASSERT_EQ(TzdBaseEncryptionEngine::CreateEngine(u"cipher", {}, raw, false, true, nullptr), 0);
  TEnginePtr engine(raw);
  EXPECT_EQ(std::u16string(engine->ClassName()), u"TSecondEngine") << "priority 2 wins; names ignore case";
  ASSERT_EQ(TzdBaseEncryptionEngine::CreateEngine(u"Cipher", {}, raw, true, true, nullptr), 0);
  TEnginePtr server(raw);
  EXPECT_EQ(std::u16string(server->ClassName()), u"TFirstEngine") << "the server level has its own registry";
  try {
    // Spelling the name in capitals gives no new entry: it meets the same priority 2 at the same
    // level.
    TSecondEngine::ClassInfo().Register(u"CIPHER", false, 2);
    ADD_FAILURE() << "a priority taken twice";
  } catch (const EzdListError&) {
  }

  // With priority 2 gone, the lookup falls back to the entry of priority 1.
  TSecondEngine::ClassInfo().Unregister();
  ASSERT_EQ(TzdBaseEncryptionEngine::CreateEngine(u"Cipher", {}, raw, false, true, nullptr), 0);
  TEnginePtr after(raw);
  EXPECT_EQ(std::u16string(after->ClassName()), u"TFirstEngine");
}

TEST_F(EncryptionEngineTest, RegisteredNamesReservesAndUnknownNames) {
  TzdStringList names;
  // The old line must vanish; if the call appended to the list, the count would be 2.
  names.Add(u"stale");
  TzdBaseEncryptionEngine::GetRegisteredEngines(names, false);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Get(0), u"") << "an empty registry: the empty line (no encryption) only";

  TFirstEngine::ClassInfo().Register(u"Zeta", false, 1);
  TFirstEngine::ClassInfo().Register(u"Alpha", false, 1);
  TzdBaseEncryptionEngine::GetRegisteredEngines(names, false);
  ASSERT_EQ(names.Count(), 3);
  // The names come back in alphabetical order, although Zeta was registered first.
  EXPECT_EQ(names.Get(1), u"Alpha");
  EXPECT_EQ(names.Get(2), u"Zeta");
  TzdBaseEncryptionEngine::GetRegisteredEngines(names, true);
  EXPECT_EQ(names.Count(), 1);

  // The empty name stands for no encryption, so it reserves nothing and does not raise.
  EXPECT_EQ(TzdBaseEncryptionEngine::ReservedHeaderSpace(u"", false), 0u);
  // The header space of 100 and the checksum of 20 are added.
  EXPECT_EQ(TzdBaseEncryptionEngine::ReservedHeaderSpace(u"alpha", false), 120u);
  EXPECT_EQ(TzdBaseEncryptionEngine::ReservedSpacePerBlock(u"Alpha", false, zdbs16k), 32u);
  // The unary plus turns both lambdas into plain function pointers, giving the braced list one
  // common type. The second call fails because Alpha is registered only with false.
  for (auto call : {+[] { TzdBaseEncryptionEngine::ReservedHeaderSpace(u"Beta", false); },
                    +[] { TzdBaseEncryptionEngine::ReservedSpacePerBlock(u"Alpha", true, zdbs4k); }}) {
    try {
      call();
      ADD_FAILURE() << "an unknown name raises";
    } catch (const EzdBaseEncryptionEngineException& e) {
      EXPECT_EQ(e.GetErrorCode(), 15503u);
    }
  }
  // A pointer that is not null, and is not dereferenced, shows that a failed creation stores null
  // itself.
  TzdBaseEncryptionEngine* raw = reinterpret_cast<TzdBaseEncryptionEngine*>(1);
  EXPECT_EQ(TzdBaseEncryptionEngine::CreateEngine(u"Beta", {}, raw, false, false, nullptr), 15503);
  EXPECT_EQ(raw, nullptr);
  // An exception built from the code alone picks up the text that the failed call left behind.
  EXPECT_EQ(EzdBaseException(15503).GetErrorString(), u"Unknown encryption engine: \"Beta\"");

  // One call removes the class under both of its names.
  TFirstEngine::ClassInfo().Unregister();
  TzdBaseEncryptionEngine::GetRegisteredEngines(names, false);
  EXPECT_EQ(names.Count(), 1) << "an emptied registry is gone";
}

TEST_F(EncryptionEngineTest, AFailingConstructorIsAnsweredAsItsCode) {
  TRefusingEngine::ClassInfo().Register(u"Refusing", false, 1);
  TzdBaseEncryptionEngine* raw = nullptr;
  EXPECT_EQ(TzdBaseEncryptionEngine::CreateEngine(u"Refusing", {}, raw, false, false, nullptr), 10015);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(EzdBaseException(10015).GetErrorString(), u"no entry for Refusing");
}

TEST_F(EncryptionEngineTest, BaseOperations) {
  TEnginePtr engine(zdCreate<TFirstEngine>(u"x", false, false, nullptr, TzdPasswords{}));
  auto* e = static_cast<TFirstEngine*>(engine.get());
  std::vector<uint8_t> cookie = {1, 2}, checksum;
  uint8_t block[16] = {};
  e->CodeBlockEx(block, block, 4096, 3, cookie, checksum);
  EXPECT_EQ(e->Randomizer, 3u * 4096) << "the block number becomes the byte offset";
  e->CodeBlockEx(block, block, 65536, 70000, cookie, checksum);
  // 70000 * 65536 is 4587520000, which leaves 292552704 after 2^32 is taken off.
  EXPECT_EQ(e->Randomizer, uint32_t(uint64_t(70000) * 65536)) << "its low 32 bits";
  EXPECT_EQ(cookie, (std::vector<uint8_t>{1, 2}));
  e->DecodeBlockEx(block, 8192, 5, cookie);
  EXPECT_EQ(e->Randomizer, 5u * 8192);
  // Coding kept the caller's two bytes, while decoding empties the cookie.
  EXPECT_TRUE(cookie.empty());
  EXPECT_EQ(e->AuthenticatePassword({}), 0);
  EXPECT_EQ(e->ExtractPassword(), u"");
  e->UpdateHeaderChecksum(block, 16);
  e->VerifyHeaderChecksum(block, 16);
  try {
    e->ChangePassword(block, u"new");
    ADD_FAILURE();
  } catch (const EzdBaseEncryptionEngineException& x) {
    EXPECT_EQ(x.GetErrorCode(), 12289u);
    EXPECT_EQ(x.GetErrorString(), u"ChangePassword not supported by TFirstEngine");
  }
  EXPECT_THROW(e->beeAddChecksumForBlock(block, 16, checksum), EzdAssertionFailed);
  EXPECT_THROW(e->beeAddChecksumForCookie(cookie, 0, checksum), EzdAssertionFailed);
  // The calls name the base class because TRecordingEngine hides these statics with its own
  // numbers.
  EXPECT_EQ(TzdBaseEncryptionEngine::beeChecksumSize(), 0u);
  EXPECT_EQ(TzdBaseEncryptionEngine::beeReservedSpacePerBlock(zdbs64k), 0u);
}

}  // namespace
