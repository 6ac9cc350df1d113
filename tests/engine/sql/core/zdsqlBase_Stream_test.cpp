// The node-tree stream: the byte format, versions, and a reader that fails
// cleanly on every damaged stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace {

using namespace zdtest;

// A node that records the reader's version while it loads, before and
// after its optional child.
class TVersionedNode : public TzdSqlRootNode {
 public:
  // The macro gives the class its own ClassInfo and stream name, which SetUp needs in order to
  // register it and the reader needs in order to create it.
  ZD_DECLARE_CLASS(TVersionedNode, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  // This is the version the writer stores for the node. The reader goes by the version in the
  // stream instead, so a node loaded without a marker sees 1 whatever this field holds.
  int32_t GetStreamVersion() const override { return Version; }
  void SaveToStream(TzdSqlPSMWriter& aStream) override { aStream.WriteNodeOpt(Child.get()); }
  void LoadFromStream(TzdSqlPSMReader& aStream) override {
    // Both readings must stay on either side of ReadNodeOpt. Loading the child switches the reader
    // to the child's version, and SeenAfter shows whether it was switched back.
    SeenBefore = aStream.GetVersion();
    Child = aStream.ReadNodeOpt(this);
    SeenAfter = aStream.GetVersion();
  }
  int32_t Version = 1;
  int32_t SeenBefore = 0;
  int32_t SeenAfter = 0;
  TzdSqlNodePtr Child;
};

// Differs from its base only in name and version, so a parent and child of the two classes put
// different versions into one stream.
class TVersionTwoNode : public TVersionedNode {
 public:
  ZD_DECLARE_CLASS(TVersionTwoNode, TVersionedNode)
  explicit TVersionTwoNode(TzdSqlNode* aParent) : TVersionedNode(aParent) { Version = 2; }
};

// A node whose class name is 300 characters long.
class TLongNameNode : public TVersionedNode {
 public:
  using TVersionedNode::TVersionedNode;
  // The pointer stays valid because Name() returns a function-local static; a temporary string
  // here would leave it dangling.
  const char16_t* ClassName() const override { return Name().c_str(); }
  static const std::u16string& Name() {
    static const std::u16string name = u"T" + std::u16string(299, u'x');
    return name;
  }
};

class StreamTest : public SqlCoreFixture {
 protected:
  // The base runs first because it starts the SQL units, and only then are the extra node classes
  // registered.
  void SetUp() override {
    SqlCoreFixture::SetUp();
    RegisterSqlNodeClass(TVersionedNode::ClassInfo());
    RegisterSqlNodeClass(TVersionTwoNode::ClassInfo());
  }
  // Undoes SetUp in reverse: the classes are unregistered before the base shuts the units down.
  void TearDown() override {
    UnregisterSqlNodeClass(TVersionTwoNode::ClassInfo());
    UnregisterSqlNodeClass(TVersionedNode::ClassInfo());
    SqlCoreFixture::TearDown();
  }
  std::vector<uint8_t> Write(TzdSqlNode* aNode) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(aNode);
    const auto* bytes = static_cast<const uint8_t*>(stream.GetMemory());
    // The bytes are copied out because the memory belongs to the local stream, which is gone once
    // this returns.
    return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
  }
  // Read under a batch, as stored routines are.
  TzdSqlNodePtr Read(const std::vector<uint8_t>& aBytes, size_t aLength) {
    // aLength may be less than the vector's size, which is how the tests cut a stream short. It
    // must not be more, or the reader would run past the vector's end.
    TzdStaticMemoryStream stream(aBytes.data(), static_cast<int64_t>(aLength));
    TzdSqlPSMReader reader(stream);
    return reader.ReadNode(Holder.get());
  }
  TzdSqlNodePtr Read(const std::vector<uint8_t>& aBytes) { return Read(aBytes, aBytes.size()); }
  // Being a member, this batch is created before SetUp starts the units and destroyed after
  // TearDown stops them. Nodes returned by Read are held by the test body, so they go before their
  // parent does.
  TzdSqlOwned<TzdSqlBlock> Holder{zdCreate<TzdSqlBlock>(nullptr)};
  // A batch of a CREATE and a SELECT.
  TzdSqlOwned<TzdSqlBlock> TwoStatements() {
    TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
    batch->AddStatement(NewStatement(batch.get(), u"CREATE TABLE T (Id INT)", true));
    batch->AddStatement(NewStatement(batch.get(), u"SELECT * FROM T"));
    return batch;
  }
};

// A PString of aName.
void AddName(std::vector<uint8_t>& aBytes, const std::string& aName) {
  // The length is one byte, so names must stay within 255 characters; 300 would wrap to 44 and
  // spoil the stream.
  aBytes.push_back(static_cast<uint8_t>(aName.size()));
  aBytes.insert(aBytes.end(), aName.begin(), aName.end());
}

void AddInt(std::vector<uint8_t>& aBytes, int32_t aValue) {
  // Lowest byte first. The cast to unsigned makes the shift well defined for negative values, so
  // -1 becomes four 0xFF bytes.
  for (int i = 0; i < 4; ++i) aBytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(aValue) >> (8 * i)));
}

// A chain of aDepth node lists, each holding the next (the last is empty),
// written with the version marker.
std::vector<uint8_t> NestedLists(int32_t aDepth) {
  std::vector<uint8_t> bytes;
  for (int32_t i = 0; i < aDepth; ++i) {
    bytes.push_back(0xFF);
    AddInt(bytes, 1);
    AddName(bytes, "TzdSqlNodeList");
    // The item count: 1 for a list that holds the next one, 0 for the innermost. With aDepth 2 the
    // counts are 1 and 0, at 24 bytes a list.
    AddInt(bytes, i + 1 < aDepth ? 1 : 0);
  }
  return bytes;
}

TEST_F(StreamTest, ABatchWrittenAndReadBackIsEqual) {
  TzdSqlOwned<TzdSqlBlock> batch = TwoStatements();
  // Makes the trailing flag byte 1, so a lost flag would show up in the checks below.
  batch->SetAtomic(true);
  const std::vector<uint8_t> bytes = Write(batch.get());
  ASSERT_GT(bytes.size(), 6u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 1);   // version 1, little-endian
  EXPECT_EQ(bytes[5], 11);  // "TzdSqlBlock"
  EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 17), "TzdSqlBlock");
  EXPECT_EQ(bytes.back(), 1);  // Atomic last

  TzdSqlNodePtr read = Read(bytes);
  auto* copy = dynamic_cast<TzdSqlBlock*>(read.get());
  ASSERT_NE(copy, nullptr);
  // Equality is asked from both sides, since each call runs the method of a different object.
  EXPECT_TRUE(copy->Equals(batch.get()));
  EXPECT_TRUE(batch->Equals(copy));
  EXPECT_TRUE(copy->GetAtomic());
  ASSERT_EQ(copy->GetStatementCount(), 2);
  EXPECT_EQ(copy->GetStatement(0)->GetParent(), copy);  // read under the batch
  EXPECT_EQ(copy->GetStatement(0)->GetOwner(), copy);
  EXPECT_TRUE(copy->GetStatement(0)->IsDDLStatement());
  EXPECT_EQ(copy->ToString(), u" CREATE TABLE T (Id INT); SELECT * FROM T;");
}

TEST_F(StreamTest, VersionsAreEachNodesOwn) {
  TzdSqlOwned<TVersionedNode> parent(zdCreate<TVersionedNode>(nullptr));
  parent->Child.reset(zdCreate<TVersionTwoNode>(parent.get()));
  std::vector<uint8_t> bytes = Write(parent.get());
  TzdSqlNodePtr read = Read(bytes);
  auto* node = static_cast<TVersionedNode*>(read.get());
  auto* child = dynamic_cast<TVersionTwoNode*>(node->Child.get());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(node->SeenBefore, 1);
  EXPECT_EQ(child->SeenBefore, 2);
  EXPECT_EQ(node->SeenAfter, 1);  // restored after the child

  // Without the marker a node reads as version 1.
  std::vector<uint8_t> plain;
  // The stream starts with the name's length, 15, where a marked one has 0xFF. The class itself
  // reports version 2, so a 1 here can only come from the reader's default.
  AddName(plain, "TVersionTwoNode");
  plain.push_back(0);  // no child
  read = Read(plain);
  EXPECT_EQ(static_cast<TVersionedNode*>(read.get())->SeenBefore, 1);
  // An empty first class name is followed by the real one.
  std::vector<uint8_t> second = {0};
  AddName(second, "TVersionedNode");
  second.push_back(0);
  EXPECT_NE(Read(second), nullptr);
}

TEST_F(StreamTest, ElementEncodings) {
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteNodeOpt(nullptr);
  writer.WriteWString(u"");
  writer.WriteLString(u"");
  writer.WriteWString(u"\u00E9t\u00E9");
  writer.WriteLString(u"\u00E9t\u00E9");
  writer.WriteInt64(-2);
  writer.WritePString(std::string(300, 'p'));
  const auto* bytes = static_cast<const uint8_t*>(stream.GetMemory());
  const std::vector<uint8_t> start(bytes, bytes + 9);
  EXPECT_EQ(start, std::vector<uint8_t>(9, 0));  // nil node: one 0 byte; empty texts: four each
  // After the nine zero bytes come the wide text (4 + 6), the code page text (4 + 3), the integer
  // (8) and the 300-character name cut to 255 (1 + 255), 290 bytes in all.
  EXPECT_EQ(stream.GetSize(), 9 + 4 + 6 + 4 + 3 + 8 + 1 + 255);
  EXPECT_EQ(bytes[9 + 4 + 6 + 4], 0xE9);  // code page 1252

  TzdStaticMemoryStream in(bytes, stream.GetSize());
  TzdSqlPSMReader reader(in);
  EXPECT_EQ(reader.ReadNodeOpt(nullptr), nullptr);
  EXPECT_EQ(in.GetPosition(), 1);
  EXPECT_EQ(reader.ReadWString(), u"");
  EXPECT_EQ(reader.ReadLString(), u"");
  EXPECT_EQ(reader.ReadWString(), u"\u00E9t\u00E9");
  EXPECT_EQ(reader.ReadLString(), u"\u00E9t\u00E9");
  EXPECT_EQ(reader.ReadInt64(), -2);
  EXPECT_EQ(reader.ReadPString(), std::string(255, 'p'));

  // A text the default code page cannot hold is refused, not changed.
  EXPECT_THROW(writer.WriteLString(u"\u4E2D"), EzdInternalSQLException);
}

TEST_F(StreamTest, ALongClassNameIsCutTo255) {
  // This class is not registered, which is enough here because the node is only written and never
  // read back.
  TzdSqlOwned<TLongNameNode> node(zdCreate<TLongNameNode>(nullptr));
  const std::vector<uint8_t> bytes = Write(node.get());
  ASSERT_GE(bytes.size(), 6u + 255u);
  EXPECT_EQ(bytes[5], 255);
  EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 6 + 255), "T" + std::string(254, 'x'));
  // The last byte is the 0 written for the absent child.
  EXPECT_EQ(bytes.size(), 6u + 255u + 1u);
}

TEST_F(StreamTest, DamagedStreamsFailAsReadErrors) {
  const std::vector<uint8_t> bytes = Write(TwoStatements().get());
  // Tries each proper prefix, from no bytes up to one short of the whole. The full length is left
  // out because it reads successfully.
  for (size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_THROW(Read(bytes, length), EzdReadError) << "cut at " << length;
  }

  std::vector<uint8_t> empty = {0xFF, 1, 0, 0, 0, 0, 0};  // both class names empty
  EXPECT_THROW(Read(empty), EzdReadError);

  std::vector<uint8_t> huge = {0xFF, 1, 0, 0, 0};
  AddName(huge, "TzdSqlNodeList");
  AddInt(huge, 0x7FFFFFFF);  // more items than bytes
  EXPECT_THROW(Read(huge), EzdReadError);
  // Drops the four count bytes from the end of huge and puts -1 in their place, keeping the rest
  // of the stream valid.
  std::vector<uint8_t> negative = huge;
  negative.resize(negative.size() - 4);
  AddInt(negative, -1);
  EXPECT_THROW(Read(negative), EzdReadError);

  std::vector<uint8_t> text = {0xFF, 1, 0, 0, 0};
  AddName(text, "TSqlTestStatement");
  AddInt(text, 1000);  // a text longer than the stream
  text.push_back('a');
  EXPECT_THROW(Read(text), EzdReadError);

  std::vector<uint8_t> unknown;
  AddName(unknown, "TzdSqlNoSuchNode");
  std::u16string message;
  SqlRaised([&] { Read(unknown); }, &message);
  EXPECT_EQ(message, u"Type TzdSqlNoSuchNode is not registered with the PSM streaming system");

  // A statement block holds statements only.
  std::vector<uint8_t> block;
  AddName(block, "TzdSqlStatementBlock");
  AddInt(block, 1);
  AddName(block, "TzdSqlNodeList");
  // The item is a well-formed empty list, so the bytes can be read and it is the node's type that
  // is refused. Hence a cast error and not EzdReadError.
  AddInt(block, 0);
  block.push_back(0);
  EXPECT_THROW(Read(block), EzdInvalidCast);
}

TEST_F(StreamTest, NestingIsCapped) {
  // The limit is inclusive: a chain of exactly kzdSqlMaxNodeNesting lists loads, and one more
  // fails.
  EXPECT_NE(Read(NestedLists(kzdSqlMaxNodeNesting)), nullptr);
  EXPECT_THROW(Read(NestedLists(kzdSqlMaxNodeNesting + 1)), EzdReadError);
}

}  // namespace
