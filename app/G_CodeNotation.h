// The rating of a projet's chapitres: a chapitre's rate is the average of
// its détails' rates as the SQL engine computes it over the integer PD_TAUX
// (NULL rates skipped, the average truncated toward zero, no rated détail
// reading as 0), then rounded to a whole number with halves going to the
// even neighbour. The engine's average over an integer column is already
// whole, so the rounding only matters for a fractional average; both steps
// stay as they are so that a change on either side keeps its meaning.
#pragma once

#include <cstdint>

class TzdQuery;
class TzdTable;

// aValeur rounded to the nearest whole number, halves to the even one
// (62.5 -> 62, 63.5 -> 64, -2.5 -> -2).
int64_t zdcgArrondiPair(double aValeur);

// Recomputes PC_TAUX of aChapitre's current record from its détails, through
// the work query aRequete (closed, given its text and parameter, opened,
// read, closed), then posts the chapitre. A pending edit of the chapitre is
// posted with it. Engine errors pass out, the chapitre left in edit state.
void CalculTauxChapitre(TzdQuery& aRequete, TzdTable& aChapitre);
