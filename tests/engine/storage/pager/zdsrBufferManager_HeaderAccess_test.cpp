/*
 * Tests how a block signature finds its registered header format and how the number stored in a
 * block is checked against the number asked for. CodeOf turns a thrown header exception into its
 * code, which the tests compare. The registry outlives a single test, so each test registers
 * TPlainFactory itself and unregisters it again; the first one relies on starting with no format
 * registered.
 */
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A format that reads nothing.
class TPlainFactory : public TzdBaseFileHeaderAccessFactory {
 public:
  ZD_DECLARE_CLASS(TPlainFactory, TzdBaseFileHeaderAccessFactory)
  static constexpr TzdBlockSignature kSignature = zdSignature("PLN!");
  using TzdBaseFileHeaderAccessFactory::TzdBaseFileHeaderAccessFactory;
  uint32_t GetUsedBlocks(const void*) override { return 0; }
  // A nonzero value, so the registry lookup that returns 4 shows it reached this class.
  static uint32_t GetAdditionalReservedSpace() { return 4; }
};

// Gives 0 when nothing is thrown, leaving aText untouched. Other exception types pass through and
// fail the test.
uint32_t CodeOf(const std::function<void()>& aCall, std::u16string* aText = nullptr) {
  try {
    aCall();
  } catch (const EzdFileHeaderAccessException& e) {
    if (aText != nullptr) *aText = e.GetErrorString();
    return e.GetErrorCode();
  }
  return 0;
}

TEST(HeaderFormats, RegistryCodesWithoutFormatsAndForUnknownSignatures) {
  uint8_t header[4096] = {};
  zdSetBlockSignature(header, TPlainFactory::kSignature);
  EXPECT_EQ(CodeOf([&] { TzdBaseFileHeaderAccessFactory::CreateFactory(0, header, nullptr); }), 15414u);
  EXPECT_EQ(CodeOf([] { TzdBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(zdSignature("PLN!")); }), 15414u);

  TPlainFactory::ClassInfo().Register(TPlainFactory::kSignature);
  EXPECT_EQ(TzdBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(TPlainFactory::kSignature), 4u);
  EXPECT_EQ(CodeOf([] { TzdBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(zdSignature("pln!")); }), 15504u)
      << "signatures are bytes: no case folding";
  // With a format registered, an unknown signature gives 9992 from CreateFactory but 15504 from
  // the lookup by signature; with none registered, both give 15414.
  zdSetBlockSignature(header, zdSignature("ZZZZ"));
  std::u16string text;
  EXPECT_EQ(CodeOf([&] { TzdBaseFileHeaderAccessFactory::CreateFactory(0, header, nullptr); }, &text), 9992u);
  EXPECT_EQ(text, u"\"\" is not a KavroDB formatted file, or its file header is corrupt");
  // The refused duplicate leaves the first registration in place, and one UnRegister then empties
  // the registry.
  EXPECT_THROW(TPlainFactory::ClassInfo().Register(TPlainFactory::kSignature), EzdListError);

  TPlainFactory::ClassInfo().UnRegister();
  EXPECT_EQ(TzdBaseFileHeaderAccessFactory::FindFormat(TPlainFactory::kSignature), nullptr);
  EXPECT_EQ(CodeOf([] { TzdBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(zdSignature("PLN!")); }), 15414u)
      << "the emptied registry is freed";
}

TEST(HeaderFormats, BlockNumberChecks) {
  TPlainFactory::ClassInfo().Register(TPlainFactory::kSignature);
  std::vector<uint8_t> header(4096, 0);
  std::unique_ptr<TzdBaseFileHeaderAccessFactory, TzdFreeDeleter> factory(
      TzdBaseFileHeaderAccessFactory::CreateFactory(TPlainFactory::kSignature, header.data(), nullptr));
  // The factory already made stays usable after its format is unregistered; every check below runs
  // in that state.
  TPlainFactory::ClassInfo().UnRegister();

  uint8_t block[32] = {};
  zdSetBlockThisBlock(block, 7);
  factory->ValidateBlock(block, 7);
  factory->VerifyID(block, 7, 3);
  std::u16string text;
  EXPECT_EQ(CodeOf([&] { factory->ValidateBlock(block, 8); }, &text), 8962u);
  EXPECT_EQ(text, u"Block 8 is identified as block 7 in the block header in file \"\"");

  // Stored 0 against block 12 passes VerifyID only with owner 0; ValidateBlock takes no owner and
  // refuses it.
  zdSetBlockThisBlock(block, 0);
  factory->VerifyID(block, 12, 0);  // a block never written, read by the main access
  EXPECT_EQ(CodeOf([&] { factory->VerifyID(block, 12, 5); }), 8962u) << "another owner needs the number";
  EXPECT_EQ(CodeOf([&] { factory->ValidateBlock(block, 12); }), 8962u);
  EXPECT_EQ(factory->GetID(block), 0);
}

}  // namespace
