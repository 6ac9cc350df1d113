/*
 * Carries a filter expression block from a caller or a stream to its evaluation over records. The
 * descriptor constructors pass a supplied block through SetExpression, which cuts it to its
 * declared size and has it checked. The engine copies the block, settles the code page and decodes
 * the field names once, then MatchesBuffer gives all of these to the evaluator for a record.
 * WriteToStream and the stream constructor are counterparts and must keep the same field order.
 */
#include "engine/server/rules/zdsdFilterEngineSimpleExpression.h"

#include <cstring>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/server/rules/zdsdFilterEngineSimpleExpression_Internal.h"
#include "engine/storage/zdsrTypes.h"

namespace {

// Where the header keeps the block's total size.
constexpr size_t kTotalSizeOffset = 2;
// Stream formats: the expression only, with an 8-bit text, with a UTF-16
// text, with a UTF-16 text and a code page.
constexpr uint8_t kFormatExpression = 1;
constexpr uint8_t kFormatAnsiText = 2;
// The values are compared as a range: formats from this one up carry a UTF-16 text, so the order
// of the constants matters.
constexpr uint8_t kFormatText = 3;
constexpr uint8_t kFormatCodePage = 4;
// Peers above this version read the code page.
constexpr int32_t kPeerWithCodePage = 30001;

uint16_t LoadWord(const uint8_t* p) { return zdLoadLE16(p); }

[[noreturn]] void Incompatible() { throw EzdSimpleExpressionFilterDescriptorException(15498); }

void ReadExact(TzdStream& aStream, void* aBuffer, size_t aCount) {
  // A count of 0 skips the read, so an empty expression or text needs no buffer; a short read is
  // refused.
  if (aCount > 0 && aStream.Read(aBuffer, static_cast<int32_t>(aCount)) != static_cast<int32_t>(aCount)) {
    Incompatible();
  }
}

uint16_t ReadWord(TzdStream& aStream) {
  uint8_t bytes[2] = {};
  ReadExact(aStream, bytes, 2);
  return LoadWord(bytes);
}

void WriteWord(TzdStream& aStream, uint16_t aValue) {
  uint8_t bytes[2] = {};
  zdStoreLE16(bytes, aValue);
  aStream.WriteBuffer(bytes, 2);
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptors

TzdBaseSimpleExpressionFilterDescriptor::TzdBaseSimpleExpressionFilterDescriptor(const void* aBlock,
                                                                                 int32_t aCodePage,
                                                                                 std::u16string aFilterText)
    : bsfdCodePage(aCodePage < 0 ? -1 : aCodePage), bsfdFilterText(std::move(aFilterText)) {
  // Without a block the code page and filter text set above are still kept.
  if (aBlock == nullptr) return;
  // The caller's block is as long as its header says.
  const uint16_t total = LoadWord(static_cast<const uint8_t*>(aBlock) + kTotalSizeOffset);
  const auto* bytes = static_cast<const uint8_t*>(aBlock);
  // The copy may be too short to be a block: a total of 3 gives three bytes, which SetExpression
  // refuses, while a total of 0 gives an empty array and so no expression.
  SetExpression(TzdCANExpr(bytes, bytes + total));
}

TzdBaseSimpleExpressionFilterDescriptor::TzdBaseSimpleExpressionFilterDescriptor(TzdCANExpr aExpression,
                                                                                 int32_t aCodePage,
                                                                                 std::u16string aFilterText)
    : bsfdCodePage(aCodePage < 0 ? -1 : aCodePage), bsfdFilterText(std::move(aFilterText)) {
  SetExpression(std::move(aExpression));
}

void TzdBaseSimpleExpressionFilterDescriptor::SetExpression(TzdCANExpr aExpression) {
  if (!aExpression.empty()) {
    // The size word lies in bytes 2 and 3, so at least four bytes are needed before it can be
    // read.
    if (aExpression.size() < kTotalSizeOffset + 2) Incompatible();
    const uint16_t total = LoadWord(aExpression.data() + kTotalSizeOffset);
    if (total > aExpression.size()) Incompatible();
    // Bytes past the declared size are dropped: of 100 bytes with a total of 60, the first 60
    // stay. A total of 120 was refused above.
    aExpression.resize(total);
  }
  // The check comes before the assignment, so a refused block leaves the previous expression in
  // place.
  zdCheckCANExpression(aExpression);
  bsfdExpression = std::move(aExpression);
}

TzdSimpleExpressionFilterDescriptor::TzdSimpleExpressionFilterDescriptor(TzdStream& aStream) {
  uint8_t format = 0;
  ReadExact(aStream, &format, 1);
  if (format < kFormatExpression || format > kFormatCodePage) Incompatible();
  // The length is a word, so a stream can ask for at most 65535 bytes here.
  TzdCANExpr expression(ReadWord(aStream));
  ReadExact(aStream, expression.data(), expression.size());
  if (format == kFormatAnsiText) {
    std::string text(ReadWord(aStream), '\0');
    ReadExact(aStream, text.data(), text.size());
    bsfdFilterText = zdStringToWideString(text, 0);
  } else if (format >= kFormatText) {
    // The stored length counts UTF-16 units, so it is doubled for the read: a length of 3 takes 6
    // bytes.
    std::vector<uint8_t> units(size_t(ReadWord(aStream)) * 2);
    ReadExact(aStream, units.data(), units.size());
    bsfdFilterText.resize(units.size() / 2);
    for (size_t i = 0; i < bsfdFilterText.size(); ++i) {
      bsfdFilterText[i] = static_cast<char16_t>(LoadWord(units.data() + 2 * i));
    }
  }
  if (format == kFormatCodePage) {
    uint8_t bytes[4] = {};
    ReadExact(aStream, bytes, 4);
    bsfdCodePage = static_cast<int32_t>(zdLoadLE32(bytes));
    // Any negative page becomes -1, as in the other constructors.
    if (bsfdCodePage < 0) bsfdCodePage = -1;
  }
  // Done last, when the whole stream form has been consumed.
  SetExpression(std::move(expression));
}

uint32_t TzdSimpleExpressionFilterDescriptor::WriteToStream(TzdStream& aStream, int32_t aVersion) {
  // The length is stored as a word: 65535 still fits, while 65536 would be written as 0. Testing
  // first means that nothing has reached the stream when the text is refused.
  if (bsfdFilterText.size() > 0xFFFF) {
    return static_cast<uint32_t>(zdSetMessage(9986, u"The filter text is too long to be stored"));
  }
  uint8_t format = bsfdFilterText.empty() ? kFormatExpression : kFormatText;
  // With page 1252 and a text, version 30002 gets format 4, but 30001 gets format 3 and the page
  // is left out. Format 4 is also chosen for an empty text, which is then written with length 0.
  if (aVersion > kPeerWithCodePage && bsfdCodePage >= 0) format = kFormatCodePage;
  try {
    WriteClassName(aStream);
    aStream.WriteBuffer(&format, 1);
    // The cast loses nothing, because SetExpression cut the block to a total that was itself read
    // from a word.
    WriteWord(aStream, static_cast<uint16_t>(bsfdExpression.size()));
    if (!bsfdExpression.empty()) aStream.WriteBuffer(bsfdExpression.data(), static_cast<int32_t>(bsfdExpression.size()));
    if (format >= kFormatText) {
      WriteWord(aStream, static_cast<uint16_t>(bsfdFilterText.size()));
      for (char16_t unit : bsfdFilterText) WriteWord(aStream, unit);
    }
    if (format == kFormatCodePage) {
      uint8_t codePage[4] = {};
      zdStoreLE32(codePage, static_cast<uint32_t>(bsfdCodePage));
      aStream.WriteBuffer(codePage, 4);
    }
    return 0;
  } catch (...) {
    // Failures leave as a result code, not as an exception. Bytes already written are not taken
    // back here.
    return ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  }
}

// ---------------------------------------------------------------------------
// The engine

TzdSimpleExpressionFilterEngine::TzdSimpleExpressionFilterEngine(TzdBaseFilterDescriptor* aDescriptor,
                                                                 IzdFieldsSource* aFieldsSource)
    : TzdBaseSimpleExpressionFilterEngine(aFieldsSource) {
  const auto& descriptor = DescriptorAs<TzdBaseSimpleExpressionFilterDescriptor>(aDescriptor);
  sfeExpression = descriptor.GetExpression();
  sfeFilterText = descriptor.GetFilterText();
  // Remembered separately because sfeCodePage is filled either way. CreateDescriptor needs the
  // flag to pass on -1 instead of turning the default page into an explicit one.
  sfeHasCodePage = descriptor.GetCodePage() >= 0;
  sfeCodePage = sfeHasCodePage ? static_cast<uint32_t>(descriptor.GetCodePage()) : zdDefaultCodePage();
  // Needs the block and the code page, so it must follow both. The names are keyed by node offset
  // and would no longer fit if sfeExpression were changed later.
  sfeFieldNames = zd_canexpr::FieldNames(sfeExpression, sfeCodePage);
}

TzdBaseFilterDescriptor* TzdSimpleExpressionFilterEngine::CreateDescriptor() {
  return zdCreate<TzdSimpleExpressionFilterDescriptor>(
      sfeExpression, sfeHasCodePage ? static_cast<int32_t>(sfeCodePage) : -1, sfeFilterText);
}

bool TzdSimpleExpressionFilterEngine::MatchesBuffer(const void* aBuffer) {
  // An empty expression has no root node to evaluate, so it must be caught here.
  if (!GetActive() || sfeExpression.empty()) return true;
  return zd_canexpr::Evaluate(sfeExpression, GetFieldsSource(), aBuffer, sfeCodePage, sfeFieldNames);
}

void TzdSimpleExpressionFilterEngine::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseSimpleExpressionFilterEngine::FillExceptionData(aContainer, aFlag);
  if (!sfeFilterText.empty()) aContainer.AddString(u"FilterText", sfeFilterText);
  if (sfeHasCodePage) aContainer.AddInt64(u"CodePage", sfeCodePage);
}

// ---------------------------------------------------------------------------

namespace {

// Only the two concrete classes are registered; their base classes are not registered here.
void zdsdFilterEngineSimpleExpressionStartup() {
  TzdSimpleExpressionFilterDescriptor::ClassInfo().RegisterDescriptorClass();
  TzdSimpleExpressionFilterEngine::ClassInfo().RegisterEngineClass();
}

// Reverse order of the startup: the engine class goes before the descriptor class.
void zdsdFilterEngineSimpleExpressionShutdown() {
  TzdSimpleExpressionFilterEngine::ClassInfo().UnregisterEngineClass();
  TzdSimpleExpressionFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
}

constexpr const TzdUnit* kUsesFilterEngineSimpleExpression[] = {&zdllWideStringUnit, &zdsdFilterEngineBaseUnit};

}  // namespace

constinit const TzdUnit zdsdFilterEngineSimpleExpressionUnit{
    u"zdsdFilterEngineSimpleExpression", &zdsdFilterEngineSimpleExpressionStartup,
    &zdsdFilterEngineSimpleExpressionShutdown, kUsesFilterEngineSimpleExpression};
