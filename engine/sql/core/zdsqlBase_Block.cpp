// The batch's operations other than its execution: copies, text, logging,
// feature switches, option settings, parameters, binding and the filter
// uses. Execution is zdsqlBase_BlockRun.cpp.
#include "engine/base/zdllComponent.h"
#include "engine/base/zdllFormat.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {

// "Engine version: %5.4f %s" needs the build description alone: the
// engine's version text is the number, a blank and the description.
std::u16string BuildDescription() {
  // The text is cut at its first blank only, so "1.2000 beta two" yields "beta two". A text
  // without a blank has no description and yields an empty string.
  const std::u16string text = zdComponentVersionText();
  const size_t blank = text.find(u' ');
  return blank == std::u16string::npos ? std::u16string() : text.substr(blank + 1);
}

}  // namespace

TzdSqlBlock::~TzdSqlBlock() { Clear(); }

TzdSqlRootNode* TzdSqlBlock::LastStatement() const {
  // An empty batch gives null, so callers must test the result before using it.
  return GetStatementCount() == 0 ? nullptr : GetStatement(GetStatementCount() - 1);
}

// ---------------------------------------------------------------------------
// Copies and text

void TzdSqlBlock::Assign(TzdSqlNode* aSource) {
  // The cast gives null both for a null source and for a node of another kind, so both end in
  // RaiseNotCompatible. That call must not return, since CopyStatements would then receive null.
  auto* source = dynamic_cast<TzdSqlBlock*>(aSource);
  if (source == nullptr) RaiseNotCompatible(aSource);
  CopyStatements(source);
}

TzdSqlNodePtr TzdSqlBlock::Clone(TzdSqlNode* aParent) {
  // The copy is owned before Assign fills it, so a throw while the statements are copied does not
  // leave it behind.
  TzdSqlOwned<TzdSqlBlock> copy(zdCreate<TzdSqlBlock>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlBlock::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlBlock*>(aNode);
  // A null node or one of another kind compares unequal rather than raising, unlike Assign.
  return other != nullptr && SameStatements(other);
}

std::u16string TzdSqlBlock::ToString() {
  std::u16string text;
  // The semicolon ends a statement rather than separating two: statements A and B give "A;B;", and
  // an empty batch gives an empty text.
  for (int32_t i = 0; i < GetStatementCount(); ++i) text += GetStatement(i)->ToString() + u";";
  return text;
}

// ---------------------------------------------------------------------------
// Logging and switches

void TzdSqlBlock::SetLogging(bool aValue) {
  // Switching on what is already on must not fall through: it would replace the list and lose the
  // lines gathered so far.
  if (aValue == FLogging) return;
  FLogging = aValue;
  if (!aValue) {
    FLogList.reset();
    return;
  }
  FLogList = std::make_unique<TzdSqlLogList>();
  // The divisor is a floating-point number so that the fraction survives: a version of 61234 would
  // print as 6.1234.
  FLogList->Add(zdFormat(u"Engine version: %5.4f %s", {kzdEngineVersion / 10000.0, BuildDescription()}));
}

void TzdSqlBlock::SetVerboseLogging(bool aValue) {
  if (aValue == FVerboseLogging) return;
  FVerboseLogging = aValue;
  // Verbose logging needs normal logging and switches it on, but going back to non-verbose leaves
  // normal logging as it is.
  if (!aValue) return;
  // This comes before the first line is logged, because LogNormal drops text while there is no
  // list.
  SetLogging(true);
  LogNormal(u"Verbose=ON");
}

void TzdSqlBlock::LogNormal(const std::u16string& aText) {
  if (!FLogging || !FLogList) return;
  const std::u16string indentation(static_cast<size_t>(FIndentation) * 2, u' ');
  // An indentation of 3 puts six blanks before the text. An empty text becomes a single blank,
  // whatever the indentation.
  FLogList->Add(aText.empty() ? std::u16string(u" ") : indentation + aText);
}

void TzdSqlBlock::LogVerbose(const std::u16string& aText) {
  if (FVerboseLogging) LogNormal(aText);
}

void TzdSqlBlock::SetFeatureSwitches(const TzdStringList* aValue) {
  // Null means "no change": switches given earlier stay in force.
  if (aValue == nullptr) return;
  FFeatureSwitches = std::make_unique<TzdStringList>(*aValue);
}

bool TzdSqlBlock::FeatureEnabled(const std::u16string& aFeatureName, bool aDefaultValue) {
  if (!FFeatureSwitches) return aDefaultValue;
  const int index = FFeatureSwitches->IndexOf(aFeatureName);
  if (index < 0) return aDefaultValue;
  // The object slot beside the name serves as the flag. A listed name with a null object is
  // explicitly off, which differs from an unlisted name, where the caller's default applies.
  const bool enabled = FFeatureSwitches->GetObject(index) != nullptr;
  if (enabled != aDefaultValue) {
    LogVerbose(u"Optional setting \"" + aFeatureName + u"\" explicitly changed to " + (enabled ? u"True" : u"False"));
  }
  return enabled;
}

void TzdSqlBlock::AddSwitch(PTokenRecord aGroup, PTokenRecord aItem, PTokenRecord aValue) {
  // The switch is only recorded here; Execute checks and applies it later.
  Switches.push_back(std::make_unique<TzdSqlCustomSwitch>(aGroup, aItem, aValue));
}

// ---------------------------------------------------------------------------
// Parameters

void TzdSqlBlock::SetParameter(int32_t aIndex, const TzdVariant& aValue, TzdParamType, TzdLocaleDescriptor* aLocale,
                               TzdFieldType aFieldType) {
  if (ParmCount == 0) throw EzdInternalSQLException(u"Error: Attempt to set parameter on non-parameterized query");
  // The list is made at the first set and sized for the whole batch, so parameters can be set in
  // any order.
  if (!ParmList) ParmList = zdCreateTypedVariantList(ParmCount);
  ParmList->SetValue(aIndex, aValue, aLocale, aFieldType, 0);
}

TzdVariant TzdSqlBlock::GetParameter(int32_t aIndex, TzdParamType) {
  // A parameterized batch also raises here as long as no parameter has been set, because the list
  // does not exist until then.
  if (ParmCount == 0 || !ParmList) {
    throw EzdInternalSQLException(u"Error: Attempt to get parameter on non-parameterized query");
  }
  TzdVariant value;
  const uint32_t code = ParmList->GetValue(aIndex, value);
  if (code != 0) throw EzdSqlException(code);
  return value;
}

// ---------------------------------------------------------------------------
// Binding and the filter uses

void TzdSqlBlock::BindDatabase(TzdSqlDatabaseProxy* aDatabase, TzdLocaleDescriptor* aDefaultStringLiteralLocale) {
  // One context serves the whole loop, so the statements are bound with the same time and the same
  // literal locale.
  TzdSqlOwned<TzdSqlContext> context(zdCreate<TzdSqlContext>(aDatabase, zdNow(), aDefaultStringLiteralLocale));
  // Reset before binding, so that views met in an earlier bind do not cause simplification now.
  AnyViewsBound = false;
  SetDatabase(aDatabase);
  for (int32_t i = 0; i < GetStatementCount(); ++i) GetStatement(i)->Bind(true, context.get());
  if (AnyViewsBound) {
    // Passes repeat until one changes nothing. If the first pass rewrites a statement, at least a
    // second one runs to confirm that the batch is stable.
    while (Simplify()) {
    }
  }
}

namespace {
[[noreturn]] void StandAloneExpected() { throw EzdInternalSQLException(u"Stand-alone SQL statement expected"); }
}  // namespace

TzdSqlTriStateBool TzdSqlBlock::EvaluateWhere(TzdSqlContext* aContext) {
  // An empty batch is refused just as one with two or more statements is.
  if (GetStatementCount() != 1) StandAloneExpected();
  return GetStatement(0)->EvaluateWhere(aContext);
}

TzdVariant TzdSqlBlock::EvaluateFirst(TzdSqlContext* aContext) {
  if (GetStatementCount() != 1) StandAloneExpected();
  return GetStatement(0)->EvaluateFirst(aContext);
}

bool TzdSqlBlock::WhereIsValidFilterStatement() {
  // The count is tested first, so an empty batch answers false without asking for statement 0.
  return GetStatementCount() == 1 && GetStatement(0)->WhereIsValidFilterStatement();
}

void TzdSqlBlock::BindWhere(TzdSqlContext* aContext) {
  // Looser than EvaluateWhere: an empty batch is passed over silently, and in a longer one only
  // the first statement is bound.
  if (GetStatementCount() > 0) GetStatement(0)->BindWhere(aContext);
}

// ---------------------------------------------------------------------------
// Simplify (with verbose logging it traces its work)

bool TzdSqlBlock::SimplifyStatement(TzdSqlRootNode* aStatement, int32_t& aLoops) {
  bool changed = false;
  while (aStatement->Simplify()) {
    changed = true;
    // The counter belongs to the caller and runs on across statements: if the first takes two
    // rounds, the next one's first round is logged as loop 3.
    ++aLoops;
    // The test spares building the statement's text when logging is off.
    if (FLogging) {
      LogVerbose(zdFormat(u"Simplification Loop %d", {aLoops}));
      LogVerbose(u"New form:" + aStatement->ToString() + u";");
      LogVerbose(u"");
    }
  }
  return changed;
}

bool TzdSqlBlock::Simplify() {
  LogVerbose(u"");
  bool changed = false;
  int32_t loops = 0;
  for (int32_t i = 0; i < GetStatementCount(); ++i) {
    TzdSqlRootNode* statement = GetStatement(i);
    // A statement that forbids simplification counts as unchanged, so it cannot keep
    // BindDatabase's loop going.
    if (!statement->GetAllowSimplification()) continue;
    LogVerbose(u"");
    if (FLogging) LogVerbose(u"Simplifying: " + statement->ToString() + u";");
    if (SimplifyStatement(statement, loops)) {
      changed = true;
    } else {
      LogVerbose(u"  no change");
      LogVerbose(u"");
    }
  }
  LogVerbose(u"");
  return changed;
}
