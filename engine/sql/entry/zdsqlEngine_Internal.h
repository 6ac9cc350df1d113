// What the files of the unit zdsqlEngine share and nobody else uses.
#pragma once

#include <exception>
#include <string>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllStreams.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"

// The query of the calling thread's crash context for a scope: Set names
// the text being worked on, the scope's end clears it. Nothing when the
// thread has no context.
class TzdSqlQueryHook {
 public:
  TzdSqlQueryHook();
  ~TzdSqlQueryHook();
  TzdSqlQueryHook(const TzdSqlQueryHook&) = delete;
  TzdSqlQueryHook& operator=(const TzdSqlQueryHook&) = delete;
  void Set(const std::u16string& aQuery);

 private:
  bool qhSet = false;
};

// Int32 length and the message's bytes in the default code page, at the
// stream's position.
void zdSqlWriteErrorText(TzdStream& aStream, const std::u16string& aMessage);
// The message of a failure that was just converted: the thread's last
// converted message, else the exception's own text.
std::u16string zdSqlFailureText(const std::exception_ptr& aFailure);

inline void zdSqlWipe(std::u16string& aText) {
  if (!aText.empty()) zdSecureZero(aText.data(), aText.size() * sizeof(char16_t));
  aText.clear();
}
