// The parser's second pass at the script level: Compile, the shared readers
// of names, and the batch, its options, statements and blocks. See
// zdSQLParse_Compile.h.
#include "engine/sql/compile/zdSQLParse_Compile.h"

#include <utility>

#include "engine/base/zdllStrings.h"
#include "engine/sql/compile/zdSQLParse_Builder.h"

namespace {

constexpr const char16_t* kUnit = u"zdSQLParse";

}  // namespace

// ---------------------------------------------------------------------------
// TzdSQLParser

TzdSQLParser::TzdSQLParser(const TTokenList* aTokens) : TzdSQLRecogniser(aTokens) {}

TzdSQLParser::~TzdSQLParser() = default;

// Dropping the old tree first means a failed parse cannot leave the tree of earlier tokens behind.
// The code position reached is kept as the end of the walk that Compile makes, and is 0 after a
// failure.
bool TzdSQLParser::Parse() {
  FRootNode.reset();
  FParsed = TzdSQLRecogniser::Parse();
  FParseCodeEnd = FParsed ? CodePtr : 0;
  return FParsed;
}

// Walks the codes recorded by Parse a second time, now building nodes, so it needs a Parse that
// succeeded. Tree, secret tokens and both positions are reset first, which lets it run again on
// the same parse.
void TzdSQLParser::Compile() {
  zdAssert(FParsed, kUnit);
  FRootNode.reset();
  FSecretTokens.clear();
  CodePtr = 0;
  TokenPtr = 0;
  TzdSqlTreeBuilder builder(*GetTokenList(), GetCodes(), FParseCodeEnd);
  TzdSqlOwned<TzdSqlBlock> root = builder.Script();
  CodePtr = builder.GetCodePos();
  TokenPtr = builder.GetTokenPos();
  // The walk ends where Parse ended: at its last code, past <eof>.
  zdAssert(CodePtr == FParseCodeEnd && TokenPtr == GetTokenList()->GetTokenCount(), kUnit);
  // The tree is stored only once the walk has finished, so an exception thrown while building
  // leaves FRootNode empty rather than half built.
  FRootNode = std::move(root);
  FSecretTokens = builder.GetSecretTokens();
}

// ---------------------------------------------------------------------------
// Shared readers

void TzdSqlTreeBuilder::Adopt(TzdSqlNode* aNode, TzdSqlNode* aNewParent) {
  TzdSqlRootNode* owner = aNode->GetOwner();
  // The new parent must be the node's owner or stand below it. Only the parent link changes here:
  // the caller still hands the node itself over, as JoinedTable does by releasing the earlier join
  // into its wrapper.
  zdAssert(owner != nullptr && (owner == aNewParent || owner->IsParentTo(aNewParent)), kUnit);
  aNode->SetParent(aNewParent);
}

PTokenRecord TzdSqlTreeBuilder::Identifier() {
  // Non-reserved words have the token types from kzdSQLFirstNonReservedWord upwards, so they pass
  // as identifiers too. No code is read here, only the token is stepped over.
  ZD_BUILD_CHECK(FTokens.GetTokenType(FToken) == zdtkIdentifier ||
                 FTokens.GetTokenType(FToken) >= kzdSQLFirstNonReservedWord);
  ++FToken;
  return Last();
}

PTokenRecord TzdSqlTreeBuilder::Name() {
  // One code tells which kind of name follows, so a name costs a code and a token, while a bare
  // Identifier costs only the token.
  switch (Code(3)) {
    case 0: return Identifier();
    case 1: return Take(zdtkQuotedName);
    default: return Take(zdtkQuotedTempName);
  }
}

void TzdSqlTreeBuilder::QualifiedName(PTokenRecord& aFirst, PTokenRecord& aSecond) {
  PTokenRecord first = Name();
  // The part after the dot is the object itself. For a.b the results are a and b; for b alone they
  // are null and b, so callers find the table, column or routine in aSecond either way.
  if (Opt()) {
    Skip(zdtkDot);
    aFirst = first;
    aSecond = Name();
  } else {
    aFirst = nullptr;
    aSecond = first;
  }
}

bool TzdSqlTreeBuilder::SwitchSign() {
  const bool on = Code(2) == 0;
  Skip(on ? zdtkPlus : zdtkMinus);
  return on;
}

// ---------------------------------------------------------------------------
// The script

TzdSqlOwned<TzdSqlBlock> TzdSqlTreeBuilder::Script() {
  TzdSqlOwned<TzdSqlBlock> root = New<TzdSqlBlock>(nullptr);
  // Script options; a later one of a kind overrides an earlier one, every
  // #OPT and #F adds an entry.
  TzdStringList features;
  while (Opt()) {
    switch (Code(5)) {
      case 0:
        Skip(zdtkHashL);
        root->SetLogging(SwitchSign());
        break;
      case 1:
        Skip(zdtkHashT);
        root->SetTimeoutStr(Take(zdtkUnsignedIntegerLiteral));
        break;
      case 2: {
        Skip(zdtkHashOPT);
        Skip(zdtkColonColon);
        const PTokenRecord group = Identifier();
        Skip(zdtkColonColon);
        const PTokenRecord item = Identifier();
        PTokenRecord value = nullptr;
        if (Opt()) {
          Skip(zdtkEqual);
          value = Take(zdtkCharacterStringLiteral);
        }
        root->AddSwitch(group, item, value);
        break;
      }
      case 3:
        Skip(zdtkHashV);
        root->SetVerboseLogging(SwitchSign());
        break;
      default: {
        Skip(zdtkHashF);
        // Read into a local before the AddObject call, because C++ does not fix the order in which
        // arguments are evaluated and SwitchSign moves the walk on.
        const PTokenRecord feature = Name();
        // The list's object says on (non-nil) or off.
        features.AddObject(TokenUnquotedStr(feature), SwitchSign() ? reinterpret_cast<void*>(1) : nullptr);
        break;
      }
    }
  }
  // The list is a local of this method, so the pointer passed is valid only until Script returns.
  if (features.Count() > 0) root->SetFeatureSwitches(&features);
  // [ optioned_statement ] { ";" [ optioned_statement ] } [ ";" ] <eof>
  List(
      [&] {
        // Nothing is added for an empty place between semicolons. The root goes in as parent,
        // which is how Insert reaches the previous statement of the batch to merge rows into it.
        if (Opt()) root->AddStatement(OptionedStatement(root.get()));
      },
      zdtkSemicolon);
  if (Opt()) Skip(zdtkSemicolon);
  // The end token is consumed as well, since Compile checks that the token position equals the
  // token count.
  Skip(zdtkEof);
  return root;
}

// { #B sign | #I sign | #S sign } statement: the options of one statement.
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::OptionedStatement(TzdSqlNode* aParent) {
  // The defaults are set afresh for each statement, so a switch does not carry over to the next
  // one. Within one statement the last sign of a kind wins: #I- #I+ leaves useIndexes true.
  bool useIndexes = true, allowSimplification = true, copyBlobs = false;
  while (Opt()) {
    switch (Code(3)) {
      case 0:
        Skip(zdtkHashB);
        copyBlobs = SwitchSign();
        break;
      case 1:
        Skip(zdtkHashI);
        useIndexes = SwitchSign();
        break;
      default:
        Skip(zdtkHashS);
        allowSimplification = SwitchSign();
        break;
    }
  }
  TzdSqlOwned<TzdSqlRootNode> statement = Statement(aParent);
  // There is no node to mark after ENABLE or DISABLE, or after an INSERT whose rows were merged
  // into the previous one.
  if (statement) {
    statement->SetUseIndexes(useIndexes);
    statement->SetCopyBlobs(copyBlobs);
    statement->SetAllowSimplification(allowSimplification);
  }
  return statement;
}

// The statement dispatcher: nil for a statement that builds nothing.
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Statement(TzdSqlNode* aParent) {
  // The case numbers are the alternatives as the first pass recorded them, so both passes must
  // number the statements alike.
  const int32_t code = Code(32);
  switch (code) {
    case 0: return Insert(aParent);
    case 1: return Update(aParent);
    case 2: return Delete(aParent);
    case 3: return LogMessage(aParent);
    case 4: return Create(aParent);
    case 5: return Drop(aParent);
    case 6: return Alter(aParent);
    case 7: return AssertTable(aParent);
    case 8: return QueryExpression(aParent);
    case 9: return Return(aParent);
    case 10: return Declare(aParent);
    case 11: return Set(aParent);
    case 12:
      Skip(zdtkLEAVE);
      return New<TzdSqlBreakStatement>(aParent);
    case 13:
      Skip(zdtkITERATE);
      return New<TzdSqlContinueStatement>(aParent);
    case 14: return If(aParent);
    case 15: return While(aParent);
    case 16: return Repeat(aParent);
    case 17: return Call(aParent);
    case 18: return RoutineInvocation(aParent);
    case 19:
    case 20:
    // The code is passed on because Transaction tells START, COMMIT and ROLLBACK apart by 19, 20
    // and 21.
    case 21: return Transaction(aParent, code);
    case 22: return Try(aParent);
    case 23: return Signal(aParent);
    case 24: return SetPasswords(aParent);
    case 25: return Use(aParent);
    case 26: return CompoundStatement(aParent);
    case 27: return ExecuteImmediate(aParent);
    case 28: return Open(aParent);
    case 29: return Fetch(aParent);
    case 30: return Close(aParent);
    default: EnableDisable(); return nullptr;
  }
}

// ( ENABLE | DISABLE ) ( TRIGGER | PROCEDURE | FUNCTION ) ( ALL | name ):
// recognised and stepped over, no node.
void TzdSqlTreeBuilder::EnableDisable() {
  Skip(Code(2) == 0 ? zdtkENABLE : zdtkDISABLE);
  static constexpr int32_t kKinds[] = {zdtkTRIGGER, zdtkPROCEDURE, zdtkFUNCTION};
  Skip(kKinds[Code(3)]);
  if (Code(2) == 0) {
    Skip(zdtkALL);
  } else {
    // The name is not used, but it must still be read to keep codes and tokens in step for the
    // next statement.
    Name();
  }
}

// BEGIN [ [ NOT ] ATOMIC ] statement_list END
TzdSqlOwned<TzdSqlStatementBlock> TzdSqlTreeBuilder::CompoundStatement(TzdSqlNode* aParent) {
  Skip(zdtkBEGIN);
  bool atomic = false;
  // The outer option is the whole phrase, the inner one its NOT: BEGIN alone gives false, BEGIN
  // ATOMIC true and BEGIN NOT ATOMIC false.
  if (Opt()) {
    atomic = true;
    if (Opt()) {
      Skip(zdtkNOT);
      atomic = false;
    }
    Skip(zdtkATOMIC);
  }
  TzdSqlOwned<TzdSqlStatementBlock> block = StatementList(aParent);
  block->SetAtomic(atomic);
  Skip(zdtkEND);
  return block;
}

// statement { ";" statement } ";"
TzdSqlOwned<TzdSqlStatementBlock> TzdSqlTreeBuilder::StatementList(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlStatementBlock> block = New<TzdSqlStatementBlock>(aParent);
  // The list takes the semicolons between statements and the Skip below takes the closing one: in
  // "a; b;" the first belongs to the list, the second to the Skip.
  List([&] { block->AddStatement(Statement(block.get())); }, zdtkSemicolon);
  Skip(zdtkSemicolon);
  return block;
}

// A compound statement, or one statement in a block of its own.
TzdSqlOwned<TzdSqlStatementBlock> TzdSqlTreeBuilder::RoutineBody(TzdSqlNode* aParent) {
  // Either form yields a statement block, so callers need not tell them apart. The single
  // statement is read without a closing semicolon, unlike those in StatementList.
  if (Code(2) == 0) return CompoundStatement(aParent);
  TzdSqlOwned<TzdSqlStatementBlock> block = New<TzdSqlStatementBlock>(aParent);
  block->AddStatement(Statement(block.get()));
  return block;
}
