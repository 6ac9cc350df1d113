#include "app/G_CodeSaisie.h"

#include "platform/data/zddata.h"

void ValideSaisie(TzdDataSet& aDataSet) {
  const TzdDataSetState state = aDataSet.GetState();
  if (state == dsEdit || state == dsInsert) aDataSet.Post();
}

namespace {

// aVersAvant: exchange with the previous record, else with the next one.
void EchangeOrdre(TzdDataSet& aDataSet, std::u16string_view aCle, std::u16string_view aOrdre, bool aVersAvant) {
  ValideSaisie(aDataSet);
  if (aDataSet.IsEmpty()) return;
  const TzdVariant cle = aDataSet.FieldByName(aCle).GetValue();
  const TzdVariant ordre = aDataSet.FieldByName(aOrdre).GetValue();
  if (aVersAvant) {
    aDataSet.Prior();
  } else {
    aDataSet.Next();
  }
  // Keys are unique: the same key means there was no record to move past.
  if (aDataSet.FieldByName(aCle).GetValue() == cle) return;
  const TzdVariant voisin = aDataSet.FieldByName(aOrdre).GetValue();
  aDataSet.Edit();
  aDataSet.FieldByName(aOrdre).SetValue(ordre);
  aDataSet.Post();
  if (!aDataSet.Locate(aCle, cle, 0)) return;
  aDataSet.Edit();
  aDataSet.FieldByName(aOrdre).SetValue(voisin);
  aDataSet.Post();
}

}  // namespace

void AvanceElement(TzdDataSet& aDataSet, std::u16string_view aCle, std::u16string_view aOrdre) {
  EchangeOrdre(aDataSet, aCle, aOrdre, true);
}

void ReculeElement(TzdDataSet& aDataSet, std::u16string_view aCle, std::u16string_view aOrdre) {
  EchangeOrdre(aDataSet, aCle, aOrdre, false);
}
