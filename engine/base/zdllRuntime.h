// Exceptions of the language runtime that engine code raises besides its own
// engine exceptions: conversion errors, list errors, the silent abort and an
// abstract-method call. They carry a UTF-16 message and the class name under
// which exception conversion reports them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class EzdRuntimeError : public std::exception {
 public:
  explicit EzdRuntimeError(std::u16string aMessage);
  const char* what() const noexcept override { return reUtf8.c_str(); }
  const std::u16string& Message() const { return reMessage; }
  virtual const char16_t* ClassName() const { return u"Exception"; }

 private:
  std::u16string reMessage;
  std::string reUtf8;
};

#define ZD_DECLARE_RUNTIME_ERROR(Name, Parent)                  \
  class Name : public Parent {                                  \
   public:                                                      \
    using Parent::Parent;                                       \
    const char16_t* ClassName() const override { return u## #Name; } \
  }

// A format that does not fit its arguments.
ZD_DECLARE_RUNTIME_ERROR(EzdConvertError, EzdRuntimeError);
// Index, capacity or count of a list out of range; duplicates refused.
ZD_DECLARE_RUNTIME_ERROR(EzdListError, EzdRuntimeError);
// A call of an operation that the class does not implement.
ZD_DECLARE_RUNTIME_ERROR(EzdAbstractError, EzdRuntimeError);
// The silent abort: ends an operation without an error being reported.
ZD_DECLARE_RUNTIME_ERROR(EzdAbort, EzdRuntimeError);
// The allocator could not serve a request.
ZD_DECLARE_RUNTIME_ERROR(EzdOutOfMemory, EzdRuntimeError);
// The allocator refused to release an address it did not hand out.
ZD_DECLARE_RUNTIME_ERROR(EzdInvalidPointer, EzdRuntimeError);
// An internal consistency check failed: "<text> (<unit>, line <n>)".
ZD_DECLARE_RUNTIME_ERROR(EzdAssertionFailed, EzdRuntimeError);

[[noreturn]] void zdAssertionFailure(const char16_t* aText, const char16_t* aUnit, int aLine);

// Checks an internal invariant in every build, naming the unit and line.
#define zdAssert(aCondition, aUnit)                                                      \
  do {                                                                                   \
    if (!(aCondition)) zdAssertionFailure(u"Assertion failure", aUnit, __LINE__);        \
  } while (0)

// An index outside the bounds of an array.
ZD_DECLARE_RUNTIME_ERROR(EzdRangeError, EzdRuntimeError);

// An operating-system call failed: its message and the system's error number.
class EzdOSError : public EzdRuntimeError {
 public:
  EzdOSError(std::u16string aMessage, uint32_t aErrorCode)
      : EzdRuntimeError(std::move(aMessage)), oeErrorCode(aErrorCode) {}
  const char16_t* ClassName() const override { return u"EzdOSError"; }
  uint32_t GetErrorCode() const { return oeErrorCode; }

 private:
  uint32_t oeErrorCode = 0;
};
