/*
 * Turns an error code and an optional text, format or thread-local pending message into an
 * exception whose final message is built on demand. Constructors keep the raw text. The first read
 * of the details runs Process, which formats that text and moves embedded infos into fields; the
 * first read of the message combines the result with the code's standard text and caches it. A
 * caller may leave a text for a code in the thread's pending slot and then raise by code alone.
 * Base constructors empty that text, while those taking a component leave it. The operating-system
 * helpers build text and details from an error number.
 */
#include "engine/base/zdllException.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/base/zdllCoreComponent.h"
#include "engine/base/zdllUtils.h"

namespace {

// Code and Text belong together: a constructor given only a code uses Text when Code equals its
// own code and Text is not empty.
struct TPendingMessage {
  uint32_t Code = 0;
  std::u16string Text;
};

// One slot per thread, so no lock is needed, and a text set on one thread is not seen by an
// exception constructed on another.
TPendingMessage& Pending() {
  thread_local TPendingMessage pending;
  return pending;
}

TzdExceptionDataHooks gExceptionDataHooks;

constexpr char16_t kPrefix[] = u"KavroDB: ";
// These suffixes are joined to kPrefix and used as a format. With text "Busy" and code 8449 the
// result is "KavroDB: Busy [$2101/8449]".
constexpr char16_t kCodeSuffix[] = u"%s [$%x/%d]";
constexpr char16_t kNoCodeSuffix[] = u"%s [no error code]";
constexpr char16_t kExceptionDataInfo[] = u"$ExceptionData$";

// Calls aFound(content) for each custom-info marker and returns the text
// without them. An unterminated marker takes the rest of the text.
template <class F>
std::u16string RemoveInfoMarkers(std::u16string_view aText, F&& aFound) {
  std::u16string text(aText);
  const std::u16string_view open(kzdInfoOpen), close(kzdInfoClose);
  for (;;) {
    // Each search starts again at the front, so a marker formed by joining the text on both sides
    // of an erased one is taken out too. Every pass erases at least an opening marker, which ends
    // the loop.
    size_t i = text.find(open);
    if (i == std::u16string::npos) break;
    // A closing marker standing before the opening one cannot close it.
    size_t contentStart = i + open.size();
    size_t j = text.find(close, contentStart);
    if (j == std::u16string::npos) {
      aFound(std::u16string_view(text).substr(contentStart));
      text.erase(i);
    } else {
      // The view points into text and is valid only during the call, because the erase follows.
      // With the opening marker at 3 and the closing one at 15, the content is the 6 characters
      // from 9, and 15 + 6 - 3 = 18 characters are erased.
      aFound(std::u16string_view(text).substr(contentStart, j - contentStart));
      text.erase(i, j + close.size() - i);
    }
  }
  return text;
}

std::u16string FormatMessageText(std::u16string_view aFormat, TzdFormatArgs aArgs) {
  return zdFormatMessage(aFormat, aArgs);
}

}  // namespace

// ---------------------------------------------------------------------------

void ErrorCodeMessage(uint32_t aCode, std::u16string& aText) {
  const TzdErrorCodeEntry* begin = kzdErrorCodeTable;
  const TzdErrorCodeEntry* end = kzdErrorCodeTable + kzdErrorCodeCount;
  // The binary search needs the table in ascending order of Code.
  const TzdErrorCodeEntry* it =
      std::lower_bound(begin, end, aCode, [](const TzdErrorCodeEntry& e, uint32_t c) { return e.Code < c; });
  // lower_bound stops at the first code not below aCode. For a code in a gap that is the next
  // higher entry, hence the equality test; for a code above the last one it is end, which must not
  // be read.
  if (it != end && it->Code == aCode) {
    aText = it->Text;
  } else {
    aText = kzdUnknownErrorText;
  }
}

std::u16string ErrorCodeMessage(uint32_t aCode) {
  std::u16string text;
  ErrorCodeMessage(aCode, text);
  return text;
}

// Name and value are copied unescaped. A closing marker inside aValue would end the content early
// when RemoveInfoMarkers reads the tag back.
std::u16string zdCustomInfoTag(std::u16string_view aName, std::u16string_view aValue) {
  std::u16string s(kzdInfoOpen);
  s += aName;
  s += u'=';
  s += aValue;
  s += kzdInfoClose;
  return s;
}

std::u16string zdNeutralizeMarkers(std::u16string_view aText) {
  // Each marker loses its thorns; removing them can bring a new marker
  // together from the pieces around it, so repeat until none is left.
  static const std::u16string_view markers[] = {kzdOrgMarker, kzdInfoOpen, kzdInfoClose};
  // Kept in the same order as markers, since both are indexed by m.
  static const std::u16string_view replacements[] = {u"<[!Org!>", u"<[--!", u"!--]>"};
  // Every marker holds a thorn and no replacement does: a text without one
  // (names, most messages) is scanned once.
  std::u16string text(aText);
  if (aText.find(u'\u00FE') == std::u16string_view::npos) return text;
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t m = 0; m < 3; ++m) {
      size_t p;
      // In "<[--!þþ!--]>" the first replacement leaves "<[--!þ!--]>", which holds an opening
      // marker again, and the second leaves "<[--!!--]>". Every replacement removes at least one
      // thorn, so the loops end.
      while ((p = text.find(markers[m])) != std::u16string::npos) {
        text.replace(p, markers[m].size(), replacements[m]);
        changed = true;
      }
    }
  }
  return text;
}

std::u16string zdFormatMessage(std::u16string_view aFormat, TzdFormatArgs aArgs) {
  std::vector<std::u16string> storage;
  // The arguments hold views into these strings. Without the reservation a growing vector would
  // move them and leave earlier views dangling.
  storage.reserve(aArgs.size());
  std::vector<TzdFormatArg> args;
  args.reserve(aArgs.size());
  for (const TzdFormatArg& a : aArgs) {
    if (a.GetKind() == TzdFormatArg::Kind::String) {
      storage.push_back(zdNeutralizeMarkers(a.GetStr()));
      args.emplace_back(std::u16string_view(storage.back()));
    } else {
      args.push_back(a);
    }
  }
  // The format itself is not neutralised, so markers written there by the caller still work.
  return zdFormat(aFormat, args.data(), args.size(), zdDefaultFormatSettings());
}

std::u16string zdStripCustomInfos(std::u16string_view aText) {
  return RemoveInfoMarkers(aText, [](std::u16string_view) {});
}

void zdSetExceptionDataHooks(const TzdExceptionDataHooks& aHooks) { gExceptionDataHooks = aHooks; }

IzdException* zdAsEngineException(std::exception& aException) { return dynamic_cast<IzdException*>(&aException); }

// ---------------------------------------------------------------------------
// EzdBaseException

EzdBaseException::TRawText::TRawText(std::u16string_view aFormat, TzdFormatArgs aArgs)
    : rtText(aFormat), rtIsFormat(true) {
  // Counting first lets rtStrings reserve its exact size, so the views stored in rtArgs stay valid
  // as strings are added.
  size_t strings = 0;
  for (const TzdFormatArg& a : aArgs) strings += a.GetKind() == TzdFormatArg::Kind::String ? 1 : 0;
  rtStrings.reserve(strings);
  rtArgs.reserve(aArgs.size());
  for (const TzdFormatArg& a : aArgs) {
    if (a.GetKind() == TzdFormatArg::Kind::String) {
      rtStrings.emplace_back(a.GetStr());
      rtArgs.emplace_back(std::u16string_view(rtStrings.back()));
    } else {
      rtArgs.push_back(a);
    }
  }
}

std::u16string EzdBaseException::TRawText::Text() const {
  // A plain text is returned as given, markers included; only the string arguments of a format are
  // neutralised.
  if (!rtIsFormat) return rtText;
  std::vector<std::u16string> neutralised;
  neutralised.reserve(rtStrings.size());
  std::vector<TzdFormatArg> args;
  args.reserve(rtArgs.size());
  for (const TzdFormatArg& a : rtArgs) {
    if (a.GetKind() == TzdFormatArg::Kind::String) {
      neutralised.push_back(zdNeutralizeMarkers(a.GetStr()));
      args.emplace_back(std::u16string_view(neutralised.back()));
    } else {
      args.push_back(a);
    }
  }
  return zdFormat(rtText, args.data(), args.size(), zdDefaultFormatSettings());
}

EzdBaseException::EzdBaseException(int64_t aErrorCode) {
  const TPendingMessage& p = Pending();
  // The pending code was cut to 32 bits in the same way, so the two compare equal whenever the
  // same value was given to both.
  const uint32_t code = static_cast<uint32_t>(aErrorCode);
  if (p.Code == code && !p.Text.empty()) {
    // The text is copied into its own object before Init clears the pending slot that p refers to.
    Init(code, std::make_shared<const TRawText>(p.Text), true);
  } else {
    // Without a raw text the extended flag stays false and the message falls back to the standard
    // text of the code.
    Init(code, nullptr, true);
  }
}

EzdBaseException::EzdBaseException(int64_t aErrorCode, std::u16string_view aAltMsg) {
  Init(static_cast<uint32_t>(aErrorCode), std::make_shared<const TRawText>(std::u16string(aAltMsg)), true);
}

EzdBaseException::EzdBaseException(int64_t aErrorCode, std::u16string_view aMsg, TzdFormatArgs aArgs) {
  Init(static_cast<uint32_t>(aErrorCode), std::make_shared<const TRawText>(aMsg, aArgs), true);
}

EzdBaseException::EzdBaseException(std::u16string_view aMsg) {
  Init(0, std::make_shared<const TRawText>(std::u16string(aMsg)), true);
}

EzdBaseException::EzdBaseException(std::u16string_view aMsg, TzdFormatArgs aArgs) {
  Init(0, std::make_shared<const TRawText>(aMsg, aArgs), true);
}

EzdBaseException::EzdBaseException(InitTag, uint32_t aErrorCode, std::shared_ptr<const TRawText> aText,
                                   bool aClearPending) {
  Init(aErrorCode, std::move(aText), aClearPending);
}

// Written by hand because the mutex and the atomic flag cannot be copied; the new object gets its
// own.
EzdBaseException::EzdBaseException(const EzdBaseException& aOther) : std::exception(aOther) { CopyFrom(aOther); }

EzdBaseException& EzdBaseException::operator=(const EzdBaseException& aOther) {
  if (this != &aOther) {
    std::exception::operator=(aOther);
    CopyFrom(aOther);
  }
  return *this;
}

EzdBaseException::~EzdBaseException() = default;

void EzdBaseException::CopyFrom(const EzdBaseException& aOther) {
  beErrorCode = aOther.beErrorCode;
  beExtendedMsg = aOther.beExtendedMsg;
  beRawText = aOther.beRawText;
  beMessage = aOther.beMessage;
  // The acquire pairs with the release in Process: seeing true guarantees that the fields copied
  // below are completely written.
  if (aOther.beProcessed.load(std::memory_order_acquire)) {
    // Processed, and perhaps changed since (OS error, infos, data).
    beErrorString = aOther.beErrorString;
    beCustomInfos = aOther.beCustomInfos;
    beOSError = aOther.beOSError;
    // The container is shared with the original, not duplicated, so a change to its contents shows
    // in both exceptions.
    beExceptionData = aOther.beExceptionData;
    beProcessed.store(true, std::memory_order_release);
  } else {
    // Not read yet (another thread may be processing it right now): the
    // copy processes the shared raw text itself when read.
    beErrorString.clear();
    beCustomInfos.reset();
    beOSError = 0;
    beExceptionData.reset();
    beProcessed.store(false, std::memory_order_release);
  }
}

void EzdBaseException::Init(uint32_t aErrorCode, std::shared_ptr<const TRawText> aText, bool aClearPending) {
  beErrorCode = aErrorCode;
  if (aText != nullptr) {
    beRawText = std::move(aText);
    beExtendedMsg = true;
  }
  // Custom infos are taken out at once: decoding them may fail (15498), and
  // that failure belongs to the thrower. Only the format can hold them, its
  // arguments being neutralised.
  if (beRawText != nullptr && beRawText->HasInfos()) Process();
  // Only the text is cleared. The code stays, but an empty text is not taken by a later exception.
  if (aClearPending) Pending().Text.clear();
}

// Double-checked locking: once processed, readers pass with one atomic load, and threads arriving
// together format the text once.
void EzdBaseException::Process() const {
  if (beProcessed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(beProcessLock);
  // Another thread may have finished while this one waited. The mutex already orders the memory,
  // so a relaxed load is enough.
  if (beProcessed.load(std::memory_order_relaxed)) return;
  // A text that fails to format stays unprocessed for the next reader to
  // fail on as well.
  if (beRawText != nullptr) ExtractCustomInfos(beRawText->Text());
  // Set last, because any thread that sees true reads the fields without the lock.
  beProcessed.store(true, std::memory_order_release);
}

// Runs with beProcessLock held and works on the fields directly. Calling a getter such as
// GetCustomInfos here would enter Process again and lock the same non-recursive mutex.
void EzdBaseException::ExtractCustomInfos(std::u16string_view aText) const {
  std::u16string rest = RemoveInfoMarkers(aText, [this](std::u16string_view content) {
    std::u16string name, value;
    zdSplitAtFirstOf(content, u"=", name, value);
    // Content without "=", or with an empty name or value, is dropped from the text and leaves no
    // info.
    if (!name.empty() && !value.empty() && content.find(u'=') != std::u16string_view::npos) {
      if (!beCustomInfos) beCustomInfos.emplace();
      beCustomInfos->SetValue(name, value);
    }
  });
  if (beCustomInfos) {
    std::u16string os = beCustomInfos->GetValue(u"OSError");
    // The number is copied to its own field while the info stays in the list; a value that does
    // not parse gives 0.
    if (!os.empty()) beOSError = static_cast<uint32_t>(zdStrToInt64Def(os, 0));
    int i = beCustomInfos->IndexOfName(kExceptionDataInfo);
    if (i >= 0) {
      std::u16string encoded = beCustomInfos->GetValueFromIndex(i);
      if (!encoded.empty() && gExceptionDataHooks.FromString != nullptr) {
        std::shared_ptr<TzdExceptionDataContainer> data = gExceptionDataHooks.FromString(encoded);
        if (data) beExceptionData = std::move(data);
      }
      // Deleted even when there is no hook or decoding gives nothing, so the encoded data does not
      // remain among the readable infos.
      beCustomInfos->Delete(i);
    }
  }
  beErrorString = std::move(rest);
}

std::u16string EzdBaseException::GetCodeMessage(uint32_t aCode) const { return ErrorCodeMessage(aCode); }

std::u16string EzdBaseException::GetProcessedErrorString() const {
  Process();
  std::u16string t = zdTrim(beErrorString);
  size_t a = t.find(kzdOrgMarker);
  // A text without the marker replaces the standard text altogether; an empty one gives way to it.
  if (a == std::u16string::npos && !t.empty()) return t;
  std::u16string result = (a == std::u16string::npos) ? std::u16string() : t.substr(0, a);
  result += GetCodeMessage(beErrorCode);
  if (a != std::u16string::npos) {
    // The text "Open failed: ", the marker and " Retry" with the standard text "File busy" give
    // "Open failed: File busy. Retry". The period is added only if the standard text does not end
    // with one.
    if (result.size() > 1 && result.back() != u'.') result += u'.';
    result += t.substr(a + kzdOrgMarkerLength);
  }
  return result;
}

TzdStringList& EzdBaseException::GetCustomInfos() {
  Process();
  // Created on demand outside beProcessLock, so this call needs the exception to itself. Infos
  // added here reach later copies, because the exception now counts as processed.
  if (!beCustomInfos) beCustomInfos.emplace();
  return *beCustomInfos;
}

std::shared_ptr<TzdExceptionDataContainer> EzdBaseException::GetExceptionData() {
  Process();
  // Without an installed hook the result stays null, so callers must test it.
  if (!beExceptionData && gExceptionDataHooks.NewContainer != nullptr) {
    beExceptionData = gExceptionDataHooks.NewContainer(u"ExceptionData");
  }
  return beExceptionData;
}

std::u16string EzdBaseException::BuildMessage() const {
  std::u16string p = zdTrimMessageText(GetProcessedErrorString());
  std::u16string format(kPrefix);
  if (beErrorCode != 0) {
    format += kCodeSuffix;
    // The text goes in as an argument, never as part of the format, so a "%" inside it is
    // harmless.
    return zdFormat(format, {p, beErrorCode, beErrorCode});
  }
  format += kNoCodeSuffix;
  return zdFormat(format, {p});
}

const EzdBaseException::TMessageCache& EzdBaseException::BuiltMessage() const {
  TMessageCache& cache = *beMessage.Cache;
  // If building throws, the flag stays unset and the next reader tries again. After success the
  // message is fixed: later changes to the OS error or infos do not alter it.
  std::call_once(cache.Once, [&] {
    cache.Message = BuildMessage();
    cache.What = zdUtf16ToUtf8(cache.Message);
  });
  return cache;
}

const std::u16string& EzdBaseException::Message() const { return BuiltMessage().Message; }

void EzdBaseException::SetMessage(const std::u16string& aMessage) {
  auto cache = std::make_shared<TMessageCache>();
  // Filling the cache through its own flag makes BuiltMessage find it done and skip BuildMessage.
  std::call_once(cache->Once, [&] {
    cache->Message = aMessage;
    cache->What = zdUtf16ToUtf8(aMessage);
  });
  cache->Given = true;
  // The old cache is replaced, not edited. References obtained earlier from Message or what end
  // with it unless a copy still shares it.
  beMessage.Cache = std::move(cache);
}

const char* EzdBaseException::what() const noexcept {
  try {
    // The pointer lives as long as the cache. An exception leaving this noexcept function would
    // terminate the program, hence the fixed text below.
    return BuiltMessage().What.c_str();
  } catch (...) {
    return "KavroDB: (message could not be built)";
  }
}

int64_t EzdBaseException::zdSetMessage(int64_t aErrorCode, std::u16string_view aAltMsg) {
  TPendingMessage& p = Pending();
  p.Code = static_cast<uint32_t>(aErrorCode);
  p.Text.assign(aAltMsg);
  // Returning the code lets a caller set the text and pass on the error in one expression, for
  // instance as the argument of zdRaiseOnError.
  return aErrorCode;
}

int64_t EzdBaseException::zdSetMessage(int64_t aErrorCode, std::u16string_view aMsg, TzdFormatArgs aArgs) {
  return zdSetMessage(aErrorCode, FormatMessageText(aMsg, aArgs));
}

void EzdBaseException::SetLastConvertedException(uint32_t aErrorCode, std::u16string_view aCustomMessage) {
  TPendingMessage& p = Pending();
  p.Code = aErrorCode;
  p.Text.assign(aCustomMessage);
}

void EzdBaseException::GetLastConvertedException(uint32_t& aErrorCode, std::u16string& aCustomMessage) {
  // Reads without clearing. After a base constructor has run, the code may still be set while the
  // text is empty.
  const TPendingMessage& p = Pending();
  aErrorCode = p.Code;
  aCustomMessage = p.Text;
}

void EzdBaseException::ClearPendingMessage() {
  TPendingMessage& p = Pending();
  p.Code = 0;
  p.Text.clear();
}

void zdRaiseOnError(int64_t aErrorCode) {
  if (aErrorCode != 0) throw EzdBaseException(aErrorCode);
}

// ---------------------------------------------------------------------------
// EzdComponentException

std::u16string EzdComponentException::GetComponentName(const TzdCoreComponent* aComponent) {
  if (aComponent == nullptr) return u"<nil pointer>";
  std::u16string name = aComponent->GetName();
  if (!name.empty()) return name;
  return zdFormat(u"<unnamed %s instance>", {aComponent->ClassName()});
}

std::shared_ptr<const EzdBaseException::TRawText> EzdComponentException::PendingTextFor(int64_t aCode) {
  const TPendingMessage& p = Pending();
  // Null tells the constructor that no text was given, so the standard text of the code is used.
  if (p.Code == static_cast<uint32_t>(aCode) && !p.Text.empty()) return std::make_shared<const TRawText>(p.Text);
  return nullptr;
}

// The name is copied now, because the component may be renamed or freed before the message is
// read.
EzdComponentException::EzdComponentException(ComponentTag, const TzdCoreComponent* aComponent, int64_t aErrorCode,
                                             std::shared_ptr<const TRawText> aText)
    : EzdBaseException(InitTag{}, static_cast<uint32_t>(aErrorCode), std::move(aText), false),
      ceHasComponent(true),
      ceComponentName(GetComponentName(aComponent)) {}

EzdComponentException::EzdComponentException(const TzdCoreComponent* aComponent, int64_t aErrorCode)
    : EzdComponentException(ComponentTag{}, aComponent, aErrorCode, PendingTextFor(aErrorCode)) {}

EzdComponentException::EzdComponentException(const TzdCoreComponent* aComponent, int64_t aErrorCode,
                                             std::u16string_view aAltMsg)
    : EzdComponentException(ComponentTag{}, aComponent, aErrorCode,
                            std::make_shared<const TRawText>(std::u16string(aAltMsg))) {}

EzdComponentException::EzdComponentException(const TzdCoreComponent* aComponent, int64_t aErrorCode,
                                             std::u16string_view aMsg, TzdFormatArgs aArgs)
    : EzdComponentException(ComponentTag{}, aComponent, aErrorCode, std::make_shared<const TRawText>(aMsg, aArgs)) {}

EzdComponentException::EzdComponentException(const TzdCoreComponent* aComponent, std::u16string_view aMsg)
    : EzdComponentException(ComponentTag{}, aComponent, 0, std::make_shared<const TRawText>(std::u16string(aMsg))) {}

EzdComponentException::EzdComponentException(const TzdCoreComponent* aComponent, std::u16string_view aMsg,
                                             TzdFormatArgs aArgs)
    : EzdComponentException(ComponentTag{}, aComponent, 0, std::make_shared<const TRawText>(aMsg, aArgs)) {}

std::u16string EzdComponentException::BuildMessage() const {
  // The constructors inherited from the base class set no component, and their messages keep the
  // base form.
  if (!ceHasComponent) return EzdBaseException::BuildMessage();
  std::u16string p = GetProcessedErrorString();
  std::u16string format(kPrefix);
  format += u"%s: ";
  const uint32_t code = GetErrorCode();
  if (code != 0) {
    format += kCodeSuffix;
    return zdFormat(format, {ceComponentName, p, code, code});
  }
  format += kNoCodeSuffix;
  return zdFormat(format, {ceComponentName, p});
}

// ---------------------------------------------------------------------------
// Operating-system errors

namespace zd_detail {

int LastOSError() { return errno; }

TzdOSErrorInfo OSErrorText(int aOSError, const std::u16string* aAction) {
  const int e = aOSError;
  TzdOSErrorInfo info;
  info.OSError = static_cast<uint32_t>(e);
  const bool hasAction = aAction != nullptr && !aAction->empty();
  // Infos are removed before formatting. Neutralising alone would break the markers but leave
  // their content visible in the message.
  std::u16string action = hasAction ? zdStripCustomInfos(*aAction) : std::u16string();
  if (e != 0) {
    char buf[256];
    // This is the GNU strerror_r, which returns the text and may not use buf at all, so msg is
    // read instead of buf.
    const char* msg = strerror_r(e, buf, sizeof buf);
    std::u16string sys = zdUtf8ToUtf16(msg ? msg : "");
    if (hasAction) {
      info.Text = zdFormatMessage(u"Operating system error in %s: %s ($%x/%d)", {action, sys, e, e});
    } else {
      info.Text = zdFormatMessage(u"Operating system error: %s ($%x/%d)", {sys, e, e});
    }
  } else if (hasAction) {
    info.Text = zdFormatMessage(u"A call to an OS function failed in %s", {action});
  } else {
    info.Text = u"A call to an OS function failed.";
  }
  return info;
}

void AttachOSError(EzdBaseException& aException, uint32_t aOSError, const std::u16string* aAction) {
  // SetOSError processes the raw text first, so an OSError info in that text cannot overwrite the
  // number set here.
  aException.SetOSError(aOSError);
  TzdStringList& infos = aException.GetCustomInfos();
  infos.SetValue(u"OSError", zdAsciiToUtf16(std::to_string(aOSError)));
  if (aAction != nullptr) infos.SetValue(u"Action", *aAction);
}

}  // namespace zd_detail
