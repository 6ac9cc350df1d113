// What a column or field reference needs of the function a name denotes:
// the face of a callable function (its declaration, its result type, its
// evaluation) and the look-up through which a reference finds one. The
// function resolvers (built-ins, stored and script functions) install the
// look-up at start-up; without one every name answers "no function", so a
// name resolves to a column, an external field or a local variable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"

class IzdTypedVariantList;
class TzdSqlFieldRef;

// How the result type of a call is found: declared, or that of the first or
// second argument; any other kind is not supported by a reference.
enum TzdSqlCallableResult : uint8_t { crExplicit, crAsArg1, crAsArg2, crOther };

// A function as a reference calls it.
class TzdSqlCallable : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlCallable)

  // False for a stored procedure, which a reference may not call.
  virtual bool IsCallableFunction() { return true; }
  // A user function (CREATE FUNCTION): its arguments are checked against
  // its parameters, and inside a select list it may neither modify data
  // nor return a table.
  virtual bool IsUserFunction() { return false; }
  virtual bool ModifiesData() { return false; }
  virtual bool ReturnsTable() { return false; }
  // The declared number of arguments and, for a user function, each
  // parameter's declared type (zdtInt32 accepts every argument type).
  virtual int32_t GetArgCount() = 0;
  virtual TzdFieldType GetParamType(int32_t /*aIndex*/) { return zdtInt32; }
  virtual TzdSqlCallableResult GetReturnTypeKind() { return crExplicit; }
  virtual TzdFieldType GetReturnType() = 0;
  virtual int32_t GetReturnSize() { return 0; }
  virtual int32_t GetReturnDecimals() { return 0; }
  // Computes the result size for the arguments of aRef (asked before
  // GetReturnSize).
  virtual void CalcReturnSize(TzdSqlContext* /*aContext*/, TzdSqlFieldRef* /*aRef*/) {}
  // The locale of a text result, nil for none.
  virtual TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* /*aContext*/) { return nullptr; }
  virtual bool IsDeterministic() { return true; }
  // An index over the first argument's column may serve a comparison with
  // the call (UPPER).
  virtual bool CanOptimizeOn() { return false; }
  // A user function runs against the database of the statement that calls
  // it.
  virtual void SetDatabase(TzdSqlDatabaseProxy* /*aDatabase*/) {}
  // The result for the argument values aArgs (nil without arguments).
  virtual TzdVariant GetValue(IzdTypedVariantList* aArgs, TzdSqlFieldRef* aRef, TzdSqlContext* aContext) = 0;
};

// A found function: nil Function for none. The reference frees the
// function when it lets it go unless Intrinsic (a resolver's own shared
// instance). Internal: a built-in, which gives way to a column of the same
// name; stored, script and external functions do not.
struct TzdSqlFunctionFound {
  TzdSqlCallable* Function = nullptr;
  bool Intrinsic = false;
  bool Internal = true;
};

// Looks a function up by name alone (whatever the number of arguments) in
// the resolvers of aDatabase (nil: the process-wide ones); aParent is the
// reference that will hold a made instance.
using TzdSqlFunctionLookup =
    std::function<TzdSqlFunctionFound(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName, TzdSqlFieldRef* aParent)>;

// Installs the look-up (an empty one: every name is no function) and
// answers the one it replaces. Installed at start-up, before statements run.
TzdSqlFunctionLookup zdSqlSetRefFunctionLookup(TzdSqlFunctionLookup aLookup);
// The installed look-up's answer; none without a look-up.
TzdSqlFunctionFound zdSqlRefLookupFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName,
                                        TzdSqlFieldRef* aParent);
