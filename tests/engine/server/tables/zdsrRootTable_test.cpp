// Root tables: the layout a build gives a new file, child paths, record
// revisions, the no-indices flag, the full-text engine, cursors and the
// engine's inactive list, the close test, share modes across processes and
// BLOB links.
#include "engine/server/tables/zdsrRootTable.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerFolderTestSupport.h"

// POSIX leaves the declaration of environ to the program. ASecondProcessIsKeptOut copies this
// array to build the environment of its child process.
extern char** environ;

namespace {

using namespace zdtest;

// Fixture for the root-table tests. A test that needs a table on disk builds it through a folder,
// opens it, and frees it or lets the folder close it.
class RootTableTest : public FolderFixture {
 protected:
  // The full-text table engines registered, as the server starts them.
  void SetUp() override {
    FolderFixture::SetUp();
    zdStartupUnit(zdseFulltextEngineTableUnit);
  }
  void TearDown() override {
    // The unit goes down after the base fixture, not in mirror order of SetUp, so a full-text
    // table freed by the base teardown still finds its engine unit started.
    FolderFixture::TearDown();
    zdShutdownUnit(zdseFulltextEngineTableUnit);
  }
  // The table "T" built and opened.
  TzdServerRootTable* BuildAndOpen(TzdServerFolder* aFolder, TzdDataDictionary& aDictionary) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return void and this helper returns a
    // pointer. A failure here therefore doesn't stop the test, and callers must check the result
    // for null.
    EXPECT_EQ(aFolder->sfTableBuild(false, u"T", tsPersistent, &aDictionary, false, u""), 0u);
    uint32_t code = 0;
    TzdServerRootTable* table = Open(aFolder, u"T", code);
    EXPECT_EQ(code, 0u);
    return table;
  }
  // Loc (the location: the unique index ByLoc) and Nom, with a full-text
  // index "FT" over Nom, its tokens in a bit-array token index with a
  // reverse index.
  static void DefineFulltext(TzdDataDictionary& aDictionary) {
    TzdFieldsDescriptor& fields = *aDictionary.GetFieldsDescriptor();
    // The order of these two calls fixes the field numbers used below: Loc is 0, the key field of
    // ByLoc, and Nom is 1, the field the token extractor reads.
    fields.AddField(u"Loc", u"", zdtWord32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 40, 0, false);
    TzdIndexDescriptor* byLoc = aDictionary.EnsureIndicesDescriptor()->AddIndex(u"ByLoc", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(byLoc->GetKeyDescriptor())->Add(0);
    auto* fulltext = static_cast<TzdFulltextDescriptor*>(
        aDictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    // The full-text index refers to ByLoc by its position among the indices, so ByLoc has to be
    // added before this line looks it up by name.
    TzdFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"FT", nullptr, aDictionary.GetIndicesDescriptor()->GetIndexFromName(u"ByLoc"));
    index->AddFieldTokenExtractor(1);
    index->AddTokenFilter(u"Space");
    auto* bits = static_cast<TzdBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"));
    bits->AddIndex(0);
    bits->AddReverseIndex(0);
    aDictionary.CheckValid(true);
  }
};


// One block of a file as the layout names it: its signature and owner.
std::string Describe(const std::vector<uint8_t>& aFile, uint32_t aBlock, uint32_t aUsable) {
  // The block number is widened before the multiplication, so the byte offset is not computed in
  // 32 bits. Block 3, for example, starts at byte 12288.
  const uint8_t* b = aFile.data() + static_cast<size_t>(aBlock) * 4096;
  std::ostringstream text;
  const std::string signature(reinterpret_cast<const char*>(b), 4);
  // The owner's ID is a little-endian 32-bit number right behind the usable bytes. With 4092
  // usable bytes it fills the last four of the 4096-byte block. A block signed ZDSH with owner 5
  // and kind DICT reads as "1:ZDSH/5/DICT".
  text << aBlock << ":" << signature << "/" << zdLoadLE32(b + aUsable);
  // A stream block names its kind.
  if (signature == "ZDSH") text << "/" << std::string(reinterpret_cast<const char*>(b + 20), 4);
  return text.str();
}

// The section directory of a header block: "name@offset" in order.
std::string Sections(const uint8_t* aHeader) {
  std::ostringstream text;
  // An entry is a length byte, the name and a 16-bit little-endian offset, and a zero length byte
  // ends the directory. "Stream" takes 1 + 6 + 2 = 9 bytes, so the entry after it starts at 267.
  for (size_t at = 258; aHeader[at] != 0;) {
    const uint8_t length = aHeader[at];
    text << std::string(reinterpret_cast<const char*>(aHeader + at + 1), length) << "@"
         << zdLoadLE16(aHeader + at + 1 + length) << " ";
    at += 1 + length + 2;
  }
  return text.str();
}

// Checks the raw bytes of freshly built files against fixed offsets: first a plain table, then one
// with a nested table, then one with a full-text index. A change to the block order or section
// sizes shows up here even when the engine can still read its own files.
TEST_F(RootTableTest, ANewTableFileHasTheDocumentedLayout) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  Define(dictionary);
  ASSERT_EQ(folder->sfTableBuild(false, u"Layout", tsPersistent, &dictionary, false, u""), 0u);
  std::vector<uint8_t> file;
  ASSERT_TRUE(Disk.GetContent("/db/Layout.zd1", file));
  ASSERT_EQ(file.size() % 4096, 0u);
  const uint8_t* header = file.data();
  // Describe needs this value to find the block owners, so it is read from the file itself and
  // then checked against 4092.
  const uint32_t usable = zdLoadLE32(header + 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4), "ZD!2");
  EXPECT_EQ(usable, 4092u);
  EXPECT_EQ(zdLoadLE32(header + 36), 30000u) << "the version a new file is stamped with";
  // Byte 72 is the length of the string that starts at byte 73.
  EXPECT_EQ(header[72], 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header + 73), 11), "gg8gNhmgvof");
  // The root's sub-engines keep their sections in block 0 itself.
  EXPECT_EQ(Sections(header), "Stream@4083 Record@4063 Indices@4059 ");
  // Owners are descriptor IDs: the stream descriptor 5, the index ById 8.
  std::string blocks;
  // The number at offset 32 is the file's block count. Block 0 is the header, already examined, so
  // the walk starts at 1; a count of 5 gives the four blocks listed below.
  for (uint32_t n = 1; n < zdLoadLE32(header + 32); ++n) blocks += Describe(file, n, usable) + " ";
  EXPECT_EQ(blocks, "1:ZDSH/5/DICT 2:ZDIH/8 3:ZDSH/5/USER 4:ZDSH/5/SMAP ");

  // A nested table's sub-engines share a child header block of the nested
  // table's identity, found through "SubHeaders" in block 0.
  TzdDataDictionary nested;
  Define(nested);
  // The child's ID is not written into the test as a number. It is read from the descriptor
  // afterwards and compared with what the file holds.
  TzdNestedTableDescriptor* child = nested.GetTablesDescriptor()->AddTable(u"Lignes");
  child->GetFieldsDescriptor()->AddField(u"Texte", u"", zdtWideString, 20, 0, false);
  child->AddRecordDescriptor();
  ASSERT_EQ(folder->sfTableBuild(false, u"Nested", tsPersistent, &nested, false, u""), 0u);
  ASSERT_TRUE(Disk.GetContent("/db/Nested.zd1", file));
  header = file.data();
  EXPECT_EQ(Sections(header), "Stream@4083 Record@4063 Indices@4059 SubHeaders@3806 ");
  // The offsets run downwards from the end of the block, so a later section lies below the earlier
  // ones. SubHeaders ends with its count byte at 3806 + 252 = 4058, directly below Indices at
  // 4059.
  const uint8_t* subHeaders = header + 3806;
  ASSERT_EQ(subHeaders[252], 1) << "one child header";
  // An entry is a pair of 32-bit numbers, the owner's ID and then the block number of its child
  // header, so a second entry starts 8 bytes further on.
  const int32_t childID = static_cast<int32_t>(zdLoadLE32(subHeaders));
  EXPECT_EQ(childID, child->GetID());
  const uint32_t childBlock = zdLoadLE32(subHeaders + 4);
  EXPECT_EQ(Describe(file, childBlock, usable), std::to_string(childBlock) + ":ZD!2/" + std::to_string(childID));
  // The nested table defines no index here, and its child header is expected to hold a Record
  // section alone.
  EXPECT_EQ(Sections(file.data() + static_cast<size_t>(childBlock) * 4096), "Record@4071 ");

  // A full-text descriptor's token indices and bitmap BLOBs have identities
  // of their own: each has a child header block, after the main indices'.
  TzdDataDictionary withFulltext;
  DefineFulltext(withFulltext);
  const TzdFulltextDescriptor* fulltext = zdFindFulltextDescriptor(&withFulltext);
  const int32_t tokenIndicesID = fulltext->GetIndicesDescriptor()->GetID();
  const int32_t bitmapsID = fulltext->GetBlobDescriptor()->GetID();
  ASSERT_EQ(folder->sfTableBuild(false, u"Plein", tsPersistent, &withFulltext, false, u""), 0u);
  ASSERT_TRUE(Disk.GetContent("/db/Plein.zd1", file));
  header = file.data();
  EXPECT_EQ(Sections(header), "Stream@4083 Record@4063 Indices@4059 SubHeaders@3806 ");
  subHeaders = header + 3806;
  ASSERT_EQ(subHeaders[252], 2) << "two child headers";
  EXPECT_EQ(zdLoadLE32(subHeaders), static_cast<uint32_t>(tokenIndicesID));
  // The token indices' header is block 3 and their index block is 4, which puts the bitmaps'
  // header at 5. No bitmap has been written yet, so the next block, 6, already belongs to the main
  // stream engine.
  EXPECT_EQ(zdLoadLE32(subHeaders + 4), 3u);
  EXPECT_EQ(zdLoadLE32(subHeaders + 8), static_cast<uint32_t>(bitmapsID));
  EXPECT_EQ(zdLoadLE32(subHeaders + 12), 5u);
  EXPECT_EQ(Sections(file.data() + 3 * 4096), "Fulltext$Indices@4087 ");
  EXPECT_EQ(Sections(file.data() + 5 * 4096), "Fulltext$Blob@4087 ");
  blocks.clear();
  for (uint32_t n = 1; n < zdLoadLE32(header + 32); ++n) blocks += Describe(file, n, usable) + " ";
  const std::string tokens = std::to_string(tokenIndicesID);
  EXPECT_EQ(blocks, "1:ZDSH/5/DICT 2:ZDIH/8 3:ZD!2/" + tokens + " 4:ZDIH/" + tokens + " 5:ZD!2/" +
                        std::to_string(bitmapsID) + " 6:ZDSH/5/USER 7:ZDSH/5/SMAP ");
}

// Checks how GetChild walks a path: names are separated by colons, ".." goes to the parent, "."
// stays, and case does not matter in names. A failed walk gives 10024 and a null result.
TEST_F(RootTableTest, ChildPathsGoDownUpAndAcross) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  Define(dictionary);
  TzdNestedTableDescriptor* a = dictionary.GetTablesDescriptor()->AddTable(u"A");
  TzdNestedTableDescriptor* a1 = a->GetTablesDescriptor()->AddTable(u"A1");
  TzdNestedTableDescriptor* b = dictionary.GetTablesDescriptor()->AddTable(u"B");
  for (TzdNestedTableDescriptor* nested : {a, a1, b}) {
    nested->GetFieldsDescriptor()->AddField(u"Ligne", u"", zdtInt32, 0, 0, false);
    nested->AddRecordDescriptor();
  }
  TzdServerRootTable* table = BuildAndOpen(folder, dictionary);
  ASSERT_NE(table, nullptr);
  // The four are T itself, A, A1 and B, so nested tables count as well as the root.
  EXPECT_EQ(Host->TableCount.load(), 4) << "every base table counts";

  TzdServerBaseTable* found = nullptr;
  ASSERT_EQ(table->GetChild(u"A:A1", found), 0u);
  EXPECT_EQ(found->FullName(), u"T:A:A1");
  ASSERT_EQ(table->GetChild(u"a:..:B", found), 0u);
  EXPECT_EQ(found->FullName(), u"T:B");
  // The walk goes T, A, A1, back to A, back to T, stays on T, then down to B.
  ASSERT_EQ(table->GetChild(u"A:A1:..:..:.:B", found), 0u);
  EXPECT_EQ(found->GetNameInScope(), u"B");
  // An empty path names the table it is asked of, which OnlyPersistentTablesWaitInTheInactiveList
  // also uses.
  ASSERT_EQ(table->GetChild(u"", found), 0u);
  EXPECT_EQ(found, table);

  // The variable found still holds the root from the call before, so the null check below proves
  // that a failing call clears it.
  EXPECT_EQ(table->GetChild(u"..", found), 10024u);
  EXPECT_EQ(found, nullptr);
  EXPECT_NE(PendingText(10024).find(u"No parent for table \"T\""), std::u16string::npos);
  EXPECT_EQ(table->GetChild(u"A:C", found), 10024u);
  EXPECT_NE(PendingText(10024).find(u"No child table called \"C\" in table \"T:A\""), std::u16string::npos);
  zdFree(table);
  // Freeing the root has to take its nested tables with it, or the count would stay above 0.
  EXPECT_EQ(Host->TableCount.load(), 0);
}

TEST_F(RootTableTest, RecordRevisionsStepAndCatchConcurrentEdits) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  Define(dictionary);
  dictionary.GetFieldsDescriptor()->AddField(u"Rev", u"", zdtRecRev, 0, 0, false);
  TzdServerRootTable* table = BuildAndOpen(folder, dictionary);
  ASSERT_NE(table, nullptr);
  // The revision field was added last, so index 2 means Define supplies fields 0 and 1. The
  // literal 2 below relies on that.
  ASSERT_EQ(table->GetRecRevField(), 2);
  TzdFieldsDescriptor& fields = *table->GetFieldsDescriptor();
  const auto rev = [&](const void* aRecord) {
    // A NULL revision is reported as -1, which keeps it apart from a stored 0.
    return fields.IsRecordFieldNull(2, aRecord) ? -1 : fields.fsdGetFieldByIndexAsVariant(aRecord, 2).AsInt64();
  };
  void* stored = table->sbtAllocRecord();
  void* edited = table->sbtAllocRecord();
  fields.InitRecord(stored);
  table->sbtEnsureRecRev(stored);
  EXPECT_EQ(rev(stored), 0);
  fields.InitRecord(edited);
  // The stored revision is 0 and the edited one is NULL, taken as 0. They agree, so the edit is
  // accepted and its revision becomes 0 + 1 = 1.
  table->sbtCheckAndStepRecRev(stored, edited) ;
  EXPECT_EQ(rev(edited), 1) << "a NULL revision counts as 0";
  // Stands in for writing the record: the stored copy now carries revision 1.
  std::memcpy(stored, edited, static_cast<size_t>(fields.GetRecordLength()));
  // Another user's edit came first: the record read before carries the old revision.
  void* late = table->sbtAllocRecord();
  fields.InitRecord(late);
  fields.fsdSetFieldByIndexAsVariant(late, 2, TzdVariant::Integer(0));
  // The late record says 0 while the stored one says 1, so the call raises 10259 instead of
  // overwriting the other edit.
  EXPECT_EQ(RaisedCode([&] { table->sbtCheckAndStepRecRev(stored, late); }), 10259u);
  table->sbtFreeRecord(stored);
  table->sbtFreeRecord(edited);
  table->sbtFreeRecord(late);
  // sbtFreeRecord clears the caller's pointer as well as freeing the record.
  EXPECT_EQ(stored, nullptr);
  zdFree(table);
}

TEST_F(RootTableTest, TheNoIndicesFlagLeavesTheIndexesClosed) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"T"), 0u);
  uint32_t code = 0;
  {
    // The flag belongs to the thread and lasts as long as this object. It matters when a table is
    // opened, so the Open call has to lie inside the block.
    TzdNoIndicesScope scope;
    EXPECT_TRUE(zdGetThreadNoIndices());
    TzdServerRootTable* table = Open(folder, u"T", code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(table->GetIndicesEngine(), nullptr);
    EXPECT_NE(table->GetRecordEngine(), nullptr);
    zdFree(table);
  }
  EXPECT_FALSE(zdGetThreadNoIndices());
  TzdServerRootTable* table = Open(folder, u"T", code);
  ASSERT_EQ(code, 0u);
  ASSERT_NE(table->GetIndicesEngine(), nullptr);
  EXPECT_EQ(table->GetIndicesEngine()->GetIndexCount(), 2);
  EXPECT_EQ(table->GetFulltextEngine(), nullptr) << "no full-text descriptor, no full-text engine";
  zdFree(table);
}

// Builds a full-text table, writes a bitmap, and opens the table again to see that both the engine
// tree and the bitmap come back from the file.
TEST_F(RootTableTest, AFulltextTableOpensWithItsEngineAndKeepsItsBitmaps) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  DefineFulltext(dictionary);
  TzdServerRootTable* table = BuildAndOpen(folder, dictionary);
  ASSERT_NE(table, nullptr);
  // The whole tree, bound to this table's engines.
  const auto engineOf = [](TzdServerRootTable* aTable) -> TzdFulltextTableEngine* {
    auto* engine = dynamic_cast<TzdFulltextTableEngine*>(aTable->GetFulltextEngine());
    EXPECT_NE(engine, nullptr);
    if (engine == nullptr) return nullptr;
    EXPECT_EQ(engine->GetMainIndicesEngine(), aTable->GetIndicesEngine());
    EXPECT_EQ(engine->GetFulltextIndexCount(), 1);
    EXPECT_NE(engine->GetIndicesEngine(), nullptr);
    EXPECT_NE(engine->GetBlobEngine(), nullptr);
    return engine;
  };
  TzdFulltextTableEngine* engine = engineOf(table);
  ASSERT_NE(engine, nullptr);
  auto* bits = dynamic_cast<TzdBitArrayTokenIndexTableEngine*>(engine->GetFulltextIndex(0)->GetTokenIndex(0));
  ASSERT_NE(bits, nullptr);
  EXPECT_NE(bits->GetIndexEngine(), nullptr);
  EXPECT_NE(bits->GetReverseIndexEngine(), nullptr);

  // A bitmap written through the table's engine is in the table's file.
  TzdServerTransaction* trans = zdCreate<TzdServerTransaction>(BufferManager.get(), nullptr, false, false);
  const TzdBlobNumber bitmap = bits->GetStorageHandler()->CreateNew(trans, 20);
  // The commit comes before the table is freed, since the check after reopening reads the bitmap
  // from the file.
  trans->Commit();
  zdFree(table);

  uint32_t code = 0;
  table = Open(folder, u"T", code);
  ASSERT_EQ(code, 0u) << "the token indices and bitmap BLOB storage open again";
  engine = engineOf(table);
  ASSERT_NE(engine, nullptr);
  uint32_t length = 0;
  EXPECT_EQ(engine->GetBlobEngine()->GetBlobLength(nullptr, bitmap, {}, length), 0);
  // Bit 20 lies in the third byte, as 20 / 8 = 2 counted from 0. Three bytes of bits and four
  // bytes of count make 7.
  EXPECT_EQ(length, 7u) << "count and bytes up to bit 20";
  zdFree(table);

  {
    TzdNoIndicesScope scope;
    table = Open(folder, u"T", code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(table->GetIndicesEngine(), nullptr);
    EXPECT_EQ(table->GetFulltextEngine(), nullptr) << "the token indexes are indexes too";
    zdFree(table);
  }
}

// Follows the engine's inactive list as cursors come and go: a persistent table enters it when its
// last cursor leaves and is taken off again when a cursor attaches. A global temporary table never
// enters it here.
TEST_F(RootTableTest, OnlyPersistentTablesWaitInTheInactiveList) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"T"), 0u);
  ASSERT_EQ(Build(folder, u"G", u"", tsTempGlobal), 0u);
  uint32_t code = 0;
  TzdServerRootTable* persistent = Open(folder, u"T", code);
  ASSERT_EQ(code, 0u);
  // The global table is found without an Open call, because building it already left it open in
  // the folder.
  TzdServerRootTable* global = folder->sfFindTable(u"G");
  ASSERT_NE(global, nullptr);
  TTestTableCursor first, second, other;
  persistent->sbtAttachCursor(first);
  TzdServerBaseTable* child = nullptr;
  // The empty path gives the same table back, so the second cursor joins the first and the tree
  // count becomes 2.
  ASSERT_EQ(persistent->GetChild(u"", child), 0u);
  child->sbtAttachCursor(second);
  global->sbtAttachCursor(other);
  EXPECT_EQ(persistent->GetTreeCursorCount(), 2);
  persistent->sbtDetachCursor(first);
  // One cursor is still attached, so the table is not idle yet.
  EXPECT_EQ(Host->InactiveTables.Count(), 0);
  persistent->sbtDetachCursor(second);
  EXPECT_EQ(Host->InactiveTables.Count(), 1);
  EXPECT_EQ(Host->InactiveTables.Head(), persistent);
  global->sbtDetachCursor(other);
  EXPECT_EQ(Host->InactiveTables.Count(), 1) << "a global temporary table stays open, off the list";
  EXPECT_NE(folder->sfFindTable(u"G"), nullptr);
  persistent->sbtAttachCursor(first);
  EXPECT_EQ(Host->InactiveTables.Count(), 0);
  // Puts the table back on the list; otherwise the call below would have nothing to close.
  persistent->sbtDetachCursor(first);

  // Closing idle tables frees the persistent one and keeps the global one.
  EXPECT_EQ(folder->sfCloseInactiveTables(), 0u);
  EXPECT_EQ(folder->sfFindTable(u"T"), nullptr);
  EXPECT_EQ(Host->InactiveTables.Count(), 0);
  EXPECT_NE(folder->sfFindTable(u"G"), nullptr);
}

// A transaction finds its link to a table by the table's key, which the
// table keeps: after a rename the key names the new name, as the links
// made from then on are looked up by it.
TEST_F(RootTableTest, TheLinkKeyFollowsARename) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"G", u"", tsTempGlobal), 0u);
  TzdServerRootTable* table = folder->sfFindTable(u"G");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->cltLinkKey(), folder->GetPath() + u"\\G");
  // The rename has to update both the key and the folder's lookup, so both are checked under the
  // new name.
  table->srtRenameInMemory(u"Renamed");
  EXPECT_EQ(table->cltLinkKey(), folder->GetPath() + u"\\Renamed");
  EXPECT_EQ(folder->sfFindTable(u"Renamed"), table);
}

// Checks two things that keep a table open: a commit padlock held by another thread, and a cursor
// that refuses to close. Once each is gone, the table can be closed.
TEST_F(RootTableTest, ATableWithACommitInProgressStays) {
  TzdServerFolder* folder = NewFolder();
  TzdServerRootTable* table = Opened(folder, u"T");
  ASSERT_NE(table, nullptr);
  TzdEvent* held = zdCreate<TzdEvent>();
  TzdEvent* done = zdCreate<TzdEvent>();
  {
    TzdTestThread committer([&] {
      // The padlock is held until done is signalled, which keeps the commit "in progress" for as
      // long as the main thread makes its checks.
      TzdPadlockGuard guard(table->GetCommitPadlock());
      held->SignalEvent();
      done->WaitForQuietly(0);
    });
    // Without this wait the close test could run before the other thread has the padlock, and
    // would pass or fail by chance.
    held->WaitForQuietly(0);
    EXPECT_FALSE(table->srtCanClose(true, true, 0));
    {
      TzdPadlockGuard tables(folder->GetTablesPadlock());  // the callers' contract
      EXPECT_EQ(folder->sfTryCloseTable(table, true, true), 10031u);
    }
    // Has to be signalled before the block ends: the thread object is destroyed there, and the
    // check that follows needs the padlock free.
    done->SignalEvent();
  }
  EXPECT_TRUE(table->srtCanClose(true, true, 0));
  // A cursor that refuses to go keeps the table as well.
  TTestTableCursor cursor;
  cursor.Refuse = true;
  table->sbtAttachCursor(cursor);
  EXPECT_FALSE(table->srtCanClose(true, false, 0));
  EXPECT_FALSE(table->srtCanClose(true, true, 0));
  // Two calls but one question: one of them put the request to the cursor, the other refused
  // merely because a cursor was attached.
  EXPECT_EQ(cursor.Asked, 1);
  cursor.Refuse = false;
  {
    TzdPadlockGuard tables(folder->GetTablesPadlock());  // the callers' contract
    EXPECT_EQ(folder->sfTryCloseTable(table, true, true), 0u);
  }
  // Closing the table also detached the cursor, so it holds no pointer to the freed table.
  EXPECT_EQ(cursor.GetTable(), nullptr);
  zdFree(held);
  zdFree(done);
}

TEST_F(RootTableTest, ATableTakenUpDuringItsCloseTestStays) {
  TzdServerFolder* folder = NewFolder();
  TzdServerRootTable* table = Opened(folder, u"T");
  ASSERT_NE(table, nullptr);
  // While its cursor is asked to go, another user starts to work on the
  // table: the test passed, but the table must not be freed under it.
  TTestTableCursor cursor;
  // Raises the counter in the middle of the close test, which is the moment between asking the
  // cursors and freeing the table that the test is about.
  cursor.WhenAsked = [&] { table->IdleCounter().fetch_add(1); };
  table->sbtAttachCursor(cursor);
  {
    TzdPadlockGuard tables(folder->GetTablesPadlock());  // the callers' contract
    EXPECT_EQ(folder->sfTryCloseTable(table, false, true), 10031u);
  }
  // The refused close must leave the table registered, as the same object and not a fresh one.
  EXPECT_EQ(folder->sfFindTable(u"T"), table);
  table->IdleCounter().fetch_sub(1);
  {
    TzdPadlockGuard tables(folder->GetTablesPadlock());  // the callers' contract
    // This attempt succeeds because the cursor already went during the first one. Were it asked
    // again, WhenAsked would raise the counter once more and the close would be refused.
    EXPECT_EQ(folder->sfTryCloseTable(table, false, true), 0u);
  }
  EXPECT_EQ(folder->sfFindTable(u"T"), nullptr);
}

// A blob link's source table: BLOBs kept by the cursors of one database.
class TLinkCursor : public TTestCursor {
 public:
  ZD_CLASS_NAME(TLinkCursor)
  using TTestCursor::TTestCursor;
  // This override and the next pass on to TTestCursor's helpers, which answer from the BLOBs put
  // into the cursor's Blobs map.
  uint32_t sbcBlobGetLength(int32_t aField, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) override {
    return BlobGetLength(aField, aBlobNr, aLength, aReadOrg);
  }
  uint32_t sbcBlobRead(int32_t aField, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                       bool aReadOrg) override {
    return BlobRead(aField, aBlobNr, aOffset, aLen, aStream, aReadOrg);
  }
};

// A database with a single table, "Source". It counts how often a cursor is opened, which is how
// the test sees whether the handler reused one.
class TLinkDatabase : public TTestDatabase {
 public:
  ZD_CLASS_NAME(TLinkDatabase)
  using TTestDatabase::TTestDatabase;
  uint32_t CursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view aTableName, std::u16string_view,
                      TzdOpenMode aOpenMode, TzdShareMode aShareMode, uint32_t aTimeout, bool) override {
    aCursor = nullptr;
    // The comparison is exact, so "source" in lower case would fail here. The test can use that
    // spelling because the handler finds the cached cursor without calling this method.
    if (aTableName != u"Source") return zdResultCode(10024);
    // A link must not lock or change its source table, so the handler is expected to open it
    // read-only and shared.
    EXPECT_EQ(aOpenMode, omReadOnly);
    EXPECT_EQ(aShareMode, smShared);
    ++Opened;
    auto* cursor = zdCreate<TLinkCursor>(this, aTimeout, &Table);
    cursor->Blobs[7] = {'l', 'i', 'e', 'n'};
    aCursor = cursor;
    return 0;
  }
  int Opened = 0;
};

TEST_F(RootTableTest, BlobLinksReadThroughCachedCursors) {
  TzdAbstractSession* session = nullptr;
  ASSERT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
  auto* database = zdCreate<TLinkDatabase>(session, nullptr, 0u);
  auto* handler = zdCreate<TzdBlobLinkHandler>(database);
  uint32_t length = 0;
  ASSERT_EQ(handler->BlobLinkGetLength(u"Source", 7, length), 0);
  EXPECT_EQ(length, 4u);
  TzdAnsiStringStream text;
  // Offset 1 and length 2 of the four bytes "lien" give "ie". The lower-case name also shows that
  // the cache ignores case.
  ASSERT_EQ(handler->BlobLinkRead(u"source", 7, 1, 2, text), 0);
  EXPECT_EQ(text.GetDataString(), "ie");
  EXPECT_EQ(database->Opened, 1) << "one cursor serves every read of a table";
  EXPECT_EQ(handler->GetCachedCursorCount(), 1);
  // The code from CursorOpen comes through unchanged. The table exists in the next call, but its
  // cursor has no BLOB 8, which gives a different code.
  EXPECT_EQ(handler->BlobLinkGetLength(u"Missing", 7, length), 10024);
  EXPECT_EQ(handler->BlobLinkGetLength(u"Source", 8, length), 11896);

  // A cursor asked to close leaves the cache; the next read opens another.
  TzdAbstractCursor* cached = database->GetCursors().front();
  // Calls the cursor's close-request callback directly, the way a table that wants its cursors
  // gone would reach the handler.
  static_cast<TzdSqlAbstractCursor*>(cached)->sbcGetOnRequestClose()->RequestClose(cached);
  EXPECT_EQ(handler->GetCachedCursorCount(), 0);
  ASSERT_EQ(handler->BlobLinkGetLength(u"Source", 7, length), 0);
  EXPECT_EQ(database->Opened, 2);
  // The handler goes first, because its cursors belong to the database; the database in turn goes
  // before its session.
  zdFree(handler);
  EXPECT_TRUE(database->GetCursors().empty()) << "the handler frees its cursors";
  zdFree(database);
  zdFree(session);
}

// The child side of the share-mode test: set only when the test runs
// itself again as a second process.
constexpr char kChildFolder[] = "ZD_ROOT_TABLE_CHILD_FOLDER";

TEST_F(RootTableTest, ChildProcessOpensTheTable) {
  const char* path = std::getenv(kChildFolder);
  // In an ordinary run the variable is not set and the test skips itself, so it never reaches the
  // _Exit below.
  if (path == nullptr) GTEST_SKIP() << "runs only as the second process of ASecondProcessIsKeptOut";
  Scope.reset();  // the real file system
  TzdServerFolder* folder = NewFolder(zdUtf8ToUtf16(path));
  uint32_t code = 0;
  TzdServerRootTable* table = Open(folder, u"Shared", code);
  if (table != nullptr) zdFree(table);
  // An exit status keeps 8 bits, so 9221 would arrive as 5; it is mapped to 21, success to 0 and
  // anything else to 1. _Exit ends the process at once, so gtest's own result cannot replace the
  // status.
  std::_Exit(static_cast<int>(code == 9221 ? 21 : code == 0 ? 0 : 1));
}

TEST_F(RootTableTest, ASecondProcessIsKeptOut) {
  // The process ID in the name keeps test programs running at the same time out of each other's
  // folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zd_root_table_" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  Scope.reset();  // the real file system: share locks are the system's
  TzdServerFolder* folder = NewFolder(zdUtf8ToUtf16(dir.string()));
  ASSERT_EQ(Build(folder, u"Shared"), 0u);
  // Runs this same program again with the child test alone and returns its exit status. It waits
  // for the child, so the table's state in this process does not change while the child tries to
  // open it.
  const auto second = [&]() {
    const std::string filter = "--gtest_filter=RootTableTest.ChildProcessOpensTheTable";
    // The argument and environment arrays hold bare pointers into these strings, so both must live
    // until posix_spawn has returned.
    const std::string variable = std::string(kChildFolder) + "=" + dir.string();
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> env;
    // The parent may run as one shard of the program: the child runs its
    // one test whatever shard that test would fall into.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("GTEST_SHARD_INDEX=") ||
          std::string_view(*e).starts_with("GTEST_TOTAL_SHARDS=") ||
          std::string_view(*e).starts_with("GTEST_SHARD_STATUS_FILE=")) {
        continue;
      }
      env.push_back(*e);
    }
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    // The second process says nothing: its exit status is its answer.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", &quiet, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal gives -1, which matches neither of the expected answers, 21 and 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  uint32_t code = 0;
  TzdServerRootTable* table = Open(folder, u"Shared", code);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(second(), 21) << "held exclusively here: 9221 there";
  zdFree(table);
  // A child that skipped its test would also exit with 0. The 21 expected above rules that out, as
  // it shows that the child receives the folder and tries the table.
  EXPECT_EQ(second(), 0) << "free again";
  // The folder object is released before its directory is deleted from the real file system.
  zdFree(folder);
  std::filesystem::remove_all(dir);
}

}  // namespace
