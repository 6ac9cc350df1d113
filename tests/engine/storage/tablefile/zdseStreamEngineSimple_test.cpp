/*
 * Runs a table file's stream engine over real blocks and checks the stored bytes as well as the
 * answers. A stream is a chain of blocks whose first block gives its number; named streams are
 * found through a map stream, and the dictionary through a header field of its own. A test starts
 * with NewTable, which sets the file, block access, engine and perBlock that the helpers share, or
 * sets up its tables itself. Writes go through transactions; results are read back through the
 * engine, from raw committed blocks and by CheckFile, which accounts for the blocks of the whole
 * file.
 */
#include "engine/storage/tablefile/zdseStreamEngineSimple.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/Update_Base.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/storage/tablefile/zdsrDataDictionary.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace {

using zdtest::RaisedCode;
using zdtest::TTransPtr;

// The same length and seed give the same bytes on each run, so expected content can be made again
// and a failure repeats. The bytes may include zeros; length 0 gives an empty string.
std::string Content(size_t aLength, uint32_t aSeed) {
  std::mt19937 random(aSeed);
  std::string bytes(aLength, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Table files of the "ZD!2" format with their stream engine.
class StreamFixture : public zdtest::HeaderFixture {
 protected:
  using TEnginePtr = std::unique_ptr<TzdBaseStreamEngine, TzdFreeDeleter>;

  void SetUp() override {
    HeaderFixture::SetUp();
    zdStartupUnit(zdseStreamEngineSimpleUnit);
  }
  // The engine goes first, while the file and the block access it was made on are still there. The
  // engine's unit is shut down last, once the objects that use it are gone.
  void TearDown() override {
    engine.reset();
    HeaderFixture::TearDown();
    zdShutdownUnit(zdseStreamEngineSimpleUnit);
  }

  // A new table file whose stream engine is made in a committed
  // transaction, as the server makes a table.
  void NewTable(TzdBlockSize aSize = zdbs4k, const std::u16string& aName = u"/db/t.zd1") {
    // Releases an engine left from an earlier table before file and main are pointed at the new
    // one.
    engine.reset();
    file = NewFile(aName, aSize);
    main = Access(file);
    TTransPtr t = Begin();
    engine.reset(TzdBaseStreamEngine::CreateEngine(&dictionary, main, t.get()));
    t->Commit();
    // Content bytes one block can hold: the block size less the chain fields stored before
    // kzdStreamData. The tests derive their lengths from it, so perBlock bytes fill one block and
    // perBlock + 1 need two.
    perBlock = file->fiBlockSizeBytes - kzdStreamData;
  }
  // The table closed and opened again: its engine found from block 0,
  // without a descriptor, then told the dictionary's.
  void ReopenTable() {
    engine.reset();
    ASSERT_EQ(Reopen(file), 0);
    main = Access(file);
    // The cast gives the null pointer a type, so that the CreateEngine taking a descriptor is
    // chosen and not the one taking a dictionary.
    engine.reset(TzdBaseStreamEngine::CreateEngine(static_cast<TzdBaseStreamDescriptor*>(nullptr), main, nullptr));
    engine->Initialize(&dictionary);
  }
  // The cast is to a reference, so an engine of another class throws std::bad_cast here instead of
  // handing back a null pointer.
  TzdSimpleStreamEngine& Simple() { return dynamic_cast<TzdSimpleStreamEngine&>(*engine); }

  // Writes inside the caller's transaction and leaves the commit or rollback to the caller, so a
  // test can look at the state in between.
  int32_t WriteNamed(TzdBaseTransaction* aTrans, std::u16string_view aName, const std::string& aContent) {
    TzdAnsiStringStream stream(aContent);
    return engine->WriteNamedStream(aTrans, aName, stream);
  }
  // Commits whatever the code is. A refused name therefore has its transaction committed too, and
  // an unchanged block count afterwards shows that the refusal wrote nothing.
  int32_t WriteNamed(std::u16string_view aName, const std::string& aContent) {
    TTransPtr t = Begin();
    const int32_t code = WriteNamed(t.get(), aName, aContent);
    t->Commit();
    return code;
  }
  // The content, or "<code>" when the read answers a code.
  std::string ReadNamed(std::u16string_view aName, TzdBaseTransaction* aTrans = nullptr) {
    TzdAnsiStringStream stream;
    const int32_t code = engine->ReadNamedStream(aTrans, aName, stream);
    if (code != 0) return "<" + std::to_string(code) + ">";
    // The engine hands the stream back rewound, ready to be read from its start.
    EXPECT_EQ(stream.GetPosition(), 0);
    return stream.GetDataString();
  }
  // Passing true asks for a new stream: number goes in as 0 and comes back as the number the
  // engine chose, which is also the stream's first block.
  uint32_t WriteNew(const std::string& aContent) {
    TTransPtr t = Begin();
    TzdAnsiStringStream stream(aContent);
    uint32_t number = 0;
    engine->WriteStream(t.get(), number, stream, true, zdSignature("TEST"));
    t->Commit();
    return number;
  }
  // Passing false overwrites the stream that number names. The number goes by reference, so a copy
  // is passed and compared afterwards; were it to change, the numbers held by the map and the
  // header would point at the wrong block.
  void Rewrite(uint32_t aNumber, const std::string& aContent) {
    TTransPtr t = Begin();
    TzdAnsiStringStream stream(aContent);
    uint32_t number = aNumber;
    engine->WriteStream(t.get(), number, stream, false, zdSignature("TEST"));
    EXPECT_EQ(number, aNumber) << "a rewrite keeps the number";
    t->Commit();
  }
  std::string Read(uint32_t aNumber) {
    // The target starts with old text to show that ReadStream replaces what a stream holds;
    // appended content or a leftover tail would fail the comparison.
    TzdAnsiStringStream stream("left over");
    engine->ReadStream(nullptr, aNumber, stream);
    return stream.GetDataString();
  }
  // Joins the names with commas in the order the engine lists them, so that one comparison covers
  // names, spelling and order.
  std::u16string List(TzdBaseTransaction* aTrans = nullptr) {
    TzdStringList list;
    EXPECT_EQ(engine->GetNamedStreamList(aTrans, list), 0);
    std::u16string text;
    for (int i = 0; i < list.Count(); ++i) text += (i > 0 ? u"," : u"") + list.Get(i);
    return text;
  }
  // Reads a 32-bit field of the engine's own part of the file header. Field 0 holds the number of
  // the dictionary stream and field 4 that of the map; 0 means there is none. With a transaction,
  // its uncommitted changes are seen.
  uint32_t Section(uint32_t aField, TzdBaseTransaction* aTrans = nullptr) {
    TzdHeaderAccessPtr header(main->HeaderAccess(aTrans, false));
    return zdLoadLE32(header->GetHeader() + Simple().GetHeaderSection() + aField);
  }

  // Checks the streams (those kept by number in aStreams too) and the
  // header's free structure and that every block of the file is either held
  // by a stream or free (or the header's own): answers the blocks the
  // streams hold.
  std::set<TzdBlockNumber> CheckFile(TzdBaseTransaction* aTrans = nullptr, const std::vector<uint32_t>& aStreams = {}) {
    std::set<TzdBlockNumber> held = Simple().CheckStructure(aTrans, aStreams);
    TzdHeaderAccessPtr header(main->HeaderAccess(aTrans, false));
    auto& v2 = dynamic_cast<Tzd2xFileHeaderAccess&>(*header);
    const Tzd2xFileHeaderAccess::TzdFreeStructure free = v2.CheckStructure(aTrans);
    std::set<TzdBlockNumber> all = held;
    // The set drops duplicates while count goes up for each block added. If a block is both held
    // by a stream and listed as free, the set ends up smaller than count.
    size_t count = held.size();
    auto add = [&](TzdBlockNumber aBlock) {
      all.insert(aBlock);
      ++count;
    };
    for (TzdBlockNumber b : free.FreeBlocks) add(b);
    for (TzdBlockNumber b : free.MapBlocks) add(b);
    for (const auto& [id, b] : free.ChildHeaders) add(b);
    for (TzdBlockNumber b : free.OverflowBlocks) add(b);
    EXPECT_EQ(all.size(), count) << "a block counted twice";
    // Block 0 is the header's own and in none of the lists, hence the 1 taken off. A new table
    // uses one block, so the set must then be empty.
    EXPECT_EQ(all.size(), header->GetUsedBlocks() - 1) << "a block lost";
    return held;
  }

  // Changes a 32-bit field of a block in a committed transaction.
  void Patch(TzdBlockNumber aBlock, uint32_t aOffset, uint32_t aValue) {
    // Goes through the buffer manager in a transaction, so the engine's next read sees the change.
    // The offset counts from the start of the block, not from its content, and the block is
    // released before the commit.
    TTransPtr t = Begin();
    TzdReleaseMethod release;
    void* b = bm->GetBlock(file, t.get(), aBlock, true, release);
    zdStoreLE32(static_cast<uint8_t*>(b) + aOffset, aValue);
    release(b);
    t->Commit();
  }
  // The blocks of a stream in chain order, as stored.
  std::vector<TzdBlockNumber> Chain(uint32_t aNumber) {
    std::vector<TzdBlockNumber> chain;
    // The bound of 100 ends the walk when damaged links form a cycle; the streams written here are
    // far shorter.
    for (TzdBlockNumber b = aNumber; b != kzdStreamLastBlock && chain.size() < 100;
         b = zdLoadLE32(Committed(file, b).data() + kzdStreamNext)) {
      chain.push_back(b);
    }
    return chain;
  }

  // Gives new and reopened engines their stream descriptor; tests compare the engine's ID with the
  // one in it.
  TzdDataDictionary dictionary;
  TzdBaseFile* file = nullptr;
  TzdBlockAccess* main = nullptr;
  // Owned here and freed through TzdFreeDeleter, unlike file and main, which are plain pointers
  // obtained from the base fixture's helpers.
  TEnginePtr engine;
  // Stays 0 until NewTable has run, so lengths must be worked out after that call.
  uint32_t perBlock = 0;
};

// Adds the block size as a parameter. The damage and dictionary tests use StreamFixture directly
// and so run once.
class StreamEngineTest : public StreamFixture, public ::testing::WithParamInterface<TzdBlockSize> {};

TEST_P(StreamEngineTest, StreamsTakeWholeBlocksAndReadBack) {
  NewTable(GetParam());
  EXPECT_EQ(std::u16string(engine->ClassName()), u"TzdSimpleStreamEngine");
  EXPECT_EQ(engine->GetID(), dictionary.GetStreamDescriptor()->GetID());
  // A new table has neither a dictionary stream nor a map; each is made by the first write that
  // needs it.
  EXPECT_EQ(Section(0), 0u);
  EXPECT_EQ(Section(4), 0u);
  struct TCase {
    size_t Length;
    size_t Blocks;
  };
  // An empty stream still takes a block, because its number is a block. Exactly perBlock bytes fit
  // in one and a single byte more opens a second; 3 * perBlock + 17 fills three and puts 17 bytes
  // in a fourth.
  const TCase cases[] = {{0, 1}, {1, 1}, {perBlock, 1}, {perBlock + size_t{1}, 2}, {3 * perBlock + 17, 4}};
  std::vector<uint32_t> numbers;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Length);
    const std::string content = Content(c.Length, static_cast<uint32_t>(c.Length));
    const uint32_t number = WriteNew(content);
    EXPECT_EQ(Chain(number).size(), c.Blocks);
    const std::vector<uint8_t> first = Committed(file, number);
    EXPECT_EQ(zdBlockSignature(first.data()), kzdStreamBlockSignature);
    EXPECT_EQ(zdLoadLE32(first.data() + kzdStreamKind), zdSignature("TEST"));
    EXPECT_EQ(zdLoadLE32(first.data() + kzdStreamLength), c.Length);
    // The owner's ID is stored right behind the block's usable bytes, so it is read at offset
    // fiBlockSizeBytes.
    EXPECT_EQ(zdLoadLE32(first.data() + file->fiBlockSizeBytes), static_cast<uint32_t>(engine->GetID()))
        << "the engine owns its blocks";
    // Each block of a chain carries the number of its stream. This lets a reader notice a link
    // that leads into another stream.
    for (TzdBlockNumber b : Chain(number)) {
      EXPECT_EQ(zdLoadLE32(Committed(file, b).data() + kzdStreamNumber), number);
    }
    EXPECT_EQ(Read(number), content);
    numbers.push_back(number);
    // No name leads to these streams, so their numbers are handed over; without them their blocks
    // would count as lost. Checking after each write also covers the streams written earlier.
    CheckFile(nullptr, numbers);
  }
}

TEST_P(StreamEngineTest, RewritingKeepsTheNumberAndFreesOrAddsBlocks) {
  NewTable(GetParam());
  const uint32_t number = WriteNew(Content(3 * perBlock, 1));
  EXPECT_EQ(Chain(number).size(), 3u);
  // Freed blocks still count as used blocks of the file. Shortening to one block frees two; the
  // longer content then needs four more, takes those two and adds two at the end of the file,
  // which gives used + 2.
  const uint32_t used = file->fiUsedBlocks;

  const std::string shorter = Content(10, 2);
  Rewrite(number, shorter);
  EXPECT_EQ(Chain(number).size(), 1u);
  EXPECT_EQ(Read(number), shorter);
  std::set<TzdBlockNumber> held = CheckFile(nullptr, {number});
  EXPECT_EQ(held, std::set<TzdBlockNumber>{number}) << "the surplus blocks are free";
  // Nothing of the longer content is left in the block.
  const std::vector<uint8_t> first = Committed(file, number);
  EXPECT_EQ(first[kzdStreamData + 10], 0);

  const std::string longer = Content(4 * perBlock + 1, 3);
  Rewrite(number, longer);
  EXPECT_EQ(Chain(number).size(), 5u);
  EXPECT_EQ(Read(number), longer);
  EXPECT_EQ(file->fiUsedBlocks, used + 2) << "the freed blocks are used again first";
  CheckFile(nullptr, {number});

  TTransPtr t = Begin();
  engine->DeleteStream(t.get(), number);
  t->Commit();
  EXPECT_TRUE(CheckFile().empty());
}

TEST_P(StreamEngineTest, NamedStreamsAndTheDictionary) {
  NewTable(GetParam());
  EXPECT_EQ(List(), u"");
  // Code 8712 means that there is no stream of that name. It is returned, not raised, and is the
  // same for the dictionary and for other names.
  EXPECT_EQ(ReadNamed(u"DICT"), "<8712>");
  EXPECT_EQ(ReadNamed(u"Alpha"), "<8712>");

  // Five bytes more than a block make the dictionary a chain of two, so reading it by name must
  // follow a link.
  const std::string dict = Content(perBlock + 5, 1);
  ASSERT_EQ(WriteNamed(u"DICT", dict), 0);
  ASSERT_EQ(WriteNamed(u"beta", "second"), 0);
  ASSERT_EQ(WriteNamed(u"Alpha", "first"), 0);
  // The order ignores case: by plain character values DICT would come before beta. The dictionary
  // is merged into the list although the map does not hold it, and the count below leaves it out,
  // giving 2 for a list of three.
  EXPECT_EQ(List(), u"Alpha,beta,DICT");
  uint32_t count = 0;
  EXPECT_EQ(engine->GetNamedStreamCount(nullptr, count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ReadNamed(u"dict"), dict) << "the dictionary by its name in any case";
  EXPECT_EQ(ReadNamed(u"ALPHA"), "first");
  EXPECT_EQ(zdLoadLE32(Committed(file, Section(0)).data() + kzdStreamKind), kzdStreamKindDictionary);
  EXPECT_EQ(zdLoadLE32(Committed(file, Section(4)).data() + kzdStreamKind), kzdStreamKindMap);
  CheckFile();

  // Written again under another case: the same stream.
  ASSERT_EQ(WriteNamed(u"ALPHA", "first, again"), 0);
  // The spelling of the first write stays; writing under ALPHA replaces the content and not the
  // name.
  EXPECT_EQ(List(), u"Alpha,beta,DICT");
  EXPECT_EQ(ReadNamed(u"alpha"), "first, again");

  // Everything is found again once the file is reopened.
  ReopenTable();
  EXPECT_EQ(List(), u"Alpha,beta,DICT");
  EXPECT_EQ(ReadNamed(u"Dict"), dict);
  EXPECT_EQ(ReadNamed(u"beta"), "second");

  // All deletions share one transaction, and the lists and fields read with it must already show
  // them before the commit. Deleting an absent name answers 8712 and leaves the rest alone.
  TTransPtr t = Begin();
  EXPECT_EQ(engine->DeleteNamedStream(t.get(), u"gamma"), 8712);
  EXPECT_EQ(engine->DeleteNamedStream(t.get(), u"Alpha"), 0);
  EXPECT_EQ(List(t.get()), u"beta,DICT");
  EXPECT_EQ(engine->DeleteNamedStream(t.get(), u"BETA"), 0);
  EXPECT_EQ(Section(4, t.get()), 0u) << "the emptied map is given back";
  EXPECT_EQ(List(t.get()), u"DICT");
  EXPECT_EQ(engine->DeleteNamedStream(t.get(), u"dict"), 0);
  EXPECT_EQ(engine->DeleteNamedStream(t.get(), u"DICT"), 8712);
  t->Commit();
  EXPECT_EQ(List(), u"");
  EXPECT_TRUE(CheckFile().empty());
}

TEST_P(StreamEngineTest, NamesTheCodePageCannotHoldAreRefused) {
  NewTable(GetParam());
  // The limit counts bytes in the code page. The letter n takes one, so this name sits exactly at
  // the limit and one more letter goes over it.
  const std::u16string longest(kzdMaxStreamNameBytes, u'n');
  // An empty name, one with no character the code page holds, one where a single bad character
  // follows good ones, and one a byte too long. Accents alone are accepted, as the writes further
  // down show.
  const std::u16string names[] = {u"", u"\u4E2D\u6587", u"caf\u00E9\u4E2D", longest + u"n"};
  for (const std::u16string& name : names) {
    EXPECT_EQ(WriteNamed(name, "x"), 10068) << "a name stored mangled would never be found again";
  }
  EXPECT_EQ(List(), u"");
  // The one used block is the header. The refused writes were committed, so a block or map made
  // before the name was checked would show here.
  EXPECT_EQ(file->fiUsedBlocks, 1u) << "nothing was written";
  ASSERT_EQ(WriteNamed(longest, "long"), 0);
  ASSERT_EQ(WriteNamed(u"Caf\u00E9 cr\u00E8me", "accents"), 0);
  // Reopening makes the names come from the stored bytes, which shows that accents survive the way
  // to the code page and back.
  ReopenTable();
  EXPECT_EQ(ReadNamed(longest), "long");
  EXPECT_EQ(ReadNamed(u"Caf\u00E9 cr\u00E8me"), "accents");
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, StreamEngineTest, ::testing::Values(zdbs4k, zdbs64k));

// ---------------------------------------------------------------------------
// Damaged files

TEST_F(StreamFixture, DamagedChainsAreRefusedNotFollowed) {
  // Damages one field of a healthy stream at a time, expects reading, deleting and rewriting to be
  // refused, then repairs the field so that the cases stay independent.
  NewTable();
  const std::string content = Content(3 * perBlock, 7);
  ASSERT_EQ(WriteNamed(u"Data", content), 0);
  ASSERT_EQ(WriteNamed(u"Other", "other"), 0);
  TzdStringList names;
  {
    // Reads the map as an ordinary stream by its number, since the engine's list is not used here
    // for stream numbers. The bytes belong to this local stream, so they are parsed before the
    // scope ends.
    TzdAnsiStringStream map;
    engine->ReadStream(nullptr, Section(4), map);
    const std::string& bytes = map.GetDataString();
    zdReadStreamMap(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), names, u"", 0);
  }
  ASSERT_EQ(names.Count(), 2);
  ASSERT_EQ(names.Get(0), u"Data");
  // The list keeps each stream's number in its object slot as a pointer-sized value; it is a
  // number and must not be dereferenced.
  const auto data = static_cast<TzdBlockNumber>(reinterpret_cast<uintptr_t>(names.GetObject(0)));
  const auto other = static_cast<TzdBlockNumber>(reinterpret_cast<uintptr_t>(names.GetObject(1)));
  const std::vector<TzdBlockNumber> chain = Chain(data);
  ASSERT_EQ(chain.size(), 3u);
  // The blocks held before any damage. The same set at the end shows that no case leaked, freed or
  // moved a block.
  const std::set<TzdBlockNumber> before = CheckFile();

  struct TCase {
    const char* What;
    TzdBlockNumber Block;
    uint32_t Offset;
    uint32_t Value;
    uint32_t Code;
  };
  // The chain is three full blocks. Ending it at the second leaves two blocks for a length of
  // three; a length of 2 * perBlock leaves one too many. Block 5000 lies beyond this small file,
  // and the other stream's block carries another number. The huge length is close to the 32-bit
  // limit, where rounding up to whole blocks would wrap in 32-bit arithmetic.
  const TCase cases[] = {
      {"a cycle", chain[1], kzdStreamNext, chain[0], 8962},
      {"a block past the end", chain[1], kzdStreamNext, 5000, 15409},
      {"block 0", chain[0], kzdStreamNext, 0, 15409},
      {"a block of another stream", chain[0], kzdStreamNext, other, 15421},
      {"a chain shorter than its length", chain[1], kzdStreamNext, kzdStreamLastBlock, 8962},
      {"a chain longer than its length", chain[0], kzdStreamLength, 2 * perBlock, 8962},
      {"a length beyond the file", chain[0], kzdStreamLength, 0xFFFFFFF0u, 8962},
      {"a block of another kind", chain[0], kzdStreamKind, zdSignature("SMAP"), 8962},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const uint32_t saved = zdLoadLE32(Committed(file, c.Block).data() + c.Offset);
    Patch(c.Block, c.Offset, c.Value);
    // The damage is raised as an exception, whereas an absent name is only answered with a code.
    EXPECT_EQ(RaisedCode([&] { ReadNamed(u"Data"); }), c.Code);
    // Neither a rewrite nor a deletion frees a block of a damaged chain.
    TTransPtr t = Begin();
    // Which code is raised is left open here; what counts is that the call fails and that the
    // checks below find no block changed hands.
    EXPECT_NE(RaisedCode([&] { engine->DeleteNamedStream(t.get(), u"Data"); }), 0u);
    EXPECT_NE(RaisedCode([&] { WriteNamed(t.get(), u"Data", "new"); }), 0u);
    // Compared before the rollback, which would undo the evidence. Equal counts mean the
    // transaction did not grow the file, and no available block means it freed none.
    EXPECT_EQ(file->fiTransUsedBlocks, file->fiUsedBlocks);
    {
      TzdHeaderAccessPtr header(main->HeaderAccess(t.get(), false));
      EXPECT_EQ(header->GetAvailableBlocks(), 0u) << "no block was given back";
    }
    t->Rollback();
    EXPECT_EQ(ReadNamed(u"Other"), "other");
    Patch(c.Block, c.Offset, saved);
  }
  EXPECT_EQ(ReadNamed(u"Data"), content);
  EXPECT_EQ(CheckFile(), before);
}

TEST_F(StreamFixture, DamagedMapsAreRefused) {
  NewTable();
  ASSERT_EQ(WriteNamed(u"Alpha", "a"), 0);
  ASSERT_EQ(WriteNamed(u"Gamma", "g"), 0);
  const uint32_t map = Section(4);
  // The map: count 2 | 5 "Alpha" number | 5 "Gamma" number (24 bytes).
  ASSERT_EQ(zdLoadLE32(Committed(file, map).data() + kzdStreamLength), 24u);
  // Bytes is a std::string built with an explicit length where it holds zeros, because a plain
  // literal would end at the first one.
  struct TCase {
    const char* What;
    uint32_t Offset;
    std::string Bytes;
  };
  // Offsets in the 24 bytes: count at 0, length byte at 4, Alpha at 5, its number at 10, length
  // byte at 14, Gamma at 15, its number at 20. A count of 1 ends after byte 13 and leaves ten
  // bytes over. The length 0xC8 asks for 200 bytes where 9 remain. ALPHA over Gamma repeats a
  // name, since case does not count.
  const TCase cases[] = {
      {"a count past the stream", 0, std::string("\x03\0\0\0", 4)},
      {"a huge count", 0, std::string("\xFF\xFF\xFF\x7F", 4)},
      {"bytes after the count's entries", 0, std::string("\x01\0\0\0", 4)},
      {"an empty name", 4, std::string(1, '\0')},
      {"a name running past the end", 14, std::string(1, '\xC8')},
      {"a name without stream", 10, std::string(4, '\0')},
      {"a name listed twice", 15, "ALPHA"},
  };
  // A copy of the healthy map block, written back after each case so that the next one starts from
  // a good map.
  const std::vector<uint8_t> image = Committed(file, map);
  auto put = [&](uint32_t aOffset, const void* aBytes, size_t aCount) {
    TTransPtr t = Begin();
    TzdReleaseMethod release;
    void* b = bm->GetBlock(file, t.get(), map, true, release);
    std::memcpy(static_cast<uint8_t*>(b) + aOffset, aBytes, aCount);
    release(b);
    t->Commit();
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    put(kzdStreamData + c.Offset, c.Bytes.data(), c.Bytes.size());
    uint32_t count = 0;
    // Counting, reading and writing each have to parse the map, so all three must refuse it, even
    // when the damage lies behind the entry asked for.
    EXPECT_EQ(RaisedCode([&] { engine->GetNamedStreamCount(nullptr, count); }), 8962u);
    EXPECT_EQ(RaisedCode([&] { ReadNamed(u"Alpha"); }), 8962u);
    EXPECT_EQ(RaisedCode([&] { WriteNamed(u"Delta", "d"); }), 8962u);
    put(0, image.data(), image.size());
    EXPECT_EQ(ReadNamed(u"Alpha"), "a");
  }
  CheckFile();

  // The dictionary is never a named stream.
  const std::string dict("\x01\0\0\0\x04dict\x07\0\0\0", 13);
  TzdStringList names;
  EXPECT_EQ(RaisedCode([&] {
              zdReadStreamMap(reinterpret_cast<const uint8_t*>(dict.data()), dict.size(), names, u"f", 3);
            }),
            8962u);
}

// ---------------------------------------------------------------------------
// Against a model

class StreamModelTest : public StreamFixture, public ::testing::WithParamInterface<TzdBlockSize> {};

TEST_P(StreamModelTest, RandomWritesRewritesAndDeletes) {
  NewTable(GetParam());
  // A write is shorter than four blocks' worth of content, so steps on 64 KB blocks move far more
  // data and fewer are run.
  const int steps = GetParam() == zdbs4k ? 400 : 120;
  // The seed is fixed for each block size, so a failing step can be reached again by running the
  // same test.
  std::mt19937 random(20240611u + GetParam());
  const std::u16string names[] = {u"DICT", u"Alpha", u"beta", u"Gamma", u"delta", u"E", u"zeta"};
  // Model is what the open transaction should see; committed is what the last commit left and what
  // a rollback returns to.
  std::map<std::u16string, std::string> model;  // by upper-case name
  std::map<std::u16string, std::string> committed;
  // Upper-cases ASCII letters only, which is enough for the names used here: a is 97 and becomes
  // 65, A.
  auto key = [](std::u16string aName) {
    for (char16_t& c : aName) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    return aName;
  };
  TTransPtr t = Begin();
  for (int step = 0; step < steps; ++step) {
    const std::u16string& name = names[random() % std::size(names)];
    std::u16string spelled = name;
    if (random() % 3 == 0) spelled = key(name);
    // Of ten values, 0 to 4 write, 5 and 6 delete and 7 commits. An 8 rolls back when the step is
    // divisible by four; otherwise it reads, as 9 does.
    const int action = static_cast<int>(random() % 10);
    if (action < 5) {
      // Lengths around block boundaries are the interesting ones.
      const size_t blocks = random() % 4;
      // One time in three the tail is 0, 1 or 2 bytes, landing on a block boundary or just past
      // it; otherwise it is anything below a block. With blocks = 1, tail 0 fills one block and
      // tail 1 needs a second.
      const size_t length = blocks * perBlock + (random() % 3 == 0 ? random() % 3 : random() % perBlock);
      const std::string content = Content(length, static_cast<uint32_t>(step));
      ASSERT_EQ(WriteNamed(t.get(), spelled, content), 0);
      model[key(name)] = content;
    } else if (action < 7) {
      const int32_t code = engine->DeleteNamedStream(t.get(), spelled);
      // The erase updates the model and tells in the same step whether the name existed, and so
      // which code is due.
      ASSERT_EQ(code, model.erase(key(name)) != 0 ? 0 : 8712);
    } else if (action < 8) {
      t->Commit();
      committed = model;
      t = Begin();
    } else if (action < 9 && step % 4 == 0) {
      t->Rollback();
      model = committed;
      t = Begin();
    } else {
      const auto found = model.find(key(name));
      ASSERT_EQ(ReadNamed(spelled, t.get()), found != model.end() ? found->second : "<8712>");
    }
    // The whole file after every step, as the transaction sees it.
    CheckFile(t.get());
    uint32_t count = 0;
    ASSERT_EQ(engine->GetNamedStreamCount(t.get(), count), 0);
    // The engine's count leaves out the dictionary, so it is taken off when the model holds one.
    ASSERT_EQ(count, model.size() - model.count(u"DICT"));
    // A fatal failure inside a helper returns from that helper only; this ends the test as well.
    if (HasFatalFailure()) return;
  }
  // Stores what is still open, so that the model, and not the older committed copy, describes the
  // reopened file.
  t->Commit();
  ReopenTable();
  for (const auto& [name, content] : model) EXPECT_EQ(ReadNamed(name), content);
  CheckFile();
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, StreamModelTest, ::testing::Values(zdbs4k, zdbs64k));

// ---------------------------------------------------------------------------
// The dictionary in its table file

TEST_F(StreamFixture, EveryApplicationTableReadsItsDictionaryBack) {
  // The application's table builders need the dictionary units, which are shut down again at the
  // end of the test.
  zdStartupUnits(zdsdDictionaryUnits());
  int tables = 0;
  for (const TzdcgTableInfo& info : ListeTables) {
    SCOPED_TRACE(zdUtf16ToUtf8(info.Name));
    std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> built(info.Builder());
    const std::u16string path = u"/db/" + std::u16string(info.Name) + u".zd1";
    file = NewFile(path);
    main = Access(file, 0);
    {
      // What the server does when it makes a table.
      std::unique_ptr<TzdServerDataDict, TzdFreeDeleter> stored(zdCreate<TzdServerDataDict>());
      // A server dictionary has to be made writable before it takes over another's content. The
      // check comes before the engine is made, so an invalid dictionary never reaches the file.
      stored->ForceOffReadOnly();
      stored->Assign(built.get());
      stored->CheckValid(true);
      TTransPtr t = Begin();
      // The engine and the dictionary stream are made in one transaction, so the file gets both or
      // neither.
      TEnginePtr streams(TzdBaseStreamEngine::CreateEngine(stored.get(), main, t.get()));
      stored->WriteToFile(*streams, t.get(), kzdEngineVersion);
      t->Commit();
    }
    // ... and when it opens one.
    ASSERT_EQ(Reopen(file), 0);
    main = Access(file, 0);
    TEnginePtr streams(
        TzdBaseStreamEngine::CreateEngine(static_cast<TzdBaseStreamDescriptor*>(nullptr), main, nullptr));
    std::unique_ptr<TzdServerDataDict, TzdFreeDeleter> opened(zdCreate<TzdServerDataDict>());
    // The dictionary holds the stream descriptor but is itself a stream, so an engine without a
    // descriptor must be able to read it. Initialize then gives the engine the descriptor just
    // read.
    opened->ReadFromFile(*streams, nullptr);
    streams->Initialize(opened.get());
    EXPECT_EQ(streams->GetID(), opened->GetStreamDescriptor()->GetID());
    EXPECT_TRUE(opened->IsEqual(built.get()));
    EXPECT_TRUE(built->IsEqual(opened.get()));
    EXPECT_EQ(opened->GetBaseName(), std::u16string(info.Name));
    EXPECT_TRUE(opened->GetReadOnly());
    TzdStringList list;
    EXPECT_EQ(streams->GetNamedStreamList(nullptr, list), 0);
    // The dictionary is the one named stream of a new table.
    EXPECT_EQ(list.Count(), 1);
    // The dictionary stream's chain is whole.
    EXPECT_FALSE(dynamic_cast<TzdSimpleStreamEngine&>(*streams).CheckStructure(nullptr).empty());
    ++tables;
  }
  // A fixed total keeps the test from passing on an empty or shortened table list.
  EXPECT_EQ(tables, 22);
  zdShutdownUnits(zdsdDictionaryUnits());
}

TEST_F(StreamFixture, AFileWithoutItsDictionaryNamesTheFile) {
  NewTable();
  std::unique_ptr<TzdServerDataDict, TzdFreeDeleter> opened(zdCreate<TzdServerDataDict>());
  // Stays empty if nothing is raised, so the comparison at the end also fails when the exception
  // is missing.
  std::u16string text;
  try {
    opened->ReadFromFile(*engine, nullptr);
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9992u);
    text = e.GetErrorString();
  }
  EXPECT_EQ(text, u"The data dictionary is missing (/db/t.zd1)");
}

}  // namespace
