/*
 * Checks run-time class information and the name registries built on it, using two small engine
 * families and one descriptor family declared here. Each family base supplies its own GetList, and
 * a register, find or unregister call made on any member works on that family's list. Those lists
 * are static and outlive a single test, so a test that registers classes must unregister them
 * again, or later lookups and null checks would see leftovers. The last tests cover the separate
 * class registry, failed assignment and class name replacement.
 */
#include "engine/base/zdllClasses.h"

#include <gtest/gtest.h>

namespace {

// Two families, each with its own registry.
class TzdBaseFooEngine : public TzdBaseRegisterableEngine {
  ZD_DECLARE_CLASS(TzdBaseFooEngine, TzdBaseRegisterableEngine)
  static TzdStringList** GetList() {
    // Null stands for a family with nothing registered. The address is handed out so that the
    // caller can change the pointer itself, not just the list behind it.
    static TzdStringList* list = nullptr;
    return &list;
  }
};
class TzdFooEngineA : public TzdBaseFooEngine {
  ZD_DECLARE_CLASS(TzdFooEngineA, TzdBaseFooEngine)
};
class TzdFooEngineB : public TzdBaseFooEngine {
  ZD_DECLARE_CLASS(TzdFooEngineB, TzdBaseFooEngine)
};

class TzdBaseBarEngine : public TzdBaseRegisterableEngine {
  ZD_DECLARE_CLASS(TzdBaseBarEngine, TzdBaseRegisterableEngine)
  static TzdStringList** GetList() {
    static TzdStringList* list = nullptr;
    return &list;
  }
};
class TzdBarEngine : public TzdBaseBarEngine {
  ZD_DECLARE_CLASS(TzdBarEngine, TzdBaseBarEngine)
};

class TzdBaseFooDescriptor : public TzdBaseRegisterableDescriptor {
  ZD_DECLARE_CLASS(TzdBaseFooDescriptor, TzdBaseRegisterableDescriptor)
  static TzdStringList** GetList() {
    static TzdStringList* list = nullptr;
    return &list;
  }
};
class TzdFooDescriptor : public TzdBaseFooDescriptor {
  ZD_DECLARE_CLASS(TzdFooDescriptor, TzdBaseFooDescriptor)
};

// The "stale" entry proves that GetRegisteredEngines replaces the contents of the list: if it
// appended, the returned text would begin with that line.
std::u16string Listed(const TzdRegisterableEngineClassInfo& aFamily, bool aAliases) {
  TzdStringList list;
  list.Add(u"stale");
  aFamily.GetRegisteredEngines(list, aAliases);
  return list.GetText();
}

TEST(ClassInfoTest, NamesAndAncestry) {
  const TzdClassInfo& a = TzdFooEngineA::ClassInfo();
  EXPECT_EQ(std::u16string(a.GetClassName()), u"TzdFooEngineA");
  EXPECT_EQ(a.GetClassParent(), &TzdBaseFooEngine::ClassInfo());
  EXPECT_TRUE(a.InheritsFrom(&TzdPersistent::ClassInfo()));
  // A class counts as its own ancestor; siblings and a null class do not.
  EXPECT_TRUE(a.InheritsFrom(&a));
  EXPECT_FALSE(a.InheritsFrom(&TzdFooEngineB::ClassInfo()));
  EXPECT_FALSE(a.InheritsFrom(nullptr));
  EXPECT_EQ(TzdPersistent::ClassInfo().GetClassParent(), nullptr);
  TzdFooEngineA object;
  // Going through a base reference shows that the class reported is that of the object, not that
  // of the reference.
  const TzdPersistent& asBase = object;
  EXPECT_EQ(&asBase.GetClassInfo(), &a);
  EXPECT_EQ(std::u16string(asBase.ClassName()), u"TzdFooEngineA");
}

TEST(EngineRegistryTest, FoundIgnoringCaseWithAliasesWithinItsFamily) {
  const auto& a = TzdFooEngineA::ClassInfo();
  const auto& b = TzdFooEngineB::ClassInfo();
  a.RegisterEngineClass(u"SimpleFoo");
  a.RegisterEngineClass();
  b.RegisterEngineClass();
  EXPECT_EQ(TzdBaseFooEngine::ClassInfo().FindEngineClass(u"SIMPLEFOO"), &a);
  EXPECT_EQ(TzdBaseFooEngine::ClassInfo().FindEngineClass(u"tzdfooengineb"), &b);
  // Called on a member of the family, the lookup uses the family's list.
  EXPECT_EQ(b.FindEngineClass(u"TzdFooEngineA"), &a);
  EXPECT_EQ(TzdBaseFooEngine::ClassInfo().FindEngineClass(u"Nothing"), nullptr);
  // This order is both alphabetical and the order of registration, so the check does not tell
  // which of the two the list follows.
  EXPECT_EQ(Listed(TzdBaseFooEngine::ClassInfo(), true), u"SimpleFoo\r\nTzdFooEngineA\r\nTzdFooEngineB\r\n");
  EXPECT_EQ(Listed(TzdBaseFooEngine::ClassInfo(), false), u"TzdFooEngineA\r\nTzdFooEngineB\r\n");

  // The same name in another family is allowed; a second class under a
  // taken name in one family is not.
  TzdBarEngine::ClassInfo().RegisterEngineClass(u"SimpleFoo");
  EXPECT_EQ(TzdBaseBarEngine::ClassInfo().FindEngineClass(u"simplefoo"), &TzdBarEngine::ClassInfo());
  // Differs only in case from the alias held by the other class, so it counts as taken. The
  // listing after the next call also shows that the refused name left no entry behind.
  EXPECT_THROW(b.RegisterEngineClass(u"simpleFOO"), EzdListError);

  // One call removes both the alias and the class's own name.
  a.UnregisterEngineClass();
  EXPECT_EQ(Listed(TzdBaseFooEngine::ClassInfo(), true), u"TzdFooEngineB\r\n");
  b.UnregisterEngineClass();
  EXPECT_EQ(*TzdBaseFooEngine::GetList(), nullptr);
  EXPECT_EQ(TzdBaseFooEngine::ClassInfo().FindEngineClass(u"TzdFooEngineB"), nullptr);
  // With the list gone, the query still empties the caller's list, "stale" included.
  EXPECT_EQ(Listed(TzdBaseFooEngine::ClassInfo(), true), u"");
  TzdBarEngine::ClassInfo().UnregisterEngineClass();
  EXPECT_EQ(*TzdBaseBarEngine::GetList(), nullptr);
}

TEST(EngineRegistryTest, TheRootsHaveNoListOfTheirOwn) {
  EXPECT_THROW(TzdBaseRegisterableEngine::ClassInfo().FindEngineClass(u"x"), EzdAssertionFailed);
  EXPECT_THROW(TzdBaseRegisterableDescriptor::ClassInfo().RegisterDescriptorClass(), EzdAssertionFailed);
}

TEST(DescriptorRegistryTest, WorksLikeTheEngineRegistry) {
  const auto& d = TzdFooDescriptor::ClassInfo();
  d.RegisterDescriptorClass();
  d.RegisterDescriptorClass(u"TzdFooAliasDescriptor");
  TzdStringList list;
  d.GetRegisteredDescriptors(list, true);
  EXPECT_EQ(list.Count(), 2);
  // Reuses the filled list: two entries become one, as the alias is left out.
  d.GetRegisteredDescriptors(list, false);
  EXPECT_EQ(list.GetText(), u"TzdFooDescriptor\r\n");
  EXPECT_EQ(TzdBaseFooDescriptor::ClassInfo().FindDescriptorClass(u"TZDFOOALIASDESCRIPTOR"), &d);
  d.UnregisterDescriptorClass();
  EXPECT_EQ(*TzdBaseFooDescriptor::GetList(), nullptr);
}

TEST(PlatformClassRegistryTest, RegisterFindUnregister) {
  zdRegisterClass(TzdFooEngineA::ClassInfo());
  // Registering twice is accepted and not counted, since the single unregister below is enough to
  // remove the class.
  zdRegisterClass(TzdFooEngineA::ClassInfo());
  EXPECT_EQ(zdFindClass(u"tzdFOOengineA"), &TzdFooEngineA::ClassInfo());
  EXPECT_EQ(zdFindClass(u"TzdFooEngineB"), nullptr);
  zdUnregisterClass(TzdFooEngineA::ClassInfo());
  EXPECT_EQ(zdFindClass(u"TzdFooEngineA"), nullptr);
}

TEST(PersistentTest, AssignWithoutAnOverrideFails) {
  TzdFooEngineA a;
  TzdFooEngineB b;
  try {
    a.Assign(&b);
    FAIL();
  } catch (const EzdConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a TzdFooEngineB to a TzdFooEngineA");
  }
  try {
    a.Assign(nullptr);
    FAIL();
  } catch (const EzdConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a nil to a TzdFooEngineA");
  }
  auto container = zdNewExceptionDataContainer(u"ExceptionData", nullptr);
  a.FillExceptionData(*container, false);
  EXPECT_EQ(container->ToString(), u"ExceptionData:\r\n  ClassName: TzdFooEngineA\r\n");
}

TEST(ClassNameTest, PartsAreReplacedIgnoringCase) {
  EXPECT_EQ(zdReplaceClassNamePart(u"TzdMinMaxValidationDescriptor", u"Descriptor", u"Engine"),
            u"TzdMinMaxValidationEngine");
  // Both matches are replaced, whatever their case, and the new part goes in exactly as given.
  EXPECT_EQ(zdReplaceClassNamePart(u"TzdDESCRIPTORxdescriptor", u"Descriptor", u"Engine"), u"TzdEnginexEngine");
  EXPECT_EQ(zdReplaceClassNamePart(u"TzdX", u"Descriptor", u"Engine"), u"TzdX");
  // An empty part matches nothing, so the name comes back unchanged.
  EXPECT_EQ(zdReplaceClassNamePart(u"TzdX", u"", u"Engine"), u"TzdX");
}

}  // namespace
