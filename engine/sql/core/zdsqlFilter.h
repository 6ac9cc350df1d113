// The SQL record filter's descriptor: a filter whose condition is SQL text
// over the record's fields, as in a WHERE clause. It travels as
// [length byte, "TzdSqlFilterDescriptor", version byte, Int32 count, the
// text]: version 2 (written) carries count UTF-16 code units, version 1
// (also read) count 8-bit characters of the engine's default code page.
//
// What it keeps true, and why: the stream comes from a peer, so the count
// is bounded by the bytes the stream still holds (in 64-bit arithmetic)
// before anything is allocated; any other version, a short read or a count
// past the end is 15498 and nothing is made.
#pragma once

#include <cstdint>
#include <string>

#include "engine/dictionary/zdsdFilterDescriptorBase.h"

ZD_DECLARE_EXCEPTION(EzdSqlFilterDescriptorException, EzdBaseFilterDescriptorException);

class TzdBaseSqlFilterDescriptor : public TzdBaseFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseSqlFilterDescriptor, TzdBaseFilterDescriptor)
  using TExceptionClass = EzdSqlFilterDescriptorException;
  TzdBaseSqlFilterDescriptor() = default;
  explicit TzdBaseSqlFilterDescriptor(std::u16string aExpression) : bsfdExpression(std::move(aExpression)) {}
  const std::u16string& GetExpression() const { return bsfdExpression; }

 protected:
  std::u16string bsfdExpression;
};

class TzdSqlFilterDescriptor : public TzdBaseSqlFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdSqlFilterDescriptor, TzdBaseSqlFilterDescriptor)
  using TExceptionClass = EzdSqlFilterDescriptorException;
  using TzdBaseSqlFilterDescriptor::TzdBaseSqlFilterDescriptor;
  // The stream form, from the version byte on (the class name already
  // read): 15498 as stated at the head of the file.
  explicit TzdSqlFilterDescriptor(TzdStream& aStream);
  // Version 2 whatever aVersion; 0.
  uint32_t WriteToStream(TzdStream& aStream, int32_t aVersion) override;
};
