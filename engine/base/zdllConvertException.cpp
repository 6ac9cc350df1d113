/*
 * Turns a caught exception into an error code with a text, and can attach a tree of named values
 * that describes the object concerned. ConvertException classifies the exception by type, lets the
 * data source fill a container, appends the encoded tree to the text, stores code and text as the
 * last converted exception and then writes the log. A tree travels as Base64 over a marker, a
 * version and nested records, which zdExceptionDataFromString reads back in the same order.
 * Containers own their values through shared pointers, while values point back to their container
 * with a plain pointer. The start-up function installs the hooks through which other code decodes
 * and creates containers.
 */
#include "engine/base/zdllConvertException.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"

namespace {

constexpr char16_t kEDV[] = u"EDV";
constexpr char16_t kExceptionDataName[] = u"ExceptionData";
constexpr char16_t kExceptionDataInfo[] = u"$ExceptionData$";

std::u16string Decimal(int64_t aValue) { return zdAsciiToUtf16(std::to_string(aValue)); }

// Puts the text in single quotes and doubles those inside it: it's becomes 'it''s'.
std::u16string QuotedText(std::u16string_view aText) {
  std::u16string s = u"'";
  for (char16_t c : aText) {
    s += c;
    if (c == u'\'') s += c;
  }
  s += u'\'';
  return s;
}

}  // namespace

std::u16string zdTypeName(const std::type_info& aType) {
  int status = 0;
  // The demangler allocates the name with malloc, so it must be released with free. When
  // demangling fails, the raw type name is used instead; free accepts the null pointer of that
  // case.
  char* name = abi::__cxa_demangle(aType.name(), nullptr, nullptr, &status);
  std::u16string result = zdUtf8ToUtf16(status == 0 && name != nullptr ? name : aType.name());
  std::free(name);
  return result;
}

// ---------------------------------------------------------------------------
// TzdExceptionDataBaseValue

TzdExceptionDataBaseValue::TzdExceptionDataBaseValue(std::u16string aName, TzdExceptionDataContainer* aParent)
    : beName(std::move(aName)), beParent(aParent) {}

// These conversions all go through AsVariant, so a kind that keeps the base AsVariant ends in
// error 12289 here.
std::u16string TzdExceptionDataBaseValue::AsString() const { return AsVariant().AsText(); }
int64_t TzdExceptionDataBaseValue::AsInt64() const { return AsVariant().AsInt64(); }
bool TzdExceptionDataBaseValue::AsBoolean() const { return AsVariant().AsBoolean(); }
double TzdExceptionDataBaseValue::AsFloat() const { return AsVariant().AsDouble(); }

TzdVariant TzdExceptionDataBaseValue::AsVariant() const {
  throw EzdBaseException(12289, u"AsVariant not supported by TzdExceptionDataBaseValue");
}

std::shared_ptr<IzdExceptionDataContainer> TzdExceptionDataBaseValue::AsContainer() {
  throw EzdBaseException(12289, u"AsContainer not supported for TzdExceptionDataBaseValue");
}

// Each record is kind, name, payload, and CreateFromReaderAt depends on exactly this order. The
// version is handed down to the payload writers, but those in this file write the same layout for
// every version.
void TzdExceptionDataBaseValue::WriteToWriter(TzdWriter& aWriter, int32_t aVersion) const {
  aWriter.WriteInteger(GetKind());
  aWriter.WriteString(beName);
  WritePayload(aWriter, aVersion);
}

std::u16string TzdExceptionDataBaseValue::ToStreamString(int32_t aVersion) const {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    writer.WriteIdent(kEDV);
    writer.WriteInteger(aVersion);
    WriteToWriter(writer, aVersion);
    // The writer buffers its output, so it must be flushed before the stream's memory is read
    // below.
    writer.FlushBuffer();
  }
  // The data is binary and may contain zero bytes, hence the copy by pointer and size.
  std::string bytes(static_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
  return zdAsciiToUtf16(zdStrToBase64(bytes));
}

// Collects the lines of Dump into one text; every line, the last one too, ends with a line break.
std::u16string TzdExceptionDataBaseValue::ToString() const {
  std::u16string text;
  Dump(0, [&text](const std::u16string& aLine) {
    text += aLine;
    text += u"\r\n";
  });
  return text;
}

std::shared_ptr<TzdExceptionDataBaseValue> TzdExceptionDataBaseValue::CreateFromReader(
    TzdReader& aReader, int32_t aVersion, TzdExceptionDataContainer* aParent) {
  return CreateFromReaderAt(aReader, aVersion, aParent, 0);
}

std::shared_ptr<TzdExceptionDataBaseValue> TzdExceptionDataBaseValue::CreateFromReaderAt(
    TzdReader& aReader, int32_t aVersion, TzdExceptionDataContainer* aParent, int aDepth) {
  // The root has depth 0 and each container level adds one. The limit keeps deeply nested input
  // from using up the stack, since containers are read by recursion.
  if (aDepth > kzdMaxValueNesting) throw EzdReadError(kzdReadErrorText);
  // Only the low seven bits select the kind, so 0x81 and 0x01 mean the same one.
  const int32_t kind = aReader.ReadInteger() & 0x7F;
  std::shared_ptr<TzdExceptionDataBaseValue> value;
  switch (kind) {
    case edkString:
      value = std::make_shared<TzdExceptionDataStringValue>(u"", aParent, u"");
      break;
    case edkInteger:
      value = std::make_shared<TzdExceptionDataIntegerValue>(u"", aParent, 0);
      break;
    case edkBoolean:
      value = std::make_shared<TzdExceptionDataBooleanValue>(u"", aParent, false);
      break;
    case edkFloat:
      value = std::make_shared<TzdExceptionDataFloatValue>(u"", aParent, 0.0);
      break;
    case edkVariant:
      value = std::make_shared<TzdExceptionDataVariantValue>(u"", aParent, TzdVariant());
      break;
    case edkContainer:
      value = std::make_shared<TzdExceptionDataContainer>(u"", aParent);
      break;
    default:
      // A record carries no length, so an unknown kind cannot be skipped and ends the whole read.
      throw EzdBaseException(15498);
  }
  // The value was made with an empty name and a placeholder payload; both are filled here in the
  // order WriteToWriter wrote them.
  value->beName = aReader.ReadString();
  value->ReadPayload(aReader, aVersion, aDepth);
  return value;
}

// ---------------------------------------------------------------------------
// Typed values

TzdExceptionDataStringValue::TzdExceptionDataStringValue(std::u16string aName, TzdExceptionDataContainer* aParent,
                                                         std::u16string aValue)
    : TzdExceptionDataBaseValue(std::move(aName), aParent), svValue(std::move(aValue)) {}

void TzdExceptionDataStringValue::WritePayload(TzdWriter& aWriter, int32_t) const { aWriter.WriteString(svValue); }

void TzdExceptionDataStringValue::ReadPayload(TzdReader& aReader, int32_t, int) { svValue = aReader.ReadString(); }

// A value that splits into two lines gives three output lines: the name with a colon, then both
// lines one level deeper. A shorter value stays on the line of its name.
void TzdExceptionDataStringValue::Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const {
  TzdStringList lines;
  lines.SetText(svValue);
  if (lines.Count() > 1) {
    aCallback(Indent(aLevel) + beName + u":");
    for (int i = 0; i < lines.Count(); ++i) aCallback(Indent(aLevel + 1) + lines.Get(i));
  } else {
    aCallback(Indent(aLevel) + beName + u": " + svValue);
  }
}

// A process-local value, such as an address, has a meaning only inside the running process.
// Containers leave it out when they dump or write themselves.
TzdExceptionDataIntegerValue::TzdExceptionDataIntegerValue(std::u16string aName, TzdExceptionDataContainer* aParent,
                                                           int64_t aValue, bool aProcessLocal)
    : TzdExceptionDataBaseValue(std::move(aName), aParent), ivValue(aValue), ivProcessLocal(aProcessLocal) {}

void TzdExceptionDataIntegerValue::WritePayload(TzdWriter& aWriter, int32_t) const { aWriter.WriteInteger(ivValue); }

void TzdExceptionDataIntegerValue::ReadPayload(TzdReader& aReader, int32_t, int) { ivValue = aReader.ReadInt64(); }

void TzdExceptionDataIntegerValue::Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const {
  aCallback(Indent(aLevel) + beName + u": " + Decimal(ivValue));
}

TzdExceptionDataBooleanValue::TzdExceptionDataBooleanValue(std::u16string aName, TzdExceptionDataContainer* aParent,
                                                           bool aValue)
    : TzdExceptionDataBaseValue(std::move(aName), aParent), bvValue(aValue) {}

void TzdExceptionDataBooleanValue::WritePayload(TzdWriter& aWriter, int32_t) const { aWriter.WriteBoolean(bvValue); }

void TzdExceptionDataBooleanValue::ReadPayload(TzdReader& aReader, int32_t, int) { bvValue = aReader.ReadBoolean(); }

void TzdExceptionDataBooleanValue::Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const {
  aCallback(Indent(aLevel) + beName + u": " + (bvValue ? u"True" : u"False"));
}

TzdExceptionDataFloatValue::TzdExceptionDataFloatValue(std::u16string aName, TzdExceptionDataContainer* aParent,
                                                       double aValue)
    : TzdExceptionDataBaseValue(std::move(aName), aParent), fvValue(aValue) {}

void TzdExceptionDataFloatValue::WritePayload(TzdWriter& aWriter, int32_t) const { aWriter.WriteFloat(fvValue); }

void TzdExceptionDataFloatValue::ReadPayload(TzdReader& aReader, int32_t, int) {
  fvValue = aReader.ReadFloat().ToDouble();
}

void TzdExceptionDataFloatValue::Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const {
  aCallback(Indent(aLevel) + beName + u": " +
            zdFloatToText(fvValue, TzdFloatFormat::General, 15, 0, zdDefaultFormatSettings()));
}

TzdExceptionDataVariantValue::TzdExceptionDataVariantValue(std::u16string aName, TzdExceptionDataContainer* aParent,
                                                           TzdVariant aValue)
    : TzdExceptionDataBaseValue(std::move(aName), aParent), vvValue(std::move(aValue)) {}

void TzdExceptionDataVariantValue::WritePayload(TzdWriter& aWriter, int32_t) const { aWriter.WriteVariant(vvValue); }

void TzdExceptionDataVariantValue::ReadPayload(TzdReader& aReader, int32_t, int) { vvValue = aReader.ReadVariant(); }

// Text is quoted so that the string 'NULL' can be told from a null value, which prints NULL
// without quotes. A conversion that fails with EzdRuntimeError becomes part of the output, so one
// unreadable value does not cost the rest of the dump.
void TzdExceptionDataVariantValue::Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const {
  std::u16string text;
  switch (vvValue.GetType()) {
    case TzdVarType::Null:
      text = u"NULL";
      break;
    case TzdVarType::Empty:
      text = u"EMPTY";
      break;
    case TzdVarType::OleStr:
    case TzdVarType::AnsiString:
      try {
        text = QuotedText(vvValue.AsText());
      } catch (const EzdRuntimeError& e) {
        text = u"[Error: " + e.Message() + u"]";
      }
      break;
    default:
      try {
        text = vvValue.AsText();
      } catch (const EzdRuntimeError& e) {
        text = u"[Error: " + e.Message() + u"]";
      }
      break;
  }
  aCallback(Indent(aLevel) + beName + u": " + text);
}

// ---------------------------------------------------------------------------
// TzdExceptionDataContainer

TzdExceptionDataContainer::TzdExceptionDataContainer(std::u16string aName, TzdExceptionDataContainer* aParent)
    : TzdExceptionDataBaseValue(std::move(aName), aParent) {}

TzdExceptionDataContainer::~TzdExceptionDataContainer() {
  // Children that outlive their container must not reach it any more.
  for (const auto& v : dcValues) {
    // The back pointer does not own anything and would dangle once the container is gone, while
    // GetValue may have given out shared pointers that keep the value alive.
    if (v && v->beParent == this) v->beParent = nullptr;
  }
}

// Works only for a container that a shared pointer already owns, so create containers with
// make_shared and not on the stack.
std::shared_ptr<IzdExceptionDataContainer> TzdExceptionDataContainer::AsContainer() {
  return std::static_pointer_cast<TzdExceptionDataContainer>(shared_from_this());
}

void TzdExceptionDataContainer::Dump(int aLevel, const TzdExceptionDataDumpCallback& aCallback) const {
  aCallback(Indent(aLevel) + beName + u":");
  for (const auto& v : dcValues) {
    if (!v->IsProcessLocal()) v->Dump(aLevel + 1, aCallback);
  }
}

// The filter for process-local values sits here, as WriteToWriter does not check. An end mark
// closes the list and no count is written, so values left out leave no gap for the reader.
void TzdExceptionDataContainer::WritePayload(TzdWriter& aWriter, int32_t aVersion) const {
  aWriter.WriteListBegin();
  for (const auto& v : dcValues) {
    if (!v->IsProcessLocal()) v->WriteToWriter(aWriter, aVersion);
  }
  aWriter.WriteListEnd();
}

// The children get this container as parent and are read one level deeper, which is what drives
// the nesting limit.
void TzdExceptionDataContainer::ReadPayload(TzdReader& aReader, int32_t aVersion, int aDepth) {
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) dcValues.push_back(CreateFromReaderAt(aReader, aVersion, this, aDepth + 1));
  aReader.ReadListEnd();
}

// Like the other Add methods, this appends in call order and does not look for the name among the
// existing values, so two values may share one name.
void TzdExceptionDataContainer::AddString(std::u16string_view aName, std::u16string_view aValue) {
  dcValues.push_back(
      std::make_shared<TzdExceptionDataStringValue>(std::u16string(aName), this, std::u16string(aValue)));
}

void TzdExceptionDataContainer::AddInt64(std::u16string_view aName, int64_t aValue) {
  dcValues.push_back(std::make_shared<TzdExceptionDataIntegerValue>(std::u16string(aName), this, aValue));
}

void TzdExceptionDataContainer::AddBoolean(std::u16string_view aName, bool aValue) {
  dcValues.push_back(std::make_shared<TzdExceptionDataBooleanValue>(std::u16string(aName), this, aValue));
}

void TzdExceptionDataContainer::AddFloat(std::u16string_view aName, double aValue) {
  dcValues.push_back(std::make_shared<TzdExceptionDataFloatValue>(std::u16string(aName), this, aValue));
}

void TzdExceptionDataContainer::AddVariant(std::u16string_view aName, const TzdVariant& aValue) {
  dcValues.push_back(std::make_shared<TzdExceptionDataVariantValue>(std::u16string(aName), this, aValue));
}

// The address is kept as a process-local integer: GetValue still finds it, but a dump or an
// encoded tree of this container does not show it.
void TzdExceptionDataContainer::AddPointer(std::u16string_view aName, const void* aPointer) {
  dcValues.push_back(std::make_shared<TzdExceptionDataIntegerValue>(
      std::u16string(aName), this, static_cast<int64_t>(reinterpret_cast<uintptr_t>(aPointer)), true));
}

// The child joins the list before anything is put into it. If filling it fails halfway, what was
// added so far therefore stays in the tree.
std::shared_ptr<TzdExceptionDataContainer> TzdExceptionDataContainer::NewChildContainer(std::u16string_view aName) {
  auto child = std::make_shared<TzdExceptionDataContainer>(std::u16string(aName), this);
  dcValues.push_back(child);
  return child;
}

void TzdExceptionDataContainer::AddContainer(std::u16string_view aName,
                                             std::shared_ptr<IzdExceptionDataContainer>& aContainer) {
  aContainer = NewChildContainer(aName);
}

// Describes an object as a child container or as plain text, unless it is excluded or already
// being described further up. Without the walk through the parents, two objects that refer to each
// other would recurse without end. An object without an identity adds nothing.
void TzdExceptionDataContainer::AddObjectEx(std::u16string_view aName, const TzdExceptionDataObject& aObject,
                                            bool aFlag) {
  if (aObject.Identity == nullptr) return;
  // An object this container excludes is not described either.
  if (std::find(dcExcludedObjects.begin(), dcExcludedObjects.end(), aObject.Identity) != dcExcludedObjects.end()) {
    AddString(aName, u"[Excluded]");
    return;
  }
  // Step 1 is the parent of this container. If A describes B and B refers back to A, the call runs
  // on B's container, finds A in its parent and reports 1 step.
  int step = 1;
  for (const TzdExceptionDataContainer* p = beParent; p != nullptr; p = p->beParent, ++step) {
    if (p->dcForObject == aObject.Identity) {
      AddString(aName, u"[Omitted to prevent cycle. Object already present " + Decimal(step) +
                           u" step up in history.]");
      return;
    }
    // Exclusions of an outer container hold for everything below it, so a list set on the root
    // covers the whole tree.
    if (std::find(p->dcExcludedObjects.begin(), p->dcExcludedObjects.end(), aObject.Identity) !=
        p->dcExcludedObjects.end()) {
      AddString(aName, u"[Excluded]");
      return;
    }
  }
  if (aObject.Data != nullptr) {
    auto child = NewChildContainer(aName);
    // The identity must be set before the object fills the child, because nested calls compare
    // their objects with it to find a cycle.
    child->dcForObject = aObject.Identity;
    aObject.Data->FillExceptionData(*child, aFlag);
  } else if (aObject.Strings != nullptr) {
    auto child = NewChildContainer(aName);
    child->dcForObject = aObject.Identity;
    const TzdStringList& list = *aObject.Strings;
    for (int i = 0; i < list.Count(); ++i) {
      const std::u16string& line = list.Get(i);
      size_t eq = line.find(u'=');
      // The first equals sign splits the line: "Host=a=b" gives the name Host and the value a=b.
      // Without a name the index stands in: "=x" at index 2 becomes [2] with the value x, and
      // "plain" at index 0 becomes [0] with the whole line.
      std::u16string name = (eq != std::u16string::npos && eq > 0) ? line.substr(0, eq) : u"[" + Decimal(i) + u"]";
      std::u16string value = eq != std::u16string::npos ? line.substr(eq + 1) : line;
      child->AddString(name, value);
    }
  } else {
    AddString(aName, aObject.Text);
  }
}

// The negative case is checked before the cast to size_t, which would turn it into a huge index.
// On an error aValue is left as it was.
void TzdExceptionDataContainer::GetValue(int32_t aIndex, std::shared_ptr<IzdExceptionDataValue>& aValue) const {
  if (aIndex < 0 || aIndex >= Count()) throw EzdRangeError(u"Range check error");
  aValue = dcValues[static_cast<size_t>(aIndex)];
}

// ---------------------------------------------------------------------------

std::shared_ptr<TzdExceptionDataContainer> zdNewExceptionDataContainer(std::u16string_view aName,
                                                                       const void* aForObject,
                                                                       std::vector<const void*> aExcludedObjects) {
  // The root has no parent, so the walk in AddObjectEx ends here. Its object and its exclusions
  // are seen from every container created below it.
  auto c = std::make_shared<TzdExceptionDataContainer>(std::u16string(aName), nullptr);
  c->SetForObject(aForObject);
  c->SetExcludedObjects(std::move(aExcludedObjects));
  return c;
}

std::shared_ptr<IzdExceptionDataValue> zdExceptionDataFromString(std::u16string_view aText) {
  std::string encoded;
  encoded.reserve(aText.size());
  // A character outside ASCII becomes a question mark, which is not in the Base64 alphabet.
  // Cutting it to its low byte could make a valid digit instead: U+0141 would turn into A.
  for (char16_t c : aText) encoded += c < 0x80 ? static_cast<char>(c) : '?';
  const std::string bytes = zdBase64ToStr(encoded);
  // The decoded bytes are declared before the stream and the reader, so they outlive both.
  TzdStaticMemoryStream stream(static_cast<const void*>(bytes.data()), static_cast<int64_t>(bytes.size()));
  TzdReader reader(stream);
  // The marker is compared without regard to case, and a different one ends with the same error
  // 15498 as an unknown kind. The version that follows is passed on without a check.
  if (TzdStringList::CompareOrdinalIgnoreCase(reader.ReadIdent(), kEDV) != 0) throw EzdBaseException(15498);
  const int32_t version = reader.ReadInteger();
  return TzdExceptionDataBaseValue::CreateFromReader(reader, version, nullptr);
}

// ---------------------------------------------------------------------------
// Base class entries

void zdFillPersistentExceptionData(IzdExceptionDataContainer& aContainer, const void* aSelf,
                                   std::u16string_view aClassName) {
  aContainer.AddPointer(u"SelfPtr", aSelf);
  aContainer.AddString(u"ClassName", aClassName);
}

void zdFillComponentExceptionData(IzdExceptionDataContainer& aContainer, const TzdComponentExceptionInfo& aInfo) {
  aContainer.AddPointer(u"SelfPtr", aInfo.Self);
  aContainer.AddString(u"ClassName", aInfo.ClassName);
  // The display name is added only if it tells something new: "server1" is left out for a
  // component named "Server1", as case does not count.
  if (!aInfo.DisplayName.empty() && TzdStringList::CompareOrdinalIgnoreCase(aInfo.DisplayName, aInfo.Name) != 0 &&
      TzdStringList::CompareOrdinalIgnoreCase(aInfo.DisplayName, aInfo.ClassName) != 0) {
    aContainer.AddString(u"DisplayName", aInfo.DisplayName);
  }
  if (!aInfo.DisplayCategory.empty()) aContainer.AddString(u"DisplayCategory", aInfo.DisplayCategory);
  // The Stats container is added even when there are no statistics and then stays empty.
  std::shared_ptr<IzdExceptionDataContainer> stats = aContainer.AddContainer(u"Stats");
  if (aInfo.StatsCaptions != nullptr && aInfo.StatsValues != nullptr) {
    // Captions and values are paired by index, so the shorter list sets the limit and surplus
    // entries of the longer one are dropped.
    int n = std::min(aInfo.StatsCaptions->Count(), aInfo.StatsValues->Count());
    for (int i = 0; i < n; ++i) stats->AddString(aInfo.StatsCaptions->Get(i), aInfo.StatsValues->Get(i));
  }
}

// Both numbers are indexes into the tables, so the order of the texts must follow the callers'
// numbering. A number past the end gives an empty text: transition 5 reads "Invalid", 6 reads
// nothing.
void zdFillStateComponentExceptionData(IzdExceptionDataContainer& aContainer, uint8_t aState,
                                       uint8_t aStateTransition) {
  static const char16_t* const kStates[] = {u"Inactive", u"Unsupported", u"Stopped", u"Started"};
  static const char16_t* const kTransitions[] = {u"None",     u"Initializing", u"Deactivating",
                                                 u"Starting", u"Stopping",     u"Invalid"};
  aContainer.AddString(u"State", aState < 4 ? kStates[aState] : u"");
  aContainer.AddString(u"StateTransition", aStateTransition < 6 ? kTransitions[aStateTransition] : u"");
}

// ---------------------------------------------------------------------------
// ConvertException

TzdLogPriority zdConvertedExceptionPriority(uint32_t aCode) {
  // The category goes first, and the single codes below count only when it decides nothing. It is
  // taken from the low 16 bits, whereas the second switch compares the full code.
  switch (zdErrorCategory(static_cast<uint16_t>(aCode))) {
    case 0x2B:
      return lpFatal;
    case 0x23:
    case 0x2F:
      return lpError;
    case 0x28:
      return lpInfo;
    default:
      break;
  }
  switch (aCode) {
    case 15461:
    case 15507:
      return lpInfo;
    case 15520:
    case 15521:
    case 15522:
      return lpError;
    default:
      return lpWarn;
  }
}

namespace {

// Text is what the caller gets, with info tags added; it may stay empty, in which case the code
// stands alone.
struct TConverted {
  uint32_t Code = 0;
  std::u16string Text;
  std::u16string Message;  // the exception's own message, for the log
};

// Class name and message come from outside the engine and may contain the characters that delimit
// tags, so both are neutralized before they are wrapped in tags.
std::u16string ForeignInfos(std::u16string_view aClassName, std::u16string_view aMessage) {
  return zdCustomInfoTag(u"Exception.Class", zdNeutralizeMarkers(aClassName)) +
         zdCustomInfoTag(u"Exception.Message", zdNeutralizeMarkers(aMessage));
}

// Every operating system error maps to the one code 11047, and the system's own number survives
// only in the OSError tag: error 5 gives code 11047 and a tag with 5.
TConverted OSError(uint32_t aOSError, std::u16string_view aClassName, const std::u16string& aMessage) {
  TConverted c;
  c.Code = 11047;
  c.Message = aMessage;
  c.Text = zdNeutralizeMarkers(aMessage) + zdCustomInfoTag(u"OSError", Decimal(aOSError)) +
           ForeignInfos(aClassName, aMessage);
  return c;
}

// A std::logic_error with the message "x" gives code 15521 and a text that starts "Unexpected
// exception object raised: [std::logic_error] x".
TConverted Unexpected(const std::u16string& aClassName, const std::u16string& aMessage) {
  TConverted c;
  c.Code = 15521;
  c.Message = aMessage;
  c.Text = zdFormatMessage(u"Unexpected exception object raised: [%s] %s", {aClassName, aMessage}) +
           ForeignInfos(aClassName, aMessage);
  return c;
}

// Rethrows the exception to let the handlers sort it by type. Handlers are tried from top to
// bottom, so those for std::system_error and std::bad_alloc must stay above the one for their base
// std::exception. The pointer must hold an exception, as rethrowing a null one is undefined.
TConverted Classify(const std::exception_ptr& aException) {
  TConverted c;
  try {
    std::rethrow_exception(aException);
  } catch (EzdBaseException& e) {
    c.Message = e.Message();
    // An engine exception without a code gets 15520, so that the caller does not receive 0 for a
    // failure.
    if (e.GetErrorCode() == 0) {
      c.Code = 15520;
      c.Text = e.Message();
    } else {
      c.Code = e.GetErrorCode();
      // Without an extended message the text stays empty and only the code is passed on; the
      // custom infos are then left out as well.
      if (e.GetExtendedMsg()) {
        c.Text = e.GetErrorString();
        if (e.HasCustomInfos()) {
          const TzdStringList& infos = e.GetCustomInfos();
          for (int i = 0; i < infos.Count(); ++i) c.Text += kzdInfoOpen + infos.Get(i) + kzdInfoClose;
        }
      }
    }
  } catch (const EzdOSError& e) {
    c = OSError(e.GetErrorCode(), e.ClassName(), e.Message());
  } catch (const std::system_error& e) {
    c = OSError(static_cast<uint32_t>(e.code().value()), zdTypeName(typeid(e)), zdUtf8ToUtf16(e.what()));
  } catch (const EzdOutOfMemory& e) {
    // Running out of memory gets a code but no text; the message is kept for the log alone.
    c.Code = 9473;
    c.Message = e.Message();
  } catch (const std::bad_alloc& e) {
    c.Code = 9473;
    c.Message = zdUtf8ToUtf16(e.what());
  } catch (const EzdRuntimeError& e) {
    c = Unexpected(e.ClassName(), e.Message());
  } catch (const std::exception& e) {
    c = Unexpected(zdTypeName(typeid(e)), zdUtf8ToUtf16(e.what()));
  } catch (...) {
    // Reached by thrown values that are no std::exception. The runtime still knows their type, so
    // throw 5 is reported as "int" with an empty message; a null type stands as "<unknown>".
    const std::type_info* type = abi::__cxa_current_exception_type();
    c = Unexpected(type != nullptr ? zdTypeName(*type) : std::u16string(u"<unknown>"), std::u16string());
  }
  return c;
}

}  // namespace

// Log and data source may both be null, which skips their step. Each of the two steps catches its
// own failures, so neither can replace the code being reported. A version of 0 means the version
// of the current thread.
uint32_t ConvertException(const std::exception_ptr& aException, IzdEventLog* aLog, IzdExceptionData* aDataSource,
                          int32_t aVersion) {
  TConverted c;
  try {
    c = Classify(aException);
  } catch (...) {
    // Building the text failed (memory): the code alone goes on.
    if (c.Code == 0) c.Code = 9473;
  }

  std::u16string dump;
  if (aDataSource != nullptr) {
    try {
      // Created outside the inner try, so the container and its entries survive when the data
      // source throws.
      auto data = zdNewExceptionDataContainer(kExceptionDataName, nullptr);
      try {
        aDataSource->FillExceptionData(*data, false);
      } catch (...) {
        // What was added before the failure is kept.
      }
      if (data->Count() > 0) {
        // The tag is built in full before the text is touched, so an encoding that fails leaves
        // the text as Classify made it.
        std::u16string info = zdCustomInfoTag(kExceptionDataInfo, data->ToStreamString(aVersion != 0 ? aVersion
                                                                                                   : zdGetThreadVersion()));
        // An empty text gets the marker first, so the tag does not stand at its start.
        if (c.Text.empty()) c.Text = kzdOrgMarker;
        c.Text += info;
        dump = data->ToString();
      }
    } catch (...) {
      // No exception data when it cannot be built.
    }
  }

  // Stored before the log is written, so the result is in place whatever the log does.
  EzdBaseException::SetLastConvertedException(c.Code, c.Text);

  if (aLog != nullptr) {
    try {
      // The log gets the plain message and the readable dump, not the tagged text with its Base64
      // data.
      std::u16string text = c.Message;
      if (!dump.empty()) text += u"\r\n" + dump;
      aLog->WriteString(zdFormat(u"Exception Cvt: %s", {text}), c.Code, zdConvertedExceptionPriority(c.Code),
                        u"default", 0, 0x0FFFFFFF);
    } catch (...) {
      // A failing log does not change the result.
    }
  }
  return c.Code;
}

// ---------------------------------------------------------------------------
// Start-up

namespace {

// Keeps the code of an engine exception and turns any other failure into 15498, so callers meet
// one kind of error. The result is null when the decoded root is a single value and not a
// container.
std::shared_ptr<TzdExceptionDataContainer> DecodeHook(const std::u16string& aText) {
  std::shared_ptr<IzdExceptionDataValue> value;
  try {
    value = zdExceptionDataFromString(aText);
  } catch (const EzdBaseException&) {
    throw;
  } catch (...) {
    throw EzdBaseException(15498);
  }
  return std::dynamic_pointer_cast<TzdExceptionDataContainer>(value);
}

std::shared_ptr<TzdExceptionDataContainer> NewContainerHook(const std::u16string& aName) {
  return zdNewExceptionDataContainer(aName, nullptr);
}

}  // namespace

// Until this has run, the hooks do not lead to the two functions above; call it before exception
// data has to be decoded or created through them.
void zdllConvertExceptionStartup() {
  TzdExceptionDataHooks hooks;
  hooks.FromString = &DecodeHook;
  hooks.NewContainer = &NewContainerHook;
  zdSetExceptionDataHooks(hooks);
}

// Puts back an empty set of hooks, which takes the two functions out of use again.
void zdllConvertExceptionShutdown() { zdSetExceptionDataHooks(TzdExceptionDataHooks{}); }
