// The small types the row builder shares with the row ranges, the joins
// and their callers (part of the query unit zdsqlTableExp). Kept apart
// from zdsqlRowBuilder.h so that the row range and join units can name
// them without including the builder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TzdSqlCondFactor;

// The kind of outer join a JOIN node asks the builder for; only JOIN nodes
// with two sources pass anything but jmNone.
enum TzdSqlOuterJoinMode : uint8_t { jmNone = 0, jmLeft = 1, jmRight = 2, jmFull = 3 };

// Whether the rows came out in the requested order.
enum TzdSqlSortedState : uint8_t { ssUnordered = 0, ssReversed = 1, ssOrdered = 2 };

// The form of every row consumer: receives the user data handed to
// Execute; true goes on, false stops the current iteration.
using TzdSqlRowBuilderCallback = std::function<bool(void* aUserData)>;

// A list of condition factors (global join filters). The list that
// collected clones owns them: free them with zdSqlFreeFactorList.
using TzdSqlCondFactorList = std::vector<TzdSqlCondFactor*>;

// Frees every factor of aList and empties it.
void zdSqlFreeFactorList(TzdSqlCondFactorList& aList);
// Frees two lists of factors when the scope ends, however it ends.
struct TzdSqlFreeFactorLists {
  TzdSqlCondFactorList& A;
  TzdSqlCondFactorList& B;
  ~TzdSqlFreeFactorLists() {
    zdSqlFreeFactorList(A);
    zdSqlFreeFactorList(B);
  }
};
