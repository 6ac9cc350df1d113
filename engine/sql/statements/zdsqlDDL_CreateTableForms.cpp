// CREATE TABLE's copies, comparisons, text and stored form; see zdsqlDDL.h.
//
// A copy carries everything the statement acts on: the database qualifier,
// the LIKE clauses and the query's column list included, so that a copy
// creates the same table as its source. The stored form of class
// version 2 adds the database qualifier (as written, never the default it
// falls back to) and the default compare flags after the fields of version
// 1; version 1 data reads as before. A table key (ENCRYPT WITH) is a secret
// and is never stored.
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

// Compares two owned lists by position, so the same nodes in another order count as different. The
// size test comes first because the loop indexes b with a's positions.
template <class T>
bool SameNodes(const std::vector<TzdSqlOwned<T>>& a, const std::vector<TzdSqlOwned<T>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!TzdSqlNode::NodesIdentical(a[i].get(), b[i].get())) return false;
  }
  return true;
}

// Writes the count ahead of the nodes, since ReadNodes has nothing else to tell it where the list
// ends. An empty list is just a count of 0.
template <class T>
void WriteNodes(TzdSqlPSMWriter& aStream, const std::vector<TzdSqlOwned<T>>& aNodes) {
  aStream.WriteInt(int32_t(aNodes.size()));
  for (const auto& node : aNodes) aStream.WriteNode(node.get());
}

// The counterpart of WriteNodes. The old content goes first, so loading into a used list does not
// append to it, and each node read gets aParent as its parent.
template <class T>
void ReadNodes(TzdSqlPSMReader& aStream, std::vector<TzdSqlOwned<T>>& aNodes, TzdSqlNode* aParent) {
  aNodes.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) aNodes.push_back(aStream.ReadNodeAs<T>(aParent));
}

// Compares the names through the accessors and not the two leading pointer members: Assign and
// LoadFromStream leave those null, and a copy must still equal its source.
bool SameClone(const TzdSqlCREATETABLE::TCloneName& a, const TzdSqlCREATETABLE::TCloneName& b) {
  return a.TableName() == b.TableName() && a.SchemaName() == b.SchemaName() && a.Index == b.Index;
}

}  // namespace

// The position of the first element with that column name, or -1 when none has it. Names are
// matched with zdSqlSameName, not character by character.
int32_t TzdSqlCREATETABLE::ColumnIndex(const std::u16string& aName) const {
  for (size_t i = 0; i < FElements.size(); ++i) {
    if (zdSqlSameName(FElements[i]->ColumnNameStr(), aName)) return int32_t(i);
  }
  return -1;
}

// Resolves the collation name on first use and keeps the result in FDefaultLocale. There 0 stands
// for not resolved yet, so a statement without a collation name returns 0, while -1 from the
// lookup is an unknown name and is never stored.
int32_t TzdSqlCREATETABLE::GetDefaultLocale() {
  if (FDefaultLocale == 0) {
    const std::u16string name = DefaultCollationNameStr();
    if (!name.empty()) {
      const int32_t locale = zdLocaleByName(name);
      if (locale == -1) {
        // A position can be reported only while the name's token is there; a statement that has
        // the name just as text gets the shorter message.
        if (FDefaultCollationName != nullptr)
          throw EzdInternalSQLException(u"Invalid collation name:%s %s", {name, TokenPosStr(FDefaultCollationName)});
        throw EzdInternalSQLException(u"Invalid collation name:%s", {name});
      }
      FDefaultLocale = locale;
    }
  }
  return FDefaultLocale;
}

// Works as GetDefaultLocale does: 0 is not resolved yet or no name given, and a failed lookup
// throws before the field is touched, so the next call tries again.
int32_t TzdSqlCREATETABLE::GetDefaultCodepage() {
  if (FDefaultCodepage == 0) {
    const std::u16string name = DefaultCharacterSetStr();
    if (!name.empty()) {
      const int32_t codepage = zdCodePageByName(name);
      if (codepage == -1) throw EzdInternalSQLException(u"Invalid character set:%s", {name});
      FDefaultCodepage = codepage;
    }
  }
  return FDefaultCodepage;
}

// Drops the owned nodes and the clone list only. Names, sizes, cached numbers and FEmptySubQuery
// stay, so Assign and LoadFromStream, which both start here, must set every one of those
// themselves.
void TzdSqlCREATETABLE::Clear() {
  FElements.clear();
  FConstraints.clear();
  FCloneNames.clear();
  FSubQuery = TzdSqlOwned<TzdSqlSELECT>();
  FSubQueryColumnList = TzdSqlOwned<TzdSqlNodeList>();
  FDefaultCompareFlags = TzdSqlOwned<TzdSqlCompareFlags>();
}

// The source must be another node of the same class: Clear empties this one before anything is
// copied, so assigning a node to itself would lose its elements and query.
void TzdSqlCREATETABLE::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCREATETABLE*>(aSource);
  Clear();
  SetTableNameStr(source->TableNameStr());
  // Takes the qualifier as written. DatabaseNameStr() may answer with the default database, which
  // would tie the copy to it.
  SetDatabaseNameStr(zdSqlDDLName(source->FDatabaseName, source->FDatabaseNameStr));
  FBlockSize = source->FBlockSize;
  SetDefaultCharacterSetStr(source->DefaultCharacterSetStr());
  FDefaultCodepage = source->FDefaultCodepage;
  SetDefaultCollationNameStr(source->DefaultCollationNameStr());
  FDefaultLocale = source->FDefaultLocale;
  // Child nodes are cloned with this node as their parent, here and below, so the copy shares no
  // subtree with its source.
  FDefaultCompareFlags = zdSqlCloneNode(source->FDefaultCompareFlags.get(), this);
  SetStorageEngineStr(source->StorageEngineStr());
  SetEncryptionEngineStr(source->EncryptionEngineStr());
  SetEncryptionKeyStr(source->EncryptionKeyStr());
  FGrowSize = source->FGrowSize;
  FInitialSize = source->FInitialSize;
  SetTableDescriptionStr(source->TableDescriptionStr());
  FEmptySubQuery = source->FEmptySubQuery;
  FSubQuery = zdSqlCloneNode(source->FSubQuery.get(), this);
  FSubQueryColumnList = zdSqlCloneNode(source->FSubQueryColumnList.get(), this);
  for (const auto& element : source->FElements) FElements.push_back(zdSqlCloneNode(element.get(), this));
  for (const auto& constraint : source->FConstraints) FConstraints.push_back(zdSqlCloneNode(constraint.get(), this));
  // The clone's names are carried over as text and the two pointers left null, so the copy keeps
  // no pointer of the source's entry.
  for (const TCloneName& clone : source->FCloneNames)
    FCloneNames.push_back({nullptr, nullptr, clone.SchemaName(), clone.TableName(), clone.Index});
}

TzdSqlNodePtr TzdSqlCREATETABLE::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlCREATETABLE>(aParent));
  copy->Assign(this);
  return copy;
}

// Holds only for exactly the same class: the cast turns away null and foreign nodes, the class
// info a derived one. Texts are compared with !=, so names that differ just in letter case make
// the statements unequal.
bool TzdSqlCREATETABLE::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCREATETABLE*>(aNode);
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo()) return false;
  if (TableNameStr() != other->TableNameStr() ||
      zdSqlDDLName(FDatabaseName, FDatabaseNameStr) != zdSqlDDLName(other->FDatabaseName, other->FDatabaseNameStr) ||
      FBlockSize != other->FBlockSize || DefaultCharacterSetStr() != other->DefaultCharacterSetStr() ||
      FDefaultCodepage != other->FDefaultCodepage || DefaultCollationNameStr() != other->DefaultCollationNameStr() ||
      FDefaultLocale != other->FDefaultLocale ||
      !NodesIdentical(FDefaultCompareFlags.get(), other->FDefaultCompareFlags.get()) ||
      EncryptionEngineStr() != other->EncryptionEngineStr() || EncryptionKeyStr() != other->EncryptionKeyStr() ||
      StorageEngineStr() != other->StorageEngineStr() || FEmptySubQuery != other->FEmptySubQuery ||
      FGrowSize != other->FGrowSize || FInitialSize != other->FInitialSize ||
      !NodesIdentical(FSubQuery.get(), other->FSubQuery.get()) ||
      !NodesIdentical(FSubQueryColumnList.get(), other->FSubQueryColumnList.get()) ||
      TableDescriptionStr() != other->TableDescriptionStr())
    return false;
  // The lists come last, as they may walk whole subtrees. Order counts: columns (A, B) are not
  // equal to (B, A).
  if (!SameNodes(FElements, other->FElements) || !SameNodes(FConstraints, other->FConstraints)) return false;
  if (FCloneNames.size() != other->FCloneNames.size()) return false;
  for (size_t i = 0; i < FCloneNames.size(); ++i) {
    if (!SameClone(FCloneNames[i], other->FCloneNames[i])) return false;
  }
  return true;
}

// The order of the writes is the format. LoadFromStream reads the same fields in the same order
// with nothing to mark them, so a new field belongs at the end, under a new class version.
void TzdSqlCREATETABLE::SaveToStream(TzdSqlPSMWriter& aStream) {
  // Refused before the first write, so that a statement with a key leaves nothing half written by
  // this node.
  if (!EncryptionKeyStr().empty())
    RaiseStatementError(u"ENCRYPT WITH is not allowed in a procedure, function or trigger, whose text is stored");
  aStream.WriteLString(TableNameStr());
  aStream.WriteInt(FBlockSize);
  aStream.WriteInt(FGrowSize);
  aStream.WriteInt(FInitialSize);
  aStream.WriteWString(TableDescriptionStr());
  aStream.WriteLString(StorageEngineStr());
  aStream.WriteLString(EncryptionEngineStr());
  // The slot is still written though the key is not, because LoadFromStream reads a string at this
  // place; without it every later field would be read one place off.
  aStream.WriteLString(u"");  // the table key
  aStream.WriteLString(DefaultCharacterSetStr());
  aStream.WriteInt(FDefaultCodepage);
  aStream.WriteLString(DefaultCollationNameStr());
  aStream.WriteInt(FDefaultLocale);
  // An optional node is preceded by a flag, which LoadFromStream takes with ReadBool before it
  // decides whether a node follows.
  aStream.WriteNodeOpt(FSubQuery.get());
  aStream.WriteNodeOpt(FSubQueryColumnList.get());
  aStream.WriteBool(FEmptySubQuery);
  WriteNodes(aStream, FElements);
  WriteNodes(aStream, FConstraints);
  aStream.WriteInt(int32_t(FCloneNames.size()));
  for (const TCloneName& clone : FCloneNames) {
    // TCloneName is no node, so a temporary TzdSqlCloneName carries each entry into the stream.
    // Two LIKE clauses give a count of 2 and then two nodes.
    TzdSqlOwned<TzdSqlCloneName> node(zdCreate<TzdSqlCloneName>(this));
    node->FSchemaNameStr = clone.SchemaName();
    node->FTableNameStr = clone.TableName();
    node->FIndex = clone.Index;
    aStream.WriteNode(node.get());
  }
  // Version 2.
  aStream.WriteLString(zdSqlDDLName(FDatabaseName, FDatabaseNameStr));
  aStream.WriteNodeOpt(FDefaultCompareFlags.get());
}

// Clear must run first: the query, its column list and the compare flags are set only when the
// stream has them, and would otherwise survive from an earlier content.
void TzdSqlCREATETABLE::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Taken before the nested nodes are read from the same reader; it is needed only at the very
  // end.
  const int32_t version = aStream.GetVersion();
  Clear();
  SetTableNameStr(aStream.ReadLString());
  FBlockSize = aStream.ReadInt();
  FGrowSize = aStream.ReadInt();
  FInitialSize = aStream.ReadInt();
  SetTableDescriptionStr(aStream.ReadWString());
  SetStorageEngineStr(aStream.ReadLString());
  SetEncryptionEngineStr(aStream.ReadLString());
  SetEncryptionKeyStr(aStream.ReadLString());
  SetDefaultCharacterSetStr(aStream.ReadLString());
  FDefaultCodepage = aStream.ReadInt();
  SetDefaultCollationNameStr(aStream.ReadLString());
  FDefaultLocale = aStream.ReadInt();
  if (aStream.ReadBool()) FSubQuery = aStream.ReadNodeAs<TzdSqlSELECT>(this);
  if (aStream.ReadBool()) FSubQueryColumnList = aStream.ReadNodeAs<TzdSqlNodeList>(this);
  FEmptySubQuery = aStream.ReadBool();
  ReadNodes(aStream, FElements, this);
  ReadNodes(aStream, FConstraints, this);
  const int32_t clones = aStream.ReadCount();
  for (int32_t i = 0; i < clones; ++i) {
    // Read through its frame: the class need not be registered.
    zdSqlReadNodeFrame(aStream, u"TzdSqlCloneName");
    // The frame has been consumed above, so the node reads just its own fields. It lives for one
    // round of the loop, and its values move on into FCloneNames as text.
    TzdSqlOwned<TzdSqlCloneName> node(zdCreate<TzdSqlCloneName>(this));
    node->LoadFromStream(aStream);
    FCloneNames.push_back({nullptr, nullptr, node->FSchemaNameStr, node->FTableNameStr, node->FIndex});
  }
  // Clear leaves the qualifier alone, so it is reset here for version 1 data, which has none to
  // read.
  SetDatabaseNameStr(u"");
  if (version >= 2) {
    SetDatabaseNameStr(aStream.ReadLString());
    if (aStream.ReadBool()) FDefaultCompareFlags = aStream.ReadNodeAs<TzdSqlCompareFlags>(this);
  }
}

std::u16string TzdSqlCREATETABLE::ToString() {
  std::u16string text = u"CREATE TABLE " + (FTableName != nullptr ? TokenStr(FTableName) : FTableNameStr) + u" ";
  // A block size of 4 is left out of the text; 8 gives "BLOCKSIZE: 8 K ".
  if (FBlockSize != 4) text += zdFormat(u"BLOCKSIZE: %d K ", {FBlockSize});
  if (!FElements.empty()) {
    text += u"(";
    // The separator goes before each element but the first, so two elements give "(a, b) " and one
    // gives "(a) ".
    for (size_t i = 0; i < FElements.size(); ++i) text += (i > 0 ? u", " : u"") + FElements[i]->ToString();
    text += u") ";
  }
  for (const auto& constraint : FConstraints) text += constraint->ToString();
  return text;
}

// The callback sees this node before the nodes of the query. aIncludeNested is not looked at here,
// only handed on.
void TzdSqlCREATETABLE::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSubQuery) FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}
