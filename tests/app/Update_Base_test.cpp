// The application's 22 table definitions: the list, what each table holds,
// the cascade tree, and their dictionary streams, checked against streams
// kept in tests/app/golden (set ZD_UPDATE_GOLDEN=1 to write them again after
// a deliberate change of the schema).
#include "app/Update_Base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/dictionary/zdsdUnits.h"

namespace {

// GoogleTest calls SetUp once before the first test and TearDown once after the last, so every
// test in this program runs with both unit groups started. Tests can therefore build, write and
// read dictionaries without any setup of their own.
class TzdAppUnitsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The base units start first and the dictionary units second; TearDown goes in the opposite
    // order, so the dictionary units never run without the base units under them.
    zdStartupUnits(zdllBaseUnits());
    zdStartupUnits(zdsdDictionaryUnits());
  }
  void TearDown() override {
    zdShutdownUnits(zdsdDictionaryUnits());
    zdShutdownUnits(zdllBaseUnits());
  }
};

// Initialising this constant registers the environment during static initialisation, before
// RUN_ALL_TESTS can run. GoogleTest takes ownership of the object and deletes it, so nothing here
// may delete it.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TzdAppUnitsEnvironment);

using TDictionary = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

// Each call runs the table's builder and hands the result to a TDictionary, which releases it
// through TzdFreeDeleter. Two calls for one table give two independent dictionaries, which the
// equality test relies on.
TDictionary Build(const TzdcgTableInfo& aTable) { return TDictionary(aTable.Builder()); }

std::string Narrow(std::u16string_view aText) { return zdUtf16ToUtf8(aText); }

// One line per table: its fields (name, type, units, "=False" for the
// constant default), its own indexes (after the sequential one: name,
// "unique" unless duplicates are allowed, key fields, "ci" for text keys
// that ignore case) and its references (target table and index, the
// actions in order).
std::string Summary(TzdDataDictionary& aTable) {
  std::string text;
  const TzdFieldsDescriptor& fields = *aTable.GetFieldsDescriptor();
  for (int32_t i = 0; i < fields.GetFieldCount(); ++i) {
    const TzdFieldDescriptor* field = fields.GetFieldDescriptor(i);
    if (i > 0) text += ", ";
    // The enum name loses its first three characters, the prefix zdt: zdtInt64 becomes Int64, so a
    // field reads like "PS_PROJET Int64 20". substr throws if a name is shorter than three
    // characters.
    text += Narrow(field->GetName()) + " " +
            Narrow(std::u16string_view(zdFieldTypeNames(field->GetFieldType()).EnumName).substr(3)) + " " +
            std::to_string(field->GetUnits());
    // A field without a default gives a null pointer, which dynamic_cast passes on as null, so
    // nothing is added. A default of another class is skipped too. Any constant is shown through
    // AsBoolean, so the text tells only true from false; RE_DEFAUT ends up as "RE_DEFAUT Boolean
    // 0=False".
    if (auto* constant = dynamic_cast<TzdConstDefaultValueDescriptor*>(field->GetDefaultValue())) {
      text += constant->GetAsVariant().AsBoolean() ? "=True" : "=False";
    }
  }
  text += " |";
  const TzdMainIndicesDescriptor& indices = *aTable.GetIndicesDescriptor();
  // Starting at 1 leaves out index 0, the sequential one. A table with no other index would show
  // nothing after the bar.
  for (int32_t i = 1; i < indices.GetIndexCount(); ++i) {
    const TzdIndexDescriptor* index = indices.GetIndexDescriptor(i);
    text += " " + Narrow(index->GetName()) + (index->GetDups() == idNone ? " unique" : "") + " (";
    // The cast is unchecked and holds only for a composite key. EachTableHoldsWhatTheSchemaSays
    // compares the key's class with TzdCompKeyDescriptor for these same indexes.
    const auto* key = static_cast<const TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) {
      const TzdKeyFieldDescriptor* keyField = key->ckdGetKeyField(k);
      if (k > 0) text += ", ";
      text += Narrow(keyField->GetField()->GetName());
      // The suffix depends on the class of the key field, not on the type of the column. RT_NUMERO
      // is a ShortString but appears bare in IDX_NUMERO, since its key field is not a
      // TzdTextKeyFieldDescriptor, while RC_NUMERO in IDX_TITRE gets " ci".
      if (const auto* textKey = dynamic_cast<const TzdTextKeyFieldDescriptor*>(keyField)) {
        text += textKey->GetIgnoreCase() ? " ci" : " cs";
      }
    }
    text += ");";
  }
  // A table without a referential integrity descriptor gets no third section at all, not even the
  // bar, so Referentiel_Detail ends right after its indexes.
  if (TzdRefIntegrityDescriptor* refInt = zdFindRefIntegrityDescriptor(&aTable)) {
    text += " |";
    for (int32_t r = 0; r < refInt->GetReferenceCount(); ++r) {
      // Only the first source of a reference is shown, and it must be a field source because the
      // cast is unchecked. For Referentiel_Titre the result is "Referentiel_Chapitre.IDX_TITRE
      // from RT_COMPTEUR [delete modify];".
      const TzdReferenceDescriptor* reference = refInt->GetReference(r);
      text += " " + Narrow(reference->GetTargetCursor()->ReferencedTableName()) + "." +
              Narrow(reference->GetTargetIndex()) + " from " +
              Narrow(static_cast<const TzdFieldSourceDescriptor*>(reference->GetSource(0))->GetField()->GetName()) +
              " [";
      for (int32_t a = 0; a < reference->GetActionCount(); ++a) {
        // The two cascade actions are recognised by class name and shortened. Any other action
        // appears under its full class name, so a new kind of action shows up in the comparison
        // instead of being dropped. The order is kept, so "delete modify" and "modify delete"
        // count as different.
        const std::u16string name = reference->GetAction(a)->ClassName();
        text += std::string(a > 0 ? " " : "") + (name == u"TzdCascadeDeleteActionDescriptor"   ? "delete"
                                                 : name == u"TzdCascadeModifyActionDescriptor" ? "modify"
                                                                                               : Narrow(name));
      }
      text += "];";
    }
  }
  return text;
}

// The expected text is built on the first call and kept for the rest of the run. Entries are
// compared character for character with what Summary returns, so a change to its spacing or
// punctuation means changing these strings as well.
const std::map<std::string, std::string>& ExpectedSummaries() {
  // Four tables share this layout. IDX_PROJET sorts the rows of one project by PS_COMPTEUR,
  // whereas the layout below has its own ST_ORDRE field for that.
  static const std::string kSwotList =
      "PS_COMPTEUR AutoInc 10, PS_PROJET Int64 20, PS_NOM ShortString 255, PS_NI Int8 3, PS_NR Int8 3, "
      "PS_NP Int8 3, PS_COMMENTAIRE BlobMemo 0 | IDX_COMPTEUR unique (PS_COMPTEUR); IDX_PROJET (PS_PROJET, "
      "PS_COMPTEUR);";
  static const std::string kSwotCrossing =
      "ST_COMPTEUR AutoInc 10, ST_PROJET Int64 20, ST_ORDRE Int8 3, ST_NOM ShortString 255, ST_COMMENTAIRE "
      "BlobMemo 0 | IDX_COMPTEUR unique (ST_COMPTEUR); IDX_PROJET (ST_PROJET, ST_ORDRE);";
  // Titre_Proposition and Chapitre_Proposition share this layout. PP_PARENT holds a PT_COMPTEUR in
  // the first and a PC_COMPTEUR in the second, as the references of Projet_Titre and
  // Projet_Chapitre show.
  static const std::string kProposition =
      "PP_COMPTEUR AutoInc 10, PP_PARENT Int64 20, PP_ORDRE Int8 3, PP_NOM ShortString 255, PP_COMMENTAIRE "
      "BlobMemo 0, PP_NI Int8 3, PP_NR Int8 3, PP_NP Int8 3 | IDX_COMPTEUR unique (PP_COMPTEUR); IDX_PARENT "
      "(PP_PARENT, PP_ORDRE); IDX_ORDRE (PP_ORDRE);";
  // Two entries break the common pattern and are easy to level out by mistake: IDX_COMPTEUR of
  // Projet_Evaluation is not unique, and the reference from Projet_Titre to Titre_Proposition
  // lists modify before delete.
  static const std::map<std::string, std::string> kSummaries = {
      {"Referentiel",
       "RE_COMPTEUR AutoInc 10, RE_DESIGNATION ShortString 255, RE_DESCRIPTION BlobMemo 0, RE_DEFAUT Boolean 0=False "
       "| IDX_COMPTEUR unique (RE_COMPTEUR); IDX_DESIGNATION (RE_DESIGNATION ci); IDX_DEFAUT (RE_DEFAUT); | "
       "Referentiel_Titre.IDX_REFRENTIEL from RE_COMPTEUR [delete modify]; Referentiel_Evaluation.IDX_REFERENTIEL "
       "from RE_COMPTEUR [delete modify];"},
      {"Referentiel_Evaluation",
       "RE_COMPTEUR AutoInc 10, RE_REFERENTIEL Int64 2, RE_ORDRE Int8 2, RE_DESIGNATION ShortString 50, "
       "RE_POURCENTAGE Int8 3, RE_COULEUR Int32 10 | IDX_COMPTEUR unique (RE_COMPTEUR); IDX_REFERENTIEL "
       "(RE_REFERENTIEL, RE_ORDRE);"},
      {"Referentiel_Titre",
       "RT_COMPTEUR AutoInc 10, RT_REFERENTIEL Int64 1, RT_NUMERO ShortString 20, RT_DESIGNATION ShortString 255 | "
       "IDX_COMPTEUR unique (RT_COMPTEUR); IDX_REFRENTIEL (RT_REFERENTIEL, RT_NUMERO); IDX_NUMERO (RT_NUMERO); | "
       "Referentiel_Chapitre.IDX_TITRE from RT_COMPTEUR [delete modify];"},
      {"Referentiel_Chapitre",
       "RC_COMPTEUR AutoInc 10, RC_TITRE Int64 1, RC_NUMERO ShortString 20, RC_DESIGNATION ShortString 255 | "
       "IDX_COMPTEUR unique (RC_COMPTEUR); IDX_TITRE (RC_TITRE, RC_NUMERO ci); | Referentiel_Detail.IDX_CHAPITRE "
       "from RC_COMPTEUR [delete modify];"},
      {"Referentiel_Detail",
       "RD_COMPTEUR AutoInc 10, RD_CHAPITRE Int64 20, RD_NUMERO ShortString 20, RD_DESIGNATION WideString 1000 | "
       "IDX_COMPTEUR unique (RD_COMPTEUR); IDX_CHAPITRE (RD_CHAPITRE, RD_NUMERO ci);"},
      {"Projet",
       "PR_COMPTEUR AutoInc 10, PR_DESIGNATION ShortString 255, PR_DESCRIPTION BlobMemo 0, PR_REFERENTIEL Int64 3, "
       "PR_REFERENTIEL_NOM ShortString 255, PR_ETABLISSEMENT ShortString 255, PR_DATE Date 0, PR_RESPONSABLE "
       "ShortString 255, PR_RESPONSABLE_TEL ShortString 50, PR_RESPONSABLE_MAIL ShortString 255, PR_EQUIPE "
       "ShortString 255, PR_COMMENTAIRE BlobMemo 0, PR_TXT_SF BlobMemo 0, PR_TXT_SB BlobMemo 0, PR_TXT_SO BlobMemo "
       "0, PR_TXT_SM BlobMemo 0, PR_TXT_FF BlobMemo 0, PR_TXT_OM BlobMemo 0, PR_TXT_FO BlobMemo 0, PR_TXT_FM "
       "BlobMemo 0, PR_TXT_PT BlobMemo 0, PR_TXT_PC BlobMemo 0 | IDX_COMPTEUR unique (PR_COMPTEUR); "
       "IDX_DESIGNATION (PR_DESIGNATION ci); IDX_REFERENTIEL (PR_REFERENTIEL); | Projet_Titre.IDX_PROJET from "
       "PR_COMPTEUR [delete modify]; Projet_Evaluation.IDX_PROJET from PR_COMPTEUR [delete modify]; "
       "Projet_Sw_Force.IDX_PROJET from PR_COMPTEUR [delete modify]; Projet_Sw_Faiblesse.IDX_PROJET from "
       "PR_COMPTEUR [delete modify]; Projet_Sw_Opportunite.IDX_PROJET from PR_COMPTEUR [delete modify]; "
       "Projet_Sw_Menace.IDX_PROJET from PR_COMPTEUR [delete modify]; Projet_Sw_FF.IDX_PROJET from PR_COMPTEUR "
       "[delete modify]; Projet_Sw_FM.IDX_PROJET from PR_COMPTEUR [delete modify]; Projet_Sw_FO.IDX_PROJET from "
       "PR_COMPTEUR [delete modify]; Projet_Sw_OM.IDX_PROJET from PR_COMPTEUR [delete modify]; "
       "Projet_Famille.IDX_PROJET from PR_COMPTEUR [delete modify];"},
      {"Projet_Evaluation",
       "PE_COMPTEUR AutoInc 10, PE_PROJET Int64 1, PE_ORDRE Int8 2, PE_DESIGNATION ShortString 50, PE_POURCENTAGE "
       "Int8 3, PE_REFERENTIEL Int64 20 | IDX_COMPTEUR (PE_COMPTEUR); IDX_PROJET (PE_PROJET, PE_ORDRE);"},
      {"Projet_Titre",
       "PT_COMPTEUR AutoInc 10, PT_PROJET Int64 1, PT_NUMERO ShortString 20, PT_DESIGNATION ShortString 255, "
       "PT_REFERENTIEL Int64 4, PT_EVALUATION ShortString 30, PT_TAUX Int8 3, PT_COMMENTAIRE BlobMemo 0 | "
       "IDX_COMPTEUR unique (PT_COMPTEUR); IDX_PROJET (PT_PROJET, PT_NUMERO); | Projet_Chapitre.IDX_TITRE from "
       "PT_COMPTEUR [delete modify]; Titre_Proposition.IDX_PARENT from PT_COMPTEUR [modify delete];"},
      {"Projet_Chapitre",
       "PC_COMPTEUR AutoInc 10, PC_TITRE Int64 1, PC_NUMERO ShortString 20, PC_DESIGNATION ShortString 255, "
       "PC_REFERENTIEL Int64 7, PC_EVALUATION ShortString 30, PC_TAUX Int8 3, PC_COMMENTAIRE BlobMemo 0 | "
       "IDX_COMPTEUR unique (PC_COMPTEUR); IDX_TITRE (PC_TITRE, PC_NUMERO ci); | Projet_Detail.IDX_CHAPITRE from "
       "PC_COMPTEUR [delete modify]; Chapitre_Proposition.IDX_PARENT from PC_COMPTEUR [delete modify];"},
      {"Projet_Detail",
       "PD_COMPTEUR AutoInc 10, PD_CHAPITRE Int64 1, PD_NUMERO ShortString 20, PD_DESIGNATION WideString 1000, "
       "PD_EVALUATION Int64 6, PD_REFERENTIEL Int64 7, PD_TAUX Int8 3, PD_COULEUR Int32 10 | IDX_COMPTEUR unique "
       "(PD_COMPTEUR); IDX_CHAPITRE (PD_CHAPITRE, PD_NUMERO ci); IDX_EVALUATION (PD_EVALUATION);"},
      {"Projet_Sw_Force", kSwotList},
      {"Projet_Sw_Faiblesse", kSwotList},
      {"Projet_Sw_Opportunite", kSwotList},
      {"Projet_Sw_Menace", kSwotList},
      {"Projet_Sw_FF", kSwotCrossing},
      {"Projet_Sw_FM", kSwotCrossing},
      {"Projet_Sw_FO", kSwotCrossing},
      {"Projet_Sw_OM", kSwotCrossing},
      {"Titre_Proposition", kProposition},
      {"Chapitre_Proposition", kProposition},
      {"Projet_Famille",
       "PF_COMPTEUR AutoInc 10, PF_PROJET Int64 20, PF_NOM ShortString 255 | IDX_COMPTEUR unique (PF_COMPTEUR); "
       "IDX_PROJET (PF_PROJET, PF_COMPTEUR); | Famille_Proposition.IDX_FAMILLE from PF_COMPTEUR [delete modify];"},
      {"Famille_Proposition",
       "FP_COMPTEUR AutoInc 10, FP_FAMILLE Int64 20, FP_CODE ShortString 10, FP_NOM ShortString 255, FP_COMMENTAIRE "
       "BlobMemo 0 | IDX_COMPTEUR unique (FP_COMPTEUR); IDX_FAMILLE (FP_FAMILLE, FP_COMPTEUR); IDX_CODE "
       "(FP_CODE);"},
  };
  return kSummaries;
}

TEST(TableSchemaTest, TheTablesInTheirOrder) {
  // The names are alphabetical when case is ignored, which puts Projet_Sw_Faiblesse before
  // Projet_Sw_FF. Comparing whole vectors catches a missing, extra or moved table, and the order
  // matters to BuildingTwiceGivesEqualDictionaries, which picks tables by position.
  const std::vector<std::string> expected = {
      "Chapitre_Proposition", "Famille_Proposition", "Projet",           "Projet_Chapitre",
      "Projet_Detail",        "Projet_Evaluation",   "Projet_Famille",   "Projet_Sw_Faiblesse",
      "Projet_Sw_FF",         "Projet_Sw_FM",        "Projet_Sw_FO",     "Projet_Sw_Force",
      "Projet_Sw_Menace",     "Projet_Sw_OM",        "Projet_Sw_Opportunite", "Projet_Titre",
      "Referentiel",          "Referentiel_Chapitre", "Referentiel_Detail", "Referentiel_Evaluation",
      "Referentiel_Titre",    "Titre_Proposition"};
  std::vector<std::string> names;
  for (const TzdcgTableInfo& table : ListeTables) names.push_back(Narrow(table.Name));
  EXPECT_EQ(names, expected);
}

TEST(TableSchemaTest, EachTableHoldsWhatTheSchemaSays) {
  for (const TzdcgTableInfo& table : ListeTables) {
    SCOPED_TRACE(Narrow(table.Name));
    TDictionary dictionary = Build(table);
    // at() throws for a table that has no expected summary, so a newly added table fails here
    // until it gets an entry.
    EXPECT_EQ(Summary(*dictionary), ExpectedSummaries().at(Narrow(table.Name)));
    // The rest of every table: empty descriptions, no decimals, nothing
    // required; every index on file 0 without description, a composite key;
    // the record descriptor of the default class; the storage the fields
    // need.
    const TzdFieldsDescriptor& fields = *dictionary->GetFieldsDescriptor();
    bool hasBlob = false;
    for (int32_t i = 0; i < fields.GetFieldCount(); ++i) {
      const TzdFieldDescriptor* field = fields.GetFieldDescriptor(i);
      EXPECT_TRUE(field->GetDesc().empty());
      EXPECT_EQ(field->GetDecPl(), 0);
      EXPECT_FALSE(field->GetRequired());
      // Comparing the addresses of the class info demands exactly this class; a field of a derived
      // class would fail. The key and record descriptors below are checked the same way.
      EXPECT_EQ(&field->GetClassInfo(), &TzdFieldDescriptor::ClassInfo());
      hasBlob = hasBlob || zdIsBlobType(field->GetFieldType());
    }
    const TzdMainIndicesDescriptor& indices = *dictionary->GetIndicesDescriptor();
    for (int32_t i = 1; i < indices.GetIndexCount(); ++i) {
      const TzdIndexDescriptor* index = indices.GetIndexDescriptor(i);
      EXPECT_EQ(index->GetFileNumber(), 0);
      EXPECT_TRUE(index->GetDesc().empty());
      EXPECT_EQ(&index->GetKeyDescriptor()->GetClassInfo(), &TzdCompKeyDescriptor::ClassInfo());
    }
    EXPECT_EQ(&dictionary->GetRecordDescriptor()->GetClassInfo(), &TzdBaseRecordDescriptor::ClassInfo());
    EXPECT_NE(dictionary->GetAutoIncDescriptor(), nullptr);
    // BLOB storage must be there exactly when some field needs it: Referentiel has it for
    // RE_DESCRIPTION, and Referentiel_Evaluation, with no BLOB field, must have none.
    EXPECT_EQ(dictionary->GetBlobDescriptor() != nullptr, hasBlob);
    EXPECT_EQ(dictionary->GetVersion(), 3);
  }
}

// The tables a delete in aTable reaches through the cascades.
std::set<std::string> Cascade(const std::string& aTable, const std::map<std::string, TDictionary>& aSchema) {
  std::set<std::string> reached;
  // A worklist replaces recursion. From Referentiel it finds Referentiel_Titre and
  // Referentiel_Evaluation; the latter has no references, and the former leads to
  // Referentiel_Chapitre and then Referentiel_Detail. The starting table is not in the result
  // unless a reference leads back to it.
  std::vector<std::string> pending = {aTable};
  while (!pending.empty()) {
    const std::string table = pending.back();
    pending.pop_back();
    TzdRefIntegrityDescriptor* refInt = zdFindRefIntegrityDescriptor(aSchema.at(table).get());
    // Every reference is followed without looking at its actions; the summaries are what check
    // that each one carries a delete. A null descriptor simply ends the loop for a leaf table.
    for (int32_t r = 0; refInt != nullptr && r < refInt->GetReferenceCount(); ++r) {
      const std::string child = Narrow(refInt->GetReference(r)->GetTargetCursor()->ReferencedTableName());
      // A child is queued only the first time it is seen, so a table reached by two paths is
      // handled once and a cycle would still end.
      if (reached.insert(child).second) pending.push_back(child);
    }
  }
  return reached;
}

TEST(TableSchemaTest, ReferencesFormTheCascadeTree) {
  std::map<std::string, TDictionary> schema;
  // The whole schema is built before any reference is followed, because a child may come before
  // its master in ListeTables, as Chapitre_Proposition does before Projet_Chapitre.
  for (const TzdcgTableInfo& table : ListeTables) schema[Narrow(table.Name)] = Build(table);
  // Each reference names an index of its child whose first field is an
  // Int64 that holds the master's key.
  for (const auto& [name, dictionary] : schema) {
    TzdRefIntegrityDescriptor* refInt = zdFindRefIntegrityDescriptor(dictionary.get());
    for (int32_t r = 0; refInt != nullptr && r < refInt->GetReferenceCount(); ++r) {
      const TzdReferenceDescriptor* reference = refInt->GetReference(r);
      TzdDataDictionary& child = *schema.at(Narrow(reference->GetTargetCursor()->ReferencedTableName()));
      const int32_t index = child.GetIndexFromName(reference->GetTargetIndex());
      // Index 0 is the sequential one and has no key fields to check, so the target must lie above
      // it. This is an ASSERT because the next statement uses the number to fetch the index.
      ASSERT_GT(index, 0) << name << " -> " << Narrow(reference->GetTargetIndex());
      const auto* key = static_cast<const TzdCompKeyDescriptor*>(
          child.GetIndicesDescriptor()->GetIndexDescriptor(index)->GetKeyDescriptor());
      EXPECT_EQ(key->ckdGetKeyField(0)->GetField()->GetFieldType(), zdtInt64) << name;
    }
  }
  // The two trees do not overlap: 16 tables under Projet and 4 under Referentiel, plus the two
  // roots, make up all 22. A new table therefore belongs in one of these sets or needs a root of
  // its own.
  EXPECT_EQ(Cascade("Projet", schema),
            (std::set<std::string>{"Projet_Titre", "Projet_Chapitre", "Projet_Detail", "Titre_Proposition",
                                   "Chapitre_Proposition", "Projet_Evaluation", "Projet_Sw_Force",
                                   "Projet_Sw_Faiblesse", "Projet_Sw_Opportunite", "Projet_Sw_Menace", "Projet_Sw_FF",
                                   "Projet_Sw_FM", "Projet_Sw_FO", "Projet_Sw_OM", "Projet_Famille",
                                   "Famille_Proposition"}));
  EXPECT_EQ(Cascade("Referentiel", schema),
            (std::set<std::string>{"Referentiel_Titre", "Referentiel_Chapitre", "Referentiel_Detail",
                                   "Referentiel_Evaluation"}));
}

TEST(TableSchemaTest, BuildingTwiceGivesEqualDictionaries) {
  for (const TzdcgTableInfo& table : ListeTables) {
    TDictionary first = Build(table);
    TDictionary second = Build(table);
    EXPECT_TRUE(first->IsEqual(second.get())) << Narrow(table.Name);
  }
  // And the layouts that differ are told apart.
  TDictionary swot = Build(ListeTables[7]);
  // Positions 7 and 8 are Projet_Sw_Faiblesse and Projet_Sw_FF, one from each SWOT layout. Without
  // this unequal pair, an IsEqual that returned true for everything would pass the loop above.
  TDictionary crossing = Build(ListeTables[8]);
  EXPECT_FALSE(swot->IsEqual(crossing.get()));
}

// --- streams ------------------------------------------------------------------------

std::vector<uint8_t> Write(const TzdDataDictionary& aDictionary, int32_t aPeer) {
  TzdMemoryStream stream;
  aDictionary.WriteToStream(stream, aPeer);
  // The bytes are copied into a vector because the memory belongs to the local stream and goes
  // away with it.
  const auto* begin = static_cast<const uint8_t*>(stream.GetMemory());
  return std::vector<uint8_t>(begin, begin + stream.GetSize());
}

TDictionary Read(const std::vector<uint8_t>& aBytes, const std::u16string& aName) {
  // Reading fills an empty dictionary made here. The base name is supplied by the caller, and the
  // round trip test checks that it arrives.
  TDictionary dictionary(zdCreate<TzdDataDictionary>());
  TzdStaticMemoryStream stream(static_cast<const void*>(aBytes.data()), static_cast<int64_t>(aBytes.size()));
  dictionary->ReadFromStream(stream, aName);
  return dictionary;
}

// The last value lies just under 20000, the limit below which the tests expect the legacy form.
// The numbers also name the golden directories, so a change of kzdEngineVersion makes the tests
// look in a new directory.
constexpr int32_t kPeers[] = {kzdEngineVersion, 30000, 19999};

// Projet for peer 19999 gives "19999/Projet.dict" under ZD_APP_GOLDEN_DIR, which the build must
// define as a string.
std::string GoldenPath(const TzdcgTableInfo& aTable, int32_t aPeer) {
  return std::string(ZD_APP_GOLDEN_DIR) + "/" + std::to_string(aPeer) + "/" + Narrow(aTable.Name) + ".dict";
}

TEST(TableSchemaTest, EveryTableRoundTripsForEveryPeer) {
  for (const TzdcgTableInfo& table : ListeTables) {
    TDictionary built = Build(table);
    for (int32_t peer : kPeers) {
      SCOPED_TRACE(Narrow(table.Name) + " for " + std::to_string(peer));
      TDictionary copy = Read(Write(*built, peer), table.Name);
      EXPECT_EQ(copy->GetBaseName(), table.Name);
      if (peer < 20000) {
        // The legacy form always brings BLOB storage.
        EXPECT_NE(copy->GetBlobDescriptor(), nullptr);
        // The extra storage is removed only if the built table has none; otherwise it belongs to
        // the definition and must stay for the comparison to hold.
        if (built->GetBlobDescriptor() == nullptr) copy->RemoveBlobDescriptor();
      }
      // Equality is asked from both sides, so a check that overlooks something held by only one of
      // the two dictionaries is still noticed.
      EXPECT_TRUE(copy->IsEqual(built.get()));
      EXPECT_TRUE(built->IsEqual(copy.get()));
    }
  }
}

TEST(TableSchemaTest, StreamsMatchTheCheckedInOnes) {
  // Only the presence of the variable counts, so even ZD_UPDATE_GOLDEN=0 rewrites the files. Unset
  // it to compare.
  const bool update = std::getenv("ZD_UPDATE_GOLDEN") != nullptr;
  for (const TzdcgTableInfo& table : ListeTables) {
    TDictionary built = Build(table);
    for (int32_t peer : kPeers) {
      SCOPED_TRACE(Narrow(table.Name) + " for " + std::to_string(peer));
      const std::vector<uint8_t> bytes = Write(*built, peer);
      const std::string path = GoldenPath(table, peer);
      if (update) {
        // Opening a file does not create its directory, so the one for each peer must exist
        // beforehand. Binary mode keeps the platform from translating newline bytes.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
        // In update mode nothing is compared; a second run without the variable does that.
        continue;
      }
      std::ifstream in(path, std::ios::binary);
      ASSERT_TRUE(in.good()) << path;
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::vector<uint8_t> golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // This comparison catches a change in what is written, even one that reads back equal. The
      // reading below catches the other side: a reader that no longer understands stored streams.
      EXPECT_EQ(bytes, golden);
      // The stored stream reads into the same definition.
      TDictionary stored = Read(golden, table.Name);
      // The same adjustment as in the round trip test: the legacy form brings BLOB storage even
      // for tables without BLOB fields.
      if (peer < 20000 && built->GetBlobDescriptor() == nullptr) stored->RemoveBlobDescriptor();
      EXPECT_TRUE(stored->IsEqual(built.get()));
    }
  }
}

}  // namespace
