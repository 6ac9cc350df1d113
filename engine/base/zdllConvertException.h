// Exception data and exception conversion.
//
// An engine exception can carry a tree of named, typed values describing the
// objects involved in a failure. The tree lives in memory as reference-counted
// value objects, is written into a compact tagged stream ("EDV") and travels
// inside the exception's message as the Base64 custom info "$ExceptionData$".
//
// ConvertException turns any caught exception into the error code a server
// object returns, leaves its text as the thread's pending message and
// optionally logs it.
//
// Object addresses ("SelfPtr", AddPointer) are kept for in-process inspection
// only: they are written neither into the stream nor into the dump, so they
// never leave the process.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllVariant.h"

class IzdExceptionDataContainer;
class IzdExceptionData;
class TzdExceptionDataContainer;

// Kind numbers of the values, as stored.
enum TzdExceptionDataKind : int32_t {
  edkString = 0,
  edkInteger = 1,
  edkBoolean = 2,
  edkFloat = 3,
  edkVariant = 4,
  edkContainer = 5,
};

// Receives one line of a dump.
using TzdExceptionDataDumpCallback = std::function<void(const std::u16string& aLine)>;

// ---------------------------------------------------------------------------
// Interfaces

class IzdExceptionDataValue {
 public:
  virtual ~IzdExceptionDataValue() = default;
  virtual std::u16string GetName() const = 0;
  virtual int32_t GetKind() const = 0;
  virtual std::u16string AsString() const = 0;
  virtual int64_t AsInt64() const = 0;
  virtual bool AsBoolean() const = 0;
  virtual double AsFloat() const = 0;
  virtual TzdVariant AsVariant() const = 0;
  virtual std::shared_ptr<IzdExceptionDataContainer> AsContainer() = 0;
  // The Base64 text of the value's "EDV" stream.
  virtual std::u16string ToStreamString(int32_t aVersion) const = 0;
  // The readable dump, each line followed by CR LF.
  virtual std::u16string ToString() const = 0;
};

class IzdExceptionDataValueInternal : public virtual IzdExceptionDataValue {
 public:
  virtual void WriteToWriter(TzdWriter& aWriter, int32_t aVersion) const = 0;
  virtual void Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const = 0;
  virtual TzdExceptionDataContainer* GetParent() const = 0;
};

// An object offered to AddObject: its identity (the address of the whole
// object), and what it can say about itself.
struct TzdExceptionDataObject {
  const void* Identity = nullptr;          // nil: no object
  IzdExceptionData* Data = nullptr;        // when it describes itself
  const TzdStringList* Strings = nullptr;  // when it is a string list
  std::u16string Text;                     // its standard text form (its class name)
};

// The demangled name of a C++ type.
std::u16string zdTypeName(const std::type_info& aType);

// The identity of an object: the address of the whole object, whichever base
// the pointer refers to.
template <class T>
const void* zdObjectIdentity(const T* aObject) {
  if (aObject == nullptr) return nullptr;
  if constexpr (std::is_polymorphic_v<T>) {
    return dynamic_cast<const void*>(aObject);
  } else {
    return aObject;
  }
}

template <class T>
TzdExceptionDataObject zdExceptionDataObject(T* aObject) {
  TzdExceptionDataObject o;
  if (aObject == nullptr) return o;
  using U = std::remove_const_t<T>;
  o.Identity = zdObjectIdentity(aObject);
  if constexpr (std::is_polymorphic_v<T>) {
    o.Data = dynamic_cast<IzdExceptionData*>(const_cast<U*>(aObject));
    o.Strings = dynamic_cast<const TzdStringList*>(aObject);
  } else {
    if constexpr (std::is_base_of_v<IzdExceptionData, U>) o.Data = const_cast<U*>(aObject);
    if constexpr (std::is_base_of_v<TzdStringList, U>) o.Strings = aObject;
  }
  if constexpr (requires { aObject->ClassName(); }) {
    o.Text = aObject->ClassName();
  } else {
    o.Text = zdTypeName(typeid(*aObject));
  }
  return o;
}

class IzdExceptionDataContainer : public virtual IzdExceptionDataValue {
 public:
  virtual void AddString(std::u16string_view aName, std::u16string_view aValue) = 0;
  virtual void AddInt64(std::u16string_view aName, int64_t aValue) = 0;
  virtual void AddBoolean(std::u16string_view aName, bool aValue) = 0;
  virtual void AddFloat(std::u16string_view aName, double aValue) = 0;
  virtual void AddVariant(std::u16string_view aName, const TzdVariant& aValue) = 0;
  // An address, kept as an integer value that never leaves the process.
  virtual void AddPointer(std::u16string_view aName, const void* aPointer) = 0;
  virtual void AddContainer(std::u16string_view aName, std::shared_ptr<IzdExceptionDataContainer>& aContainer) = 0;
  // Describes an object: nothing for nil; a note when an enclosing container
  // already describes it or excludes it; a sub-container filled by the object
  // itself or from the lines of a string list; else its class name.
  virtual void AddObjectEx(std::u16string_view aName, const TzdExceptionDataObject& aObject, bool aFlag) = 0;
  virtual int32_t Count() const = 0;
  // EzdRangeError for an index outside 0 .. Count - 1.
  virtual void GetValue(int32_t aIndex, std::shared_ptr<IzdExceptionDataValue>& aValue) const = 0;

  template <class T>
  void AddObject(std::u16string_view aName, T* aObject, bool aFlag) {
    AddObjectEx(aName, zdExceptionDataObject(aObject), aFlag);
  }
  void AddObject(std::u16string_view, std::nullptr_t, bool) {}
  std::shared_ptr<IzdExceptionDataContainer> AddContainer(std::u16string_view aName) {
    std::shared_ptr<IzdExceptionDataContainer> c;
    AddContainer(aName, c);
    return c;
  }
};

class IzdExceptionDataContainerInternal : public virtual IzdExceptionDataContainer {
 public:
  virtual const void* GetForObject() const = 0;
  virtual void SetForObject(const void* aObject) = 0;
};

// Implemented by engine objects that can describe themselves.
class IzdExceptionData {
 public:
  virtual void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) = 0;

 protected:
  ~IzdExceptionData() = default;
};

// ---------------------------------------------------------------------------
// Value classes

class TzdExceptionDataBaseValue : public virtual IzdExceptionDataValueInternal,
                                  public std::enable_shared_from_this<TzdExceptionDataBaseValue> {
 public:
  TzdExceptionDataBaseValue(std::u16string aName, TzdExceptionDataContainer* aParent);
  TzdExceptionDataBaseValue(const TzdExceptionDataBaseValue&) = delete;
  TzdExceptionDataBaseValue& operator=(const TzdExceptionDataBaseValue&) = delete;

  // Reads a kind number (masked with $7F), then the name and payload of
  // that kind; a kind outside 0 to 5 raises EzdBaseException 15498.
  static std::shared_ptr<TzdExceptionDataBaseValue> CreateFromReader(TzdReader& aReader, int32_t aVersion,
                                                                    TzdExceptionDataContainer* aParent);

  std::u16string GetName() const override { return beName; }
  // Through AsVariant.
  std::u16string AsString() const override;
  int64_t AsInt64() const override;
  bool AsBoolean() const override;
  double AsFloat() const override;
  // EzdBaseException 12289 here; each kind answers its own.
  TzdVariant AsVariant() const override;
  std::shared_ptr<IzdExceptionDataContainer> AsContainer() override;
  std::u16string ToStreamString(int32_t aVersion) const override;
  std::u16string ToString() const override;

  void WriteToWriter(TzdWriter& aWriter, int32_t aVersion) const override;
  TzdExceptionDataContainer* GetParent() const override { return beParent; }

  // Values that stay inside the process (addresses): left out of the stream
  // and the dump.
  virtual bool IsProcessLocal() const { return false; }

 protected:
  friend class TzdExceptionDataContainer;
  static std::shared_ptr<TzdExceptionDataBaseValue> CreateFromReaderAt(TzdReader& aReader, int32_t aVersion,
                                                                      TzdExceptionDataContainer* aParent, int aDepth);
  virtual void WritePayload(TzdWriter& aWriter, int32_t aVersion) const = 0;
  virtual void ReadPayload(TzdReader& aReader, int32_t aVersion, int aDepth) = 0;
  std::u16string Indent(int aLevel) const { return std::u16string(2 * static_cast<size_t>(aLevel), u' '); }

  std::u16string beName;
  TzdExceptionDataContainer* beParent = nullptr;  // not counted
};

class TzdExceptionDataStringValue : public TzdExceptionDataBaseValue {
 public:
  TzdExceptionDataStringValue(std::u16string aName, TzdExceptionDataContainer* aParent, std::u16string aValue);
  int32_t GetKind() const override { return edkString; }
  std::u16string AsString() const override { return svValue; }
  TzdVariant AsVariant() const override { return TzdVariant::UString(svValue); }
  void Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const override;

 protected:
  void WritePayload(TzdWriter& aWriter, int32_t aVersion) const override;
  void ReadPayload(TzdReader& aReader, int32_t aVersion, int aDepth) override;

 private:
  std::u16string svValue;
};

class TzdExceptionDataIntegerValue : public TzdExceptionDataBaseValue {
 public:
  TzdExceptionDataIntegerValue(std::u16string aName, TzdExceptionDataContainer* aParent, int64_t aValue,
                               bool aProcessLocal = false);
  int32_t GetKind() const override { return edkInteger; }
  int64_t AsInt64() const override { return ivValue; }
  TzdVariant AsVariant() const override { return TzdVariant::Int64(ivValue); }
  void Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const override;
  bool IsProcessLocal() const override { return ivProcessLocal; }

 protected:
  void WritePayload(TzdWriter& aWriter, int32_t aVersion) const override;
  void ReadPayload(TzdReader& aReader, int32_t aVersion, int aDepth) override;

 private:
  int64_t ivValue = 0;
  bool ivProcessLocal = false;
};

class TzdExceptionDataBooleanValue : public TzdExceptionDataBaseValue {
 public:
  TzdExceptionDataBooleanValue(std::u16string aName, TzdExceptionDataContainer* aParent, bool aValue);
  int32_t GetKind() const override { return edkBoolean; }
  bool AsBoolean() const override { return bvValue; }
  TzdVariant AsVariant() const override { return TzdVariant::Boolean(bvValue); }
  void Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const override;

 protected:
  void WritePayload(TzdWriter& aWriter, int32_t aVersion) const override;
  void ReadPayload(TzdReader& aReader, int32_t aVersion, int aDepth) override;

 private:
  bool bvValue = false;
};

class TzdExceptionDataFloatValue : public TzdExceptionDataBaseValue {
 public:
  TzdExceptionDataFloatValue(std::u16string aName, TzdExceptionDataContainer* aParent, double aValue);
  int32_t GetKind() const override { return edkFloat; }
  double AsFloat() const override { return fvValue; }
  TzdVariant AsVariant() const override { return TzdVariant::Double(fvValue); }
  void Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const override;

 protected:
  void WritePayload(TzdWriter& aWriter, int32_t aVersion) const override;
  void ReadPayload(TzdReader& aReader, int32_t aVersion, int aDepth) override;

 private:
  double fvValue = 0;
};

class TzdExceptionDataVariantValue : public TzdExceptionDataBaseValue {
 public:
  TzdExceptionDataVariantValue(std::u16string aName, TzdExceptionDataContainer* aParent, TzdVariant aValue);
  int32_t GetKind() const override { return edkVariant; }
  TzdVariant AsVariant() const override { return vvValue; }
  void Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const override;

 protected:
  void WritePayload(TzdWriter& aWriter, int32_t aVersion) const override;
  void ReadPayload(TzdReader& aReader, int32_t aVersion, int aDepth) override;

 private:
  TzdVariant vvValue;
};

class TzdExceptionDataContainer : public TzdExceptionDataBaseValue, public virtual IzdExceptionDataContainerInternal {
 public:
  TzdExceptionDataContainer(std::u16string aName, TzdExceptionDataContainer* aParent);
  ~TzdExceptionDataContainer() override;

  int32_t GetKind() const override { return edkContainer; }
  std::shared_ptr<IzdExceptionDataContainer> AsContainer() override;
  void Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const override;

  void AddString(std::u16string_view aName, std::u16string_view aValue) override;
  void AddInt64(std::u16string_view aName, int64_t aValue) override;
  void AddBoolean(std::u16string_view aName, bool aValue) override;
  void AddFloat(std::u16string_view aName, double aValue) override;
  void AddVariant(std::u16string_view aName, const TzdVariant& aValue) override;
  void AddPointer(std::u16string_view aName, const void* aPointer) override;
  using IzdExceptionDataContainer::AddContainer;
  void AddContainer(std::u16string_view aName, std::shared_ptr<IzdExceptionDataContainer>& aContainer) override;
  void AddObjectEx(std::u16string_view aName, const TzdExceptionDataObject& aObject, bool aFlag) override;
  int32_t Count() const override { return static_cast<int32_t>(dcValues.size()); }
  void GetValue(int32_t aIndex, std::shared_ptr<IzdExceptionDataValue>& aValue) const override;

  const void* GetForObject() const override { return dcForObject; }
  void SetForObject(const void* aObject) override { dcForObject = aObject; }
  void SetExcludedObjects(std::vector<const void*> aObjects) { dcExcludedObjects = std::move(aObjects); }

 protected:
  void WritePayload(TzdWriter& aWriter, int32_t aVersion) const override;
  void ReadPayload(TzdReader& aReader, int32_t aVersion, int aDepth) override;

 private:
  std::shared_ptr<TzdExceptionDataContainer> NewChildContainer(std::u16string_view aName);

  std::vector<std::shared_ptr<TzdExceptionDataBaseValue>> dcValues;
  const void* dcForObject = nullptr;           // not owned
  std::vector<const void*> dcExcludedObjects;  // not owned
};

// A new top-level container (no parent). aForObject and aExcludedObjects are
// identities (zdObjectIdentity).
std::shared_ptr<TzdExceptionDataContainer> zdNewExceptionDataContainer(std::u16string_view aName,
                                                                       const void* aForObject,
                                                                       std::vector<const void*> aExcludedObjects = {});

// Decodes the Base64 text of an "EDV" stream. A stream whose ident is not
// "EDV" (letter case ignored) or whose kind is unknown raises
// EzdBaseException 15498; a truncated or malformed one the read error.
std::shared_ptr<IzdExceptionDataValue> zdExceptionDataFromString(std::u16string_view aText);

// ---------------------------------------------------------------------------
// Entries of the engine's base classes, for their FillExceptionData.

// A streamable object: "SelfPtr" and "ClassName".
void zdFillPersistentExceptionData(IzdExceptionDataContainer& aContainer, const void* aSelf,
                                   std::u16string_view aClassName);

struct TzdComponentExceptionInfo {
  const void* Self = nullptr;
  std::u16string ClassName;
  std::u16string Name;
  std::u16string DisplayName;  // as given by the user, possibly empty
  std::u16string DisplayCategory;
  const TzdStringList* StatsCaptions = nullptr;
  const TzdStringList* StatsValues = nullptr;
};
// A component: "SelfPtr", "ClassName", "DisplayName" when one is stored (not
// empty and different, letter case ignored, from the name and the class
// name), "DisplayCategory" when not empty, and a container "Stats" with one
// string per statistic.
void zdFillComponentExceptionData(IzdExceptionDataContainer& aContainer, const TzdComponentExceptionInfo& aInfo);
// A state component, after the component's entries: "State" and
// "StateTransition" by their names.
void zdFillStateComponentExceptionData(IzdExceptionDataContainer& aContainer, uint8_t aState,
                                       uint8_t aStateTransition);

// ---------------------------------------------------------------------------
// Exception conversion

enum TzdLogPriority : uint8_t { lpDebug, lpInfo, lpWarn, lpError, lpFatal };

// What ConvertException needs of an engine event log.
class IzdEventLog {
 public:
  virtual void WriteString(const std::u16string& aMsg, uint32_t aMsgNumber, TzdLogPriority aPriority,
                           const std::u16string& aCategory, double aWhen, int32_t aWhenBias) = 0;

 protected:
  ~IzdEventLog() = default;
};

// The log priority of a converted exception, by code and category.
TzdLogPriority zdConvertedExceptionPriority(uint32_t aCode);

// Converts a caught exception into an error code: an engine exception gives
// its code (15520 when it has none), an operating-system error 11047, an
// out-of-memory error 9473, anything else 15521. The text to hand on becomes
// the thread's pending message; aDataSource (when it describes itself) adds
// its exception data; aLog (optional) receives the message. aVersion 0 is
// the calling thread's version. Never raises.
uint32_t ConvertException(const std::exception_ptr& aException, IzdEventLog* aLog, IzdExceptionData* aDataSource,
                          int32_t aVersion);

template <class T>
uint32_t ConvertException(const std::exception_ptr& aException, IzdEventLog* aLog, T* aDataSource,
                          int32_t aVersion) {
  return ConvertException(aException, aLog, zdExceptionDataObject(aDataSource).Data, aVersion);
}

// Installs the decoding of "$ExceptionData$" and the empty "ExceptionData"
// container into the engine exception class.
void zdllConvertExceptionStartup();
void zdllConvertExceptionShutdown();
