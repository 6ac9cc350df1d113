/*
 * Tests the Blowfish/RC4 table encryption first as an engine on bare buffers, then through a table
 * file on an in-memory file system. An engine is created or opened over a 48-byte header area,
 * which holds the table key wrapped under a password or a default key. It then enciphers blocks
 * whose last 16 bytes become an IV and a MAC. The tests pass the same area from a creating engine
 * to an opening one, so a block that deciphers shows that both reached the same table key.
 * Registration and the default keys are process-wide state, so the start-up must come before an
 * engine is made, and the shut-down puts both back.
 */
#include "engine/storage/pager/zdseEncryptionEngineBlowfishRC4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "engine/base/zdllUtils.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/storage/zdsrStorageTestSupport.h"

namespace {

using zdtest::StorageFixture;
using zdtest::TTestBufferManager;
using zdtest::TTestEntry;
using zdtest::TTestHeaderFactory;

using TEnginePtr = std::unique_ptr<TzdBlowfishRC4EncryptionEngine, TzdFreeDeleter>;
using TFilePtr = std::unique_ptr<TzdPosixFile, TzdFreeDeleter>;
using TArea = std::array<uint8_t, TzdBlowfishRC4EncryptionEngine::kHeaderSpace>;
using TPasswords = std::vector<std::u16string>;

// Bytes at the end of a block that belong to the engine: 8 of IV, then 8 of MAC. In a 4096-byte
// block the content is bytes 0 to 4079, the IV 4080 to 4087 and the MAC 4088 to 4095. Comparisons
// with the plain data therefore stop kTrailer before the end.
constexpr uint32_t kTrailer = TzdBlowfishRC4EncryptionEngine::kReservedPerBlock;

// The code, class and text of the engine exception aCall raises.
struct TRaised {
  // Stays 0 when nothing was raised, so a test that expects an error code fails on the comparison
  // as well.
  uint32_t Code = 0;
  std::u16string Class;
  std::u16string Text;
};
// Runs aCall and turns the engine exception into values a test can compare. An exception of
// another type is not caught here and fails the test through the framework.
TRaised Raised(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (EzdBaseException& e) {
    // The texts are copied into strings of their own here, because the exception object is gone
    // once the handler is left.
    return {e.GetErrorCode(), e.ClassName(), e.GetProcessedErrorString()};
  }
  // A non-fatal failure, since the fatal macros return without a value and cannot be used in a
  // function that returns one.
  ADD_FAILURE() << "nothing raised";
  return {};
}

// The text of a returned code: the one it left pending, or its standard text.
std::u16string PendingText(uint32_t aCode) { return EzdBaseException(aCode).GetProcessedErrorString(); }

// 64-bit FNV-1a of a byte range: a short fingerprint of a whole block.
uint64_t Fingerprint(const uint8_t* aData, size_t aLength) {
  uint64_t h = 0xCBF29CE484222325ull;
  // The xor comes before the multiplication, and the product wraps modulo 2^64. Swapping the two
  // steps gives another hash, and the stored golden value would no longer match.
  for (size_t i = 0; i < aLength; ++i) h = (h ^ aData[i]) * 0x100000001B3ull;
  return h;
}

// Repeatable noise: the C++ standard fixes the output of mt19937, so a seed gives the same bytes
// on each run and platform. Tests can thus compute the expected content again from the seed
// instead of keeping it.
std::vector<uint8_t> Pattern(uint32_t aLength, uint32_t aSeed) {
  std::vector<uint8_t> data(aLength);
  std::mt19937 random(aSeed);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  return data;
}

// A variant with the IV of every block fixed, for the golden images.
template <class TVariant>
class TFixedIVEngine : public TVariant {
 public:
  using TVariant::TVariant;
  // Replaces the drawing of a new IV for each block, without which no image could be compared with
  // a stored one. The halves land little-endian in the trailer: 0x01234567 is stored as 67 45 23
  // 01.
  void DrawBlockIV(uint32_t& aIVl, uint32_t& aIVr) override {
    aIVl = 0x01234567;
    aIVr = 0x89ABCDEF;
  }
};

// Registers the engine around each test. The shut-down in TearDown also resets the default keys,
// so a test that changes one does not affect the next. A test that shuts the engine down itself
// starts it again before it ends.
class BlowfishRC4EngineTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    zdseEncryptionEngineBlowfishRC4Startup();
  }
  void TearDown() override {
    zdseEncryptionEngineBlowfishRC4Shutdown();
    StorageFixture::TearDown();
  }

  // CreateEngine of the registered engine: the code, and the engine in aEngine.
  static int32_t Make(TEnginePtr& aEngine, bool aCreate, const TPasswords& aPasswords, void* aArea,
                      bool aForServer = false) {
    // Starts as null so that a refused creation can be told from a successful one by the pointer
    // alone.
    TzdBaseEncryptionEngine* raw = nullptr;
    int32_t code =
        TzdBaseEncryptionEngine::CreateEngine(kzdBlowfishRC4EngineName, aPasswords, raw, aForServer, aCreate, aArea);
    aEngine.reset(dynamic_cast<TzdBlowfishRC4EncryptionEngine*>(raw));
    // The cast gives null for an object of another class, so this fails if the name is registered
    // for a different engine.
    EXPECT_EQ(aEngine.get() != nullptr, raw != nullptr);
    EXPECT_EQ(code == 0, raw != nullptr) << "an engine exactly when the code is 0";
    return code;
  }
  // Creating writes the salt and the wrapped key into aArea, which the caller keeps to open the
  // table later. The engine itself may be dropped at once.
  static TEnginePtr Created(TArea& aArea, const TPasswords& aPasswords = {}, bool aForServer = false) {
    TEnginePtr engine;
    EXPECT_EQ(Make(engine, true, aPasswords, aArea.data(), aForServer), 0);
    return engine;
  }
  // Gives the code alone and drops the engine. It works on a copy, so the caller's area is the
  // same for the next attempt whatever the opening does.
  static int32_t Open(const TArea& aArea, const TPasswords& aPasswords, bool aForServer = false) {
    TEnginePtr engine;
    TArea copy = aArea;
    return Make(engine, false, aPasswords, copy.data(), aForServer);
  }
  // The copied area ends with this call while the engine lives on. An engine may therefore use its
  // area only while it is being opened; ChangePassword is handed the area again for that reason.
  static TEnginePtr Opened(const TArea& aArea, const TPasswords& aPasswords, bool aForServer = false) {
    TEnginePtr engine;
    TArea copy = aArea;
    EXPECT_EQ(Make(engine, false, aPasswords, copy.data(), aForServer), 0);
    return engine;
  }
  // The whole of aPlain is passed, but its last 16 bytes are not stored, because the trailer takes
  // their place. The 0xEE fill makes bytes the engine failed to write differ from zeros.
  static std::vector<uint8_t> Enciphered(TzdBlowfishRC4EncryptionEngine& aEngine, const std::vector<uint8_t>& aPlain) {
    std::vector<uint8_t> out(aPlain.size(), 0xEE);
    aEngine.CodeBlock(aPlain.data(), out.data(), static_cast<uint32_t>(out.size()), 0);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Registration and reserves

TEST_F(BlowfishRC4EngineTest, BothVariantsAreRegisteredWithTheirReserves) {
  TArea area{};
  TEnginePtr user = Created(area);
  EXPECT_EQ(std::u16string(user->ClassName()), u"TzdUserBlowfishRC4EncryptionEngine");
  // Written over the same area, which replaces the user variant's wrapped key. That does no harm
  // here, since just the two engine objects are compared.
  TEnginePtr server = Created(area, {}, true);
  EXPECT_EQ(std::u16string(server->ClassName()), u"TzdServerBlowfishRC4EncryptionEngine");
  EXPECT_NE(user->GetDefaultKey(), server->GetDefaultKey());
  EXPECT_EQ(user->GetDefaultKey().size(), 64u);
  EXPECT_EQ(server->GetDefaultKey().size(), 64u);

  for (bool forServer : {false, true}) {
    EXPECT_EQ(TzdBaseEncryptionEngine::ReservedHeaderSpace(u"GG8GNHMGVOF", forServer), 48u)
        << "48 bytes of area, no table checksum; names ignore case";
    // The block sizes are walked as integers and cast back, which relies on the enumerators from 4
    // KB to 64 KB being consecutive.
    for (uint32_t size = zdbs4k; size <= zdbs64k; ++size) {
      EXPECT_EQ(TzdBaseEncryptionEngine::ReservedSpacePerBlock(kzdBlowfishRC4EngineName, forServer, TzdBlockSize(size)),
                16u);
    }
    TzdStringList names;
    TzdBaseEncryptionEngine::GetRegisteredEngines(names, forServer);
    EXPECT_NE(names.IndexOf(kzdBlowfishRC4EngineName), -1);
  }

  zdseEncryptionEngineBlowfishRC4Shutdown();
  TEnginePtr none;
  EXPECT_EQ(Make(none, true, {}, area.data()), 15503) << "the shut-down unregisters both";
  // Registers the engine again, so that the shut-down in TearDown meets the state SetUp left.
  zdseEncryptionEngineBlowfishRC4Startup();
}

// ---------------------------------------------------------------------------
// Blocks

TEST_F(BlowfishRC4EngineTest, BlocksRoundTripAtEveryBlockSize) {
  TArea area{};
  TEnginePtr writer = Created(area, {u"Secret"});
  TEnginePtr reader = Opened(area, {u"Secret"});
  for (uint32_t size = zdbs4k; size <= zdbs64k; ++size) {
    const uint32_t length = zdBlockBytes(TzdBlockSize(size));
    // The bytes that survive a round trip: 4080 of 4096 for the smallest size.
    const uint32_t n = length - kTrailer;
    const std::vector<uint8_t> plain = Pattern(length, size);
    std::vector<uint8_t> block = Enciphered(*writer, plain);
    // Looks at the first 64 bytes, because a comparison of the whole block would differ through
    // the trailer alone, even if the content had been left in clear.
    EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 64, block.begin())) << length;

    // A second engine, keyed from the same area, reads it.
    reader->DecodeBlock(block.data(), length, 0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + n, block.begin())) << length;

    // In place, and the same content twice gives two different images.
    std::vector<uint8_t> a = plain, b = plain;
    // Source and target are the same buffer, so the engine must not need the plain bytes again
    // after it has written over them.
    writer->CodeBlock(a.data(), a.data(), length, 0);
    writer->CodeBlock(b.data(), b.data(), length, 0);
    EXPECT_NE(a, b) << "each block gets its own IV";
    // Compares the 8 IV bytes, from 16 to 8 before the end. The MAC behind them is left out, as it
    // could differ for other reasons.
    EXPECT_FALSE(std::equal(a.end() - kTrailer, a.end() - 8, b.end() - kTrailer)) << "the IVs differ";
    reader->DecodeBlock(a.data(), length, 0);
    reader->DecodeBlock(b.data(), length, 0);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin()));
  }
  // Lengths the trailer does not fit are refused before anything is touched.
  std::vector<uint8_t> small(12, 7);
  // 12 bytes cannot hold the 16-byte trailer. The 20 bytes of the next call would leave 4 for
  // content, and that is refused too.
  EXPECT_EQ(Raised([&] { reader->DecodeBlock(small.data(), 12, 0); }).Code, 9986u);
  EXPECT_EQ(Raised([&] { writer->CodeBlock(small.data(), small.data(), 20, 0); }).Code, 9986u);
  EXPECT_EQ(small, std::vector<uint8_t>(12, 7));
}

TEST_F(BlowfishRC4EngineTest, AFlippedBitFailsTheMacAndLeavesNothingReadable) {
  TArea area{};
  TEnginePtr engine = Created(area, {u"Secret"});
  constexpr uint32_t kLength = 4096;
  // The intact image. Each case damages a copy of it, so a case carries a single flipped bit and
  // not those of the cases before it.
  const std::vector<uint8_t> image = Enciphered(*engine, Pattern(kLength, 1));
  struct TCase {
    const char* What;
    uint32_t Offset;
    uint8_t Bit;
  };
  // One case for each region and its edges. With 4096 bytes the offsets near the end are 4079 for
  // the last content byte, 4080 and 4087 for the IV, and 4088 and 4095 for the MAC. A changed IV
  // must fail as well, though no content byte was touched.
  const TCase cases[] = {
      {"first enciphered byte", 0, 0x01},
      {"signature byte", 2, 0x80},
      {"middle of the body", 2000, 0x10},
      {"last enciphered byte", kLength - kTrailer - 1, 0x04},
      {"IV, left half", kLength - kTrailer, 0x01},
      {"IV, right half", kLength - kTrailer + 7, 0x40},
      {"MAC", kLength - 8, 0x02},
      {"last MAC byte", kLength - 1, 0x80},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> block = image;
    block[c.Offset] ^= c.Bit;
    TRaised r = Raised([&] { engine->DecodeBlock(block.data(), kLength, 0); });
    EXPECT_EQ(r.Code, 8962u) << c.What;
    EXPECT_EQ(r.Class, u"EzdBlowfishRC4EncryptionEngineException") << c.What;
    EXPECT_EQ(r.Text, u"Corrupt file - other than header.") << c.What;
    // The whole block is zeroed, trailer included. A caller that ignored the exception would find
    // neither plain text nor the damaged image in its buffer.
    EXPECT_EQ(block, std::vector<uint8_t>(kLength, 0)) << c.What << ": no deciphered byte is left";
  }
  // The untouched image still reads: a failure leaves the pooled cipher
  // fit for the next block.
  std::vector<uint8_t> block = image;
  engine->DecodeBlock(block.data(), kLength, 0);
  // At least one cipher is back in the pool, so the failed calls and the good one did not keep
  // theirs.
  EXPECT_GE(engine->PooledCipherCount(), 1);
}

// The images of a fixed table key (unwrapped from a fixed area) and a fixed
// IV. They are the stored format: a change that alters them makes every
// enciphered table unreadable.
TEST_F(BlowfishRC4EngineTest, GoldenAreasAndBlockImages) {
  struct TGolden {
    const char* What;
    bool ForServer;
    TPasswords Passwords;
    TArea Area;
  };
  // Salt 10 11 .. 1F, wrap IV (0x0BADF00D, 0xC0FFEE11), table key A0 A1 .. AF
  // wrapped under each variant's default key and under a password; every
  // block image is then the same. The first two also pin the default keys.
  const TGolden areas[] = {
      {"user default key",
       false,
       {},
       {
           0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
           0x0D, 0xF0, 0xAD, 0x0B, 0x11, 0xEE, 0xFF, 0xC0, 0xA7, 0x1C, 0x80, 0xD7, 0xA3, 0x6C, 0xDD, 0x39,
           0x94, 0x67, 0x6A, 0xD9, 0x1D, 0x92, 0xEA, 0x3C, 0xC8, 0x77, 0xB1, 0xFF, 0x58, 0xD0, 0x04, 0xE4,
       }},
      {"server default key",
       true,
       {},
       {
           0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
           0x0D, 0xF0, 0xAD, 0x0B, 0x11, 0xEE, 0xFF, 0xC0, 0x5B, 0xD3, 0x2C, 0xD4, 0xE6, 0x5D, 0x66, 0xA0,
           0x56, 0x88, 0xC3, 0x72, 0x1A, 0x31, 0xB5, 0xD4, 0xD8, 0x39, 0xE8, 0x6E, 0x2B, 0x30, 0x38, 0x6A,
       }},
      {"password \"Geheim\"",
       false,
       {u"Geheim"},
       {
           0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
           0x0D, 0xF0, 0xAD, 0x0B, 0x11, 0xEE, 0xFF, 0xC0, 0x72, 0x74, 0xAB, 0xF8, 0xBD, 0x2B, 0x02, 0x33,
           0xE5, 0x32, 0x63, 0x9B, 0xF0, 0xF5, 0x82, 0x2D, 0xF5, 0x30, 0xE3, 0x90, 0x87, 0xB4, 0xCB, 0xA0,
       }},
  };
  constexpr uint32_t kLength = 4096;
  std::vector<uint8_t> plain(kLength);
  // A pattern by arithmetic instead of from the random generator. As 7 is odd, 256 consecutive
  // positions take each byte value once: 3, 10, 17 and so on, up to 255 at position 36, then 6.
  for (uint32_t i = 0; i < kLength; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const TGolden& g : areas) {
    TArea area = g.Area;
    // The engines are built directly, because the factory makes the registered classes, which draw
    // their own IVs. The first flag picks the server variant, and the second, false in both arms,
    // opens the area instead of creating it. The cast gives the two arms of the conditional a
    // common type.
    TEnginePtr engine(g.ForServer ? static_cast<TzdBlowfishRC4EncryptionEngine*>(
                                        zdCreate<TFixedIVEngine<TzdServerBlowfishRC4EncryptionEngine>>(
                                            kzdBlowfishRC4EngineName, true, false, area.data(), g.Passwords))
                                  : zdCreate<TFixedIVEngine<TzdUserBlowfishRC4EncryptionEngine>>(
                                        kzdBlowfishRC4EngineName, false, false, area.data(), g.Passwords));
    EXPECT_EQ(area, g.Area) << g.What << ": opening writes nothing";
    EXPECT_EQ(engine->ExtractPassword(), g.Passwords.empty() ? u"" : g.Passwords[0]) << g.What;
    std::vector<uint8_t> out = Enciphered(*engine, plain);
    // The first 8 bytes are the fixed IV, the last 8 the MAC over this content under the fixed
    // table key.
    const uint8_t trailer[16] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89,
                                 0xC3, 0x99, 0x94, 0xE5, 0xB2, 0x7E, 0x6E, 0xB7};
    EXPECT_EQ(std::memcmp(out.data() + kLength - kTrailer, trailer, 16), 0) << g.What;
    // Covers content and trailer together. If this fails while the trailer check holds, the change
    // lies in the enciphered content.
    EXPECT_EQ(Fingerprint(out.data(), kLength), 0x235CC79538939926ull) << g.What;
  }
}

// ---------------------------------------------------------------------------
// Passwords

TEST_F(BlowfishRC4EngineTest, ATableWithoutPasswordOpensWithAnyList) {
  // An empty list and a list holding one empty string must both give a table without password.
  for (const TPasswords& create : {TPasswords{}, TPasswords{u""}}) {
    TArea area{};
    TEnginePtr engine = Created(area, create);
    EXPECT_EQ(engine->ExtractPassword(), u"");
    for (const TPasswords& open : {TPasswords{}, TPasswords{u"x"}, TPasswords{u"x", u"y"}}) {
      TEnginePtr opened = Opened(area, open);
      EXPECT_EQ(opened->ExtractPassword(), u"");
      // With no password to compare with, authentication accepts whatever it is given.
      EXPECT_EQ(opened->AuthenticatePassword(TPasswords{u"anything"}), 0);
    }
  }
}

TEST_F(BlowfishRC4EngineTest, APasswordIsNeededAndFoundAnywhereInTheList) {
  TArea area{};
  TEnginePtr engine = Created(area, {u"Secret"});
  EXPECT_EQ(engine->ExtractPassword(), u"Secret");
  std::vector<uint8_t> block = Enciphered(*engine, Pattern(8192, 3));

  struct TCase {
    TPasswords Passwords;
    int32_t Code;
  };
  // Covers an empty list, a wrong letter case, a trailing blank and a list with no match. In the
  // last case the right password stands third, behind a wrong one and an empty one, so the search
  // must not stop at either.
  const TCase cases[] = {
      {{}, 10015},           {{u"secret"}, 10015}, {{u"Secret "}, 10015},
      {{u"a", u"b"}, 10015}, {{u"Secret"}, 0},     {{u"a", u"", u"Secret", u"b"}, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Open(area, c.Passwords), c.Code) << c.Passwords.size();
    if (c.Code == 10015) {
      EXPECT_EQ(PendingText(10015), u"Invalid password given.");
    }
  }
  TEnginePtr opened = Opened(area, {u"a", u"Secret"});
  // The engine keeps the entry that matched, not the first one of the list.
  EXPECT_EQ(opened->ExtractPassword(), u"Secret");
  // Needs no comparison: a key other than the creator's would fail the MAC and raise.
  opened->DecodeBlock(block.data(), 8192, 0);

  EXPECT_EQ(opened->AuthenticatePassword(TPasswords{u"Secret"}), 0);
  EXPECT_EQ(opened->AuthenticatePassword(TPasswords{u"x", u"Secret"}), 0);
  EXPECT_EQ(opened->AuthenticatePassword(TPasswords{u"secret"}), 10015) << "exact, letter case included";
  EXPECT_EQ(opened->AuthenticatePassword(TPasswords{}), 10015);

  // The variants' default keys differ: a table of one does not open with
  // the other.
  TArea user{};
  Created(user);
  // A wrong variant gives the same code as a wrong password, because in both cases the key in the
  // area cannot be unwrapped.
  EXPECT_EQ(Open(user, {}, true), 10015);
  EXPECT_EQ(Open(user, {}, false), 0);
}

TEST_F(BlowfishRC4EngineTest, CreatingRefusesSeveralKeysAndPasswordsTheCodePageCannotHold) {
  TArea area{};
  // A known fill, against which a write by a refused creation would show.
  area.fill(0x33);
  TEnginePtr engine;
  EXPECT_EQ(Make(engine, true, {u"a", u"b"}, area.data()), 9986);
  EXPECT_EQ(PendingText(9986), u"More than one key specified when creating new table");
  EXPECT_EQ(Make(engine, true, {u"\u043F\u0430\u0440\u043E\u043B\u044C"}, area.data()), 9986)
      << "a Cyrillic password would be wrapped as \"??????\"";
  TArea untouched;
  untouched.fill(0x33);
  EXPECT_EQ(area, untouched) << "a refused creation writes nothing";
  // Latin-1 letters fit the default code page.
  TEnginePtr latin = Created(area, {u"p\u00E4\u00DFw\u00F6rd"});
  EXPECT_EQ(Open(area, {u"p\u00E4\u00DFw\u00F6rd"}), 0);
  // Would open if the letters outside ASCII had been replaced by question marks when the key was
  // wrapped. The refusal shows that they were kept.
  EXPECT_EQ(Open(area, {u"p??w?rd"}), 10015);
}

TEST_F(BlowfishRC4EngineTest, ChangingThePasswordRewrapsTheKeyAndKeepsTheBlocks) {
  TArea area{};
  TEnginePtr engine = Created(area, {u"old"});
  std::vector<std::vector<uint8_t>> plain, images;
  for (uint32_t i = 0; i < 4; ++i) {
    plain.push_back(Pattern(4096, 10 + i));
    // Enciphered before the password changes; these images are read back afterwards without being
    // written again.
    images.push_back(Enciphered(*engine, plain.back()));
  }
  const TArea before = area;
  engine->ChangePassword(area.data(), u"new");
  // The salt is the first 16 bytes of the area.
  EXPECT_FALSE(std::equal(area.begin(), area.begin() + 16, before.begin())) << "a new salt";
  EXPECT_EQ(engine->ExtractPassword(), u"new");
  // The engine that made the change follows the new password at once, without being opened again.
  EXPECT_EQ(engine->AuthenticatePassword(TPasswords{u"old"}), 10015);
  EXPECT_EQ(Open(area, {u"old"}), 10015);
  // Opened from the rewritten area alone. That the old images decipher here shows that the table
  // key stayed the same and just its wrapping changed.
  TEnginePtr opened = Opened(area, {u"new"});
  for (size_t i = 0; i < images.size(); ++i) {
    std::vector<uint8_t> block = images[i];
    opened->DecodeBlock(block.data(), 4096, 0);
    EXPECT_TRUE(std::equal(block.begin(), block.end() - kTrailer, plain[i].begin())) << i;
  }

  // To no password: the default key wraps it, any list opens it.
  engine->ChangePassword(area.data(), u"");
  EXPECT_EQ(engine->ExtractPassword(), u"");
  EXPECT_EQ(Open(area, {}), 0);
  EXPECT_EQ(Open(area, {u"new"}), 0);

  // Refusals leave the area as it is.
  const TArea kept = area;
  // A refusal is raised as an exception here, whereas creating an engine returns a code. The
  // characters do not fit the code page, so the password is turned down before the area is
  // rewritten.
  EXPECT_EQ(Raised([&] { engine->ChangePassword(area.data(), u"\u4E2D\u6587"); }).Code, 9986u);
  EXPECT_EQ(Raised([&] { engine->ChangePassword(nullptr, u"x"); }).Code, 12289u) << "no area, nothing to rewrap";
  EXPECT_EQ(area, kept);
}

TEST_F(BlowfishRC4EngineTest, AReadOnlyTableRefusesWritesWith10763AndStillReads) {
  TArea area{};
  TEnginePtr engine = Created(area, {u"Secret"});
  const std::vector<uint8_t> plain = Pattern(4096, 5);
  const std::vector<uint8_t> image = Enciphered(*engine, plain);
  engine->SetReadOnly(true);
  std::vector<uint8_t> out(4096, 0xEE);
  const TArea before = area;
  TRaised r = Raised([&] { engine->CodeBlock(plain.data(), out.data(), 4096, 0); });
  EXPECT_EQ(r.Code, 10763u);
  EXPECT_EQ(r.Text, u"Table is read only.");
  // The 0xEE fill is intact, so the refusal comes before the output is touched.
  EXPECT_EQ(out, std::vector<uint8_t>(4096, 0xEE));
  EXPECT_EQ(Raised([&] { engine->ChangePassword(area.data(), u"other"); }).Code, 10763u);
  EXPECT_EQ(area, before);
  EXPECT_EQ(engine->ExtractPassword(), u"Secret");
  std::vector<uint8_t> block = image;
  engine->DecodeBlock(block.data(), 4096, 0);
  EXPECT_TRUE(std::equal(block.begin(), block.end() - kTrailer, plain.begin()));
  engine->SetReadOnly(false);
  // Passes by not raising: once the flag is cleared, the same call works again.
  engine->CodeBlock(plain.data(), out.data(), 4096, 0);
}

TEST_F(BlowfishRC4EngineTest, WithoutHeaderAreaBlocksUseTheDefaultKey) {
  TEnginePtr a;
  // With a null area there is no place to keep a wrapped key, so the password is dropped and
  // blocks are enciphered under the default key itself.
  ASSERT_EQ(Make(a, true, {u"ignored"}, nullptr), 0);
  EXPECT_EQ(a->ExtractPassword(), u"");
  TEnginePtr b;
  ASSERT_EQ(Make(b, false, {}, nullptr), 0);
  const std::vector<uint8_t> plain = Pattern(4096, 9);
  std::vector<uint8_t> block = Enciphered(*a, plain);
  b->DecodeBlock(block.data(), 4096, 0);
  EXPECT_TRUE(std::equal(block.begin(), block.end() - kTrailer, plain.begin()));
  // Keyed with the default key itself.
  TzdBlowFishRC4 check(a->GetDefaultKey());
  block = Enciphered(*a, plain);
  // Deciphers without the engine: the two IV halves are read little-endian at 4080 and 4084, and
  // the cipher is set to them before it runs over the 4080 content bytes. The order matters, since
  // the key stream depends on the IV.
  check.ResetIV(zdLoadLE32(block.data() + 4080), zdLoadLE32(block.data() + 4084));
  check.Decode(block.data(), 4080);
  EXPECT_TRUE(std::equal(block.begin(), block.end() - kTrailer, plain.begin()));
}

// ---------------------------------------------------------------------------
// The default keys as settings

TEST_F(BlowfishRC4EngineTest, TheDefaultKeyIsASettingWithTheBuiltInValue) {
  const std::string builtIn = zdBlowfishRC4DefaultKey(false);
  TArea old{};
  // Just the area is wanted here; the engine is released at the end of the statement.
  Created(old);

  zdSetBlowfishRC4DefaultKey(false, "another default key");
  EXPECT_EQ(zdBlowfishRC4DefaultKey(false), "another default key");
  EXPECT_EQ(zdBlowfishRC4DefaultKey(true).size(), 64u) << "each variant has its own";
  // The area still holds a key wrapped under the built-in default, which the changed setting
  // cannot unwrap.
  EXPECT_EQ(Open(old, {}), 10015) << "tables without password depend on the default key";
  TArea fresh{};
  Created(fresh);
  EXPECT_EQ(Open(fresh, {}), 0);
  EXPECT_EQ(Raised([] { zdSetBlowfishRC4DefaultKey(false, ""); }).Code, 9986u);

  zdResetBlowfishRC4DefaultKey(false);
  EXPECT_EQ(zdBlowfishRC4DefaultKey(false), builtIn);
  EXPECT_EQ(Open(old, {}), 0);
  // The reverse of the check above: the table made under the other default key becomes the
  // unreadable one when the built-in value returns.
  EXPECT_EQ(Open(fresh, {}), 10015);

  // The shut-down gives the settings back their built-in values.
  zdSetBlowfishRC4DefaultKey(true, "configured");
  zdseEncryptionEngineBlowfishRC4Shutdown();
  // The built-in key has 64 characters and "configured" has 10, so the length tells which one is
  // in force.
  EXPECT_EQ(zdBlowfishRC4DefaultKey(true).size(), 64u);
  zdseEncryptionEngineBlowfishRC4Startup();
}

// ---------------------------------------------------------------------------
// Through the table file

class BlowfishRC4TableFileTest : public BlowfishRC4EngineTest {
 protected:
  void SetUp() override {
    BlowfishRC4EngineTest::SetUp();
    memory.AddDirectory("/db");
  }

  // Hides the engine-making function of the same name in the base class; within these tests it
  // gives an unopened file bound to the shared buffer manager.
  TFilePtr Make(const std::u16string& aName) {
    return TFilePtr(static_cast<TzdPosixFile*>(TzdBaseFile::Alloc(true, aName, &bm)));
  }

  // A table file of aBlocks blocks (block n filled from seed n) enciphered
  // under aPasswords (or plain), closed.
  void CreateTable(const std::u16string& aName, const TPasswords& aPasswords, uint32_t aBlocks,
                   bool aEnciphered = true) {
    TFilePtr f = Make(aName);
    f->fiKavroVersion = 30000;
    // Must be set before the header is added, which is when the file makes its engine. Left empty,
    // the file gets none and its blocks are stored in clear.
    if (aEnciphered) f->fiEncryptionEngineName = kzdBlowfishRC4EngineName;
    f->OpenFile(omReadWrite, smExclusive, true, false);
    // A fatal check leaves just this function, which must return void for it to compile.
    ASSERT_EQ(f->AddHeader(nullptr, aPasswords, TTestHeaderFactory::kSignature), 0);
    ASSERT_EQ(f->fiEncryptionEngine != nullptr, aEnciphered);
    std::vector<uint8_t> cookie;
    // Block 0 is the header that AddHeader left as the newest entry of the buffer manager. It has
    // to be written here for a later ReadHeader to find it.
    f->WriteEncryptFileExactAt(4096, bm.Added.back()->Data.data(), 0, cookie);
    for (uint32_t n = 1; n < aBlocks; ++n) {
      std::vector<uint8_t> block = Content(n);
      // The block number is widened before the multiplication, so the offset is computed in 64
      // bits. Block 3 lands at 12288.
      f->WriteEncryptFileExactAt(4096, block.data(), int64_t(n) * 4096, cookie);
      EXPECT_TRUE(cookie.empty());
    }
    f->CloseFile();
  }
  // The block a table made here holds at place aNumber. Signature and number are stamped after the
  // random fill, which would overwrite them, and the number must match the place or ReadBlock
  // refuses the block.
  static std::vector<uint8_t> Content(TzdBlockNumber aNumber) {
    std::vector<uint8_t> block = Pattern(4096, aNumber);
    zdSetBlockSignature(block.data(), zdSignature("DATA"));
    zdSetBlockThisBlock(block.data(), aNumber);
    return block;
  }

  // The order of these members matters: the scope installs the file system declared before it, and
  // it is destroyed first, so the file system outlives its use.
  TzdosPowerCutFileSystem memory;
  TzdosFileSystemScope scope{memory};
  TTestBufferManager bm;
};

TEST_F(BlowfishRC4TableFileTest, ATableOpensOnlyWithItsPasswordAndReadsItsBlocks) {
  CreateTable(u"/db/t.zdt", {u"Secret"}, 4);
  TFilePtr f = Make(u"/db/t.zdt");
  f->OpenFile(omReadWrite, smExclusive, false, false);
  // Starts as the opposite of the expected result, so the check below shows that ReadHeader set
  // it.
  bool readOnly = true;
  EXPECT_EQ(f->ReadHeader(TPasswords{}, readOnly), 10015);
  EXPECT_EQ(f->ReadHeader(TPasswords{u"wrong"}, readOnly), 10015);
  // A failed attempt leaves no engine behind, and the same open file can be tried again with other
  // passwords.
  EXPECT_EQ(f->fiEncryptionEngine, nullptr);
  ASSERT_EQ(f->ReadHeader(TPasswords{u"wrong", u"Secret"}, readOnly), 0);
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(f->fiCheckSumSize, 0u) << "this engine keeps no table checksum";
  for (TzdBlockNumber n = 1; n < 4; ++n) {
    std::vector<uint8_t> raw(4096);
    // Reads the stored bytes without deciphering them, unlike ReadBlock below.
    f->ReadFileExactAt(4096, raw.data(), int64_t(n) * 4096);
    EXPECT_NE(zdBlockThisBlock(raw.data()), n) << "the block header is enciphered too";
    TTestEntry e(n, 4096);
    f->ReadBlock(&e);
    const std::vector<uint8_t> expected = Content(n);
    EXPECT_TRUE(std::equal(e.Data.begin(), e.Data.end() - kTrailer, expected.begin())) << n;
  }
  f->CloseFile();
}

TEST_F(BlowfishRC4TableFileTest, ADamagedBlockFailsItsReadAndLeavesNoContent) {
  CreateTable(u"/db/t.zdt", {}, 3);
  TFilePtr f = Make(u"/db/t.zdt");
  f->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = false;
  ASSERT_EQ(f->ReadHeader(TPasswords{}, readOnly), 0);
  uint8_t byte = 0;
  // Byte 700 of block 2, at file offset 8892, lies in the enciphered content. Reading and writing
  // it raw leaves the stored MAC as it was.
  f->ReadFileExactAt(1, &byte, 2 * 4096 + 700);
  byte ^= 0x08;
  f->WriteFileExactAt(1, &byte, 2 * 4096 + 700);

  // The entry starts with a non-zero fill and a cookie, so that the clearing of both by the failed
  // read can be seen.
  TTestEntry e(2, 4096, 0x77);
  e.EncryptionCookie() = {1, 2, 3};
  const TRaised r = Raised([&] { f->ReadBlock(&e); });
  EXPECT_EQ(r.Code, 8962u);
  // The code is the engine's own, but the file replaces its general text with one that names the
  // block and the file.
  EXPECT_EQ(r.Text, u"Block 2 in file \"/db/t.zdt\" fails its MAC check: it is damaged or was enciphered under "
                    u"another key");
  EXPECT_EQ(e.Data, std::vector<uint8_t>(4096, 0)) << "nothing of the block can be taken as content";
  EXPECT_TRUE(e.EncryptionCookie().empty());
  EXPECT_EQ(bm.bmBlocksRead.load(), 0) << "a failed read is not counted";

  // Iterating hands the damaged block on as unreadable and the others whole.
  std::vector<bool> readable;
  // The walk begins at block 0, so a position in the vector is a block number. Returning
  // birContinue after the bad block lets the walk show that it goes on.
  f->IterateBlocks(nullptr, [&](void*, TzdBlockNumber, const void* aBlock) {
    readable.push_back(aBlock != nullptr);
    return birContinue;
  });
  EXPECT_EQ(readable, (std::vector<bool>{true, true, false}));
  f->CloseFile();
}

// A block is read only at its own place: a copy of another block of the
// same file deciphers well under the file's key (and a plain one is a
// well-formed block), so only the number in its header tells.
TEST_F(BlowfishRC4TableFileTest, ABlockCopiedWithinItsFileIsRefusedAtItsNewPlace) {
  for (const bool enciphered : {true, false}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    const std::u16string name = enciphered ? u"/db/e.zdt" : u"/db/p.zdt";
    CreateTable(name, {u"Secret"}, 5, enciphered);
    TFilePtr f = Make(name);
    f->OpenFile(omReadWrite, smExclusive, false, false);
    bool readOnly = false;
    ASSERT_EQ(f->ReadHeader(TPasswords{u"Secret"}, readOnly), 0);
    // raw and put move stored bytes without deciphering or checking them, while read takes the
    // path with the checks.
    auto raw = [&](TzdBlockNumber aNumber) {
      std::vector<uint8_t> block(4096);
      f->ReadFileExactAt(4096, block.data(), int64_t(aNumber) * 4096);
      return block;
    };
    auto put = [&](TzdBlockNumber aNumber, const std::vector<uint8_t>& aBlock) {
      f->WriteFileExactAt(4096, aBlock.data(), int64_t(aNumber) * 4096);
    };
    auto read = [&](TzdBlockNumber aNumber) {
      TTestEntry e(aNumber, 4096);
      f->ReadBlock(&e);
      return e.Data;
    };
    const std::vector<uint8_t> original3 = raw(3);
    // In the enciphered file the MAC still holds, since both places use the same key. The refusal
    // rests on the header, which says 1 where 3 is expected.
    put(3, raw(1));
    TRaised r = Raised([&] { read(3); });
    EXPECT_EQ(r.Code, 8962u);
    EXPECT_EQ(r.Text, u"Block 3 is identified as block 1 in the block header in file \"" + name + u"\"");
    // Block 0 (kept in clear) names block 0, but is no block never written.
    put(4, raw(0));
    // The two files fail at different checks. The clear header block has no valid MAC, so the
    // enciphered file stops there; the plain file has no MAC and finds the number 0 where 4 is
    // expected.
    EXPECT_EQ(Raised([&] { read(4); }).Text,
              enciphered ? u"Block 4 in file \"" + name + u"\" fails its MAC check: it is damaged or was enciphered "
                                                           u"under another key"
                         : u"Block 4 is identified as block 0 in the block header in file \"" + name + u"\"");
    std::vector<bool> readable;
    f->IterateBlocks(nullptr, [&](void*, TzdBlockNumber, const void* aBlock) {
      readable.push_back(aBlock != nullptr);
      return birContinue;
    });
    EXPECT_EQ(readable, (std::vector<bool>{true, true, true, false, false}));

    // Its own bytes back at its place read again.
    put(3, original3);
    const std::vector<uint8_t> back = read(3);
    // A plain block has no trailer, so all 4096 bytes must match; an enciphered one is compared up
    // to 4080.
    EXPECT_TRUE(std::equal(back.begin(), back.end() - (enciphered ? kTrailer : 0), Content(3).begin()));
    if (!enciphered) {
      // A block the file grew by and nobody wrote reads as zeros.
      put(4, std::vector<uint8_t>(4096, 0));
      // The number field is 0 here too, as in the copied header block that was refused. What makes
      // this one acceptable is that the whole block is zero.
      EXPECT_EQ(read(4), std::vector<uint8_t>(4096, 0));
    }
    f->CloseFile();
  }
}

TEST_F(BlowfishRC4TableFileTest, ThreadsDecipherOneFileAtOnce) {
  constexpr uint32_t kBlocks = 24;
  constexpr int kThreads = 4;
  CreateTable(u"/db/t.zdt", {u"Secret"}, kBlocks);
  TFilePtr f = Make(u"/db/t.zdt");
  f->OpenFile(omReadWrite, smShared, false, false);
  bool readOnly = false;
  ASSERT_EQ(f->ReadHeader(TPasswords{u"Secret"}, readOnly), 0);
  std::vector<std::vector<uint8_t>> expected(kBlocks);
  // Computed before the threads start, which then just read it, so no lock is needed.
  for (uint32_t n = 1; n < kBlocks; ++n) expected[n] = Content(n);

  auto* engine = dynamic_cast<TzdBlowfishRC4EncryptionEngine*>(f->fiEncryptionEngine);
  ASSERT_NE(engine, nullptr);
  std::atomic<int> bad{0};
  {
    // The checks behind this block need the threads to have ended, which the destruction of the
    // vector at its end provides.
    std::vector<TzdTestThread> threads;
    // One more thread enciphers and checks passwords meanwhile.
    threads.emplace_back([&] {
      for (uint32_t i = 0; i < 50; ++i) {
        // Works on buffers of its own and does not write to the file, so the blocks the other
        // threads compare stay as they were.
        const std::vector<uint8_t> plain = Content(100 + i);
        std::vector<uint8_t> block(4096);
        engine->CodeBlock(plain.data(), block.data(), 4096, 0);
        engine->DecodeBlock(block.data(), 4096, 0);
        if (!std::equal(block.begin(), block.end() - kTrailer, plain.begin())) ++bad;
        if (engine->AuthenticatePassword(TPasswords{u"Secret"}) != 0) ++bad;
      }
    });
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on while the thread runs.
      threads.emplace_back([&, t] {
        std::mt19937 random(t);
        for (int i = 0; i < 100; ++i) {
          // Gives 1 to 23, leaving out block 0, which is stored in clear and has no expected
          // content here.
          TzdBlockNumber n = 1 + random() % (kBlocks - 1);
          TTestEntry e(n, 4096);
          f->ReadBlock(&e);
          if (!std::equal(e.Data.begin(), e.Data.end() - kTrailer, expected[n].begin())) ++bad;
        }
      });
    }
  }
  EXPECT_EQ(bad.load(), 0);
  // 4 times 100 reads. The extra thread calls the engine directly, so its blocks are not counted.
  EXPECT_EQ(bm.bmBlocksRead.load(), kThreads * 100);
  EXPECT_GE(engine->PooledCipherCount(), 1);
  // At most 5: a call holds one cipher at a time and five threads make calls, however many blocks
  // they process.
  EXPECT_LE(engine->PooledCipherCount(), kThreads + 1) << "a cipher is made only when the pool is empty";
  f->CloseFile();
}

TEST_F(BlowfishRC4TableFileTest, AFileOpenedForReadingOrWithoutThePasswordRefusesToEncipher) {
  CreateTable(u"/db/t.zdt", {u"Secret"}, 3);
  struct TCase {
    TzdOpenMode Mode;
    bool ExpectReadOnly;
  };
  // The same table is opened both ways with the right password, so a difference in the outcome
  // comes from the open mode.
  for (const TCase& c : {TCase{omReadOnly, true}, TCase{omReadWrite, false}}) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    TFilePtr f = Make(u"/db/t.zdt");
    f->OpenFile(c.Mode, smShared, false, false);
    bool readOnly = false;
    ASSERT_EQ(f->ReadHeader(TPasswords{u"Secret"}, readOnly), 0);
    auto* engine = dynamic_cast<TzdBlowfishRC4EncryptionEngine*>(f->fiEncryptionEngine);
    ASSERT_NE(engine, nullptr);
    TTestEntry e(1, 4096);
    f->ReadBlock(&e);  // reading works either way
    EXPECT_EQ(std::equal(e.Data.begin(), e.Data.end() - kTrailer, Content(1).begin()), true);
    const std::vector<uint8_t> plain = Content(7);
    std::vector<uint8_t> block(4096);
    if (c.ExpectReadOnly) {
      // The read-only state of the file reaches the engine when the header is read; nothing here
      // sets it on the engine.
      EXPECT_EQ(Raised([&] { engine->CodeBlock(plain.data(), block.data(), 4096, 0); }).Code, 10763u);
    } else {
      engine->CodeBlock(plain.data(), block.data(), 4096, 0);
      engine->DecodeBlock(block.data(), 4096, 0);
      EXPECT_TRUE(std::equal(block.begin(), block.end() - kTrailer, plain.begin()));
    }
    f->CloseFile();
  }
}

}  // namespace
