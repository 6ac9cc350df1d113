// Trees for the tests of the functions with a syntax of their own (CASE,
// COALESCE, NULLIF, EXTRACT, CAST), built by hand: value expressions of one
// stand-in literal, and stand-in conditions of a fixed truth. Both count
// their evaluations and stream themselves, so that they can stand in a tree
// that is saved and read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace zdtest {

// A literal of a given value and type.
class TFuncTestLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TFuncTestLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;
  TzdVariant Value;
  TzdFieldType Type = zdtInt32;
  int32_t Size = 0;
  int32_t Decimals = 0;
  std::u16string Source;
  int* Calls = nullptr;
  TzdVariant GetValue(TzdSqlContext*) override {
    if (Calls != nullptr) ++*Calls;
    return Value;
  }
  TzdFieldType GetType(TzdSqlContext*) override { return Type; }
  int32_t GetSize(TzdSqlContext*) override { return Size; }
  int32_t GetDecimals(TzdSqlContext*) override { return Decimals; }
  std::u16string ToString() override { return u" " + Source; }
  void Assign(TzdSqlNode* aSource) override {
    auto* s = static_cast<TFuncTestLiteral*>(aSource);
    Value = s->Value;
    Type = s->Type;
    Size = s->Size;
    Decimals = s->Decimals;
    Source = s->Source;
    Calls = s->Calls;
  }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(zdCreate<TFuncTestLiteral>(aParent));
    copy->Assign(this);
    return copy;
  }
  bool Equals(TzdSqlNode* aNode) override {
    auto* o = dynamic_cast<TFuncTestLiteral*>(aNode);
    return o != nullptr && o->Source == Source && o->Type == Type;
  }
  // The type and the source text; the value is read back from the text as
  // a number when it is one (enough for the trees of the tests).
  void SaveToStream(TzdSqlPSMWriter& aStream) override {
    aStream.WriteInt(Type);
    aStream.WriteWString(Source);
  }
  void LoadFromStream(TzdSqlPSMReader& aStream) override {
    Type = static_cast<TzdFieldType>(aStream.ReadInt());
    Source = aStream.ReadWString();
  }
};

// A condition of a fixed truth (NULL for unknown).
class TFuncTestCond : public TzdSqlCondExp {
 public:
  ZD_DECLARE_CLASS(TFuncTestCond, TzdSqlCondExp)
  using TzdSqlCondExp::TzdSqlCondExp;
  TzdVariant Truth = TzdVariant::Boolean(true);
  std::u16string Source = u"c";
  int* Calls = nullptr;
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override {
    if (Calls != nullptr) ++*Calls;
    aResult = Truth;
  }
  TzdFieldType GetType(TzdSqlContext*) override { return zdtBoolean; }
  void CheckIfStatic(TzdSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }
  std::u16string ToString() override { return u" " + Source; }
  void Assign(TzdSqlNode* aSource) override {
    auto* s = static_cast<TFuncTestCond*>(aSource);
    Truth = s->Truth;
    Source = s->Source;
    Calls = s->Calls;
  }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(zdCreate<TFuncTestCond>(aParent));
    copy->Assign(this);
    return copy;
  }
  bool Equals(TzdSqlNode* aNode) override {
    auto* o = dynamic_cast<TFuncTestCond*>(aNode);
    return o != nullptr && o->Source == Source;
  }
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
  void SaveToStream(TzdSqlPSMWriter& aStream) override { aStream.WriteWString(Source); }
  void LoadFromStream(TzdSqlPSMReader& aStream) override { Source = aStream.ReadWString(); }
};

class SqlFuncFixture : public SqlCoreFixture {
 protected:
  void SetUp() override {
    SqlCoreFixture::SetUp();
    RegisterSqlNodeClass(TFuncTestLiteral::ClassInfo());
    RegisterSqlNodeClass(TFuncTestCond::ClassInfo());
    Block.reset(zdCreate<TzdSqlBlock>(nullptr));
    Statement = NewStatement(Block.get(), u"S");
    Block->AddStatement(Statement);
  }
  void TearDown() override {
    Nodes.clear();
    Block.reset();
    UnregisterSqlNodeClass(TFuncTestCond::ClassInfo());
    UnregisterSqlNodeClass(TFuncTestLiteral::ClassInfo());
    SqlCoreFixture::TearDown();
  }

  // A value expression of one literal under aParent.
  TzdSqlSimpleExpression* Lit(TzdSqlNode* aParent, TzdVariant aValue, TzdFieldType aType, const char16_t* aSource,
                              int* aCalls = nullptr, int32_t aSize = 0, int32_t aDecimals = 0) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
    TzdSqlTerm* t = e->AddTerm(zdCreate<TzdSqlTerm>(e));
    auto* f = static_cast<TzdSqlFacLit*>(t->AddFactor(zdCreate<TzdSqlFacLit>(t)));
    auto* lit = zdCreate<TFuncTestLiteral>(f);
    lit->Value = std::move(aValue);
    lit->Type = aType;
    lit->Source = aSource;
    lit->Calls = aCalls;
    lit->Size = aSize;
    lit->Decimals = aDecimals;
    f->SetLiteral(lit);
    return e;
  }
  // A reference aTable.aName (unbound) as a value expression under aParent.
  TzdSqlSimpleExpression* Col(TzdSqlNode* aParent, const char16_t* aTable, const char16_t* aName) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
    TzdSqlTerm* t = e->AddTerm(zdCreate<TzdSqlTerm>(e));
    auto* f = static_cast<TzdSqlFacColumn*>(t->AddFactor(zdCreate<TzdSqlFacColumn>(t)));
    auto* ref = zdCreate<TzdSqlFieldRef>(f);
    ref->SetTableNameStr(aTable);
    ref->SetFieldNameStr(aName);
    f->SetFieldRef(ref);
    return e;
  }
  TFuncTestCond* Cond(TzdSqlNode* aParent, TzdVariant aTruth, const char16_t* aSource = u"c", int* aCalls = nullptr) {
    auto* c = zdCreate<TFuncTestCond>(aParent);
    c->Truth = std::move(aTruth);
    c->Source = aSource;
    c->Calls = aCalls;
    return c;
  }
  // A node owned by the fixture.
  template <class T>
  T* Own(T* aNode) {
    Nodes.emplace_back(aNode);
    return aNode;
  }
  TzdVariant Eval(TzdSqlExprNode* aNode, TzdSqlContext* aContext = nullptr) {
    TzdVariant v;
    aNode->GetValue(aContext, v);
    return v;
  }
  // The message of what aBody raises ("no exception" when nothing).
  template <class F>
  std::string ErrorOf(F&& aBody) {
    try {
      aBody();
    } catch (const EzdBaseException& e) {
      return zdUtf16ToUtf8(e.GetErrorString());
    }
    return "no exception";
  }
  // Writes aNode and reads it back under the statement.
  TzdSqlNodePtr RoundTrip(TzdSqlNode* aNode) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(aNode);
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    return reader.ReadNode(Statement);
  }

  TzdSqlOwned<TzdSqlBlock> Block;
  TzdSqlRootNode* Statement = nullptr;
  std::vector<TzdSqlNodePtr> Nodes;
};

}  // namespace zdtest
