// SQL texts shared by the SQL language tests, fuzz seeds and benchmarks: the
// statements the application runs, and generated scripts of every token
// kind.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zd_test {

// The application's queries, line by line as it writes them (a query's
// lines are joined with line feeds).
inline const std::vector<std::u16string>& ApplicationStatements() {
  // Built once, on the first call, and shared by reference for the rest of the run. Literals with
  // no comma between them join into one query, as in the three-table join below, so a comma lost
  // between two entries would silently merge two statements.
  static const std::vector<std::u16string> statements = {
      u"Select *\nFrom Referentiel_Evaluation\nWhere RE_REFERENTIEL=:RE_REFERENTIEL\nOrder by RE_ORDRE",
      u"Select count(PR_COMPTEUR) from Projet\nWhere (PR_REFERENTIEL=:PR_REFERENTIEL)",
      u"Select count(RE_COMPTEUR) from Referentiel_Evaluation\nWhere (RE_REFERENTIEL=:RE_REFERENTIEL)",
      u"Select *\nFrom Referentiel_Chapitre\nWhere RC_TITRE=:RC_TITRE",
      u"Select *\nFrom Referentiel_Detail\nWhere RD_CHAPITRE=:RD_CHAPITRE",
      u"Select *\nFrom Referentiel_Evaluation\nWhere RE_REFERENTIEL=:RE_REFERENTIEL",
      u"Select *\nFrom Referentiel_Titre\nWhere RT_REFERENTIEL=:RT_REFERENTIEL",
      u"Select * from Referentiel_Evaluation\nWhere RE_REFERENTIEL=:RE_REFERENTIEL\nOrder by RE_COMPTEUR",
      u"Select *\nFrom Referentiel_Titre\n"
      u"Join Referentiel_Chapitre on Referentiel_Chapitre.RC_TITRE =  Referentiel_Titre.RT_COMPTEUR\n"
      u"Join Referentiel_Detail on Referentiel_Detail.RD_CHAPITRE = Referentiel_Chapitre.RC_COMPTEUR\n"
      u"Where RT_REFERENTIEL=:RT_REFERENTIEL\nOrder by RT_NUMERO",
      u"Select \nRE_COMPTEUR,\nRE_DESIGNATION\nFrom Referentiel\nOrder by RE_DESIGNATION",
      u"Select PC_DESIGNATION, PC_NUMERO, PC_TAUX\nFrom Projet_Chapitre\n"
      u"Join Projet_Titre on Projet_Titre.PT_COMPTEUR = Projet_Chapitre.PC_TITRE\nWhere PT_PROJET=:PT_PROJET\n"
      u"Order by PC_NUMERO",
      u"Select AVG(PD_TAUX)\nFrom Projet_Detail\nWhere PD_CHAPITRE=:PD_CHAPITRE",
      u"Select Max(PP_ORDRE) from Titre_Proposition\nWhere (PP_PARENT=:PP_PARENT)",
      u"Select Max(PP_ORDRE) from Chapitre_Proposition\nWhere (PP_PARENT=:PP_PARENT)",
      u"Select Max(ST_ORDRE) from Projet_Sw_FF\nWhere (ST_PROJET=:ST_PROJET)",
      u"Select FP_CODE\nFrom Famille_Proposition, Projet_Famille\n"
      u"Where FP_FAMILLE = PF_COMPTEUR and PF_PROJET = :PF_PROJET",
      u"Select ST_COMPTEUR, ST_NOM, ST_COMMENTAIRE\nFrom Projet_Sw_OM\nWhere ST_PROJET = :ST_PROJET",
      u"Select PP_COMPTEUR, PP_NOM, PP_COMMENTAIRE\nFrom Titre_Proposition, Projet_Titre\n"
      u"Where PP_PARENT = PT_COMPTEUR and PT_PROJET = :PT_PROJET",
      u"Select count(*) From Projet_Sw_Menace\nwhere (PS_PROJET = :PS_PROJET)",
      u"Select *\nFrom Projet_Sw_Force\nWhere PS_PROJET = :PS_PROJET",
      u"Select *\nFrom Projet_Sw_FO\nWhere ST_PROJET = :ST_PROJET\nOrder by ST_ORDRE",
  };
  return statements;
}

// A script of about aUnits units of generated statements (queries with
// joins and conditions, inserts with strings and numbers, updates, tables),
// with comments, separated by ";" and line feeds. The same seed gives the
// same script.
inline std::u16string GeneratedScript(size_t aUnits, uint32_t aSeed = 7) {
  // Every choice below draws from this one generator, so adding, removing or moving a draw changes
  // the rest of the script for a given seed.
  std::mt19937 random(aSeed);
  // Takes one draw. The list must not be empty, since its size is the divisor.
  auto pick = [&](std::initializer_list<const char16_t*> aChoices) {
    return std::u16string(aChoices.begin()[random() % aChoices.size()]);
  };
  auto name = [&] {
    // About one name in eight is quoted and holds a space; this path stops after a single draw.
    if (random() % 8 == 0) return std::u16string(u"\"My Table\"");
    // Three more draws: a stem, a letter and a digit. With the stem PR_, draws of 27 and 14 give
    // 27 % 26 = 1 and 14 % 10 = 4, hence PR_B4.
    return pick({u"PR_", u"RE_", u"Projet", u"t", u"D\u00E9tail", u"#tmp"}) +
           std::u16string(1, static_cast<char16_t>(u'A' + random() % 26)) +
           std::u16string(1, static_cast<char16_t>(u'0' + random() % 10));
  };
  // The return type is spelled out because some cases return a string and others a bare literal,
  // which could not be deduced as one type.
  auto value = [&]() -> std::u16string {
    switch (random() % 6) {
      // The leading digit runs from 1 to 9, so the number lies between 12345 and 92345 and never
      // starts with a zero.
      case 0: return std::u16string(1, static_cast<char16_t>(u'1' + random() % 9)) + u"2345";
      case 1: return u"12.5e-3";
      // The doubled quote stands for one quote inside the string. A quoted name may land here too;
      // its double quotes do not end the text.
      case 2: return u"'It''s " + name() + u"'";
      case 3: return u":" + name();
      case 4: return u"NULL";
      default: return name();
    }
  };
  std::u16string script;
  // The length is tested only between statements, so the last one is always whole and the script
  // may run past aUnits. Zero gives an empty script, and 1 gives exactly one statement.
  while (script.size() < aUnits) {
    switch (random() % 5) {
      case 0:
        script += u"SELECT " + name() + u", COUNT(*) AS n FROM " + name() + u" a\n  LEFT OUTER JOIN " + name() +
                  u" b ON a.x = b.y\nWHERE " + name() + u" >= " + value() + u" AND " + name() + u" <> " + value() +
                  u"\nGROUP BY " + name() + u" ORDER BY 2 DESC";
        break;
      case 1:
        script += u"INSERT INTO " + name() + u" (a, b, c) VALUES (" + value() + u", " + value() + u", " + value() + u")";
        break;
      case 2:
        // The line feed after the comment is needed: without it the WHERE clause would become part
        // of the comment.
        script += u"UPDATE " + name() + u" SET " + name() + u" = " + name() + u" + 1 -- count it\nWHERE " + name() +
                  u" = " + value();
        break;
      case 3:
        script += u"/* a table\n   of two columns */ CREATE TABLE " + name() + u" (id AUTOINC, v VARCHAR(40))";
        break;
      default:
        script += u"DELETE FROM " + name() + u" WHERE " + name() + u" IN (1, 2, 3) OR " + name() + u" IS NULL";
        break;
    }
    // Added after the last statement as well, and counted in the length the loop tests.
    script += u";\n";
  }
  return script;
}

}  // namespace zd_test
