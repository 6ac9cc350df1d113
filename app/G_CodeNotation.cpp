#include "app/G_CodeNotation.h"

#include <cmath>

#include "platform/data/zddata.h"

int64_t zdcgArrondiPair(double aValeur) {
  // Written out rather than left to the floating-point rounding mode, which
  // a library may have changed.
  const double bas = std::floor(aValeur);
  const double reste = aValeur - bas;
  int64_t entier = static_cast<int64_t>(bas);
  if (reste > 0.5 || (reste == 0.5 && (entier % 2) != 0)) ++entier;
  return entier;
}

void CalculTauxChapitre(TzdQuery& aRequete, TzdTable& aChapitre) {
  // Without a current chapitre, Edit would append one.
  if (!aChapitre.GetActive() || aChapitre.IsEmpty()) return;
  aRequete.Close();
  TzdStrings& texte = aRequete.GetSQL();
  texte.Clear();
  texte.Add(u"Select AVG(PD_TAUX)");
  texte.Add(u"From Projet_Detail");
  texte.Add(u"Where PD_CHAPITRE=:PD_CHAPITRE");
  aRequete.ParamByName(u"PD_CHAPITRE").SetAsInteger(aChapitre.FieldByName(u"PC_COMPTEUR").GetAsInteger());
  double moyenne = 0;
  aRequete.Open();
  try {
    const TzdField& valeur = aRequete.GetField(0);
    if (!aRequete.IsEmpty() && !valeur.GetIsNull()) moyenne = valeur.GetAsFloat();
  } catch (...) {
    aRequete.Close();
    throw;
  }
  aRequete.Close();
  aChapitre.Edit();
  aChapitre.FieldByName(u"PC_TAUX").SetAsLargeInt(zdcgArrondiPair(moyenne));
  aChapitre.Post();
}
