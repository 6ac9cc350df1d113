/*
 * Exercises locale descriptors, first as free-standing objects and then attached to a dictionary
 * and its fields. A locale id and an optional override yield the code pages, and a recorded sort
 * version is later compared with the current one. The attached cases watch which descriptor a
 * field resolves to and which bytes it then writes. Some cases change process-wide settings,
 * namely two default locales, the default code page and the switch for the locale fixes. They put
 * them back at the end, because later cases in the same process count on the usual values.
 */
#include "engine/dictionary/zdsdDataDictionary_Locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "zdsdDictionaryTestSupport.h"

namespace {

using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;

// Sets the switch Disable30900LocaleFixes for the life of the object.
struct TSwitchOn {
  // The switch is process-wide, so an instance belongs in an inner block that ends before the
  // normal behaviour is needed again. The destructor sets false instead of the former value, so
  // with two nested instances the end of the inner one would also end the effect of the outer one.
  TSwitchOn() { zdSetDisable30900LocaleFixes(true); }
  ~TSwitchOn() { zdSetDisable30900LocaleFixes(false); }
};

// The smart pointer owns the descriptor. With the default null parent it stands outside a
// dictionary and has no locale above it.
TzdItemPtr<TzdLocaleDescriptor> NewLocale(TzdPersistent* aParent = nullptr) {
  return TzdItemPtr<TzdLocaleDescriptor>(zdCreate<TzdLocaleDescriptor>(aParent));
}

TEST(LocaleDescriptorTest, NewDescriptorsHaveTheEngineDefaultLocale) {
  auto locale = NewLocale();
  EXPECT_EQ(locale->GetLocale(), 1036u);  // a concrete locale, not the pseudo id 2048
  EXPECT_EQ(zdDescriptorDefaultLocale(), 1036u);
  EXPECT_EQ(locale->GetCompareCodepage(), 1252u);
  EXPECT_EQ(locale->GetStorageCodepage(), 1252u);
  EXPECT_EQ(locale->GetFlags(), 0u);
  // 0x0800 is the pseudo id 2048. The setter resolves it at once, so the getter returns the
  // concrete 1036.
  locale->SetLocale(0x0800);
  EXPECT_EQ(locale->GetLocale(), 1036u);
  locale->SetLocale(1049);
  EXPECT_EQ(locale->GetCompareCodepage(), 1251u);
  // Locale 0 means no locale: both code pages become 0 instead of falling back to a default.
  locale->SetLocale(0);
  EXPECT_EQ(locale->GetLocale(), 0u);
  EXPECT_EQ(locale->GetCompareCodepage(), 0u);
  EXPECT_EQ(locale->GetStorageCodepage(), 0u);
  // The override replaces the storage code page alone, so with locale 0 the storage side reads
  // 1250 while the compare side stays 0.
  locale->SetOverrideStorageCodepage(1250);
  EXPECT_EQ(locale->GetStorageCodepage(), 1250u);
  EXPECT_EQ(locale->GetCompareCodepage(), 0u);

  // An unsupported id is refused by the return value, not by an exception. The accepted 1033 shows
  // up in descriptors created afterwards, and 1036 has to be restored because other cases expect
  // it from new descriptors.
  EXPECT_FALSE(zdSetDescriptorDefaultLocale(0x1234));
  ASSERT_TRUE(zdSetDescriptorDefaultLocale(1033));
  EXPECT_EQ(NewLocale()->GetLocale(), 1033u);
  zdSetDescriptorDefaultLocale(1036);
}

TEST(LocaleDescriptorTest, FlagsPackTheFiveOptions) {
  auto locale = NewLocale();
  // 0x8 belongs to none of the five options, so it is dropped: 0x11008 goes in and 0x11000 comes
  // back.
  locale->SetFlags(0x10000 + 0x1000 + 0x8);
  EXPECT_TRUE(locale->GetIgnoreKanaType());
  EXPECT_TRUE(locale->GetUseStringSort());
  EXPECT_FALSE(locale->GetIgnoreNonSpace());
  EXPECT_FALSE(locale->GetIgnoreSymbols());
  EXPECT_FALSE(locale->GetIgnoreWidth());
  EXPECT_EQ(locale->GetFlags(), 0x11000u);
  locale->SetIgnoreWidth(true);
  locale->SetIgnoreNonSpace(true);
  locale->SetIgnoreSymbols(true);
  // The three setters add 0x20000, 0x2 and 0x4 to the 0x11000 already there, which makes 0x31006.
  // No setter disturbs the bits of another.
  EXPECT_EQ(locale->GetFlags(), 0x10000u | 0x2u | 0x4u | 0x20000u | 0x1000u);
}

TEST(LocaleDescriptorTest, CheckValid) {
  auto locale = NewLocale();
  // The setter takes an unsupported id without complaint. The error comes later, from CheckValid
  // or as soon as a code page has to be derived from the id; 0x1234 is the 4660 in the message.
  locale->SetLocale(0x1234);
  EXPECT_EQ(ErrorTextOf([&] { locale->CheckValid(false); }), u"Locale not supported/installed: 4660");
  EXPECT_EQ(ErrorCodeOf([&] { locale->GetCompareCodepage(); }), 10043u);
  locale->SetLocale(1033);
  // An override is not checked when set either. CheckValid refuses 12345 and accepts 65001, which
  // is UTF-8.
  locale->SetOverrideStorageCodepage(12345);
  EXPECT_EQ(ErrorTextOf([&] { locale->CheckValid(false); }), u"Invalid codepage: 12345");
  locale->SetOverrideStorageCodepage(65001);
  EXPECT_NO_THROW(locale->CheckValid(false));
  // CheckValid(false) has just succeeded, yet no sort version is recorded: that takes the argument
  // true.
  EXPECT_EQ(locale->GetBuildVersion(), nullptr);
}

TEST(LocaleDescriptorTest, BuildRecordsTheSortVersion) {
  auto locale = NewLocale();
  locale->CheckValid(true);
  ASSERT_NE(locale->GetBuildVersion(), nullptr);
  EXPECT_EQ(locale->GetBuildVersion()->EffectiveId, 1036u);
  EXPECT_TRUE(locale->CurrentLocaleVersionEqualToBuildVersion());
  {
    // With the switch on, CheckValid(true) also drops the version recorded by the earlier call. A
    // descriptor without a build version counts as equal to the current one.
    TSwitchOn off;
    locale->CheckValid(true);
    EXPECT_EQ(locale->GetBuildVersion(), nullptr);
    EXPECT_TRUE(locale->CurrentLocaleVersionEqualToBuildVersion());
  }
  // Records a version again first, so that the null below comes from locale 0 and is not left over
  // from the block above.
  locale->CheckValid(true);
  locale->SetLocale(0);
  locale->CheckValid(true);
  EXPECT_EQ(locale->GetBuildVersion(), nullptr);
}

// The body of a locale descriptor for locale 1036 with a recorded sort
// version whose NLS version is aNLSVersion.
std::vector<uint8_t> LocaleBody(uint32_t aNLSVersion, const TzdNLSVersionInfo& aCurrent) {
  // The order of the writes must match the reader exactly. The item prefix comes first, then the
  // descriptor's own version 2, the form that carries a sort version, and then the locale id.
  return zd_test::Bytes([&](TzdWriter& w) {
    w.WriteInteger(3);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(0);
    w.WriteString(u"");
    w.WriteInteger(2);
    w.WriteInteger(1036);
    for (int i = 0; i < 5; ++i) w.WriteBoolean(false);
    w.WriteInteger(0);
    w.WriteBoolean(true);
    w.WriteInteger(static_cast<int32_t>(aNLSVersion));
    w.WriteInteger(static_cast<int32_t>(aCurrent.DefinedVersion));
    w.WriteInteger(static_cast<int32_t>(aCurrent.EffectiveId));
    w.WriteGuid(aCurrent.CustomVersion);
  });
}

TEST(LocaleDescriptorTest, AnotherSortVersionIsRecognised) {
  TzdNLSVersionInfo current;
  // The current version is fetched at run time, so the test does not depend on the sorting tables
  // of one particular system.
  zdGetNLSVersion(1036, current);
  auto same = NewLocale();
  zd_test::Load(*same, LocaleBody(current.NLSVersion, current));
  EXPECT_TRUE(same->CurrentLocaleVersionEqualToBuildVersion());
  // An index built under other sorting rules: the versions differ.
  auto other = NewLocale();
  // Only the NLS version is moved by one. The other parts stay equal, so this difference alone
  // must make the comparison fail.
  zd_test::Load(*other, LocaleBody(current.NLSVersion + 1, current));
  ASSERT_NE(other->GetBuildVersion(), nullptr);
  EXPECT_FALSE(other->CurrentLocaleVersionEqualToBuildVersion());
  // Threads asking at once agree on one fetched version.
  auto shared = NewLocale();
  // A fresh descriptor is used so that none of its answers has been worked out before the threads
  // start; the first request then comes from several threads at once.
  zd_test::Load(*shared, LocaleBody(current.NLSVersion + 1, current));
  std::atomic<int> equal{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // Counts the threads that see equal versions. The stored version is one too high, so a
      // single count would mean that a thread saw a wrong or half-fetched version.
      if (shared->CurrentLocaleVersionEqualToBuildVersion()) ++equal;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(equal.load(), 0);
}

TEST(LocaleDescriptorTest, StreamForEachPeer) {
  auto locale = NewLocale();
  // Locale, option and override all differ from the defaults, so a value lost in the stream would
  // make IsEqual fail below.
  locale->SetLocale(1049);
  locale->SetIgnoreSymbols(true);
  locale->SetOverrideStorageCodepage(1250);
  locale->CheckValid(true);
  locale->SetIsDefaultStringLiteralLocale(true);

  auto copy = NewLocale();
  zd_test::Load(*copy, zd_test::Save(*locale, 41100));
  EXPECT_EQ(copy->GetVersion(), 2);
  EXPECT_TRUE(copy->IsEqual(locale.get()));
  EXPECT_FALSE(copy->GetIsDefaultStringLiteralLocale());  // kept in memory only
  ASSERT_NE(copy->GetBuildVersion(), nullptr);
  EXPECT_TRUE(copy->CurrentLocaleVersionEqualToBuildVersion());

  // A peer below 30900 gets version 1 without the sort version; read back,
  // a recorded one is gone.
  zd_test::Load(*copy, zd_test::Save(*locale, 30000));
  // The same copy is loaded again. It held a sort version from the load for 41100, so the null
  // below shows that loading version 1 clears it.
  EXPECT_EQ(copy->GetVersion(), 1);
  EXPECT_EQ(copy->GetBuildVersion(), nullptr);
  EXPECT_TRUE(copy->IsEqual(locale.get()));  // sort versions do not count
  {
    // With the switch on, even the round trip for peer 41100 ends at version 1.
    TSwitchOn off;
    zd_test::Load(*copy, zd_test::Save(*locale, 41100));
    EXPECT_EQ(copy->GetVersion(), 1);
  }
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Save(*locale, 19999); }), 12039u);

  // The locale is taken as stored, not resolved.
  std::vector<uint8_t> body = zd_test::Save(*locale, 30000);
  auto stored = NewLocale();
  // The target is set to 0 beforehand, so the 1049 below can only have come from the body.
  stored->SetLocale(0);
  zd_test::Load(*stored, body);
  EXPECT_EQ(stored->GetLocale(), 1049u);
  copy->SetIgnoreWidth(true);
  EXPECT_FALSE(copy->IsEqual(locale.get()));
}

TEST(LocalizedItemTest, TheNearestLocaleAboveIsUsed) {
  TzdDataDictionary dictionary;
  // Declared after the dictionary and therefore destroyed before it, while its parent still
  // exists.
  TzdItemPtr<TzdFieldsDescriptor> fields(zdCreate<TzdFieldsDescriptor>(&dictionary));
  TzdFieldDescriptor* name = fields->AddField(u"Name", u"", zdtNullString, 20, 0, false);
  EXPECT_EQ(name->GetUsedLocaleDescriptor(), nullptr);
  EXPECT_EQ(name->GetUsedStorageCodePage(), 0u);
  TzdLocaleDescriptor* tableLocale = dictionary.AddLocaleDescriptor();
  tableLocale->SetLocale(1049);
  // The search starts at the field and climbs to the dictionary, where it finds the table's
  // locale; 1049 gives code page 1251.
  EXPECT_EQ(name->GetUsedLocaleDescriptor(), tableLocale);
  EXPECT_EQ(name->GetUsedStorageCodePage(), 1251u);
  EXPECT_EQ(name->FindRelatedDescriptor<TzdLocaleDescriptor>(), tableLocale);
  TzdLocaleDescriptor* own = name->AddLocaleDescriptor();
  // The field's own descriptor hides the one above: 1032 gives 1253, although the table still has
  // 1251.
  own->SetLocale(1032);
  EXPECT_EQ(name->GetUsedStorageCodePage(), 1253u);

  // Caching answers from the values captured when it began.
  dictionary.MakeReadOnly();
  EXPECT_EQ(name->GetUsedLocaleDescriptor(), own);
  EXPECT_EQ(name->GetUsedStorageCodePage(), 1253u);
  // Refused changes throw 15500 and must leave the values alone, which the check for 1032 below
  // confirms.
  EXPECT_EQ(ErrorCodeOf([&] { own->SetLocale(1033); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { name->RemoveLocaleDescriptor(); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { own->SetFlags(0x2); }), 15500u);
  EXPECT_EQ(own->GetLocale(), 1032u);
  dictionary.ForceOffReadOnly();
  name->RemoveLocaleDescriptor();
  EXPECT_EQ(name->GetUsedLocaleDescriptor(), tableLocale);
}

// A field remembers its storage code page between changes: every change
// above it that moves the code page must reach the text the field writes.
TEST(LocalizedItemTest, FieldCodePageFollowsEveryChangeAbove) {
  TzdDataDictionary dictionary;
  TzdItemPtr<TzdFieldsDescriptor> fields(zdCreate<TzdFieldsDescriptor>(&dictionary));
  TzdFieldDescriptor* name = fields->AddField(u"Name", u"", zdtNullString, 4, 0, false);
  std::vector<uint8_t> buffer(static_cast<size_t>(name->GetLength()));
  // U+0416 is 0xC6 in 1251 and missing from 1252 and 1253.
  auto written = [&] {
    name->fdSetBufferAsVariant(buffer.data(), TzdVariant::UString(u"\u0416"));
    return buffer[0];
  };
  // These two are filled in by the steps below, whose lambdas capture them by reference. Later
  // steps use what earlier ones stored, so the steps can't be reordered or run singly.
  TzdLocaleDescriptor* table = nullptr;
  TzdLocaleDescriptor* own = nullptr;
  // CodePage is what the field reports and Byte is what a real write puts into the buffer, so a
  // stale remembered code page shows up in either.
  struct TStep {
    const char* What;
    std::function<void()> Change;
    uint32_t CodePage;
    uint8_t Byte;
  };
  const TStep steps[] = {
      {"no locale", [] {}, 0u, 0xC6},  // code page 0: the default, here 1251 (set below)
      {"table locale added", [&] { table = dictionary.AddLocaleDescriptor(); }, 1252u, '?'},
      {"table locale set", [&] { table->SetLocale(1049); }, 1251u, 0xC6},
      {"override", [&] { table->SetOverrideStorageCodepage(1253); }, 1253u, '?'},
      {"override off", [&] { table->SetOverrideStorageCodepage(0); }, 1251u, 0xC6},
      {"own locale added", [&] { own = name->AddLocaleDescriptor(); }, 1252u, '?'},
      {"own locale set", [&] { own->SetLocale(1032); }, 1253u, '?'},
      {"own locale removed", [&] { name->RemoveLocaleDescriptor(); }, 1251u, 0xC6},
      {"table locale reset", [&] { table->SetLocale(1033); }, 1252u, '?'},
      {"table locale removed", [&] { dictionary.RemoveLocaleDescriptor(); }, 0u, 0xC6},
  };
  const uint32_t savedCodePage = zdDefaultCodePage();
  // With 1251 as process default, the steps without a locale report code page 0 but still write
  // 0xC6, while a newly added locale brings 1252 and writes '?'.
  ASSERT_TRUE(zdSetDefaultCodePage(1251));
  for (const TStep& step : steps) {
    step.Change();
    EXPECT_EQ(name->GetUsedStorageCodePage(), step.CodePage) << step.What;
    EXPECT_EQ(written(), step.Byte) << step.What;
    // Asked again because the write in between may have used or refreshed the remembered value.
    EXPECT_EQ(name->GetUsedStorageCodePage(), step.CodePage) << step.What << " (asked again)";
  }

  // A locale read from a stream, into the table.
  TzdLocaleDescriptor* greek = name->AddLocaleDescriptor();
  greek->SetLocale(1032);
  const std::vector<uint8_t> block = zd_test::Bytes([&](TzdWriter& w) { name->WriteLocaleDescriptor(w, 41100); });
  name->RemoveLocaleDescriptor();
  // The steps have removed both locales, so the field now remembers 0. Asking here fixes that
  // value, and the read below has to displace it.
  EXPECT_EQ(name->GetUsedStorageCodePage(), 0u);
  TzdStaticMemoryStream stream(static_cast<const void*>(block.data()), static_cast<int64_t>(block.size()));
  TzdReader reader(stream);
  dictionary.ReadLocaleDescriptor(reader);
  EXPECT_EQ(name->GetUsedStorageCodePage(), 1253u);

  // A stored default pseudo id stands for the engine's default locale,
  // which changes without any change to the dictionary.
  std::vector<uint8_t> pseudo = zd_test::Bytes([&](TzdWriter& w) { dictionary.WriteLocaleDescriptor(w, 41100); });
  const uint8_t greekId[] = {0x08, 0x04};  // 1032 as a 16-bit integer
  auto at = std::search(pseudo.begin(), pseudo.end(), std::begin(greekId), std::end(greekId));
  ASSERT_NE(at, pseudo.end());
  // The two bytes must occur exactly once, or the patch below could hit something other than the
  // locale id.
  ASSERT_EQ(std::search(at + 1, pseudo.end(), std::begin(greekId), std::end(greekId)), pseudo.end());
  // The low byte is stored first, so 08 04 becomes 00 04, which reads as 0x0400.
  at[0] = 0x00;  // 0x0400
  TzdStaticMemoryStream pseudoStream(static_cast<const void*>(pseudo.data()), static_cast<int64_t>(pseudo.size()));
  TzdReader pseudoReader(pseudoStream);
  dictionary.ReadLocaleDescriptor(pseudoReader);
  // Reading keeps the pseudo id as stored, whereas SetLocale resolved 0x0800 at once.
  ASSERT_EQ(dictionary.GetLocaleDescriptor()->GetLocale(), kzdLocaleUserDefault);
  const uint32_t savedLocale = zdDefaultLocale();
  // Nothing in the dictionary changes here, so no notification can refresh the field. The code
  // page must still follow the default: 1049 gives 1251, then 1033 gives 1252.
  ASSERT_TRUE(zdSetDefaultLocale(1049));
  EXPECT_EQ(name->GetUsedStorageCodePage(), 1251u);
  EXPECT_EQ(written(), 0xC6);
  ASSERT_TRUE(zdSetDefaultLocale(1033));
  EXPECT_EQ(name->GetUsedStorageCodePage(), 1252u);
  EXPECT_EQ(written(), '?');
  zdSetDefaultLocale(savedLocale);
  zdSetDefaultCodePage(savedCodePage);
}

TEST(LocalizedItemTest, LocaleBlock) {
  TzdDataDictionary dictionary;
  TzdItemPtr<TzdFieldsDescriptor> fields(zdCreate<TzdFieldsDescriptor>(&dictionary));
  TzdFieldDescriptor* field = fields->AddField(u"A", u"", zdtChar, 0, 0, false);
  EXPECT_EQ(ErrorCodeOf([&] {
              zd_test::Bytes([&](TzdWriter& w) { field->WriteLocaleDescriptor(w, 19999); });
            }),
            12039u);
  auto readBlock = [&](const std::vector<uint8_t>& aBytes) {
    TzdStaticMemoryStream stream(static_cast<const void*>(aBytes.data()), static_cast<int64_t>(aBytes.size()));
    TzdReader reader(stream);
    field->ReadLocaleDescriptor(reader);
  };
  field->AddLocaleDescriptor()->SetLocale(1033);
  const std::vector<uint8_t> withLocale = zd_test::Bytes([&](TzdWriter& w) { field->WriteLocaleDescriptor(w, 41100); });
  field->RemoveLocaleDescriptor();
  readBlock(withLocale);
  ASSERT_NE(field->GetLocaleDescriptor(), nullptr);
  EXPECT_EQ(field->GetLocaleDescriptor()->GetLocale(), 1033u);
  // Block version 1 followed by false says that there is no locale. Reading it removes the
  // descriptor the field had.
  readBlock(zd_test::Bytes([](TzdWriter& w) {
    w.WriteInteger(1);
    w.WriteBoolean(false);
  }));
  EXPECT_EQ(field->GetLocaleDescriptor(), nullptr);
  // The named class exists but is no locale descriptor, so the reader refuses it by name. An
  // unknown block version, as in the check after this one, gives 15498 instead.
  EXPECT_EQ(ErrorTextOf([&] {
              readBlock(zd_test::Bytes([](TzdWriter& w) {
                w.WriteInteger(1);
                w.WriteBoolean(true);
                w.WriteString(u"TzdFieldDescriptor");
              }));
            }),
            u"LocaleDescriptor class is not supported: TzdFieldDescriptor");
  EXPECT_EQ(ErrorCodeOf([&] { readBlock(zd_test::Bytes([](TzdWriter& w) { w.WriteInteger(2); })); }), 15498u);
}

TEST(LocalizedItemTest, EqualityComparesOwnLocales) {
  TzdDataDictionary a, b;
  EXPECT_TRUE(a.IsEqual(&b));
  // A locale on one side only makes the two unequal, even though it holds nothing but defaults.
  a.AddLocaleDescriptor();
  EXPECT_FALSE(a.IsEqual(&b));
  b.AddLocaleDescriptor()->SetLocale(1033);
  EXPECT_FALSE(a.IsEqual(&b));
  // The untouched descriptor in a has the default 1036, so setting the same id in b makes the two
  // equal.
  b.GetLocaleDescriptor()->SetLocale(1036);
  EXPECT_TRUE(a.IsEqual(&b));
  a.GetFieldsDescriptor()->AddField(u"F", u"", zdtInt32, 0, 0, false);
  EXPECT_NO_THROW(a.CheckValid(false));
  // The dictionary's CheckValid reaches its locale descriptor, so the bad id surfaces there and
  // not at the setter.
  a.GetLocaleDescriptor()->SetLocale(0x1234);
  EXPECT_EQ(ErrorCodeOf([&] { a.CheckValid(false); }), 10043u);
}

}  // namespace
