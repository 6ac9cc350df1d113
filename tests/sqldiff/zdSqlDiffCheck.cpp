// The side-by-side run of the differential test; see zdSqlDiffCheck.h.
#include "tests/sqldiff/zdSqlDiffCheck.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zdsqldiff {

namespace {

// Runs statements on an in-memory SQLite database and judges two outcomes by turning each value
// into text. Run gathers a statement's rows as typed values; Compare looks at success first, then
// column counts, then the rows as multisets, and last the sequence of the ordering columns. That
// last step indexes both row lists with one counter, so it depends on the multiset step having
// passed. Row keys join the texts of all columns, or of the listed columns counted from 1, and
// close each with \x1f.
std::string Canonical(const TRow& aRow, const std::vector<int>* aColumns) {
  std::string key;
  if (aColumns == nullptr) {
    for (const zdslt::TValue& value : aRow) key += CanonicalValue(value) + '\x1f';
  } else {
    for (const int column : *aColumns) key += CanonicalValue(aRow[static_cast<size_t>(column - 1)]) + '\x1f';
  }
  return key;
}

std::string Printable(const std::string& aKey) {
  // A key "1\x1f'a'\x1f" becomes "1|'a'|", and dropping the last separator leaves "1|'a'". The cut
  // at 160 counts bytes, not characters.
  std::string text = aKey;
  std::replace(text.begin(), text.end(), '\x1f', '|');
  if (!text.empty()) text.pop_back();
  return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

// The first row of one multiset that the other lacks (in aOnly) and its
// count on each side.
bool MultisetsDiffer(std::vector<std::string> aEngine, std::vector<std::string> aSqlite, std::string& aWhat) {
  // set_difference below needs sorted input. The parameters are copies, so the caller's row order
  // survives. Duplicates count: {a, a} against {a} leaves one a over.
  std::sort(aEngine.begin(), aEngine.end());
  std::sort(aSqlite.begin(), aSqlite.end());
  if (aEngine == aSqlite) return false;
  std::vector<std::string> onlyEngine;
  std::vector<std::string> onlySqlite;
  std::set_difference(aEngine.begin(), aEngine.end(), aSqlite.begin(), aSqlite.end(), std::back_inserter(onlyEngine));
  std::set_difference(aSqlite.begin(), aSqlite.end(), aEngine.begin(), aEngine.end(), std::back_inserter(onlySqlite));
  aWhat = "engine gave " + std::to_string(aEngine.size()) + " rows, SQLite " + std::to_string(aSqlite.size());
  if (!onlyEngine.empty()) aWhat += "; only the engine's: (" + Printable(onlyEngine[0]) + ")";
  if (!onlySqlite.empty()) aWhat += "; only SQLite's: (" + Printable(onlySqlite[0]) + ")";
  if (onlyEngine.size() + onlySqlite.size() > 2) {
    aWhat += " and " + std::to_string(onlyEngine.size() + onlySqlite.size() - 2) + " more";
  }
  return true;
}

// zd_utf16_units(x): the UTF-16 code units of a text, as the engine's
// CHAR_LENGTH counts them (four-byte UTF-8 sequences count two); NULL for
// NULL.
void Utf16Units(sqlite3_context* aContext, int, sqlite3_value** aArgs) {
  if (sqlite3_value_type(aArgs[0]) == SQLITE_NULL) return sqlite3_result_null(aContext);
  const auto* text = sqlite3_value_text(aArgs[0]);
  // Asked after sqlite3_value_text, so that it is the length of the UTF-8 form just fetched.
  const int bytes = sqlite3_value_bytes(aArgs[0]);
  sqlite3_int64 units = 0;
  for (int i = 0; i < bytes; ++i) {
    const unsigned char byte = text[i];
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    // An "a" and an emoji take five bytes: 1 for the "a", 2 for the lead byte 0xF0, nothing for
    // its three continuation bytes, so 3.
    units += byte >= 0xF0 ? 2 : 1;
  }
  sqlite3_result_int64(aContext, units);
}

}  // namespace

std::string CanonicalValue(const zdslt::TValue& aValue) {
  if (aValue.Null) return "NULL";
  if (aValue.Integer) return std::to_string(aValue.Int);
  if (aValue.Real) {
    // A whole real prints like an integer: 2.0 gives "2". The bound lies below 2^53, where doubles
    // still hold every integer exactly, and with the finite test it keeps the cast in range.
    if (std::isfinite(aValue.Float) && std::nearbyint(aValue.Float) == aValue.Float &&
        std::fabs(aValue.Float) < 9.0e15) {
      return std::to_string(static_cast<int64_t>(aValue.Float));
    }
    char text[40];
    // Seventeen significant digits tell any two different finite doubles apart, so there is no
    // tolerance: 0.1 + 0.2 does not equal 0.3 here.
    std::snprintf(text, sizeof(text), "%.17g", aValue.Float);
    return text;
  }
  // The quotes keep the text 'NULL' apart from NULL and the text '1' apart from the number 1.
  return "'" + aValue.Text + "'";
}

TDifference Compare(const TOutcome& aEngine, const TOutcome& aSqlite, const TOrder& aOrder, std::string& aWhat) {
  if (!aEngine.Ok || !aSqlite.Ok) {
    // Two failures agree whatever their messages say.
    if (!aEngine.Ok && !aSqlite.Ok) return TDifference::Same;
    aWhat =
        aEngine.Ok
            ? "SQLite failed (" + aSqlite.Error + "), the engine gave " + std::to_string(aEngine.Rows.size()) + " rows"
            : "the engine failed (" + aEngine.Error + "), SQLite gave " + std::to_string(aSqlite.Rows.size()) + " rows";
    return aEngine.Ok ? TDifference::SqliteFailed : TDifference::EngineFailed;
  }
  const size_t columns = aSqlite.Rows.empty() ? 0 : aSqlite.Rows[0].size();
  // Widths can be compared only when both sides have rows; one empty side is left to the multiset
  // step.
  if (!aEngine.Rows.empty() && !aSqlite.Rows.empty() && aEngine.Rows[0].size() != columns) {
    aWhat = "the engine gave " + std::to_string(aEngine.Rows[0].size()) + " columns, SQLite " + std::to_string(columns);
    return TDifference::Values;
  }
  std::vector<std::string> engine;
  std::vector<std::string> sqlite;
  for (const TRow& row : aEngine.Rows) engine.push_back(Canonical(row, nullptr));
  for (const TRow& row : aSqlite.Rows) sqlite.push_back(Canonical(row, nullptr));
  if (MultisetsDiffer(engine, sqlite, aWhat)) return TDifference::Values;
  if (aOrder.Columns.empty()) return TDifference::Same;
  // Rows that tie on the ordering columns may come in any order: only the
  // sequence of the ordering columns' values must agree.
  for (size_t i = 0; i < aEngine.Rows.size(); ++i) {
    // Ordered by column 1, (1,a),(1,b) against (1,b),(1,a) passes, as both sides read 1, 1.
    const std::string left = Canonical(aEngine.Rows[i], &aOrder.Columns);
    const std::string right = Canonical(aSqlite.Rows[i], &aOrder.Columns);
    if (left != right) {
      aWhat = "same rows in another order: row " + std::to_string(i + 1) + " has (" + Printable(left) +
              ") in the engine, (" + Printable(right) + ") in SQLite";
      return TDifference::Values;
    }
  }
  return TDifference::Same;
}

TSqliteSide::TSqliteSide() {
  sqlite3_open(":memory:", &FDatabase);
  // LIKE compares case as the engine does.
  sqlite3_exec(FDatabase, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  sqlite3_create_function(FDatabase, "zd_utf16_units", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Utf16Units,
                          nullptr, nullptr);
}

// sqlite3_close refuses while a statement is still open, so Run must finalize each one it
// prepares.
TSqliteSide::~TSqliteSide() { sqlite3_close(FDatabase); }

TOutcome TSqliteSide::Run(const std::string& aSql) {
  TOutcome outcome;
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in the text is compiled. On failure the handle stays null and needs
  // no finalize.
  if (sqlite3_prepare_v2(FDatabase, aSql.c_str(), static_cast<int>(aSql.size()), &statement, nullptr) != SQLITE_OK) {
    outcome.Error = sqlite3_errmsg(FDatabase);
    return outcome;
  }
  int step = SQLITE_ROW;
  // Stepping is also what executes a CREATE or a data change, which ends at SQLITE_DONE without
  // rows.
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    TRow row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      zdslt::TValue value;
      // SQLite types each value, not the column, so this is asked anew for every row.
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_NULL:
          value.Null = true;
          break;
        case SQLITE_INTEGER:
          value.Integer = true;
          value.Int = sqlite3_column_int64(statement, i);
          break;
        case SQLITE_FLOAT:
          value.Real = true;
          value.Float = sqlite3_column_double(statement, i);
          break;
        default:
          value.Text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          break;
      }
      row.push_back(value);
    }
    outcome.Rows.push_back(std::move(row));
  }
  outcome.Ok = step == SQLITE_DONE;
  if (!outcome.Ok) {
    outcome.Error = sqlite3_errmsg(FDatabase);
    // An error can come after some rows; a failed outcome carries none of them.
    outcome.Rows.clear();
  }
  sqlite3_finalize(statement);
  return outcome;
}

}  // namespace zdsqldiff
