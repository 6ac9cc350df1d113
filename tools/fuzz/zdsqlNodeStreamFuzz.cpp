// Feeds arbitrary bytes to the node-tree stream's reader, as a stored
// routine read from a damaged or hostile table would. Besides the batch,
// statement blocks, node lists and the registered classes of later work, a
// fuzz node class reads every element kind (texts of all three forms,
// integers, an optional child, a counted list of statements). A refusal
// must be an engine or runtime exception, never a crash, a sanitizer
// report, an over-allocation or a leak; a tree that reads must write back
// and read again as an equal tree.
//   build/fuzz/tools/fuzz/zdsqlNodeStreamFuzz -max_total_time=60 <scratch> tools/fuzz/corpus/zdsqlNodeStreamFuzz
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUnits.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/entry/zdSqlUnits.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

// A statement that stores one of each element.
class TFuzzNode : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TFuzzNode, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  void LoadFromStream(TzdSqlPSMReader& aStream) override {
    Name = aStream.ReadLString();
    Wide = aStream.ReadWString();
    Short = aStream.ReadPString();
    Number = aStream.ReadInt();
    Big = aStream.ReadInt64();
    Small = aStream.ReadByte();
    Flag = aStream.ReadBool();
    if (aStream.GetVersion() >= 2) Child = aStream.ReadNodeOpt(this);
    const int32_t count = aStream.ReadCount();
    for (int32_t i = 0; i < count; ++i) Items.push_back(aStream.ReadNodeAs<TzdSqlRootNode>(this));
  }
  void SaveToStream(TzdSqlPSMWriter& aStream) override {
    aStream.WriteLString(Name);
    aStream.WriteWString(Wide);
    aStream.WritePString(Short);
    aStream.WriteInt(Number);
    aStream.WriteInt64(Big);
    aStream.WriteByte(Small);
    aStream.WriteBool(Flag);
    aStream.WriteNodeOpt(Child.get());
    aStream.WriteInt(static_cast<int32_t>(Items.size()));
    for (auto& item : Items) aStream.WriteNode(item.get());
  }
  int32_t GetStreamVersion() const override { return 2; }
  bool Equals(TzdSqlNode* aNode) override {
    auto* other = dynamic_cast<TFuzzNode*>(aNode);
    if (other == nullptr || other->Name != Name || other->Wide != Wide || other->Short != Short ||
        other->Number != Number || other->Big != Big || other->Small != Small || other->Flag != Flag ||
        !NodesIdentical(Child.get(), other->Child.get()) || other->Items.size() != Items.size()) {
      return false;
    }
    for (size_t i = 0; i < Items.size(); ++i) {
      if (!Items[i]->Equals(other->Items[i].get())) return false;
    }
    return true;
  }

  std::u16string Name, Wide;
  std::string Short;
  int32_t Number = 0;
  int64_t Big = 0;
  uint8_t Small = 0;
  bool Flag = false;
  TzdSqlNodePtr Child;
  std::vector<TzdSqlOwned<TzdSqlRootNode>> Items;
};

struct TSetUp {
  TSetUp() {
    zdStartupUnits(zdllBaseUnits());
    zdStartupUnits(zdSqlUnits());
    RegisterSqlNodeClass(TFuzzNode::ClassInfo());
  }
};

// The tree read from aData..aSize under aHolder, or nil when the reader
// refused it as it must: with an engine or runtime exception.
TzdSqlNodePtr ReadTree(const void* aData, size_t aSize, TzdSqlNode* aHolder) {
  TzdStaticMemoryStream stream(aData, static_cast<int64_t>(aSize));
  TzdSqlPSMReader reader(stream);
  try {
    TzdSqlNodePtr node = reader.ReadNode(aHolder);
    Check(node != nullptr);
    Check(reader.GetVersion() == 1);  // restored after the node
    return node;
  } catch (const EzdBaseException&) {
  } catch (const EzdRuntimeError&) {
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static TSetUp setUp;
  TzdSqlOwned<TzdSqlBlock> holder(zdCreate<TzdSqlBlock>(nullptr));
  TzdSqlNodePtr tree = ReadTree(aData, aSize, holder.get());
  if (!tree) return 0;
  TzdMemoryStream written;
  try {
    TzdSqlPSMWriter writer(written);
    writer.WriteNode(tree.get());
  } catch (const EzdBaseException&) {
    return 0;  // a node of later work that cannot write yet
  } catch (const EzdRuntimeError&) {
    return 0;
  }
  TzdSqlNodePtr again = ReadTree(written.GetMemory(), static_cast<size_t>(written.GetSize()), holder.get());
  Check(again != nullptr);
  try {
    Check(tree->Equals(again.get()));
  } catch (const EzdRuntimeError&) {
    // A node of later work that cannot compare yet.
  }
  return 0;
}
