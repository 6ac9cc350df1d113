// The explicit transaction a client opened with an earlier statement of its
// own. A statement that fails inside it rolls back its own work (every
// statement writes in a level of its own) and leaves the transaction to the
// client, who ends it with COMMIT or ROLLBACK; a batch that opened the
// transaction itself still ends it on a failure.
#pragma once

class TzdSqlDatabaseProxy;

// aProxy's explicit transaction was open before the running statement
// began (nil: none); the previous mark is answered so that a nested
// statement can put it back.
TzdSqlDatabaseProxy* zdSqlSetClientTransaction(TzdSqlDatabaseProxy* aProxy);
// aProxy's explicit transaction is the client's (see above).
bool zdSqlIsClientTransaction(TzdSqlDatabaseProxy* aProxy);
