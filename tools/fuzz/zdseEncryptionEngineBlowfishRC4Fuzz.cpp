// Feeds enciphered blocks and key-wrap areas, as read from a table file, to
// the decipher path of the Blowfish/RC4 block encryption engine.
//
// Input: one selector byte, the 48-byte engine area of block 0, then the
// block body. The selector's low bit picks the variant (client or server),
// the next two bits the password list the table is opened with, the next
// one whether the block also goes through the engine of a fixed table. The
// block body is cut to whole cipher blocks (at least the 16-byte trailer).
//
// What must hold: opening answers 0 with an engine or 10015 without one; a
// block either deciphers (and then enciphers and deciphers back to the same
// content) or fails with 8962 and is left zeroed. Anything else, a crash or
// a sanitizer report, is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/pager/zdseEncryptionEngineBlowfishRC4.h"
#include "engine/storage/zdsrUnits.h"

namespace {

using TEnginePtr = std::unique_ptr<TzdBaseEncryptionEngine, TzdFreeDeleter>;

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

const std::vector<std::u16string> kPasswordLists[4] = {
    {},
    {u"Geheim"},
    {u"wrong", u"Secret"},
    {u"", u"Geheim", u"x"},
};

// An engine over a table made once with a known password.
TzdBaseEncryptionEngine* FixedEngine() {
  static TzdBaseEncryptionEngine* engine = [] {
    uint8_t area[TzdBlowfishRC4EncryptionEngine::kHeaderSpace] = {};
    const std::u16string passwords[] = {u"Secret"};
    TzdBaseEncryptionEngine* e = nullptr;
    Check(TzdBaseEncryptionEngine::CreateEngine(kzdBlowfishRC4EngineName, passwords, e, false, true, area) == 0);
    return e;
  }();
  return engine;
}

// Deciphers aBlock with aEngine: 8962 and a zeroed block, or the content,
// which must then survive a round trip.
void Decipher(TzdBaseEncryptionEngine& aEngine, std::vector<uint8_t> aBlock) {
  const uint32_t length = static_cast<uint32_t>(aBlock.size());
  std::vector<uint8_t> cookie = {1};
  try {
    aEngine.DecodeBlockEx(aBlock.data(), length, 7, cookie);
  } catch (const EzdBaseException& e) {
    Check(e.GetErrorCode() == 8962);
    for (uint8_t b : aBlock) Check(b == 0);
    return;
  }
  Check(cookie.empty());
  std::vector<uint8_t> image(length);
  std::vector<uint8_t> checksum;
  aEngine.CodeBlockEx(aBlock.data(), image.data(), length, 7, cookie, checksum);
  aEngine.DecodeBlock(image.data(), length, 0);
  Check(std::memcmp(image.data(), aBlock.data(), length - TzdBlowfishRC4EncryptionEngine::kReservedPerBlock) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsrStorageUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  constexpr size_t kArea = TzdBlowfishRC4EncryptionEngine::kHeaderSpace;
  if (aSize < 1 + kArea) return 0;
  const uint8_t selector = aData[0];
  uint8_t area[kArea];
  std::memcpy(area, aData + 1, kArea);
  const size_t rest = aSize - 1 - kArea;
  size_t length = rest - rest % 8;
  if (length < TzdBlowfishRC4EncryptionEngine::kReservedPerBlock) {
    length = TzdBlowfishRC4EncryptionEngine::kReservedPerBlock;
  }
  std::vector<uint8_t> block(length, 0);
  std::memcpy(block.data(), aData + 1 + kArea, std::min(rest, length));

  const std::vector<std::u16string>& passwords = kPasswordLists[(selector >> 1) & 3];
  const bool forServer = (selector & 1) != 0;
  TzdBaseEncryptionEngine* raw = nullptr;
  const int32_t code =
      TzdBaseEncryptionEngine::CreateEngine(kzdBlowfishRC4EngineName, passwords, raw, forServer, false, area);
  TEnginePtr engine(raw);
  Check(code == 0 || code == 10015);
  Check((code == 0) == (raw != nullptr));
  Check(std::memcmp(area, aData + 1, kArea) == 0);  // opening never writes the area
  if (engine) {
    const std::u16string used = engine->ExtractPassword();
    Check(engine->AuthenticatePassword(passwords) == 0);
    Check(used.empty() || engine->AuthenticatePassword({}) == 10015);
    Decipher(*engine, block);
  }
  if ((selector & 8) != 0) Decipher(*FixedEngine(), block);
  return 0;
}
