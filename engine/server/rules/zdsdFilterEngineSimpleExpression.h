// The simple-expression filter: a filter expression tree in the expression
// block format that a dataset makes from its filter text, evaluated in place
// over each record (no parse tree is built).
//
// The block (all little-endian, offsets in bytes):
// - header of 10 bytes: version (Word, not checked), total size (Word),
//   node count (Word, not used), node area start (Word), literal area start
//   (Word);
// - nodes in the node area; a node reference is an offset from the node
//   area's start, the root is the node at offset 0. A node starts with its
//   class (Int32) and operator (Int32); then by class: 1 unary (operand
//   Word), 2 binary (two operand Words), 3 compare (case-insensitive flag
//   Word, partial length Word, two operand Words), 4 field (1-based field
//   number Word, field name literal offset Word), 5 constant (value type
//   Word, value size Word, value literal offset Word), 7 continue (value
//   Word);
// - literals in the literal area, referenced by offsets from its start.
//
// The block comes from outside (a client, or a dictionary stream holding a
// key filter), so the descriptor checks it whole when it is made, and
// refuses with 15498 "Incompatible stream" what the evaluation could not
// read safely: a header, node or literal outside the block (the bytes a
// constant's type reads included), a text without its end inside the block,
// a reference that leads back to a node on its own path (a cycle), a tree
// deeper than kzdMaxExpressionDepth, or more than kzdMaxExpressionVisits
// node visits per evaluation (shared subtrees count once per use). An
// engine only takes blocks from descriptors, so it evaluates checked blocks
// only.
//
// Evaluation (see the unit's source for the rules of each node): a
// comparison is decided by the kind of its left operand (text, timestamp,
// Boolean, integer, float or bytes); NULL is lower than every value and
// two NULLs are equal. A right operand that has no reading in the left
// one's kind (a text constant against an integer field) makes the
// comparison false, as does an operand that yields no value at all.
//
// The descriptor stream (after the class name): a format byte (1: the
// expression only; 2: with an 8-bit filter text, read only; 3: with a
// UTF-16 filter text; 4: with the text and a code page), the expression's
// length (Word) and bytes, the text's length (Word, bytes for format 2,
// characters for 3 and 4) and text, and for format 4 the code page (Int32).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/server/rules/zdsdFilterEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseSimpleExpressionFilterDescriptorException, EzdBaseFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdSimpleExpressionFilterDescriptorException, EzdBaseSimpleExpressionFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseSimpleExpressionFilterEngineException, EzdBaseFilterEngineException);
ZD_DECLARE_EXCEPTION(EzdSimpleExpressionFilterEngineException, EzdBaseSimpleExpressionFilterEngineException);

// One expression block; empty for no expression.
using TzdCANExpr = std::vector<uint8_t>;

// Limits of a block the descriptor accepts.
inline constexpr int32_t kzdMaxExpressionDepth = 512;
inline constexpr int32_t kzdMaxExpressionVisits = 16384;

// Node classes, operators and constant value types of the block.
enum TzdCANNodeClass : int32_t {
  kzdCanUnary = 1,
  kzdCanBinary = 2,
  kzdCanCompare = 3,
  kzdCanField = 4,
  kzdCanConst = 5,
  kzdCanContinue = 7,
};
enum TzdCANOperator : int32_t {
  kzdCanIsBlank = 1,
  kzdCanNotBlank = 2,
  kzdCanEq = 3,
  kzdCanNe = 4,
  kzdCanGt = 5,
  kzdCanLt = 6,
  kzdCanGe = 7,
  kzdCanLe = 8,
  kzdCanNot = 9,
  kzdCanAnd = 10,
  kzdCanOr = 11,
  kzdCanLike = 30,
};
enum TzdCANValueType : uint16_t {
  kzdCanText = 1,
  kzdCanDate = 2,
  kzdCanBoolean = 4,
  kzdCanInt16 = 5,
  kzdCanInt32 = 6,
  kzdCanDouble = 7,
  kzdCanBcd = 8,
  kzdCanTime = 10,
  kzdCanTimeStamp = 11,
  kzdCanWord = 12,
  kzdCanCardinal = 13,
  kzdCanExtended = 14,
  kzdCanInt64 = 18,
  kzdCanSingle = 27,
  kzdCanWideText = 0x1007,
};

// The bytes a node of the class takes in a block (head included; 8 for a
// class the evaluation does not know).
size_t zdCANNodeBytes(int32_t aClass);

// Checks a block as the descriptor does (an empty one is fine): 15498 with
// what is wrong.
void zdCheckCANExpression(std::span<const uint8_t> aBlock);

// ---------------------------------------------------------------------------
// Descriptors

class TzdBaseSimpleExpressionFilterDescriptor : public TzdBaseFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseSimpleExpressionFilterDescriptor, TzdBaseFilterDescriptor)
  using TExceptionClass = EzdBaseSimpleExpressionFilterDescriptorException;

  // From a caller's block: its total size is read from its header and that
  // many bytes are copied (a nil block or a total size of 0: no
  // expression). A negative aCodePage: none (kept as -1).
  TzdBaseSimpleExpressionFilterDescriptor(const void* aBlock, int32_t aCodePage, std::u16string aFilterText = {});
  // From a byte array: the block is its first total-size bytes (an empty
  // array or a total size of 0: no expression; a total size beyond the
  // array: 15498).
  TzdBaseSimpleExpressionFilterDescriptor(TzdCANExpr aExpression, int32_t aCodePage, std::u16string aFilterText = {});

  const TzdCANExpr& GetExpression() const { return bsfdExpression; }
  int32_t GetCodePage() const { return bsfdCodePage; }
  const std::u16string& GetFilterText() const { return bsfdFilterText; }

 protected:
  // For the stream constructor, which sets the fields itself.
  TzdBaseSimpleExpressionFilterDescriptor() = default;
  // The checked block (see the constructors) becomes the expression.
  void SetExpression(TzdCANExpr aExpression);

  TzdCANExpr bsfdExpression;
  int32_t bsfdCodePage = -1;
  std::u16string bsfdFilterText;
};

class TzdSimpleExpressionFilterDescriptor : public TzdBaseSimpleExpressionFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdSimpleExpressionFilterDescriptor, TzdBaseSimpleExpressionFilterDescriptor)
  using TExceptionClass = EzdSimpleExpressionFilterDescriptorException;

  using TzdBaseSimpleExpressionFilterDescriptor::TzdBaseSimpleExpressionFilterDescriptor;
  // The stream form (the class name already read): 15498 for a format
  // byte of 0 or above 4, for anything shorter than its length, and for a
  // block the check refuses.
  explicit TzdSimpleExpressionFilterDescriptor(TzdStream& aStream);

  // Format 4 when aVersion is above 30001 and there is a code page, else 3
  // with a filter text, else 1.
  uint32_t WriteToStream(TzdStream& aStream, int32_t aVersion) override;
};

// ---------------------------------------------------------------------------
// Engines

class TzdBaseSimpleExpressionFilterEngine : public TzdBaseFilterEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseSimpleExpressionFilterEngine, TzdBaseFilterEngine)
  using TExceptionClass = EzdBaseSimpleExpressionFilterEngineException;
  using TzdBaseFilterEngine::TzdBaseFilterEngine;
};

class TzdSimpleExpressionFilterEngine : public TzdBaseSimpleExpressionFilterEngine {
 public:
  ZD_DECLARE_CLASS(TzdSimpleExpressionFilterEngine, TzdBaseSimpleExpressionFilterEngine)
  using TExceptionClass = EzdSimpleExpressionFilterEngineException;

  // A TzdBaseSimpleExpressionFilterDescriptor (else the invalid cast): the
  // block and filter text are copied; its code page when it has one, else
  // the engine's default code page.
  TzdSimpleExpressionFilterEngine(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource);

  const TzdCANExpr& GetExpression() const { return sfeExpression; }
  const std::u16string& GetFilterText() const { return sfeFilterText; }
  bool GetHasCodePage() const { return sfeHasCodePage; }
  uint32_t GetCodePage() const { return sfeCodePage; }

  // The block, filter text and code page (-1 without one of its own).
  TzdBaseFilterDescriptor* CreateDescriptor() override;
  // True while inactive or without an expression, else the root's value.
  bool MatchesBuffer(const void* aBuffer) override;
  // "FilterText" and "CodePage" when there are, after the inherited ones.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

 private:
  TzdCANExpr sfeExpression;
  std::u16string sfeFilterText;
  bool sfeHasCodePage = false;
  uint32_t sfeCodePage = 0;
  // The names of the field nodes (node offset, name), sorted by offset:
  // decoded once, handed to the fields source with each field read.
  std::vector<std::pair<uint16_t, std::u16string>> sfeFieldNames;
};

// Registers the descriptor and engine classes.
extern const TzdUnit zdsdFilterEngineSimpleExpressionUnit;
