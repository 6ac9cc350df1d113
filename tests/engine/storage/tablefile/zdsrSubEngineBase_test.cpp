/*
 * Tests how storage sub-engines are registered under names, found again and created, using a small
 * BLOB kind defined here and a stream engine that stores nothing. A descriptor or a file supplies
 * an engine name, the kind's registry turns that name into a class info object, and its virtual
 * methods check the descriptor or build the engine. The concrete BLOB engines share one registry
 * pointer held by their base class, so a registration made in one test would be visible in the
 * next. The fixture therefore registers everything before each test and takes it out afterwards in
 * the opposite order.
 */
#include "engine/storage/tablefile/zdsrSubEngineBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/storage/tablefile/zdsrStreamEngineBase.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdsrStorageTestSupport.h"

namespace {

using zdtest::Raised;
using zdtest::TRaised;

// ---------------------------------------------------------------------------
// A kind of its own, built as the storage kinds are: BLOB engines found by
// the table's BLOB descriptor.

ZD_DECLARE_EXCEPTION(ETestBlobEngineException, EzdBaseSubEngineException);

class TTestBlobEngineBase;

// The virtual methods let code that knows just a name and a descriptor reach the concrete class:
// the registry lookup returns a reference to this type, and the call lands in the template below.
class TTestBlobClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  virtual TTestBlobEngineBase* Create(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                      const TzdBlockAccessList& aFiles) const = 0;
  virtual void CheckValidDescriptor(TzdBaseBlobDescriptor* aDescriptor) const = 0;
};

template <class T>
class TTestBlobClassInfoT : public TzdSubEngineClassInfoT<T, TTestBlobClassInfo> {
 public:
  TTestBlobEngineBase* Create(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                              const TzdBlockAccessList& aFiles) const override {
    // An abstract class such as TTestBlobEngineBase, whose Kind is pure virtual, has a class info
    // too. The compile-time branch keeps the zdCreate call from being instantiated for it, which
    // would not compile.
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract", u"test", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aTrans, aFiles);
    }
  }
  void CheckValidDescriptor(TzdBaseBlobDescriptor* aDescriptor) const override {
    // Resolved on T at compile time, so an engine that declares its own static check gets that
    // one, and an engine without one falls back to the base's empty check.
    T::CheckValidDescriptor(aDescriptor);
  }
};

class TTestBlobEngineBase : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TTestBlobClassInfoT<T>;
  ZD_DECLARE_CLASS(TTestBlobEngineBase, TzdBaseSubEngine)

  TTestBlobEngineBase(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction*, const TzdBlockAccessList& aFiles)
      : TzdBaseSubEngine(aDescriptor->GetID(), aFiles.at(0)->GetFile()->fiKavroVersion) {}
  virtual int Kind() const = 0;

  // Hands out the address of the pointer, not the list, so that the registry code can set the
  // pointer as well as read it; the first test expects it to be null again once the last name is
  // gone.
  static TzdStringList** GetList() { return &gList; }
  static void CheckValidTable(TzdBaseTableDescriptor* aTable) { CheckValidFromDescriptor(aTable->GetBlobDescriptor()); }
  static void CheckValidDescriptor(TzdBaseBlobDescriptor*) {}
  // A null descriptor means the table has no BLOBs and passes. Otherwise an unknown engine name
  // raises ETestBlobEngineException in the lookup, before the found class gets to check the
  // descriptor.
  static void CheckValidFromDescriptor(TzdBaseBlobDescriptor* aDescriptor) {
    if (aDescriptor == nullptr) return;
    zdFindSubEngineClass<TTestBlobClassInfo, ETestBlobEngineException>(ClassInfo(), u"BLOB",
                                                                       aDescriptor->GetBlobEngine())
        .CheckValidDescriptor(aDescriptor);
  }
  // Returns null for a table without a BLOB descriptor; otherwise the caller owns the engine.
  // aFiles must hold at least one access, because the constructor takes the table version from the
  // file of element 0.
  static TTestBlobEngineBase* CreateEngine(TzdBaseTableDescriptor* aTable, const TzdBlockAccessList& aFiles,
                                           TzdBaseTransaction* aTrans) {
    TzdBaseBlobDescriptor* descriptor = aTable->GetBlobDescriptor();
    if (descriptor == nullptr) return nullptr;
    return zdFindSubEngineClass<TTestBlobClassInfo, ETestBlobEngineException>(ClassInfo(), u"BLOB",
                                                                              descriptor->GetBlobEngine())
        .Create(descriptor, aTrans, aFiles);
  }

  // One pointer for the whole kind: derived engines inherit it and declare none of their own,
  // which is why a lookup through any of them searches the same names.
  static inline TzdStringList* gList = nullptr;
};

class TPlainBlobEngine : public TTestBlobEngineBase {
 public:
  ZD_DECLARE_CLASS(TPlainBlobEngine, TTestBlobEngineBase)
  using TTestBlobEngineBase::TTestBlobEngineBase;
  int Kind() const override { return 1; }
};

// Refuses every descriptor with an error of its own.
class TPickyBlobEngine : public TTestBlobEngineBase {
 public:
  ZD_DECLARE_CLASS(TPickyBlobEngine, TTestBlobEngineBase)
  using TTestBlobEngineBase::TTestBlobEngineBase;
  int Kind() const override { return 2; }
  // Hides the base's static method, it does not override it; it is reached because the class info
  // template calls it through T.
  static void CheckValidDescriptor(TzdBaseBlobDescriptor*) {
    throw ETestBlobEngineException(10004, u"A block heap descriptor is required");
  }
};

// A stream engine that stores nothing.
class TNullStreamEngine : public TzdBaseStreamEngine {
 public:
  ZD_DECLARE_CLASS(TNullStreamEngine, TzdBaseStreamEngine)
  using TzdBaseStreamEngine::TzdBaseStreamEngine;
  void DeleteStream(TzdBaseTransaction*, uint32_t) override {}
  void ReadStream(TzdBaseTransaction*, uint32_t, TzdStream&) override {}
  void WriteStream(TzdBaseTransaction*, uint32_t&, TzdStream&, bool, TzdBlockSignature) override {}
  int32_t GetNamedStreamList(TzdBaseTransaction*, TzdStringList&) override { return 0; }
  // The assignment is also the return value, so the count and the result code are both 0.
  int32_t GetNamedStreamCount(TzdBaseTransaction*, uint32_t& aCount) override { return aCount = 0; }
  // No name can ever be found, so deleting and reading by name give the nonzero code 8712, while
  // writing reports 0 and drops the data.
  int32_t DeleteNamedStream(TzdBaseTransaction*, std::u16string_view) override { return 8712; }
  int32_t ReadNamedStream(TzdBaseTransaction*, std::u16string_view, TzdStream&) override { return 8712; }
  int32_t WriteNamedStream(TzdBaseTransaction*, std::u16string_view, TzdStream&) override { return 0; }
};

class SubEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdStartupUnit(zdsrStreamEngineBaseUnit);
    TzdBaseSubEngine::RegisterBaseClass(TTestBlobEngineBase::ClassInfo());
    TPlainBlobEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
    TPickyBlobEngine::ClassInfo().RegisterEngineClass(u"Picky");
    TNullStreamEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
  }
  // Must also work after a test that has already unregistered the BLOB engines itself, as the
  // first one does; the calls then meet classes with no names left.
  void TearDown() override {
    TNullStreamEngine::ClassInfo().UnregisterEngineClass();
    TPickyBlobEngine::ClassInfo().UnregisterEngineClass();
    TPlainBlobEngine::ClassInfo().UnregisterEngineClass();
    TzdBaseSubEngine::UnregisterBaseClass(TTestBlobEngineBase::ClassInfo());
    zdShutdownUnit(zdsrStreamEngineBaseUnit);
  }
};

TEST_F(SubEngineTest, EachKindHasARegistryWhoseNamesIgnoreLetterCase) {
  EXPECT_EQ(TTestBlobEngineBase::ClassInfo().FindEngineClass(u"GG8GNHMGVOF"), &TPlainBlobEngine::ClassInfo());
  EXPECT_EQ(TPickyBlobEngine::ClassInfo().FindEngineClass(u"gg8gNhmgvof"), &TPlainBlobEngine::ClassInfo())
      << "a concrete class looks up in its kind's registry";
  EXPECT_EQ(TzdBaseStreamEngine::ClassInfo().FindEngineClass(u"picky"), nullptr) << "another kind, another registry";
  // Differs from the registered "Picky" in case alone, so it counts as a duplicate even though the
  // same class registers it.
  EXPECT_THROW(TPickyBlobEngine::ClassInfo().RegisterEngineClass(u"PICKY"), EzdListError);
  EXPECT_THROW(TzdBaseSubEngine::GetList(), EzdAssertionFailed) << "the base has no registry";

  // Unregistering takes out only the class's own names; the emptied
  // registry is freed.
  TPickyBlobEngine::ClassInfo().RegisterEngineClass(u"Picky2");
  // One call drops all names of the class, here "Picky" and "Picky2", and leaves the default name
  // of TPlainBlobEngine in place.
  TPickyBlobEngine::ClassInfo().UnregisterEngineClass();
  EXPECT_EQ(TTestBlobEngineBase::ClassInfo().FindEngineClass(u"Picky2"), nullptr);
  EXPECT_NE(TTestBlobEngineBase::ClassInfo().FindEngineClass(kzdDefaultEngineName), nullptr);
  TPlainBlobEngine::ClassInfo().UnregisterEngineClass();
  EXPECT_EQ(TTestBlobEngineBase::gList, nullptr);
  // With the list gone, a lookup gives null and does not fail.
  EXPECT_EQ(TTestBlobEngineBase::ClassInfo().FindEngineClass(kzdDefaultEngineName), nullptr);
}

TEST_F(SubEngineTest, CheckValidAllWalksNestedTables) {
  zd_test::TTable table;
  TzdDataDictionary& dictionary = table.Dictionary;
  EXPECT_NO_THROW(TzdBaseSubEngine::CheckValidAll(&dictionary)) << "no BLOB descriptor: nothing to check";

  TzdBaseBlobDescriptor* blob = table.Table->AddBlobDescriptor();
  blob->SetBlobEngine(u"GG8GNHMGVOF");
  EXPECT_NO_THROW(TzdBaseSubEngine::CheckValidAll(&dictionary));
  blob->SetBlobEngine(u"Nope");
  // The lookup raises this, not an engine: the exception class comes from the template argument
  // and the word BLOB in the text from the label passed to zdFindSubEngineClass.
  TRaised unknown = Raised([&] { TzdBaseSubEngine::CheckValidAll(&dictionary); });
  EXPECT_EQ(unknown.Code, 15503u);
  EXPECT_EQ(unknown.Class, u"ETestBlobEngineException");
  EXPECT_EQ(unknown.Text, u"Unknown BLOB engine: \"Nope\"");

  // Deeper down too.
  blob->SetBlobEngine(kzdDefaultEngineName);
  // The outer table has a valid engine name again, so an error can now come from the nested table
  // alone.
  TzdNestedTableDescriptor* inner = table.Table->GetTablesDescriptor()->AddTable(u"Inner");
  inner->AddBlobDescriptor()->SetBlobEngine(u"Picky");
  TRaised picky = Raised([&] { TzdBaseSubEngine::CheckValidAll(&dictionary); });
  EXPECT_EQ(picky.Code, 10004u) << "the engine's own check passes its error on";
  EXPECT_EQ(picky.Text, u"A block heap descriptor is required");

  // A kind that is not in the list takes no part.
  TzdBaseSubEngine::UnregisterBaseClass(TTestBlobEngineBase::ClassInfo());
  // The nested table still names the refusing engine, so passing here proves that the whole kind
  // was skipped.
  EXPECT_NO_THROW(TzdBaseSubEngine::CheckValidAll(&dictionary));
  // Put back because TearDown unregisters the kind again.
  TzdBaseSubEngine::RegisterBaseClass(TTestBlobEngineBase::ClassInfo());
}

TEST_F(SubEngineTest, TheStreamKindChecksTheDictionarysStreamDescriptor) {
  zd_test::TTable table;
  TzdDataDictionary& dictionary = table.Dictionary;
  ASSERT_NE(dictionary.GetStreamDescriptor(), nullptr);
  EXPECT_NO_THROW(TzdBaseSubEngine::CheckValidAll(&dictionary));
  dictionary.GetStreamDescriptor()->SetStreamEngine(u"Other");
  TRaised unknown = Raised([&] { TzdBaseSubEngine::CheckValidAll(&dictionary); });
  EXPECT_EQ(unknown.Code, 15503u);
  EXPECT_EQ(unknown.Class, u"EzdStreamEngineException");
  EXPECT_EQ(unknown.Text, u"Unknown stream engine: \"Other\"");
  // The dictionary still names the unknown engine "Other" at this point, yet checking the table
  // alone does not look at it.
  EXPECT_NO_THROW(TzdBaseStreamEngine::CheckValidTable(table.Table)) << "only a data dictionary has streams";
}

TEST_F(SubEngineTest, EnginesAreMadePerKindFromTheirDescriptorOrTheFile) {
  // The file is never opened; the engines need just the fields set by hand here. File, access,
  // table and engines are declared in this order so that destruction runs the other way and no
  // engine outlives what it points to.
  std::unique_ptr<TzdBaseFile, TzdFreeDeleter> file(zdCreate<TzdPosixFile>());
  file->fiName = u"/data/t.zd1";
  file->fiKavroVersion = 30000;
  file->fiStreamEngineName = u"GG8GNHMGVOF";
  std::unique_ptr<TzdBlockAccess, TzdFreeDeleter> access(zdCreate<TzdBlockAccess>(file.get(), 0, u"t", nullptr));
  const TzdBlockAccessList files = {access.get()};

  zd_test::TTable table;
  EXPECT_EQ(TTestBlobEngineBase::CreateEngine(table.Table, files, nullptr), nullptr) << "no descriptor, no engine";
  TzdBaseBlobDescriptor* blob = table.Table->AddBlobDescriptor();
  std::unique_ptr<TTestBlobEngineBase, TzdFreeDeleter> engine(
      TTestBlobEngineBase::CreateEngine(table.Table, files, nullptr));
  ASSERT_NE(engine, nullptr);
  // No engine name was set on the new descriptor, so kind 1 shows that it starts out with the
  // default one.
  EXPECT_EQ(engine->Kind(), 1);
  EXPECT_EQ(engine->GetID(), blob->GetID());
  // The constructor copied this from fiKavroVersion of the first file in the list.
  EXPECT_EQ(engine->GetTableVersion(), 30000);
  blob->SetBlobEngine(u"None");
  // The lookup throws before an engine is created, so the unused raw pointer leaks nothing.
  EXPECT_EQ(Raised([&] { TTestBlobEngineBase::CreateEngine(table.Table, files, nullptr); }).Code, 15503u);

  // The stream engine is the one the file names, whatever the dictionary
  // says.
  table.Dictionary.GetStreamDescriptor()->SetStreamEngine(u"Other");
  std::unique_ptr<TzdBaseStreamEngine, TzdFreeDeleter> streams(
      TzdBaseStreamEngine::CreateEngine(&table.Dictionary, access.get(), nullptr));
  EXPECT_EQ(std::u16string(streams->ClassName()), u"TNullStreamEngine");
  EXPECT_EQ(streams->GetDataFile(), access.get());
  EXPECT_EQ(streams->GetID(), table.Dictionary.GetStreamDescriptor()->GetID());
  // The cast selects the overload that takes a stream descriptor; a plain nullptr would fit the
  // dictionary overload as well.
  std::unique_ptr<TzdBaseStreamEngine, TzdFreeDeleter> bare(TzdBaseStreamEngine::CreateEngine(
      static_cast<TzdBaseStreamDescriptor*>(nullptr), access.get(), nullptr));
  EXPECT_EQ(bare->GetID(), 0) << "set later";
  // Supplies the ID that could not be taken from a descriptor at creation.
  bare->Initialize(&table.Dictionary);
  EXPECT_EQ(bare->GetID(), table.Dictionary.GetStreamDescriptor()->GetID());
  file->fiStreamEngineName = u"Missing";
  // The name is read from the file at each creation, so changing the field affects this call but
  // not the two engines made before.
  TRaised missing = Raised([&] { TzdBaseStreamEngine::CreateEngine(&table.Dictionary, access.get(), nullptr); });
  EXPECT_EQ(missing.Text, u"Unknown stream engine: \"Missing\"");
}

}  // namespace
