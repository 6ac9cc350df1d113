// Live results of a SELECT (part of the query unit zdsqlTableExp): instead
// of copying its rows, a simple query over one base table answers a second
// cursor over that table, set to an index and a key range, behind a
// mapping cursor that shows the selected columns, computes the others and
// filters with the WHERE text (zdsqlTableExp_SelectLive*.cpp).
//
// What it keeps true, and why:
// - Every refusal is logged and leaves nothing behind: the query then
//   copies its rows into a temporary table as usual and says it is not
//   live.
// - The filter and the computed columns are compiled again from their
//   printed text (zdSqlLiveSqlText); a text that does not give the same
//   tree back refuses the live result, so the live rows are always the
//   rows the query would copy.
// - A key range only narrows what the filter then tests row by row: its
//   bounds are inclusive, and a factor whose comparison the index cannot
//   mirror (case, collation, a non-deterministic value) gives no bound.
#pragma once

#include <string>

class TzdSqlContext;
class TzdSqlNode;

// The text of aNode (a condition or a value expression) for compiling
// again on its own: every parameter printed as its literal, the text
// parsed again and found equal to aNode (each parameter in the place of
// its literal, whose value must be the parameter's). False, with aText
// empty, otherwise.
bool zdSqlLiveSqlText(TzdSqlContext* aContext, TzdSqlNode* aNode, std::u16string& aText);
