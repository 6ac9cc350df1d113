/*
 * Checks the locale table, the format settings, collation and code pages against fixed expected
 * values and against ICU itself. Locales are addressed by numeric id, and the tests go from id to
 * name, ICU name, code page and settings, and back where a reverse lookup exists. The default
 * locale and default code page are shared by the whole process, so a test that changes one puts it
 * back for the others. The thread locale is changed only inside a separate thread. The last test
 * lets eight threads ask for the same settings and comparisons at once.
 */
#include <unicode/uloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "tests/engine/base/zdllTestThread.h"

namespace {
// The list keeps the locale id in the object slot of its entry, as a number in a pointer and not
// as an address. It must not be dereferenced; casting it down to 32 bits gives the id back.
uint32_t ObjectId(const TzdStringList& aList, int aIndex) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(aList.GetObject(aIndex)));
}
}  // namespace

TEST(zdLocales, TableNamesAndIcuMapping) {
  const TzdStringList& locales = zdSystemLocales();
  ASSERT_GT(locales.Count(), 0);
  int named = 0;
  std::set<uint32_t> ids;
  for (int i = 0; i < locales.Count(); ++i) {
    const uint32_t id = ObjectId(locales, i);
    // The insertion fails on a repeated id, so this proves that the ids are unique.
    EXPECT_TRUE(ids.insert(id).second) << id;
    if (i > 0) {
      // Strictly ascending without regard to case, which also rules out two names that differ only
      // in case.
      EXPECT_LT(TzdStringList::CompareOrdinalIgnoreCase(locales.Get(i - 1), locales.Get(i)), 0);
    }
    // Every id maps to an ICU locale and back through the table ...
    const char* icu = zdLocaleIcuName(id);
    ASSERT_NE(icu, nullptr) << id;
    EXPECT_EQ(zdLocaleFromIcuName(icu), id) << icu;
    // ... and ICU knows the language of that locale.
    char language[ULOC_LANG_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    uloc_getLanguage(icu, language, sizeof language, &err);
    EXPECT_TRUE(U_SUCCESS(err) && language[0] != 0) << icu;
    // The plain locales are the ones ICU's own id table gives for the id.
    if ((id >> 16) == 0) {
      // Ids with bits above the low 16 name another sort order of a language, such as 0x10407,
      // which is 0x407 (German) with a 1 above it. They are left out of this comparison and of the
      // count.
      EXPECT_EQ(uloc_getLCID(icu), id) << icu;
      ++named;
    }
    // The result is signed so that -1 can mean an unknown name, hence the cast of the id.
    EXPECT_EQ(zdLocaleByName(locales.Get(i)), static_cast<int32_t>(id));
    EXPECT_EQ(zdLocaleName(id), locales.Get(i));
  }
  EXPECT_EQ(named, 142);
  EXPECT_EQ(locales.Get(0), u"Afrikaans");
  EXPECT_EQ(zdLocaleName(1036), u"French (France)");
  EXPECT_EQ(zdLocaleName(1033), u"English (United States)");
  EXPECT_EQ(zdLocaleName(1066), u"Vietnamese");
  EXPECT_EQ(zdLocaleName(0x10407), u"German (Germany) Phone Book (DIN)");  // composed
  EXPECT_EQ(zdLocaleName(0x9999), u"<Unknown>");
  EXPECT_EQ(zdLocaleByName(u"french (FRANCE)"), 1036);
  EXPECT_EQ(zdLocaleByName(u"Klingon"), -1);
  EXPECT_TRUE(zdIsLocaleAvailable(1036));
  EXPECT_FALSE(zdIsLocaleAvailable(0x9999));
  EXPECT_EQ(zdLocaleFromIcuName("fr-FR"), 1036u);  // a language tag
  EXPECT_EQ(zdLocaleFromIcuName("xx_YY"), 0u);
}

TEST(zdLocales, DefaultPseudoIdsAndThreadLocale) {
  EXPECT_EQ(zdDefaultLocale(), 1033u);
  EXPECT_EQ(zdConvertDefaultLocale(kzdLocaleSystemDefault), 1033u);
  EXPECT_EQ(zdConvertDefaultLocale(kzdLocaleUserDefault), 1033u);
  // 0x0C holds only the language; the default country turns it into 0x40C, which is 1036.
  EXPECT_EQ(zdConvertDefaultLocale(0x0C), 1036u);  // neutral French
  EXPECT_EQ(zdConvertDefaultLocale(1036), 1036u);
  EXPECT_FALSE(zdSetDefaultLocale(0x9999));

  EXPECT_EQ(zdLocaleCodePage(1049), 1251);
  EXPECT_EQ(zdLocaleCodePage(1041), 932);
  EXPECT_EQ(zdLocaleCodePage(1081), 0);  // Hindi: Unicode text only
  // Two different answers: 0 is a known locale without a code page, -1 an unknown locale. A second
  // argument replaces the -1, as the next line shows.
  EXPECT_EQ(zdLocaleCodePage(0x9999), -1);
  EXPECT_EQ(zdLocaleCodePage(0x9999, 0), 0);
  EXPECT_EQ(zdLocaleAnsiCodePage(0x9999), 1252u);  // the default code page

  // The thread locale belongs to one thread, so the changes are made in a thread of their own and
  // the main thread must still see 1033 afterwards.
  TzdTestThread([] {
    EXPECT_EQ(zdThreadLocaleCodePage(), 1252);
    ASSERT_TRUE(zdSetThreadLocale(1049));
    EXPECT_EQ(zdThreadLocaleCodePage(), 1251);
    // Code page 3 is the thread locale's.
    EXPECT_EQ(zdWideStringToString(u"\u0416", kzdCpThreadAcp), "\xC6");
    ASSERT_TRUE(zdSetThreadLocale(1032));
    EXPECT_EQ(zdThreadLocaleCodePage(), 1253);
    EXPECT_FALSE(zdSetThreadLocale(0x9999));
  }).join();
  EXPECT_EQ(zdGetThreadLocale(), 1033u);  // other threads keep theirs
}

TEST(zdFormatSettingsForLocale, FrenchAndEnglishFromIcu) {
  const TzdFormatSettings& fr = zdFormatSettingsForLocale(1036);
  // The addresses are compared, not the contents: a second request must return the same object.
  EXPECT_EQ(&fr, &zdFormatSettingsForLocale(1036));  // built once
  EXPECT_EQ(fr.DecimalSeparator, u',');
  EXPECT_EQ(fr.ListSeparator, u';');
  EXPECT_EQ(fr.CurrencyString, u"\u20AC");
  EXPECT_EQ(fr.CurrencyFormat, 3);   // "1 €"
  EXPECT_EQ(fr.NegCurrFormat, 8);    // "-1 €"
  EXPECT_EQ(fr.CurrencyDecimals, 2);
  EXPECT_EQ(fr.ShortDateFormat, u"dd/MM/yyyy");
  EXPECT_EQ(fr.DateSeparator, u'/');
  // Here "mm" follows an hour and therefore means minutes, as the 13:30:00 below confirms.
  EXPECT_EQ(fr.LongTimeFormat, u"hh:mm:ss");
  EXPECT_EQ(fr.LongMonthNames[0], u"janvier");
  // Day names start with Sunday at index 0.
  EXPECT_EQ(fr.LongDayNames[0], u"dimanche");
  // The whole part counts days and the fraction is the time of day: 13.5 / 24 is 0.5625 of a day.
  const double value = 45000 + 13.5 / 24;  // 2023-03-15 13:30
  EXPECT_EQ(zdDateTimeToStr(value, fr), u"15/03/2023 13:30:00");
  // Six d's give the long date, with the day and month names taken from the settings.
  EXPECT_EQ(zdFormatDateTime(u"dddddd", value, fr), u"mercredi 15 mars 2023");

  const TzdFormatSettings& us = zdFormatSettingsForLocale(1033);
  EXPECT_EQ(us.DecimalSeparator, u'.');
  EXPECT_EQ(us.ThousandSeparator, u',');
  EXPECT_EQ(us.CurrencyString, u"$");
  EXPECT_EQ(us.CurrencyFormat, 0);
  EXPECT_EQ(us.NegCurrFormat, 1);  // "-$1"
  EXPECT_EQ(zdDateTimeToStr(value, us), u"3/15/2023 1:30:00 PM");
  EXPECT_EQ(zdFloatToStr(1234.5, fr), u"1234,5");

  const TzdFormatSettings& de = zdFormatSettingsForLocale(1031);
  EXPECT_EQ(de.DateSeparator, u'.');
  EXPECT_EQ(zdDateToStr(value, de), u"15.03.2023");
  // Pseudo ids resolve; unknown ids give the engine's defaults.
  EXPECT_EQ(&zdFormatSettingsForLocale(kzdLocaleSystemDefault), &us);
  EXPECT_EQ(zdFormatSettingsForLocale(0x9999).DecimalSeparator, zdDefaultFormatSettings().DecimalSeparator);
}

// The pseudo ids follow the default locale even right after the same id
// was answered under another default.
TEST(zdFormatSettingsForLocale, PseudoIdsFollowTheDefaultLocale) {
  // Later tests expect the default locale they started with, so it is kept here and set again at
  // the end.
  const uint32_t saved = zdDefaultLocale();
  ASSERT_TRUE(zdSetDefaultLocale(1036));
  EXPECT_EQ(&zdFormatSettingsForLocale(kzdLocaleUserDefault), &zdFormatSettingsForLocale(1036));
  EXPECT_EQ(zdFormatSettingsForLocale(kzdLocaleUserDefault).DecimalSeparator, u',');
  ASSERT_TRUE(zdSetDefaultLocale(1033));
  // The same pseudo id gave a comma a moment ago. An answer remembered under the pseudo id alone,
  // without the default locale behind it, would still give the comma.
  EXPECT_EQ(zdFormatSettingsForLocale(kzdLocaleUserDefault).DecimalSeparator, u'.');
  EXPECT_EQ(zdFormatSettingsForLocale(kzdLocaleNeutral).DecimalSeparator, u'.');
  ASSERT_TRUE(zdSetDefaultLocale(1031));
  EXPECT_EQ(zdFormatSettingsForLocale(kzdLocaleNeutral).DateSeparator, u'.');
  EXPECT_EQ(zdFormatSettingsForLocale(1033).DateSeparator, u'/');
  EXPECT_EQ(zdFormatSettingsForLocale(1031).DateSeparator, u'.');
  zdSetDefaultLocale(saved);
}

TEST(zdGetNLSVersion, FromTheIcuCollator) {
  TzdNLSVersionInfo fr, fr2, unknown;
  zdGetNLSVersion(1036, fr);
  zdGetNLSVersion(1036, fr2);
  EXPECT_EQ(fr.Size, 32u);
  EXPECT_EQ(sizeof(TzdNLSVersionInfo), 32u);
  EXPECT_EQ(fr.EffectiveId, 1036u);
  EXPECT_NE(fr.NLSVersion, 0u);
  EXPECT_NE(fr.DefinedVersion, 0u);
  EXPECT_NE(fr.CustomVersion.D1, 0u);
  EXPECT_EQ(fr.NLSVersion, fr2.NLSVersion);
  EXPECT_TRUE(zdIsEqualGUID(fr.CustomVersion, fr2.CustomVersion));
  // The 77 shows that an unknown locale clears the field instead of leaving it as it was.
  unknown.NLSVersion = 77;
  zdGetNLSVersion(0x9999, unknown);
  EXPECT_EQ(unknown.EffectiveId, 0u);
  EXPECT_EQ(unknown.NLSVersion, 0u);
  EXPECT_EQ(unknown.Size, 0u);
}

TEST(zdLocaleCompareString, FlagsMapToCollatorStrength) {
  // With no flags, accents and case both count: the plain letter sorts before the accented one,
  // and lower case before upper.
  EXPECT_EQ(zdLocaleCompareString(1036, 0, u"cote", u"c\u00F4te"), -1);
  EXPECT_EQ(zdLocaleCompareString(1036, 0, u"a", u"B"), -1);
  EXPECT_EQ(zdLocaleCompareString(1036, 0, u"abc", u"ABC"), -1);
  EXPECT_EQ(zdLocaleCompareString(1036, kzdNormIgnoreCase, u"abc", u"ABC"), 0);
  // Ignoring case does not ignore accents, and the next lines show the reverse, so the two flags
  // are independent.
  EXPECT_EQ(zdLocaleCompareString(1036, kzdNormIgnoreCase, u"e", u"\u00E9"), -1);
  EXPECT_EQ(zdLocaleCompareString(1036, kzdNormIgnoreNonSpace, u"e", u"\u00E9"), 0);
  EXPECT_EQ(zdLocaleCompareString(1036, kzdNormIgnoreNonSpace, u"e", u"E"), -1);  // case still counts
  EXPECT_EQ(zdLocaleCompareString(1036, kzdNormIgnoreSymbols, u"a-b", u"ab"), 0);
  // The traditional Spanish sort keeps "ch" as a letter after "c".
  EXPECT_EQ(zdLocaleCompareString(3082, 0, u"chico", u"cuna"), -1);
  EXPECT_EQ(zdLocaleCompareString(1034, 0, u"chico", u"cuna"), 1);
  // Sort keys order as the comparison does.
  EXPECT_LT(zdLocaleSortKey(1036, 0, u"a"), zdLocaleSortKey(1036, 0, u"B"));
  EXPECT_EQ(zdLocaleSortKey(1036, kzdNormIgnoreCase, u"abc"), zdLocaleSortKey(1036, kzdNormIgnoreCase, u"ABC"));
}

TEST(zdCodePages, ListDefaultAndNames) {
  EXPECT_EQ(zdDefaultCodePage(), 1252u);
  for (uint32_t cp : {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 932u, 936u, 949u, 950u,
                      65001u}) {
    EXPECT_TRUE(zdIsCodePageAvailable(cp)) << cp;
    EXPECT_NE(zdCodePageName(cp), u"<Unknown>");
    EXPECT_EQ(zdCodePageByName(zdCodePageName(cp)), static_cast<int32_t>(cp));
  }
  // The loop above names 15 pages, so this count shows that the list holds no others.
  EXPECT_EQ(zdSystemCodePages().Count(), 15);
  EXPECT_EQ(zdCodePageName(1252), u"ANSI - Latin I");
  EXPECT_EQ(zdCodePageName(437), u"<Unknown>");
  EXPECT_EQ(zdCodePageByName(u"no such page"), -1);
  EXPECT_FALSE(zdIsCodePageAvailable(437));
  EXPECT_FALSE(zdSetDefaultCodePage(437));
  ASSERT_TRUE(zdSetDefaultCodePage(1251));
  EXPECT_EQ(zdWideStringToString(u"\u0416", 0), "\xC6");  // code page 0 follows the setting
  // Code page 0 follows this process-wide setting, so it has to return to 1252 for the other
  // tests.
  ASSERT_TRUE(zdSetDefaultCodePage(1252));
}

TEST(zdLocales, CachesBuiltOnFirstUseFromSeveralThreads) {
  // Locales and collator flags not used by the other tests, so that the
  // threads race to build them.
  const uint32_t locales[] = {1053, 1045, 1029, 1038};
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves. The elements are read after the joins.
  std::vector<const TzdFormatSettings*> seen(8, nullptr);
  std::vector<TzdTestThread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Threads t and t + 4 get the same locale, so every locale is requested by two threads.
      const uint32_t locale = locales[t % 4];
      seen[t] = &zdFormatSettingsForLocale(locale);
      for (int i = 0; i < 200; ++i) {
        if (zdLocaleCompareString(locale, kzdNormIgnoreCase | kzdNormIgnoreSymbols, u"A-b", u"ab") != 0) ++failures;
        // The Japanese character takes two bytes in code page 932 and "x" takes one, so the round
        // trip covers both lengths while other threads use the same converter.
        if (zdStringToWideString(zdWideStringToString(u"\u65E5x", 932), 932) != u"\u65E5x") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(seen[t], seen[t + 4]);  // one object per locale
  EXPECT_EQ(seen[0]->DecimalSeparator, u',');                   // Swedish
}
