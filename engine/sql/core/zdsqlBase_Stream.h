// The node-tree stream: the stored form of compiled procedures, functions,
// triggers and views. Part of the unit zdsqlBase.
//
// Format (little-endian, nothing aligned, no header or end mark: a stored
// tree is exactly one node): Boolean 1 byte; Byte; Int 4 bytes; Int64 8
// bytes; LString an Int byte count and that many bytes in the engine's
// default code page; PString a count byte and up to 255 bytes; WString an
// Int count of UTF-16 units and twice as many bytes; Node the byte 0xFF,
// the node's stream version as Int, its class name as PString, then its
// own fields; optional Node a Boolean, then a Node when true.
//
// What the reader keeps true, and why: stored routines come from table
// files, so a damaged or hostile stream must fail as an orderly read error
// and never crash or over-allocate.
// - Every length and count is checked against the bytes left before
//   anything is allocated (an element takes at least one byte).
// - Nodes nest at most kzdSqlMaxNodeNesting deep, which a real statement
//   never reaches (a join of 4,096 clauses is about 12,300 deep) and which
//   bounds the reader's stack.
// - A node whose two class names are both empty is refused.
// - The version in force is the node's own while its fields load and is
//   restored after each child, so every node sees its own version.
// What the writer keeps true: a text the default code page cannot hold is
// refused, never stored changed; a class name is cut to 255 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"

inline constexpr int32_t kzdSqlMaxNodeNesting = 16384;
// The byte in front of a node written with its version.
inline constexpr uint8_t kzdSqlNodeMarker = 0xFF;

class TzdSqlPSMWriter {
 public:
  explicit TzdSqlPSMWriter(TzdStream& aTargetStream) : FTargetStream(aTargetStream) {}

  void WriteBool(bool aValue);
  void WriteByte(uint8_t aValue);
  void WriteInt(int32_t aValue);
  void WriteInt64(int64_t aValue);
  // In the engine's default code page; EzdInternalSQLException when the
  // page cannot hold the text unchanged.
  void WriteLString(std::u16string_view aText);
  // A count byte and at most 255 bytes (longer texts are cut).
  void WritePString(std::string_view aBytes);
  void WriteWString(std::u16string_view aText);
  // aNode must not be nil.
  void WriteNode(TzdSqlNode* aNode);
  // False for nil, else true and the node.
  void WriteNodeOpt(TzdSqlNode* aNode);

 private:
  TzdStream& FTargetStream;
  int32_t FDepth = 0;
};

class TzdSqlPSMReader {
 public:
  explicit TzdSqlPSMReader(TzdStream& aSourceStream) : FSourceStream(aSourceStream) {}

  // The stream version of the node whose fields are being read (1 outside
  // any node).
  int32_t GetVersion() const { return FVersion; }

  // Each raises EzdReadError when the stream runs out.
  bool ReadBool();
  uint8_t ReadByte();
  int32_t ReadInt();
  int64_t ReadInt64();
  std::u16string ReadLString();
  std::string ReadPString();
  std::u16string ReadWString();
  // An Int count of elements that follow: EzdReadError when negative or
  // above the bytes left.
  int32_t ReadCount();
  // A node made by its stored class name under aOwner and loaded.
  TzdSqlNodePtr ReadNode(TzdSqlNode* aOwner);
  // Nil for a false presence flag.
  TzdSqlNodePtr ReadNodeOpt(TzdSqlNode* aOwner);
  // ReadNode of a node that must be of class T (EzdInvalidCast otherwise).
  template <class T>
  TzdSqlOwned<T> ReadNodeAs(TzdSqlNode* aOwner) {
    TzdSqlNodePtr node = ReadNode(aOwner);
    if (dynamic_cast<T*>(node.get()) == nullptr) zdRaiseInvalidCast();
    return TzdSqlOwned<T>(static_cast<T*>(node.release()));
  }

 private:
  TzdSqlNodePtr ReadNodeHead(TzdSqlNode* aOwner, int32_t& aVersion);
  // Bytes left after the position.
  int64_t Left();
  // EzdReadError unless aCount bytes are left.
  void Need(int64_t aCount);
  [[noreturn]] static void Corrupt();

  TzdStream& FSourceStream;
  int32_t FVersion = 1;
  int32_t FDepth = 0;
};
