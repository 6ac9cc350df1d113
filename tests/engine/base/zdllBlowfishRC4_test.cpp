#include "engine/base/zdllBlowfishRC4.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/base/zdllRuntime.h"

namespace {

using TBytes = std::vector<uint8_t>;

struct TCipher {
  explicit TCipher(std::string_view aKey) : Cipher(zdCreate<TzdBlowFishRC4>(aKey)) {}
  ~TCipher() { Cipher->Free(); }
  TzdBlowFishRC4* operator->() const { return Cipher; }
  TzdBlowFishRC4* Cipher;
};

TBytes Sequence(size_t aLength) {
  TBytes data(aLength);
  for (size_t i = 0; i < aLength; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  return data;
}

// The golden values below were computed by a separate model of the cipher
// written from its description (round function indexing S0 with the least
// significant byte, little-endian key packing, RC4-masked chaining, the MAC
// masked with the first finaliser word only). Stored tables depend on them.

TEST(TzdBlowFishRC4, BlockFunctionAfterKeySetup) {
  struct TCase {
    const char* Key;
    uint32_t In[2];
    uint32_t Out[2];
  };
  const TCase cases[] = {
      {"", {0, 0}, {0x60BCD796, 0x469CCA94}},
      {"", {0x01234567, 0x89ABCDEF}, {0x10BC85AD, 0xCB03AAD1}},
      {"Key", {0, 0}, {0x6838CB8B, 0xDCB1B940}},
      {"Key", {0x01234567, 0x89ABCDEF}, {0xA8428B84, 0x7B21A993}},
      {"0123456789ABCDEF", {0, 0}, {0xC041729D, 0xAF1D9BD5}},
      {"0123456789ABCDEF", {0x01234567, 0x89ABCDEF}, {0x8EB6FB03, 0x5198E7B8}},
  };
  for (const TCase& c : cases) {
    TCipher cipher(c.Key);
    uint32_t l = c.In[0], r = c.In[1];
    cipher->EncryptBlock(l, r);
    EXPECT_EQ(l, c.Out[0]) << c.Key;
    EXPECT_EQ(r, c.Out[1]) << c.Key;
    cipher->DecryptBlock(l, r);
    EXPECT_EQ(l, c.In[0]) << c.Key;
    EXPECT_EQ(r, c.In[1]) << c.Key;
  }
}

TEST(TzdBlowFishRC4, ChainedModeAndMacGoldenVector) {
  TCipher cipher("Key");
  TBytes data(24);
  for (uint8_t i = 0; i < 24; ++i) data[i] = i;
  cipher->ResetIV(0x01234567, 0x89ABCDEF);
  cipher->Encode(data.data(), data.size());
  std::array<uint8_t, 8> mac{};
  cipher->Final(mac.data());
  EXPECT_EQ(data, (TBytes{0xD8, 0xA8, 0x8D, 0xD5, 0x28, 0xE4, 0x99, 0x27, 0xE2, 0x7D, 0x27, 0xC8,
                          0xEE, 0xB5, 0x58, 0x24, 0xDF, 0x20, 0xED, 0xA6, 0x3F, 0x8A, 0x72, 0xBD}));
  EXPECT_EQ(mac, (std::array<uint8_t, 8>{0xD2, 0xC9, 0xF6, 0x2A, 0x77, 0xD8, 0x5B, 0x1B}));

  // A freshly keyed cipher codes at once, from a zero chaining value and the
  // key stream of the freshly keyed RC4 (here the identity permutation).
  TCipher fresh("");
  TBytes a(16, 'A');
  fresh->Encode(a.data(), a.size());
  fresh->Final(mac.data());
  EXPECT_EQ(a, (TBytes{0x85, 0xE2, 0xA3, 0x2E, 0xA6, 0xC4, 0x62, 0xA0, 0xBD, 0x00, 0xAF, 0xCA, 0xB1, 0x62, 0xC0,
                       0x01}));
  EXPECT_EQ(mac, (std::array<uint8_t, 8>{0xB9, 0x42, 0xF5, 0x55, 0xDB, 0xCD, 0x4D, 0xEC}));

  EXPECT_TRUE(TzdBlowFishRC4::SelfTest());
}

TEST(TzdRC4, KeyStreamAndReset) {
  TzdRC4 keyed("Key");  // the standard RC4 output for this key: EB 9F 77 81 B7 34 CA 72
  EXPECT_EQ(keyed.KeyStream(), 0x81779FEBu);
  EXPECT_EQ(keyed.KeyStream(), 0x72CA34B7u);
  TzdRC4 none("");
  EXPECT_EQ(none.KeyStream(), 0x0D070502u);  // the identity permutation

  // The same init code after Reset repeats the same words, whatever was
  // drawn before.
  std::array<uint8_t, 256> code{};
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7 + 3);
  keyed.Reset(code.data());
  std::vector<uint32_t> first;
  for (int i = 0; i < 8; ++i) first.push_back(keyed.KeyStream());
  keyed.Reset(code.data());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(keyed.KeyStream(), first[static_cast<size_t>(i)]);
  // Reset starts from the keyed permutation, not from the identity.
  none.Reset(code.data());
  EXPECT_NE(none.KeyStream(), first[0]);

  // The bulk form gives the same bytes, also when a run ends inside a word.
  keyed.Reset(code.data());
  std::vector<uint8_t> bytes(32, 0);
  keyed.XorKeyStream(bytes.data(), 3);
  keyed.XorKeyStream(bytes.data() + 3, 29);
  for (size_t w = 0; w < 8; ++w) {
    uint32_t word = bytes[4 * w] | bytes[4 * w + 1] << 8 | bytes[4 * w + 2] << 16 | uint32_t(bytes[4 * w + 3]) << 24;
    EXPECT_EQ(word, first[w]) << "word " << w;
  }
  const uint32_t next = keyed.KeyStream();
  keyed.Reset(code.data());
  for (int i = 0; i < 8; ++i) keyed.KeyStream();
  EXPECT_EQ(next, keyed.KeyStream()) << "the stream goes on from where the bulk form left it";
}

TEST(TzdBlowFishRC4, RoundTripGivesEqualMacs) {
  for (size_t length : {0u, 8u, 16u, 4088u, 4096u}) {
    TCipher encoder("table key"), decoder("table key");
    const TBytes plain = Sequence(length);
    TBytes data = plain;
    uint8_t iv[8], mac1[8], mac2[8];
    encoder->RandomIVBlock(iv);
    encoder->Encode(data.data(), data.size());
    encoder->Final(mac1);
    if (length > 0) {
      EXPECT_NE(data, plain);
    }
    decoder->ResetIVBlock(iv);
    decoder->Decode(data.data(), data.size());
    decoder->Final(mac2);
    EXPECT_EQ(data, plain) << length;
    EXPECT_EQ(std::memcmp(mac1, mac2, 8), 0) << length;
  }
}

TEST(TzdBlowFishRC4, TwoCallsEqualOneCall) {
  TCipher one("k"), two("k");
  TBytes a = Sequence(16), b = a;
  uint8_t macA[8], macB[8];
  one->ResetIV(7, 9);
  one->Encode(a.data(), 16);
  one->Final(macA);
  two->ResetIV(7, 9);
  two->Encode(b.data(), 8);
  two->Encode(b.data() + 8, 8);
  two->Final(macB);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::memcmp(macA, macB, 8), 0);
  // The same for decoding.
  one->ResetIV(7, 9);
  one->Decode(a.data(), 16);
  two->ResetIV(7, 9);
  two->Decode(b.data(), 8);
  two->Decode(b.data() + 8, 8);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, Sequence(16));
}

// The chaining is that of CBC under the key-stream mask: a changed bit spoils
// the plain text of its block and of the next one (where the same bit
// flips), and the MAC no longer matches.
TEST(TzdBlowFishRC4, FlippedBitSpoilsTwoBlocksAndFailsTheMac) {
  const TBytes plain = Sequence(32);
  for (size_t bit : {0u, 13u, 8 * 8 + 5u, 8 * 31 + 7u}) {
    TCipher cipher("secret");
    TBytes data = plain;
    uint8_t iv[8], mac[8];
    cipher->EncodeTransport(iv, data.data(), data.size(), mac);
    data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(cipher->DecodeTransport(iv, data.data(), data.size(), mac)) << bit;
    const size_t block = bit / 64;
    for (size_t b = 0; b < 4; ++b) {
      const bool same = std::memcmp(data.data() + 8 * b, plain.data() + 8 * b, 8) == 0;
      EXPECT_EQ(same, b < block || b > block + 1) << "bit " << bit << " block " << b;
    }
    if (block + 1 < 4) {
      const size_t at = 8 * (block + 1) + (bit % 64) / 8;
      EXPECT_EQ(data[at] ^ plain[at], 1u << (bit % 8)) << bit;  // only the same bit in the next block
    }
  }
  // The untouched data passes, and a changed MAC or IV fails.
  TCipher cipher("secret");
  TBytes data = plain;
  uint8_t iv[8], mac[8];
  cipher->EncodeTransport(iv, data.data(), data.size(), mac);
  TBytes copy = data;
  EXPECT_TRUE(cipher->DecodeTransport(iv, copy.data(), copy.size(), mac));
  EXPECT_EQ(copy, plain);
  mac[7] ^= 0x80;
  copy = data;
  EXPECT_FALSE(cipher->DecodeTransport(iv, copy.data(), copy.size(), mac));
  mac[7] ^= 0x80;
  iv[0] ^= 1;
  copy = data;
  EXPECT_FALSE(cipher->DecodeTransport(iv, copy.data(), copy.size(), mac));
}

TEST(TzdBlowFishRC4, EmptyKeyIsOneBlankForBlowfishAndNoKeyForRC4) {
  TCipher empty(""), blank(" ");
  uint32_t l1 = 5, r1 = 6, l2 = 5, r2 = 6;
  empty->EncryptBlock(l1, r1);
  blank->EncryptBlock(l2, r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);

  // The key streams differ: the identity permutation against the one keyed
  // with a blank. Coding straight after creation shows it.
  TBytes a(8, 0), b(8, 0);
  empty->Encode(a.data(), 8);
  blank->Encode(b.data(), 8);
  EXPECT_NE(a, b);
  uint32_t x = 0, y = 0;
  empty->EncryptBlock(x, y);
  TzdRC4 identity("");
  EXPECT_EQ(a[0] | (a[1] << 8) | (a[2] << 16) | (uint32_t(a[3]) << 24), x ^ identity.KeyStream());
}

TEST(TzdBlowFishRC4, SetKeysKeepsTheStreamState) {
  // Re-keying keeps the chaining value: a cipher re-keyed mid-stream codes
  // like a fresh one of the new key reset to the chaining value reached.
  TCipher a("first"), b("second");
  TBytes data = Sequence(16);
  a->ResetIV(1, 2);
  a->Encode(data.data(), 8);
  uint32_t cl = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24);
  uint32_t cr = data[4] | (data[5] << 8) | (data[6] << 16) | (uint32_t(data[7]) << 24);
  a->SetKeys("second");
  TBytes rest(data.begin() + 8, data.end()), other = rest;
  a->Encode(rest.data(), 8);
  // b: same key, same chaining value, key stream of a freshly keyed RC4
  b->SetKeys("second");
  uint32_t x = other[0] | (other[1] << 8) | (other[2] << 16) | (uint32_t(other[3]) << 24);
  uint32_t y = other[4] | (other[5] << 8) | (other[6] << 16) | (uint32_t(other[7]) << 24);
  x ^= cl;
  y ^= cr;
  b->EncryptBlock(x, y);
  TzdRC4 stream("second");
  x ^= stream.KeyStream();
  y ^= stream.KeyStream();
  EXPECT_EQ(rest[0] | (rest[1] << 8) | (rest[2] << 16) | (uint32_t(rest[3]) << 24), x);
  EXPECT_EQ(rest[4] | (rest[5] << 8) | (rest[6] << 16) | (uint32_t(rest[7]) << 24), y);
}

TEST(TzdBlowFishRC4, MisuseIsAnInternalConsistencyFailure) {
  TCipher cipher("k");
  uint8_t data[16] = {}, mac[8];
  EXPECT_THROW(cipher->Encode(data, 12), EzdAssertionFailed);
  cipher->ResetIV(0, 0);
  cipher->Encode(data, 16);
  cipher->Final(mac);
  EXPECT_THROW(cipher->Encode(data, 8), EzdAssertionFailed);  // after Final without a reset
  EXPECT_THROW(cipher->Decode(data, 8), EzdAssertionFailed);
  cipher->ResetIV(0, 0);
  EXPECT_NO_THROW(cipher->Decode(data, 8));
  EXPECT_THROW(TzdBlowFishRC4::GenerateRandom(data, 12), EzdAssertionFailed);
}

TEST(TzdBlowFishRC4, StorageFormsCopyAndClearTheCookie) {
  TCipher cipher("k");
  const TBytes plain = Sequence(24);
  TBytes out(24);
  uint8_t iv[8], mac[8];
  void* cookie = &cipher;
  cipher->EncodeStorage(iv, nullptr, cookie, plain.data(), out.data(), out.size(), mac);
  EXPECT_NE(out, plain);
  EXPECT_EQ(plain, Sequence(24));  // the input is left as it was
  EXPECT_TRUE(cipher->DecodeStorage(iv, nullptr, cookie, out.data(), out.size(), mac));
  EXPECT_EQ(cookie, nullptr);
  EXPECT_EQ(out, plain);
  // The key forms are the transport forms.
  TBytes key = Sequence(16);
  cipher->EncodeKey(iv, key.data(), key.size(), mac);
  EXPECT_TRUE(cipher->DecodeKey(iv, key.data(), key.size(), mac));
  EXPECT_EQ(key, Sequence(16));
}

TEST(TzdBlowFishRC4, ClassOperationsThroughTheClassInfo) {
  const TzdCipherClassInfo& info = TzdBlowFishRC4::ClassInfo();
  EXPECT_EQ(std::u16string(info.GetClassName()), u"TzdBlowFishRC4");
  EXPECT_TRUE(info.InheritsFrom(&TzdBaseCipher::ClassInfo()));
  EXPECT_EQ(info.BlockLength(), 8);
  EXPECT_EQ(info.KeyWrapName(), "BlowfishRC4");
  EXPECT_EQ(info.KeyWrapPriority(), 1);
  EXPECT_EQ(info.AltPriority(), 0);
  EXPECT_EQ(info.DeriveKey("p", 1, "s", 1, ""), nullptr);
  TzdBaseCipher* made = info.Create("abc");
  EXPECT_EQ(made->GetBlockLength(), 8);
  made->Free();
  const TzdCipherClassInfo& base = TzdBaseCipher::ClassInfo();
  EXPECT_EQ(base.BlockLength(), 0);
  EXPECT_EQ(base.KeyWrapName(), "");
  EXPECT_THROW(base.Create("abc"), EzdAbstractError);
}

TEST(TzdBlowFishRC4, RandomValuesDiffer) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 64; ++i) {
    uint64_t v = 0;
    TzdBlowFishRC4::GetRandom64(&v);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 64u);
  uint8_t block[32] = {};
  TzdBlowFishRC4::GenerateRandom(block, sizeof block);
  TzdBlowFishRC4::ClassInfo().GetRandomBlock(block);
  // Two encodings of the same data get different IVs and so different text.
  TCipher cipher("k");
  TBytes a = Sequence(16), b = a;
  uint8_t ivA[8], ivB[8], mac[8];
  cipher->EncodeTransport(ivA, a.data(), a.size(), mac);
  cipher->EncodeTransport(ivB, b.data(), b.size(), mac);
  EXPECT_NE(std::memcmp(ivA, ivB, 8), 0);
  EXPECT_NE(a, b);
}

TEST(zdSecrets, WipeAndConstantTimeCompare) {
  std::string key(40, 'x');
  key = "short";  // the buffer keeps the longer secret past the new length
  const char* buffer = key.data();
  const size_t capacity = key.capacity();
  zdWipeString(key);
  EXPECT_TRUE(key.empty());
  ASSERT_EQ(key.data(), buffer);
  for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], 0) << i;

  const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
  EXPECT_TRUE(zdConstantTimeEqual(a, a, 4));
  EXPECT_FALSE(zdConstantTimeEqual(a, b, 4));
  EXPECT_TRUE(zdConstantTimeEqual(a, b, 3));
  EXPECT_TRUE(zdConstantTimeEqual(a, b, 0));
}

// Several threads, each with its own cipher, code and draw random values at
// once (the pool of the block encryption works this way).
TEST(TzdBlowFishRC4, ThreadsWithTheirOwnCiphers) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      TCipher cipher("shared table key");
      for (int i = 0; i < 50; ++i) {
        TBytes data = Sequence(256), plain = data;
        uint8_t iv[8], mac[8];
        cipher->EncodeTransport(iv, data.data(), data.size(), mac);
        if (!cipher->DecodeTransport(iv, data.data(), data.size(), mac) || data != plain) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
