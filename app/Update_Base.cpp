/*
 * Describes the 22 tables of the database as data and turns each description into a dictionary for
 * the engine. Each table has a function that writes a TTable in place and hands it to Construit,
 * which adds fields, indexes and references in that order, because the later steps look fields up
 * by name. ListeTables pairs each table name with its function, so a dictionary is built only when
 * asked for. The references form two trees, one under Referentiel and one under Projet, along
 * which deletions and key changes cascade. Tables refer to each other by name only, so a renamed
 * table or index must be changed on both sides.
 */
#include "app/Update_Base.h"

#include <initializer_list>
#include <memory>

#include "engine/dictionary/zdsdDataDictionaryRefInt.h"

namespace {

// --- what a table is made of ---------------------------------------------------

struct TChamp {
  // Keys, references and the default value find the field by this name, so it must be unique
  // within its table.
  const char16_t* Nom;
  TzdFieldType Type;
  // Handed to AddField as it is. For the text fields it is the length, such as 255 for a
  // designation; the memo, Boolean and date fields give 0.
  int32_t Unites;
};

// A key field; a text key that ignores letter case when Texte is set.
struct TCle {
  // Must be one of the same table's Champs, since Construit turns it into a field number.
  const char16_t* Champ;
  bool Texte = false;
};

// The order of Cles matters: rows are sorted by the first field, then by the second within equal
// values. An index used by a reference must begin with the field that holds the master's key.
struct TIndex {
  const char16_t* Nom;
  TzdIndexDups Doublons;
  std::initializer_list<TCle> Cles;
};

// A reference from the table (the master) to a child table through the
// child's index whose leading field holds the master's key; cascade delete
// then cascade modify, or the other way round with ModifieEnPremier.
struct TReference {
  const char16_t* Table;
  // Must be spelled exactly as in the child's own definition, which for Referentiel_Titre is
  // IDX_REFRENTIEL.
  const char16_t* Index;
  // Set for one reference alone, the one from Projet_Titre to Titre_Proposition.
  bool ModifieEnPremier = false;
};

// Meant to be written directly in the call to Construit. The lists do not own their elements,
// which live only until the end of that call's expression, so a copy of a TTable must not be kept
// for later.
struct TTable {
  std::initializer_list<TChamp> Champs;
  std::initializer_list<TIndex> Index;
  // The master's key field that every reference takes as its source.
  const char16_t* Source = nullptr;
  // When this is not empty, Source must be set, because each reference looks it up. Tables without
  // children leave out both.
  std::initializer_list<TReference> References = {};
  // The field that gets the schema's only default value (the Boolean
  // False), right after it is added.
  const char16_t* ChampDefautFaux = nullptr;
};

using TDictionnaire = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

// Named for what the index accepts: with kUnique a second row with the same key is refused, with
// kDoublons equal keys may stand side by side.
constexpr TzdIndexDups kUnique = idNone;
constexpr TzdIndexDups kDoublons = idAll;

// Builds a table the way every builder does, in the same order of calls; a
// failure frees the dictionary and passes on.
TzdDataDictionary* Construit(const TTable& aTable) {
  TDictionnaire dictionnaire(zdCreate<TzdDataDictionary>());
  dictionnaire->AddRecordDescriptor(&TzdBaseRecordDescriptor::ClassInfo());

  TzdFieldsDescriptor* champs = dictionnaire->GetFieldsDescriptor();
  for (const TChamp& champ : aTable.Champs) {
    TzdFieldDescriptor* ajoute = champs->AddField(champ.Nom, u"", champ.Type, champ.Unites, 0, false);
    // Compares the text through a string view; comparing the two pointers would depend on whether
    // equal literals share one address.
    if (aTable.ChampDefautFaux != nullptr && std::u16string_view(champ.Nom) == aTable.ChampDefautFaux) {
      // The cast relies on AddDefaultValue making an object of the class it is given. The same
      // holds for the key, source and target casts further down.
      auto* defaut = static_cast<TzdConstDefaultValueDescriptor*>(
          ajoute->AddDefaultValue(&TzdConstDefaultValueDescriptor::ClassInfo()));
      defaut->SetAsVariant(TzdVariant::Boolean(false));
    }
  }

  TzdMainIndicesDescriptor* index = dictionnaire->EnsureIndicesDescriptor();
  for (const TIndex& definition : aTable.Index) {
    TzdIndexDescriptor* ajoute = index->AddIndex(definition.Nom, 0, definition.Doublons, u"");
    // An index on a single field is also treated as a composite key, with just one part.
    auto* cle = static_cast<TzdCompKeyDescriptor*>(ajoute->GetKeyDescriptor());
    for (const TCle& champ : definition.Cles) {
      // Works only because all fields were added above; an index cannot be built before them.
      const int32_t numero = dictionnaire->GetFieldFromName(champ.Champ);
      if (champ.Texte) {
        static_cast<TzdTextKeyFieldDescriptor*>(cle->Add(numero, &TzdTextKeyFieldDescriptor::ClassInfo()))
            ->SetIgnoreCase(true);
      } else {
        // With no class named, Add chooses the key field's class itself. Text fields whose TCle
        // leaves Texte unset also come this way, such as RT_NUMERO in Referentiel_Titre.
        cle->Add(numero, nullptr);
      }
    }
  }

  // A table without children, such as Projet_Detail, gets no integrity descriptor at all.
  if (aTable.References.size() > 0) {
    TzdRefIntegrityDescriptor* integrite = zdEnsureRefIntegrityDescriptor(dictionnaire.get());
    for (const TReference& reference : aTable.References) {
      TzdReferenceDescriptor* ajoute = integrite->AddReference(&TzdReferenceDescriptor::ClassInfo(),
                                                               &TzdTableTargetCursorDescriptor::ClassInfo());
      // Only the names are recorded here; Construit does not compare them with the child's own
      // description.
      static_cast<TzdTableTargetCursorDescriptor*>(ajoute->GetTargetCursor())->SetTableName(reference.Table);
      ajoute->SetTargetIndex(reference.Index);
      // One source field is given even when the child's index has two. For Projet_Titre, whose
      // IDX_PROJET is PT_PROJET then PT_NUMERO, PR_COMPTEUR is matched with PT_PROJET alone, which
      // finds all titres of the projet.
      static_cast<TzdFieldSourceDescriptor*>(ajoute->AddSource(&TzdFieldSourceDescriptor::ClassInfo()))
          ->SetFieldNumber(dictionnaire->GetFieldFromName(aTable.Source));
      // The actions enter the dictionary in the order of these calls, so the two branches give
      // different dictionaries with the same two actions.
      if (reference.ModifieEnPremier) {
        ajoute->AddAction(&TzdCascadeModifyActionDescriptor::ClassInfo());
        ajoute->AddAction(&TzdCascadeDeleteActionDescriptor::ClassInfo());
      } else {
        ajoute->AddAction(&TzdCascadeDeleteActionDescriptor::ClassInfo());
        ajoute->AddAction(&TzdCascadeModifyActionDescriptor::ClassInfo());
      }
    }
  }

  // Comes last, when the description is complete; an exception here still frees the dictionary.
  dictionnaire->CheckValid(false);
  // From here the caller owns the dictionary and has to free it.
  return dictionnaire.release();
}

// --- the tables ----------------------------------------------------------------

TzdDataDictionary* DictionnaireTableReferentiel() {
  // Top of the référentiel tree. Deleting a row removes its evaluations and titres, and through
  // the titres their chapitres and détails. Projet is not among the references, so projets made
  // from the référentiel stay.
  return Construit({
      .Champs = {{u"RE_COMPTEUR", zdtAutoInc, 10},
                 {u"RE_DESIGNATION", zdtShortString, 255},
                 {u"RE_DESCRIPTION", zdtBlobMemo, 0},
                 {u"RE_DEFAUT", zdtBoolean, 0}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"RE_COMPTEUR"}}},
                {u"IDX_DESIGNATION", kDoublons, {{u"RE_DESIGNATION", true}}},
                {u"IDX_DEFAUT", kDoublons, {{u"RE_DEFAUT"}}}},
      .Source = u"RE_COMPTEUR",
      .References = {{u"Referentiel_Titre", u"IDX_REFRENTIEL"}, {u"Referentiel_Evaluation", u"IDX_REFERENTIEL"}},
      .ChampDefautFaux = u"RE_DEFAUT",
  });
}

// Shares the prefix RE_ with Referentiel: RE_COMPTEUR here is the evaluation's own key, while
// RE_REFERENTIEL holds the RE_COMPTEUR of the référentiel it belongs to. IDX_REFERENTIEL serves
// the cascade and has the order that qryEvaluation asks for, by RE_ORDRE within one référentiel.
TzdDataDictionary* DictionnaireTableReferentielEvaluation() {
  return Construit({
      .Champs = {{u"RE_COMPTEUR", zdtAutoInc, 10},
                 {u"RE_REFERENTIEL", zdtInt64, 2},
                 {u"RE_ORDRE", zdtInt8, 2},
                 {u"RE_DESIGNATION", zdtShortString, 50},
                 {u"RE_POURCENTAGE", zdtInt8, 3},
                 {u"RE_COULEUR", zdtInt32, 10}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"RE_COMPTEUR"}}},
                {u"IDX_REFERENTIEL", kDoublons, {{u"RE_REFERENTIEL"}, {u"RE_ORDRE"}}}},
  });
}

// RT_NUMERO is text, so titres sort character by character: "10" comes before "2". The second
// index sorts by number across all référentiels, as it has no leading link field.
TzdDataDictionary* DictionnaireTableReferentielTitre() {
  return Construit({
      .Champs = {{u"RT_COMPTEUR", zdtAutoInc, 10},
                 {u"RT_REFERENTIEL", zdtInt64, 1},
                 {u"RT_NUMERO", zdtShortString, 20},
                 {u"RT_DESIGNATION", zdtShortString, 255}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"RT_COMPTEUR"}}},
                {u"IDX_REFRENTIEL", kDoublons, {{u"RT_REFERENTIEL"}, {u"RT_NUMERO"}}},
                {u"IDX_NUMERO", kDoublons, {{u"RT_NUMERO"}}}},
      .Source = u"RT_COMPTEUR",
      .References = {{u"Referentiel_Chapitre", u"IDX_TITRE"}},
  });
}

// Middle of the tree: RC_TITRE ties a chapitre to its titre, and RC_COMPTEUR is in turn what the
// détails hold in RD_CHAPITRE. The number ignores letter case in IDX_TITRE, so "1a" and "1A" rank
// as equal.
TzdDataDictionary* DictionnaireTableReferentielChapitre() {
  return Construit({
      .Champs = {{u"RC_COMPTEUR", zdtAutoInc, 10},
                 {u"RC_TITRE", zdtInt64, 1},
                 {u"RC_NUMERO", zdtShortString, 20},
                 {u"RC_DESIGNATION", zdtShortString, 255}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"RC_COMPTEUR"}}},
                {u"IDX_TITRE", kDoublons, {{u"RC_TITRE"}, {u"RC_NUMERO", true}}}},
      .Source = u"RC_COMPTEUR",
      .References = {{u"Referentiel_Detail", u"IDX_CHAPITRE"}},
  });
}

// Last level of the référentiel tree, hence no Source and no references. The designation is a wide
// string of 1000, where the levels above use a short string of 255.
TzdDataDictionary* DictionnaireTableReferentielDetail() {
  return Construit({
      .Champs = {{u"RD_COMPTEUR", zdtAutoInc, 10},
                 {u"RD_CHAPITRE", zdtInt64, 20},
                 {u"RD_NUMERO", zdtShortString, 20},
                 {u"RD_DESIGNATION", zdtWideString, 1000}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"RD_COMPTEUR"}}},
                {u"IDX_CHAPITRE", kDoublons, {{u"RD_CHAPITRE"}, {u"RD_NUMERO", true}}}},
  });
}

// Top of the projet tree, with direct references to eleven child tables; chapitres, détails and
// propositions are reached through those. PR_REFERENTIEL is indexed but no reference leads here
// from Referentiel, so deleting or renumbering a référentiel leaves the value as it is. A new
// table that belongs directly to a projet needs a line in the references, or its rows outlive the
// projet.
TzdDataDictionary* DictionnaireTableProjet() {
  return Construit({
      .Champs = {{u"PR_COMPTEUR", zdtAutoInc, 10},
                 {u"PR_DESIGNATION", zdtShortString, 255},
                 {u"PR_DESCRIPTION", zdtBlobMemo, 0},
                 {u"PR_REFERENTIEL", zdtInt64, 3},
                 {u"PR_REFERENTIEL_NOM", zdtShortString, 255},
                 {u"PR_ETABLISSEMENT", zdtShortString, 255},
                 {u"PR_DATE", zdtDate, 0},
                 {u"PR_RESPONSABLE", zdtShortString, 255},
                 {u"PR_RESPONSABLE_TEL", zdtShortString, 50},
                 {u"PR_RESPONSABLE_MAIL", zdtShortString, 255},
                 {u"PR_EQUIPE", zdtShortString, 255},
                 {u"PR_COMMENTAIRE", zdtBlobMemo, 0},
                 {u"PR_TXT_SF", zdtBlobMemo, 0},
                 {u"PR_TXT_SB", zdtBlobMemo, 0},
                 {u"PR_TXT_SO", zdtBlobMemo, 0},
                 {u"PR_TXT_SM", zdtBlobMemo, 0},
                 {u"PR_TXT_FF", zdtBlobMemo, 0},
                 {u"PR_TXT_OM", zdtBlobMemo, 0},
                 {u"PR_TXT_FO", zdtBlobMemo, 0},
                 {u"PR_TXT_FM", zdtBlobMemo, 0},
                 {u"PR_TXT_PT", zdtBlobMemo, 0},
                 {u"PR_TXT_PC", zdtBlobMemo, 0}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"PR_COMPTEUR"}}},
                {u"IDX_DESIGNATION", kDoublons, {{u"PR_DESIGNATION", true}}},
                {u"IDX_REFERENTIEL", kDoublons, {{u"PR_REFERENTIEL"}}}},
      .Source = u"PR_COMPTEUR",
      .References = {{u"Projet_Titre", u"IDX_PROJET"},
                     {u"Projet_Evaluation", u"IDX_PROJET"},
                     {u"Projet_Sw_Force", u"IDX_PROJET"},
                     {u"Projet_Sw_Faiblesse", u"IDX_PROJET"},
                     {u"Projet_Sw_Opportunite", u"IDX_PROJET"},
                     {u"Projet_Sw_Menace", u"IDX_PROJET"},
                     {u"Projet_Sw_FF", u"IDX_PROJET"},
                     {u"Projet_Sw_FM", u"IDX_PROJET"},
                     {u"Projet_Sw_FO", u"IDX_PROJET"},
                     {u"Projet_Sw_OM", u"IDX_PROJET"},
                     {u"Projet_Famille", u"IDX_PROJET"}},
  });
}

// PE_PROJET leads IDX_PROJET and is the field the cascade from Projet goes by. PE_REFERENTIEL is
// in no index and takes part in no reference.
TzdDataDictionary* DictionnaireTableProjetEvaluation() {
  return Construit({
      .Champs = {{u"PE_COMPTEUR", zdtAutoInc, 10},
                 {u"PE_PROJET", zdtInt64, 1},
                 {u"PE_ORDRE", zdtInt8, 2},
                 {u"PE_DESIGNATION", zdtShortString, 50},
                 {u"PE_POURCENTAGE", zdtInt8, 3},
                 {u"PE_REFERENTIEL", zdtInt64, 20}},
      // The only key that allows duplicates.
      .Index = {{u"IDX_COMPTEUR", kDoublons, {{u"PE_COMPTEUR"}}},
                {u"IDX_PROJET", kDoublons, {{u"PE_PROJET"}, {u"PE_ORDRE"}}}},
  });
}

// Has its own number and designation instead of reading them through PT_REFERENTIEL, so later
// changes to the référentiel's titres do not reach it. Its two children are linked through
// different index names: IDX_TITRE for the chapitres and IDX_PARENT for the propositions.
TzdDataDictionary* DictionnaireTableProjetTitre() {
  return Construit({
      .Champs = {{u"PT_COMPTEUR", zdtAutoInc, 10},
                 {u"PT_PROJET", zdtInt64, 1},
                 {u"PT_NUMERO", zdtShortString, 20},
                 {u"PT_DESIGNATION", zdtShortString, 255},
                 {u"PT_REFERENTIEL", zdtInt64, 4},
                 {u"PT_EVALUATION", zdtShortString, 30},
                 {u"PT_TAUX", zdtInt8, 3},
                 {u"PT_COMMENTAIRE", zdtBlobMemo, 0}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"PT_COMPTEUR"}}},
                {u"IDX_PROJET", kDoublons, {{u"PT_PROJET"}, {u"PT_NUMERO"}}}},
      .Source = u"PT_COMPTEUR",
      .References = {{u"Projet_Chapitre", u"IDX_TITRE"}, {u"Titre_Proposition", u"IDX_PARENT", true}},
  });
}

// CalculTauxChapitre writes PC_TAUX from the average of the détails' PD_TAUX. Both are Int8, and
// an average cannot leave the range of its values, so the result fits; widening PD_TAUX alone
// would end that.
TzdDataDictionary* DictionnaireTableProjetChapitre() {
  return Construit({
      .Champs = {{u"PC_COMPTEUR", zdtAutoInc, 10},
                 {u"PC_TITRE", zdtInt64, 1},
                 {u"PC_NUMERO", zdtShortString, 20},
                 {u"PC_DESIGNATION", zdtShortString, 255},
                 {u"PC_REFERENTIEL", zdtInt64, 7},
                 {u"PC_EVALUATION", zdtShortString, 30},
                 {u"PC_TAUX", zdtInt8, 3},
                 {u"PC_COMMENTAIRE", zdtBlobMemo, 0}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"PC_COMPTEUR"}}},
                {u"IDX_TITRE", kDoublons, {{u"PC_TITRE"}, {u"PC_NUMERO", true}}}},
      .Source = u"PC_COMPTEUR",
      .References = {{u"Projet_Detail", u"IDX_CHAPITRE"}, {u"Chapitre_Proposition", u"IDX_PARENT"}},
  });
}

// CalculTauxChapitre selects rows by PD_CHAPITRE, the leading field of IDX_CHAPITRE, and averages
// PD_TAUX. A row whose rate is NULL does not count in that average, whereas a 0 pulls it down: 80
// and NULL give 80, 80 and 0 give 40.
TzdDataDictionary* DictionnaireTableProjetDetail() {
  return Construit({
      .Champs = {{u"PD_COMPTEUR", zdtAutoInc, 10},
                 {u"PD_CHAPITRE", zdtInt64, 1},
                 {u"PD_NUMERO", zdtShortString, 20},
                 {u"PD_DESIGNATION", zdtWideString, 1000},
                 {u"PD_EVALUATION", zdtInt64, 6},
                 {u"PD_REFERENTIEL", zdtInt64, 7},
                 {u"PD_TAUX", zdtInt8, 3},
                 {u"PD_COULEUR", zdtInt32, 10}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"PD_COMPTEUR"}}},
                {u"IDX_CHAPITRE", kDoublons, {{u"PD_CHAPITRE"}, {u"PD_NUMERO", true}}},
                {u"IDX_EVALUATION", kDoublons, {{u"PD_EVALUATION"}}}},
  });
}

// The four SWOT lists share one layout.
TzdDataDictionary* DictionnaireListeSwot() {
  // A change here reaches four tables at once. There is no order field: the second part of
  // IDX_PROJET is the automatic counter, so the rows of a projet come in the order they were
  // added.
  return Construit({
      .Champs = {{u"PS_COMPTEUR", zdtAutoInc, 10},
                 {u"PS_PROJET", zdtInt64, 20},
                 {u"PS_NOM", zdtShortString, 255},
                 {u"PS_NI", zdtInt8, 3},
                 {u"PS_NR", zdtInt8, 3},
                 {u"PS_NP", zdtInt8, 3},
                 {u"PS_COMMENTAIRE", zdtBlobMemo, 0}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"PS_COMPTEUR"}}},
                {u"IDX_PROJET", kDoublons, {{u"PS_PROJET"}, {u"PS_COMPTEUR"}}}},
  });
}

// Each table keeps a function of its own for ListeTables to point to. Each call builds a new
// dictionary, so the four tables share the layout but no object.
TzdDataDictionary* DictionnaireTableProjetSwForce() { return DictionnaireListeSwot(); }
TzdDataDictionary* DictionnaireTableProjetSwFaiblesse() { return DictionnaireListeSwot(); }
TzdDataDictionary* DictionnaireTableProjetSwOpportunite() { return DictionnaireListeSwot(); }
TzdDataDictionary* DictionnaireTableProjetSwMenace() { return DictionnaireListeSwot(); }

// The four SWOT crossings share one layout.
TzdDataDictionary* DictionnaireCroisementSwot() {
  // Unlike the four lists, the rows of a projet are sorted by ST_ORDRE. The index must allow
  // duplicates for an exchange done the way of EchangeOrdre: swapping orders 2 and 3 first posts
  // the neighbour with the moved row's value, so both rows hold the same order until the second
  // post.
  return Construit({
      .Champs = {{u"ST_COMPTEUR", zdtAutoInc, 10},
                 {u"ST_PROJET", zdtInt64, 20},
                 {u"ST_ORDRE", zdtInt8, 3},
                 {u"ST_NOM", zdtShortString, 255},
                 {u"ST_COMMENTAIRE", zdtBlobMemo, 0}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"ST_COMPTEUR"}}},
                {u"IDX_PROJET", kDoublons, {{u"ST_PROJET"}, {u"ST_ORDRE"}}}},
  });
}

// A new field for only one of these four would need a description of its own instead of the shared
// one.
TzdDataDictionary* DictionnaireTableProjetSwFF() { return DictionnaireCroisementSwot(); }
TzdDataDictionary* DictionnaireTableProjetSwFM() { return DictionnaireCroisementSwot(); }
TzdDataDictionary* DictionnaireTableProjetSwFO() { return DictionnaireCroisementSwot(); }
TzdDataDictionary* DictionnaireTableProjetSwOM() { return DictionnaireCroisementSwot(); }

// The propositions of a titre and of a chapitre share one layout.
TzdDataDictionary* DictionnaireProposition() {
  // PP_PARENT is the PT_COMPTEUR of a titre in Titre_Proposition and the PC_COMPTEUR of a chapitre
  // in Chapitre_Proposition. A titre 5 and a chapitre 5 do not mix because each kind has its own
  // table. IDX_PARENT keeps the propositions of one parent together, by PP_ORDRE.
  return Construit({
      .Champs = {{u"PP_COMPTEUR", zdtAutoInc, 10},
                 {u"PP_PARENT", zdtInt64, 20},
                 {u"PP_ORDRE", zdtInt8, 3},
                 {u"PP_NOM", zdtShortString, 255},
                 {u"PP_COMMENTAIRE", zdtBlobMemo, 0},
                 {u"PP_NI", zdtInt8, 3},
                 {u"PP_NR", zdtInt8, 3},
                 {u"PP_NP", zdtInt8, 3}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"PP_COMPTEUR"}}},
                {u"IDX_PARENT", kDoublons, {{u"PP_PARENT"}, {u"PP_ORDRE"}}},
                {u"IDX_ORDRE", kDoublons, {{u"PP_ORDRE"}}}},
  });
}

// Both tables get the same index names, so the references from Projet_Titre and Projet_Chapitre
// can each name IDX_PARENT.
TzdDataDictionary* DictionnaireTableTitreProposition() { return DictionnaireProposition(); }
TzdDataDictionary* DictionnaireTableChapitreProposition() { return DictionnaireProposition(); }

// Level between a projet and its families' propositions: deleting the projet removes the familles,
// and each famille its Famille_Proposition rows. Within a projet the familles come in the order
// they were added, not by name.
TzdDataDictionary* DictionnaireTableProjetFamille() {
  return Construit({
      .Champs = {{u"PF_COMPTEUR", zdtAutoInc, 10}, {u"PF_PROJET", zdtInt64, 20}, {u"PF_NOM", zdtShortString, 255}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"PF_COMPTEUR"}}},
                {u"IDX_PROJET", kDoublons, {{u"PF_PROJET"}, {u"PF_COMPTEUR"}}}},
      .Source = u"PF_COMPTEUR",
      .References = {{u"Famille_Proposition", u"IDX_FAMILLE"}},
  });
}

// Last level under Projet_Famille. IDX_CODE allows duplicates, so FP_CODE alone does not identify
// a row; FP_COMPTEUR does.
TzdDataDictionary* DictionnaireTableFamilleProposition() {
  return Construit({
      .Champs = {{u"FP_COMPTEUR", zdtAutoInc, 10},
                 {u"FP_FAMILLE", zdtInt64, 20},
                 {u"FP_CODE", zdtShortString, 10},
                 {u"FP_NOM", zdtShortString, 255},
                 {u"FP_COMMENTAIRE", zdtBlobMemo, 0}},
      .Index = {{u"IDX_COMPTEUR", kUnique, {{u"FP_COMPTEUR"}}},
                {u"IDX_FAMILLE", kDoublons, {{u"FP_FAMILLE"}, {u"FP_COMPTEUR"}}},
                {u"IDX_CODE", kDoublons, {{u"FP_CODE"}}}},
  });
}

}  // namespace

// Holds functions, not dictionaries: each call makes a new one that the caller must free. The
// order is alphabetical and puts some children before their masters, such as Chapitre_Proposition
// before Projet_Chapitre, so it cannot replace kzdcgOrdreOuverture. The names must match the Table
// entries there. A new table needs an entry in both lists and a larger kNombreTables; with too few
// entries the array still compiles and ends in null pointers.
const std::array<TzdcgTableInfo, kNombreTables> ListeTables = {{
    {u"Chapitre_Proposition", &DictionnaireTableChapitreProposition},
    {u"Famille_Proposition", &DictionnaireTableFamilleProposition},
    {u"Projet", &DictionnaireTableProjet},
    {u"Projet_Chapitre", &DictionnaireTableProjetChapitre},
    {u"Projet_Detail", &DictionnaireTableProjetDetail},
    {u"Projet_Evaluation", &DictionnaireTableProjetEvaluation},
    {u"Projet_Famille", &DictionnaireTableProjetFamille},
    {u"Projet_Sw_Faiblesse", &DictionnaireTableProjetSwFaiblesse},
    {u"Projet_Sw_FF", &DictionnaireTableProjetSwFF},
    {u"Projet_Sw_FM", &DictionnaireTableProjetSwFM},
    {u"Projet_Sw_FO", &DictionnaireTableProjetSwFO},
    {u"Projet_Sw_Force", &DictionnaireTableProjetSwForce},
    {u"Projet_Sw_Menace", &DictionnaireTableProjetSwMenace},
    {u"Projet_Sw_OM", &DictionnaireTableProjetSwOM},
    {u"Projet_Sw_Opportunite", &DictionnaireTableProjetSwOpportunite},
    {u"Projet_Titre", &DictionnaireTableProjetTitre},
    {u"Referentiel", &DictionnaireTableReferentiel},
    {u"Referentiel_Chapitre", &DictionnaireTableReferentielChapitre},
    {u"Referentiel_Detail", &DictionnaireTableReferentielDetail},
    {u"Referentiel_Evaluation", &DictionnaireTableReferentielEvaluation},
    {u"Referentiel_Titre", &DictionnaireTableReferentielTitre},
    {u"Titre_Proposition", &DictionnaireTableTitreProposition},
}};
