// Engine error codes, their standard texts, and the engine's exception family.
//
// Every failure inside the engine is an EzdBaseException (or a descendant)
// carrying an integer error code. Messages may carry in-band markers so that
// a standard text and name=value details survive a trip through plain text:
// kzdOrgMarker marks where the code's standard text goes, and
// kzdInfoOpen name=value kzdInfoClose carries one custom info.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllStrings.h"

class TzdCoreComponent;
class TzdExceptionDataContainer;

// ---------------------------------------------------------------------------
// Error codes

struct TzdErrorCodeEntry {
  uint32_t Code;
  const char16_t* Text;
};
extern const TzdErrorCodeEntry kzdErrorCodeTable[];
extern const size_t kzdErrorCodeCount;

inline constexpr char16_t kzdUnknownErrorText[] = u"Unknown (server exception object has unknown error code)";

// The category of a code: its high byte of the low 16 bits.
inline uint8_t zdErrorCategory(uint16_t aCode) { return static_cast<uint8_t>((aCode >> 8) & 0xFF); }

// The standard text of a code, or kzdUnknownErrorText. Never fails.
void ErrorCodeMessage(uint32_t aCode, std::u16string& aText);
std::u16string ErrorCodeMessage(uint32_t aCode);

// ---------------------------------------------------------------------------
// In-band markers (U+00FE is the letter thorn)

inline constexpr char16_t kzdOrgMarker[] = u"<[!\u00FEOrg\u00FE!>";
inline constexpr char16_t kzdInfoOpen[] = u"<[--!\u00FE";
inline constexpr char16_t kzdInfoClose[] = u"\u00FE!--]>";
inline constexpr size_t kzdOrgMarkerLength = 10;
inline constexpr size_t kzdInfoMarkerLength = 6;

// The marker carrying one custom info.
std::u16string zdCustomInfoTag(std::u16string_view aName, std::u16string_view aValue);

// Text from outside (data values, names, SQL) with the three marker sequences
// broken up, so that it cannot plant a standard text or forge custom infos
// when it becomes part of a message.
std::u16string zdNeutralizeMarkers(std::u16string_view aText);

// zdFormat for message texts: string arguments are neutralised first.
std::u16string zdFormatMessage(std::u16string_view aFormat, TzdFormatArgs aArgs);

// The text with every custom-info marker and its content removed.
std::u16string zdStripCustomInfos(std::u16string_view aText);

// ---------------------------------------------------------------------------
// Hooks of the exception-data unit: decoding the "$ExceptionData$" info and
// creating an empty container. Until the unit installs them, the info is
// dropped and no container is created.

struct TzdExceptionDataHooks {
  std::shared_ptr<TzdExceptionDataContainer> (*FromString)(const std::u16string& aText) = nullptr;
  std::shared_ptr<TzdExceptionDataContainer> (*NewContainer)(const std::u16string& aName) = nullptr;
};
void zdSetExceptionDataHooks(const TzdExceptionDataHooks& aHooks);

// ---------------------------------------------------------------------------
// Interfaces through which code recognises an engine exception.

class IzdBaseException {
 public:
  virtual uint32_t GetErrorCode() const = 0;

 protected:
  ~IzdBaseException() = default;
};

class IzdException : public IzdBaseException {
 public:
  virtual std::u16string GetErrorString() const = 0;
  virtual std::u16string GetProcessedErrorString() const = 0;
  virtual bool GetExtendedMsg() const = 0;
  virtual uint32_t GetOSError() const = 0;
  virtual TzdStringList& GetCustomInfos() = 0;
  virtual std::shared_ptr<TzdExceptionDataContainer> GetExceptionData() = 0;

 protected:
  ~IzdException() = default;
};

// The engine exception found in a caught standard exception, or nil.
IzdException* zdAsEngineException(std::exception& aException);

// ---------------------------------------------------------------------------
// EzdBaseException

class EzdBaseException : public std::exception, public IzdException {
 public:
  // With a code: the thread's pending text is taken when its pending code is
  // aErrorCode and it is not empty.
  explicit EzdBaseException(int64_t aErrorCode);
  EzdBaseException(int64_t aErrorCode, std::u16string_view aAltMsg);
  // The format versions neutralise markers in their string arguments.
  EzdBaseException(int64_t aErrorCode, std::u16string_view aMsg, TzdFormatArgs aArgs);
  explicit EzdBaseException(std::u16string_view aMsg);
  EzdBaseException(std::u16string_view aMsg, TzdFormatArgs aArgs);

  // A copy owns or shares everything it needs: the original's arguments
  // may be gone.
  EzdBaseException(const EzdBaseException& aOther);
  EzdBaseException& operator=(const EzdBaseException& aOther);
  ~EzdBaseException() override;

  // The final message: "KavroDB: <text> [$<hex>/<decimal>]" or
  // "KavroDB: <text> [no error code]".
  const std::u16string& Message() const;
  void SetMessage(const std::u16string& aMessage);
  const char* what() const noexcept override;

  virtual const char16_t* ClassName() const { return u"EzdBaseException"; }
  // The standard text of a code; descendants may supply other texts.
  virtual std::u16string GetCodeMessage(uint32_t aCode) const;

  uint32_t GetErrorCode() const override { return beErrorCode; }
  std::u16string GetErrorString() const override {
    Process();
    return beErrorString;
  }
  std::u16string GetProcessedErrorString() const override;
  bool GetExtendedMsg() const override { return beExtendedMsg; }
  uint32_t GetOSError() const override {
    Process();
    return beOSError;
  }
  TzdStringList& GetCustomInfos() override;
  std::shared_ptr<TzdExceptionDataContainer> GetExceptionData() override;

  bool HasCustomInfos() const {
    Process();
    return beCustomInfos.has_value();
  }
  const std::shared_ptr<TzdExceptionDataContainer>& PeekExceptionData() const {
    Process();
    return beExceptionData;
  }
  void SetExceptionData(std::shared_ptr<TzdExceptionDataContainer> aData) {
    Process();
    beExceptionData = std::move(aData);
  }
  void SetOSError(uint32_t aOSError) {
    Process();
    beOSError = aOSError;
  }

  // The thread's pending message.
  static int64_t zdSetMessage(int64_t aErrorCode, std::u16string_view aAltMsg);
  static int64_t zdSetMessage(int64_t aErrorCode, std::u16string_view aMsg, TzdFormatArgs aArgs);
  static void SetLastConvertedException(uint32_t aErrorCode, std::u16string_view aCustomMessage);
  static void GetLastConvertedException(uint32_t& aErrorCode, std::u16string& aCustomMessage);
  // Clears both the pending code and text (end of a thread's work, shut-down).
  static void ClearPendingMessage();

 protected:
  // The text as a constructor got it: a plain text, or a format with owned
  // copies of its arguments. Most exceptions are caught and dropped unread,
  // so formatting it and taking its custom infos out wait for the first
  // reader.
  class TRawText {
   public:
    explicit TRawText(std::u16string aText) : rtText(std::move(aText)) {}
    TRawText(std::u16string_view aFormat, TzdFormatArgs aArgs);
    TRawText(const TRawText&) = delete;
    TRawText& operator=(const TRawText&) = delete;
    // The text, formatted with string arguments neutralised.
    std::u16string Text() const;
    // Whether the text (or the format) holds a custom-info marker.
    bool HasInfos() const { return rtText.find(kzdInfoOpen) != std::u16string::npos; }

   private:
    std::u16string rtText;
    bool rtIsFormat = false;
    std::vector<TzdFormatArg> rtArgs;
    // Owned string arguments (rtArgs views into them); reserved up front so
    // that they never move.
    std::vector<std::u16string> rtStrings;
  };

  struct InitTag {};
  // aText null: no text given. aClearPending: clear the thread's pending text
  // at the end, as every constructor of this class does.
  EzdBaseException(InitTag, uint32_t aErrorCode, std::shared_ptr<const TRawText> aText, bool aClearPending);

  // Builds the final message from the processed text.
  virtual std::u16string BuildMessage() const;

 private:
  void Init(uint32_t aErrorCode, std::shared_ptr<const TRawText> aText, bool aClearPending);
  // Turns the raw text into the error string, custom infos, OS error and
  // exception data, once; every reader or writer of those calls it first.
  void Process() const;
  void ExtractCustomInfos(std::u16string_view aText) const;
  void CopyFrom(const EzdBaseException& aOther);

  uint32_t beErrorCode = 0;
  bool beExtendedMsg = false;
  // The raw text (nil when none was given); never changed once made, so
  // that copies (the cache hands one to every thread that waited for a
  // failed read) share it unprocessed.
  std::shared_ptr<const TRawText> beRawText;
  mutable std::atomic<bool> beProcessed{false};
  mutable std::mutex beProcessLock;
  mutable std::u16string beErrorString;
  mutable std::optional<TzdStringList> beCustomInfos;
  mutable uint32_t beOSError = 0;
  mutable std::shared_ptr<TzdExceptionDataContainer> beExceptionData;

  // The final message, built once by the first reader (several threads may
  // read one exception's message at a time). A copy builds its own, since it
  // may be of another class (a slice); a message given with SetMessage never
  // changes and is shared.
  struct TMessageCache {
    std::once_flag Once;
    bool Given = false;
    std::u16string Message;
    std::string What;
  };
  struct TMessageCacheRef {
    std::shared_ptr<TMessageCache> Cache = std::make_shared<TMessageCache>();
    TMessageCacheRef() = default;
    TMessageCacheRef(const TMessageCacheRef& aOther)
        : Cache(aOther.Cache->Given ? aOther.Cache : std::make_shared<TMessageCache>()) {}
    TMessageCacheRef& operator=(const TMessageCacheRef& aOther) {
      Cache = aOther.Cache->Given ? aOther.Cache : std::make_shared<TMessageCache>();
      return *this;
    }
  };
  const TMessageCache& BuiltMessage() const;
  TMessageCacheRef beMessage;
};

inline int64_t zdSetMessage(int64_t aErrorCode, std::u16string_view aAltMsg) {
  return EzdBaseException::zdSetMessage(aErrorCode, aAltMsg);
}
inline int64_t zdSetMessage(int64_t aErrorCode, std::u16string_view aMsg, TzdFormatArgs aArgs) {
  return EzdBaseException::zdSetMessage(aErrorCode, aMsg, aArgs);
}

// Raises EzdBaseException(aErrorCode) unless the code is 0.
void zdRaiseOnError(int64_t aErrorCode);

// Declares an exception class of the engine family.
#define ZD_DECLARE_EXCEPTION(Name, Parent)                              \
  class Name : public Parent {                                          \
   public:                                                              \
    using Parent::Parent;                                               \
    const char16_t* ClassName() const override { return u## #Name; }    \
  }

// ---------------------------------------------------------------------------
// Exceptions raised by components: the component's name precedes the text.

class EzdComponentException : public EzdBaseException {
 public:
  using EzdBaseException::EzdBaseException;

  // Takes the thread's pending text when the pending code matches.
  EzdComponentException(const TzdCoreComponent* aComponent, int64_t aErrorCode);
  EzdComponentException(const TzdCoreComponent* aComponent, int64_t aErrorCode, std::u16string_view aAltMsg);
  EzdComponentException(const TzdCoreComponent* aComponent, int64_t aErrorCode, std::u16string_view aMsg,
                        TzdFormatArgs aArgs);
  EzdComponentException(const TzdCoreComponent* aComponent, std::u16string_view aMsg);
  EzdComponentException(const TzdCoreComponent* aComponent, std::u16string_view aMsg, TzdFormatArgs aArgs);

  const char16_t* ClassName() const override { return u"EzdComponentException"; }
  const std::u16string& GetComponentDisplayName() const { return ceComponentName; }

  // "<nil pointer>", the component's name, or "<unnamed CLASS instance>".
  static std::u16string GetComponentName(const TzdCoreComponent* aComponent);

 protected:
  std::u16string BuildMessage() const override;

 private:
  struct ComponentTag {};
  // The thread's pending text when its pending code is aCode, else nil.
  static std::shared_ptr<const TRawText> PendingTextFor(int64_t aCode);
  EzdComponentException(ComponentTag, const TzdCoreComponent* aComponent, int64_t aErrorCode,
                        std::shared_ptr<const TRawText> aText);

  bool ceHasComponent = false;
  std::u16string ceComponentName;
};

// ---------------------------------------------------------------------------
// Operating-system errors

namespace zd_detail {
struct TzdOSErrorInfo {
  uint32_t OSError;
  std::u16string Text;
};
// The text for the system error number aOSError (0: no number known).
TzdOSErrorInfo OSErrorText(int aOSError, const std::u16string* aAction);
// The calling thread's last system error (errno), read at once.
int LastOSError();
void AttachOSError(EzdBaseException& aException, uint32_t aOSError, const std::u16string* aAction);
}  // namespace zd_detail

// A new, not raised, exception of class T for the system error number
// aOSError, as the failing call reported it (capture errno right at the
// call: anything run in between may change it); code 0 becomes 11047.
template <class T>
T zdOSErrorException(int64_t aErrorCode, int aOSError, const std::u16string* aAction) {
  zd_detail::TzdOSErrorInfo info = zd_detail::OSErrorText(aOSError, aAction);
  T e(aErrorCode != 0 ? aErrorCode : 11047, info.Text);
  zd_detail::AttachOSError(e, info.OSError, aAction);
  return e;
}
template <class T>
T zdOSErrorException(int64_t aErrorCode, int aOSError, std::u16string_view aAction) {
  std::u16string action(aAction);
  return zdOSErrorException<T>(aErrorCode, aOSError, &action);
}
// The same for the thread's last system error, read on entry: only right
// after the failing call.
template <class T>
T zdOSErrorException(int64_t aErrorCode, const std::u16string* aAction) {
  const int error = zd_detail::LastOSError();
  return zdOSErrorException<T>(aErrorCode, error, aAction);
}
template <class T>
T zdOSErrorException(int64_t aErrorCode, std::u16string_view aAction) {
  const int error = zd_detail::LastOSError();
  return zdOSErrorException<T>(aErrorCode, error, aAction);
}
template <class T>
T zdOSErrorExceptionFmt(int64_t aErrorCode, std::u16string_view aAction, TzdFormatArgs aArgs) {
  const int error = zd_detail::LastOSError();
  std::u16string action = zdFormatMessage(aAction, aArgs);
  return zdOSErrorException<T>(aErrorCode, error, &action);
}

// ---------------------------------------------------------------------------
// The foundation part of the exception tree

ZD_DECLARE_EXCEPTION(EzdSyncException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdBaseListException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdWriteableListException, EzdBaseListException);
ZD_DECLARE_EXCEPTION(EzdSortedListException, EzdWriteableListException);

ZD_DECLARE_EXCEPTION(EzdThread, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdInternalInitThread, EzdThread);
ZD_DECLARE_EXCEPTION(EzdInternalWaitThread, EzdInternalInitThread);
ZD_DECLARE_EXCEPTION(EzdInitThread, EzdInternalWaitThread);
ZD_DECLARE_EXCEPTION(EzdMessageThread, EzdInitThread);

ZD_DECLARE_EXCEPTION(EzdRegisterableComponentException, EzdComponentException);
ZD_DECLARE_EXCEPTION(EzdBaseLogException, EzdRegisterableComponentException);
ZD_DECLARE_EXCEPTION(EzdLoggableComponentException, EzdRegisterableComponentException);
ZD_DECLARE_EXCEPTION(EzdStateComponentException, EzdLoggableComponentException);
ZD_DECLARE_EXCEPTION(EzdPluginException, EzdStateComponentException);
ZD_DECLARE_EXCEPTION(EzdPluginEngineException, EzdPluginException);
ZD_DECLARE_EXCEPTION(EzdCommandHandlerException, EzdStateComponentException);
ZD_DECLARE_EXCEPTION(EzdTransportException, EzdStateComponentException);
ZD_DECLARE_EXCEPTION(EzdPooledTransportException, EzdTransportException);

ZD_DECLARE_EXCEPTION(EzdBaseRegisterableEngineException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdBaseRegisterableDescriptorException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdBaseCipherException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdSharedMemoryLocked, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdSharedMemoryDictionaryException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdBcdException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdBcdOverflow, EzdBcdException);
ZD_DECLARE_EXCEPTION(EzdBaseDictionaryException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdDictionaryItemException, EzdBaseDictionaryException);
ZD_DECLARE_EXCEPTION(EzdServerException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdServerOSException, EzdServerException);

// The roots of the SQL engine's errors, which its lowest layer (the SQL
// language: tokens and parser) already raises: errors that carry an engine
// error code, and parse, bind and semantic errors that carry a message only.
ZD_DECLARE_EXCEPTION(EzdSqlException, EzdBaseException);
ZD_DECLARE_EXCEPTION(EzdInternalSQLException, EzdBaseException);
