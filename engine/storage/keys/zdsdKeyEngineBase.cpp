/*
 * Implements the parts that key engines share: finding and creating the engine class for a key
 * descriptor, checking key length, owning the key filter, handing out key buffers, and showing
 * keys as text or exception data. CreateFor derives a class name from the descriptor, looks it up
 * in the registered list and lets the class found build the engine; TryCreateFor turns a failure
 * into a code. The layout of a key belongs to descendants, so record comparison and display go
 * through their BuildKey, CompareKey and KeyAsVariant. The class list and the filter factory are
 * shared by the whole process, and the factory must be installed before an engine is made for a
 * key that has a filter.
 */
#include "engine/storage/keys/zdsdKeyEngineBase.h"

#include <atomic>
#include <cstring>
#include <exception>

#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdTypes.h"

namespace {

TzdStringList* gKeyEngines = nullptr;
std::atomic<TzdFilterEngineFactory> gFilterEngineFactory{nullptr};

const TzdKeyEngineClassInfo* FindKeyEngineClass(TzdBaseKeyDescriptor* aDescriptor, std::u16string& aName) {
  if (aDescriptor == nullptr) throw EzdBaseKeyEngineException(9986);
  aName = TzdBaseKeyEngine::EngineClassNameFor(aDescriptor->ClassName());
  // The dynamic_cast yields nil both for a name that is not found and for a registered class that
  // is not a key engine class, so both end in 15503.
  const auto* found = dynamic_cast<const TzdKeyEngineClassInfo*>(TzdBaseKeyEngine::ClassInfo().FindEngineClass(aName));
  if (found == nullptr) throw EzdBaseKeyEngineException(15503, u"Unknown %s engine: \"%s\"", {u"Key", aName});
  return found;
}

constexpr const TzdUnit* kUsesKeyEngineBase[] = {&zdllClassesUnit, &zdllConvertExceptionUnit, &zdllVariantUnit,
                                                 &zdsdDataDictionaryUnit};

void zdsdKeyEngineBaseShutdown() {
  // Classes left registered by their units are forgotten with the list.
  delete gKeyEngines;
  // GetList gives out the address of this pointer, so it must not keep pointing at the deleted
  // list.
  gKeyEngines = nullptr;
}

}  // namespace

// The acquire load pairs with the release half of the exchange in the setter: a thread that sees a
// new factory also sees what was written before it was installed.
TzdFilterEngineFactory zdGetFilterEngineFactory() { return gFilterEngineFactory.load(std::memory_order_acquire); }

TzdFilterEngineFactory zdSetFilterEngineFactory(TzdFilterEngineFactory aFactory) {
  return gFilterEngineFactory.exchange(aFactory, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------

TzdStringList** TzdBaseKeyEngine::GetList() { return &gKeyEngines; }

TzdBaseKeyEngine::TzdBaseKeyEngine(TzdBaseKeyDescriptor* aDescriptor) : bkeKeyDescriptor(aDescriptor) {
  if (aDescriptor == nullptr) throw EzdBaseKeyEngineException(9986);
  const int32_t length = aDescriptor->GetKeyLen();
  if (length < 1) throw EzdBaseKeyEngineException(9986, u"Invalid key length: %d", {length});
  // Must come before the narrowing below: a length of 65536 cast to 16 bits would become 0.
  if (length > kzdMaxKeyLength) {
    throw EzdBaseKeyEngineException(15494, u"Maximum key size has been exceeded: %d bytes, at most %d",
                                    {length, kzdMaxKeyLength});
  }
  bkeKeyLength = static_cast<uint16_t>(length);
  bkeMemoryPool = zdGetPool(bkeKeyLength);
  if (TzdBaseFilterDescriptor* filter = aDescriptor->GetFilter()) {
    TzdFilterEngineFactory factory = zdGetFilterEngineFactory();
    if (factory == nullptr) {
      throw EzdBaseKeyEngineException(
          15503, u"Unknown %s engine: \"%s\"",
          {u"Filter", zdReplaceClassNamePart(filter->ClassName(), u"Descriptor", u"Engine")});
    }
    IzdFieldsSource* source = aDescriptor->FindRelatedDescriptor<TzdFieldsDescriptor>();
    bkeFilter = factory(filter, source);
    // A factory may answer nil; the engine then works as if the key had no filter, since
    // PassesFilter lets everything through.
    if (bkeFilter != nullptr) {
      const uint32_t result = bkeFilter->ActivateFilter(0);
      if (result != 0) {
        // The destructor does not run for an object whose constructor throws, so the filter has to
        // be freed here before raising.
        std::exchange(bkeFilter, nullptr)->FreeFilter();
        throw EzdBaseKeyEngineException(result);
      }
    }
  }
}

TzdBaseKeyEngine::~TzdBaseKeyEngine() {
  // Only the filter is owned; the descriptor is left to its owner.
  if (IzdFilterEngine* filter = std::exchange(bkeFilter, nullptr)) filter->FreeFilter();
}

std::u16string TzdBaseKeyEngine::EngineClassNameFor(std::u16string_view aDescriptorClassName) {
  return zdReplaceClassNamePart(aDescriptorClassName, u"Descriptor", u"Engine");
}

TzdBaseKeyEngine* TzdBaseKeyEngine::CreateFor(TzdBaseKeyDescriptor* aDescriptor) {
  std::u16string name;
  return FindKeyEngineClass(aDescriptor, name)->Create(aDescriptor);
}

// Nothing is assigned until CreateFor has returned, so on failure the caller gets nil together
// with a nonzero code.
uint32_t TzdBaseKeyEngine::TryCreateFor(TzdBaseKeyDescriptor* aDescriptor, TzdBaseKeyEngine*& aKeyEngine) {
  aKeyEngine = nullptr;
  try {
    aKeyEngine = CreateFor(aDescriptor);
    return 0;
  } catch (...) {
    return ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  }
}

void TzdBaseKeyEngine::CheckValidBaseFromDescriptor(TzdBaseKeyDescriptor* aDescriptor) {
  std::u16string name;
  // The call through the class info reaches the check redeclared by the registered class, although
  // that check is static, and no engine is built for it.
  FindKeyEngineClass(aDescriptor, name)->CheckValidDescriptor(aDescriptor);
}

void TzdBaseKeyEngine::CheckValidDescriptor(TzdBaseKeyDescriptor*) {}

void TzdBaseKeyEngine::RaiseWrongDescriptor(const char16_t* aEngine, const char16_t* aDescriptor) {
  throw EzdBaseKeyEngineException(10004, u"%s requires a %s", {std::u16string(aEngine), std::u16string(aDescriptor)});
}

// --- keys ------------------------------------------------------------------------

void* TzdBaseKeyEngine::AllocKey() const {
  void* key = bkeMemoryPool.Alloc();
  try {
    ClearKey(key);
  } catch (...) {
    // No caller has the buffer yet, so if the descendant's ClearKey raises, this is the last
    // chance to give it back to the pool.
    bkeMemoryPool.DisposeDirect(key);
    throw;
  }
  return key;
}

void TzdBaseKeyEngine::FreeKey(void*& aKey) const { bkeMemoryPool.Dispose(aKey); }

void TzdBaseKeyEngine::CopyKey(const void* aFrom, void* aTo) const {
  // memmove keeps the copy right even when the two buffers overlap.
  if (aFrom != aTo) std::memmove(aTo, aFrom, bkeKeyLength);
}

int TzdBaseKeyEngine::CompareKey(const void* aKey1, const void* aKey2) const { return CompareKey(aKey1, aKey2, 0, 0); }

// Goes together with GetEqualKeysRun below: a descendant that answers false here must also
// override that method, because its default takes the key itself as both ends.
bool TzdBaseKeyEngine::PartialBoundKeepsOrder(const void*, int32_t, int32_t) const { return true; }

void TzdBaseKeyEngine::GetEqualKeysRun(const void* aKey, int32_t aFieldCount, int32_t aPartialLen, bool,
                                       void* aFirstKey, TzdKeyRunEnd& aFirst, void* aLastKey,
                                       TzdKeyRunEnd& aLast) const {
  CopyKey(aKey, aFirstKey);
  CopyKey(aKey, aLastKey);
  aFirst = aLast = TzdKeyRunEnd{true, aFieldCount, aPartialLen, false};
}

bool TzdBaseKeyEngine::PassesFilter(const void* aRecord) const {
  return bkeFilter == nullptr || !bkeFilter->GetActive() || bkeFilter->MatchesBuffer(aRecord);
}

int TzdBaseKeyEngine::CompareRecord(const void* aRecord1, int64_t aRefNr1, const void* aRecord2, int64_t aRefNr2,
                                    int32_t aFieldCount, int32_t aPartialLen) const {
  // Returned to the pool whatever happens on the way.
  struct TKeys {
    const TzdBaseKeyEngine& Engine;
    void* Key1 = nullptr;
    void* Key2 = nullptr;
    ~TKeys() {
      Engine.FreeKey(Key1);
      Engine.FreeKey(Key2);
    }
  } keys{*this};
  // Both pointers start nil and FreeKey ignores nil, so if the second allocation raises, only the
  // first key is returned.
  keys.Key1 = AllocKey();
  keys.Key2 = AllocKey();
  // The filter is ignored so that a record left out of the index can still be ordered against
  // another; any nonzero result is then a real failure.
  if (const uint32_t result = BuildKey(aRecord1, keys.Key1, aRefNr1, true); result != 0) {
    throw EzdBaseKeyEngineException(result);
  }
  if (const uint32_t result = BuildKey(aRecord2, keys.Key2, aRefNr2, true); result != 0) {
    throw EzdBaseKeyEngineException(result);
  }
  // The result is computed before keys goes out of scope, so the buffers are still valid during
  // the comparison.
  return CompareKey(keys.Key1, keys.Key2, aFieldCount, aPartialLen);
}

bool TzdBaseKeyEngine::KeyContainsNulls(const void*) const { return false; }

// A value that fails to convert becomes bracketed error text, so one bad field does not hide the
// others in KeyAsString. For example, a NULL followed by the text O'Brien is shown there as NULL,
// 'O''Brien'.
std::u16string zdKeyValueText(const TzdVariant& aValue) {
  if (aValue.IsNull()) return u"NULL";
  if (aValue.IsEmpty()) return u"EMPTY";
  try {
    if (aValue.IsString()) return zdQuoteWideString(aValue.AsText(), u'\'');
    return aValue.AsText();
  } catch (EzdBaseException& e) {
    return u"[Error: " + e.GetProcessedErrorString() + u"]";
  } catch (const EzdRuntimeError& e) {
    return u"[Error: " + e.Message() + u"]";
  } catch (const std::exception& e) {
    return u"[Error: " + zdUtf8ToUtf16(e.what()) + u"]";
  }
}

std::u16string TzdBaseKeyEngine::KeyAsString(const void* aKey) const {
  TzdKeyVariant value;
  try {
    value = KeyAsVariant(aKey, -1);
  } catch (...) {
    return std::u16string();
  }
  if (!value.IsArray) return zdKeyValueText(value.Value);
  std::u16string text;
  for (size_t i = 0; i < value.Items.size(); ++i) {
    if (i > 0) text += u", ";
    text += zdKeyValueText(value.Items[i]);
  }
  return text;
}

void TzdBaseKeyEngine::KeyAsExceptionData(const void* aKey, IzdExceptionDataContainer& aContainer) const {
  try {
    const TzdKeyVariant value = KeyAsVariant(aKey, -1);
    const int32_t count = GetMaxFieldCount();
    // Falls back to a zero-based name when there is no descriptor for the position: with two key
    // fields, a third value is named Field2.
    auto nameOf = [&](int32_t i) -> std::u16string {
      if (i < count) {
        if (IzdFieldDescriptor* field = GetFieldDescriptorIntf(i)) return field->GetName();
      }
      return u"Field" + zdIntToStr(i);
    };
    if (value.IsArray) {
      for (size_t i = 0; i < value.Items.size(); ++i) {
        aContainer.AddVariant(nameOf(static_cast<int32_t>(i)), value.Items[i]);
      }
    } else {
      aContainer.AddVariant(count > 0 ? nameOf(0) : std::u16string(u"Field0"), value.Value);
    }
  } catch (...) {
    // Exception data describes a failure: it never causes one.
  }
}

void TzdBaseKeyEngine::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseRegisterableEngine::FillExceptionData(aContainer, aFlag);
  aContainer.AddInt64(u"KeyLength", bkeKeyLength);
  std::shared_ptr<IzdExceptionDataContainer> fields = aContainer.AddContainer(u"Fields");
  for (int32_t i = 0; i < GetMaxFieldCount(); ++i) {
    if (IzdFieldDescriptor* field = GetFieldDescriptorIntf(i)) {
      const TzdFieldType type = field->GetFieldType();
      // The range check keeps a type beyond the last known one out of the name lookup; such a
      // field is listed with an empty type name.
      fields->AddString(field->GetName(), type <= kzdLastFieldType ? zdFieldTypeNames(type).EnumName : u"");
    }
  }
  aContainer.AddObject(u"Filter", bkeFilter, aFlag);
}

int32_t TzdBaseKeyEngine::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  // The cast selects the interface base of this object, which a plain void pointer could not
  // recover later. No reference is added, since the engine is not counted.
  if (aIID == IzdFieldsSource::IID || aIID == IzdInterface::IID) {
    *aObject = static_cast<IzdFieldsSource*>(this);
    return kzdS_OK;
  }
  *aObject = nullptr;
  return kzdE_NOINTERFACE;
}

// constinit guarantees initialization at compile time, so the unit can be used while other static
// objects are still being constructed.
constinit const TzdUnit zdsdKeyEngineBaseUnit{u"zdsdKeyEngineBase", nullptr, &zdsdKeyEngineBaseShutdown,
                                              kUsesKeyEngineBase};
