/*
 * Checks how the server's data dictionary is written to and read from the DICT stream of a table
 * file, using an engine that keeps named streams in memory. The fixture registers that engine
 * under the default name, so CreateEngine hands it out for a file object that is never opened
 * here. Create and Open play the server's two roles; other tests put prepared or damaged bytes
 * straight into the engine and then read them. CodeOf turns raised exceptions into codes and texts
 * to compare. Small test ciphers and a header format supply known reserves for the block size
 * sums.
 */
#include "engine/storage/tablefile/zdsrDataDictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/pager/zdsrFileImplPosix.h"
#include "tests/engine/dictionary/zdsdRichDictionary.h"

namespace {

// The named streams of one file, in memory, registered as the default
// stream engine.
class TMemoryStreamEngine : public TzdBaseStreamEngine {
 public:
  ZD_DECLARE_CLASS(TMemoryStreamEngine, TzdBaseStreamEngine)
  TMemoryStreamEngine(TzdBaseStreamDescriptor* aDescriptor, TzdBaseTransaction* aTrans, TzdBlockAccess* aDataFile)
      : TzdBaseStreamEngine(aDescriptor, aTrans, aDataFile) {}

  // The calls by number do nothing, since these tests store and find streams by name.
  void DeleteStream(TzdBaseTransaction*, uint32_t) override {}
  void ReadStream(TzdBaseTransaction*, uint32_t, TzdStream&) override {}
  void WriteStream(TzdBaseTransaction*, uint32_t&, TzdStream&, bool, TzdBlockSignature) override {}
  int32_t GetNamedStreamList(TzdBaseTransaction*, TzdStringList& aStreams) override {
    // Lists the keys, so names come out in upper case and in key order, whatever spelling they
    // were written under.
    aStreams.Clear();
    for (const auto& [name, bytes] : Streams) aStreams.Add(name);
    return 0;
  }
  int32_t GetNamedStreamCount(TzdBaseTransaction*, uint32_t& aCount) override {
    aCount = static_cast<uint32_t>(Streams.size());
    return 0;
  }
  int32_t DeleteNamedStream(TzdBaseTransaction*, std::u16string_view aName) override {
    return Streams.erase(Key(aName)) != 0 ? 0 : 8712;
  }
  int32_t ReadNamedStream(TzdBaseTransaction*, std::u16string_view aName, TzdStream& aStream) override {
    auto found = Streams.find(Key(aName));
    // Answers 8712 as a return value and raises nothing; turning it into an error that names the
    // file is left to the dictionary.
    if (found == Streams.end()) return static_cast<int32_t>(zdSetMessage(8712, u""));
    // Emptying the target first keeps a longer earlier content from leaving a tail, and the rewind
    // below lets the reader start at the first byte. An empty stream skips the write, as its
    // vector may have no data pointer.
    aStream.SetSize(0);
    if (!found->second.empty()) aStream.WriteBuffer(found->second.data(), static_cast<int32_t>(found->second.size()));
    aStream.SetPosition(0);
    return 0;
  }
  int32_t WriteNamedStream(TzdBaseTransaction*, std::u16string_view aName, TzdStream& aStream) override {
    // A failure asked for by a test comes before the map is touched, so Streams keeps what it
    // held.
    if (FailWrites != 0) return static_cast<int32_t>(zdSetMessage(FailWrites, u"No room for the stream"));
    std::vector<uint8_t> bytes(static_cast<size_t>(aStream.GetSize()));
    // Stores the whole stream from its start, wherever the caller left the position, and replaces
    // an earlier stream of the same name.
    aStream.SetPosition(0);
    if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    Streams[Key(aName)] = std::move(bytes);
    return 0;
  }

  // Folds ASCII letters to upper case, so dict and DICT reach the same entry.
  static std::u16string Key(std::u16string_view aName) {
    std::u16string key(aName);
    for (char16_t& c : key) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
    return key;
  }

  std::map<std::u16string, std::vector<uint8_t>> Streams;
  // When not 0, the code with which each write fails.
  int32_t FailWrites = 0;
};

// The header format of new table files, when no storage unit registered
// one: 12 bytes of reserve in every block.
class TDictionaryTestHeaderFormat : public TzdBaseFileHeaderAccessFactory {
 public:
  ZD_DECLARE_CLASS(TDictionaryTestHeaderFormat, TzdBaseFileHeaderAccessFactory)
  using TzdBaseFileHeaderAccessFactory::TzdBaseFileHeaderAccessFactory;
  uint32_t GetUsedBlocks(const void*) override { return 0; }
  static uint32_t GetAdditionalReservedSpace() { return 12; }
};

// A cipher that keeps 16 bytes of every block.
class TDictionaryTestCipher : public TzdBaseEncryptionEngine {
 public:
  ZD_DECLARE_CLASS(TDictionaryTestCipher, TzdBaseEncryptionEngine)
  using TzdBaseEncryptionEngine::TzdBaseEncryptionEngine;
  // Nothing is encrypted; in these tests a cipher matters only for the bytes it reserves.
  void CodeBlock(const void*, void*, uint32_t, uint32_t) override {}
  void DecodeBlock(void*, uint32_t, uint32_t) override {}
  static uint32_t beeReservedSpacePerBlock(TzdBlockSize) { return 16; }
};

// A cipher whose reserve takes more than a 4 KB block.
class TDictionaryGreedyCipher : public TDictionaryTestCipher {
 public:
  ZD_DECLARE_CLASS(TDictionaryGreedyCipher, TDictionaryTestCipher)
  using TDictionaryTestCipher::TDictionaryTestCipher;
  // More than the 4096 bytes of the smaller block but less than 8192, so the same cipher is
  // refused at 4 KB and accepted at 8 KB.
  static uint32_t beeReservedSpacePerBlock(TzdBlockSize) { return 5000; }
};

using TDictionary = std::unique_ptr<TzdServerDataDict, TzdFreeDeleter>;

class ServerDataDictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdStartupUnits(zdllBaseUnits());
    zdStartupUnits(zdsdDictionaryUnits());
    // Registers the test's format only when none has the signature, and remembers that in
    // OwnFormat so that TearDown removes nothing it did not add.
    if (TzdBaseFileHeaderAccessFactory::FindFormat(kzdHeaderSignatureV2) == nullptr) {
      TDictionaryTestHeaderFormat::ClassInfo().Register(kzdHeaderSignatureV2);
      OwnFormat = true;
    }
    TDictionaryTestCipher::ClassInfo().Register(u"DictionaryTestCipher", true, 1);
    TDictionaryGreedyCipher::ClassInfo().Register(u"GreedyCipher", true, 1);
    zdStartupUnit(zdsrStreamEngineBaseUnit);
    // The base unit must be up before an engine class registers, and the class must be registered
    // before CreateEngine looks for it at the end of SetUp.
    TMemoryStreamEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
    File = zdCreate<TzdPosixFile>();
    File->fiName = u"/data/Projet.zd1";
    File->fiPath = u"/data/";
    File->fiHeaderSignature = kzdHeaderSignatureV2;
    File->fiStreamEngineName = kzdDefaultEngineName;
    Access = zdCreate<TzdBlockAccess>(File, 0, u"Projet", nullptr);
    // The static_cast is unchecked. It holds because the file names the default engine and the
    // memory engine is registered under that name.
    Engine.reset(static_cast<TMemoryStreamEngine*>(TzdBaseStreamEngine::CreateEngine(
        static_cast<TzdBaseStreamDescriptor*>(nullptr), Access, nullptr)));
  }
  // Undoes SetUp backwards: the engine before the access and file it was made on, then the
  // registrations, then the units they were made in.
  void TearDown() override {
    Engine.reset();
    zdFreeAndNil(Access);
    zdFreeAndNil(File);
    TMemoryStreamEngine::ClassInfo().UnregisterEngineClass();
    zdShutdownUnit(zdsrStreamEngineBaseUnit);
    TDictionaryGreedyCipher::ClassInfo().Unregister();
    TDictionaryTestCipher::ClassInfo().Unregister();
    if (OwnFormat) TDictionaryTestHeaderFormat::ClassInfo().UnRegister();
    zdShutdownUnits(zdsdDictionaryUnits());
    zdShutdownUnits(zdllBaseUnits());
  }

  // What the server does when it makes a table from a client's dictionary.
  TDictionary Create(const TzdDataDictionary& aClient) {
    // The order matters: writable before Assign, and checked before WriteToFile so that a refused
    // dictionary leaves no stream. The memory engine ignores the transaction, so none is passed.
    // An exception on the way frees the new dictionary and reaches the caller.
    TDictionary stored(zdCreate<TzdServerDataDict>());
    stored->ForceOffReadOnly();
    stored->Assign(&aClient);
    stored->CheckValid(true);
    stored->WriteToFile(*Engine, nullptr, kzdEngineVersion);
    return stored;
  }
  TDictionary Open() {
    TDictionary stored(zdCreate<TzdServerDataDict>());
    stored->ReadFromFile(*Engine, nullptr);
    return stored;
  }

  // Returns 0 when nothing is raised, and then leaves aText untouched. Exceptions of other classes
  // pass through and fail the test.
  static uint32_t CodeOf(const std::function<void()>& aCall, std::u16string* aText = nullptr) {
    try {
      aCall();
    } catch (const EzdBaseException& e) {
      if (aText != nullptr) *aText = e.GetProcessedErrorString();
      return e.GetErrorCode();
    }
    return 0;
  }

  TzdBaseFile* File = nullptr;
  TzdBlockAccess* Access = nullptr;
  std::unique_ptr<TMemoryStreamEngine, TzdFreeDeleter> Engine;
  bool OwnFormat = false;
};

TEST_F(ServerDataDictTest, AStoredDictionaryReadsBackEqualAndReadOnly) {
  TzdDataDictionary built;
  zd_test::FillRichDictionary(built, false);
  TDictionary created = Create(built);
  EXPECT_TRUE(created->GetReadOnly());
  EXPECT_EQ(created->GetBaseName(), u"Projet");
  EXPECT_EQ(created->GetVersion(), 4);
  // A dictionary just created describes no records yet, while one read from a file does. That
  // difference later decides whether an old version may be upgraded in place.
  EXPECT_FALSE(created->GetHoldsStoredRecords());
  ASSERT_EQ(Engine->Streams.count(u"DICT"), 1u);

  TDictionary opened = Open();
  EXPECT_TRUE(opened->GetReadOnly());
  EXPECT_TRUE(opened->GetHoldsStoredRecords());
  EXPECT_EQ(opened->GetBaseName(), u"Projet");
  // The application's plain dictionary and the server's compare equal
  // either way round.
  EXPECT_TRUE(opened->IsEqual(&built));
  EXPECT_TRUE(built.IsEqual(opened.get()));
  EXPECT_TRUE(opened->IsEqual(created.get()));
  // A copy with one field more, to show that IsEqual can also answer no.
  TzdDataDictionary differs;
  differs.Assign(&built);
  differs.GetFieldsDescriptor()->AddField(u"More", u"", zdtInt32, 0, 0, false);
  EXPECT_FALSE(opened->IsEqual(&differs));

  // Read-only until the server opens it for a change.
  EXPECT_EQ(CodeOf([&] { opened->GetFieldsDescriptor()->AddField(u"X", u"", zdtInt32, 0, 0, false); }), 15500u);
  opened->ForceOffReadOnly();
  // Adds an index and then reads it back through a fresh dictionary, which shows that the second
  // WriteToFile replaced the stored stream. The write also makes the dictionary read-only again.
  static_cast<TzdCompKeyDescriptor*>(
      opened->GetIndicesDescriptor()->AddIndex(u"ByCount", 0, idAll, u"")->GetKeyDescriptor())
      ->Add(u"Count");
  opened->WriteToFile(*Engine, nullptr, kzdEngineVersion);
  EXPECT_TRUE(opened->GetReadOnly());
  EXPECT_EQ(Open()->GetIndexFromName(u"ByCount"), 3);
}

TEST_F(ServerDataDictTest, AFileWithoutADictionaryStreamNamesTheFile) {
  std::u16string text;
  // The engine holds no stream at all. Its 8712 becomes 9992, with the name taken from the file
  // object.
  EXPECT_EQ(CodeOf([&] { Open(); }, &text), 9992u);
  EXPECT_EQ(text, u"The data dictionary is missing (/data/Projet.zd1)");
}

TEST_F(ServerDataDictTest, TheFilesHeaderSignatureWinsOverTheStoredOne) {
  TzdDataDictionary built;
  built.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  // The stored bytes say version one while the file object says version two; the reader must
  // follow the file. Writing the stream directly keeps Create from having a say.
  built.SetHeaderSignature(kzdHeaderSignatureV1);
  TzdMemoryStream stream;
  built.WriteToStream(stream, kzdEngineVersion);
  stream.SetPosition(0);
  Engine->WriteNamedStream(nullptr, u"dict", stream);
  EXPECT_EQ(Open()->GetHeaderSignature(), kzdHeaderSignatureV2);
}

TEST_F(ServerDataDictTest, AStreamThatCannotBeReadLeavesADefaultDictionary) {
  TzdMemoryStream newer;
  {
    // The inner scope ends the writer before the stream is rewound and copied.
    TzdWriter writer(newer);
    writer.WriteIdent(u"KavroDB");
    // A version number above the 4 that a current dictionary has, so the reader must refuse it.
    writer.WriteInteger(9);
  }
  newer.SetPosition(0);
  Engine->WriteNamedStream(nullptr, u"DICT", newer);
  TDictionary stored(zdCreate<TzdServerDataDict>());
  // The field stands for content from before the read. After the failure it must be gone, leaving
  // a default dictionary: no fields, one index and still writable.
  stored->GetFieldsDescriptor()->AddField(u"Stale", u"", zdtInt32, 0, 0, false);
  EXPECT_EQ(CodeOf([&] { stored->ReadFromFile(*Engine, nullptr); }), 15498u);
  EXPECT_FALSE(stored->GetReadOnly());
  EXPECT_EQ(stored->GetFieldsDescriptor()->GetFieldCount(), 0);
  EXPECT_EQ(stored->GetIndicesDescriptor()->GetIndexCount(), 1);
}

TEST_F(ServerDataDictTest, AStreamTheReaderCannotReadIsADamagedDictionaryOfTheFile) {
  TzdDataDictionary built;
  built.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  TzdMemoryStream good;
  built.WriteToStream(good, kzdEngineVersion);
  const auto* bytes = static_cast<const uint8_t*>(good.GetMemory());
  // The reader's two failures: bytes running out, and a value of another
  // kind where an integer is read (the version).
  std::vector<uint8_t> cut(bytes, bytes + good.GetSize() / 2);
  TzdMemoryStream other;
  {
    TzdWriter writer(other);
    writer.WriteIdent(u"KavroDB");
    // A string where the version number is expected; the identifier before it is right, so the
    // failure comes from the value's kind.
    writer.WriteString(u"four");
    writer.FlushBuffer();
  }
  const auto* otherBytes = static_cast<const uint8_t*>(other.GetMemory());
  const std::pair<std::vector<uint8_t>, std::u16string> damaged[] = {
      {cut, kzdReadErrorText},
      {{otherBytes, otherBytes + other.GetSize()}, kzdInvalidPropertyValueText},
  };
  for (const auto& [stored, reader] : damaged) {
    // The stream only refers to the vector's bytes; the engine copies them into its own storage
    // when it writes.
    TzdStaticMemoryStream stream(static_cast<const void*>(stored.data()), static_cast<int64_t>(stored.size()));
    Engine->WriteNamedStream(nullptr, u"DICT", stream);
    std::u16string text;
    EXPECT_EQ(CodeOf([&] { Open(); }, &text), 15498u);
    // The text joins the file's name with the reader's own reason, so the two kinds of damage can
    // be told apart under one code.
    EXPECT_EQ(text, u"The data dictionary of /data/Projet.zd1 is damaged: " + reader) << zdUtf16ToUtf8(text);
  }
}

TEST_F(ServerDataDictTest, TheStorageChecksRunOnADictionaryReadFromTheFile) {
  // Written past the checks: a stream engine the storage does not know.
  TzdDataDictionary built;
  built.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  // Create would refuse this name in its check, so the stream is written directly and the refusal
  // has to come from ReadFromFile.
  built.GetStreamDescriptor()->SetStreamEngine(u"Other");
  TzdMemoryStream stream;
  built.WriteToStream(stream, kzdEngineVersion);
  stream.SetPosition(0);
  Engine->WriteNamedStream(nullptr, u"DICT", stream);
  TDictionary stored(zdCreate<TzdServerDataDict>());
  std::u16string text;
  EXPECT_EQ(CodeOf([&] { stored->ReadFromFile(*Engine, nullptr); }, &text), 15503u);
  EXPECT_EQ(text, u"Unknown stream engine: \"Other\"");
  EXPECT_EQ(stored->GetFieldsDescriptor()->GetFieldCount(), 0) << "a new default dictionary";
  EXPECT_FALSE(stored->GetReadOnly());
}

TEST_F(ServerDataDictTest, AFailedWriteIsReported) {
  TzdDataDictionary built;
  built.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  // The memory engine returns this code with its text, and Create must raise it again unchanged.
  // The text is searched, not compared whole, so other words may surround it.
  Engine->FailWrites = 9993;
  std::u16string text;
  EXPECT_EQ(CodeOf([&] { Create(built); }, &text), 9993u);
  EXPECT_NE(text.find(u"No room for the stream"), std::u16string::npos);
  EXPECT_TRUE(Engine->Streams.empty());
}

TEST_F(ServerDataDictTest, TheUsableBlockLosesTheCipherAndHeaderReserves) {
  // Asked from the registry, not assumed to be 12, because another unit may already have
  // registered the format. With the test's own format the sums are 4096 - 12 = 4084 and, with the
  // 16-byte cipher, 4068.
  const uint32_t header = TzdBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(kzdHeaderSignatureV2);
  TDictionary stored(zdCreate<TzdServerDataDict>());
  EXPECT_EQ(stored->UsableBlockSize(zdbs4k), 4096u - header);
  stored->SetEncryptionEngine(u"DictionaryTestCipher");
  EXPECT_EQ(stored->UsableBlockSize(zdbs4k), 4096u - 16u - header);
  EXPECT_EQ(stored->GetFilesDescriptor()->GetFileDescriptor(0)->GetUsableBlockSize(), 4096u - 16u - header);
  // Reserves that take the whole block are refused, not wrapped.
  stored->SetEncryptionEngine(u"GreedyCipher");
  // 4096 - 5000 is below zero and would turn into a huge size in unsigned arithmetic, so it must
  // be raised. At 8 KB the same cipher leaves 3192 bytes less the header's reserve.
  EXPECT_EQ(CodeOf([&] { stored->UsableBlockSize(zdbs4k); }), 10004u);
  EXPECT_EQ(stored->UsableBlockSize(zdbs8k), 8192u - 5000u - header);
  stored->SetEncryptionEngine(u"NoSuchCipher");
  // An unknown cipher gives the same code as an unknown stream engine.
  EXPECT_EQ(CodeOf([&] { stored->UsableBlockSize(zdbs4k); }), 15503u);
  stored->SetEncryptionEngine(u"");
  // No header format is registered under this signature, so its reserve cannot be known; that has
  // a code of its own.
  stored->SetHeaderSignature(zdHeaderSignature("ZZ!9"));
  EXPECT_EQ(CodeOf([&] { stored->UsableBlockSize(zdbs4k); }), 15504u);
  // The check of a dictionary names the same refusal.
  stored->GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  EXPECT_EQ(CodeOf([&] { stored->CheckValid(false); }), 15504u);
}

TEST_F(ServerDataDictTest, TheCheckRefusesAnEngineTheStorageDoesNotKnow) {
  TzdDataDictionary built;
  built.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  built.GetStreamDescriptor()->SetStreamEngine(u"Other");
  std::u16string text;
  // The check inside Create raises before WriteToFile is reached, which is why the engine stays
  // empty.
  EXPECT_EQ(CodeOf([&] { Create(built); }, &text), 15503u);
  EXPECT_EQ(text, u"Unknown stream engine: \"Other\"");
  EXPECT_TRUE(Engine->Streams.empty()) << "nothing was written";
  built.GetStreamDescriptor()->SetStreamEngine(u"GG8GNHMGVOF");
  EXPECT_NO_THROW(Create(built));
}

TEST_F(ServerDataDictTest, AVersionOneTableIsUpgradedOnlyByAPack) {
  TzdDataDictionary old;
  // Builds an old table by hand and writes it directly, since CheckValid in Create would upgrade
  // it.
  old.SetVersion(1);
  old.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt8, 0, 0, false);
  old.GetFieldsDescriptor()->AddField(u"B", u"", zdtInt16, 0, 0, false);
  TzdMemoryStream stream;
  old.WriteToStream(stream, kzdEngineVersion);
  stream.SetPosition(0);
  Engine->WriteNamedStream(nullptr, u"DICT", stream);

  TDictionary opened = Open();
  EXPECT_EQ(opened->GetVersion(), 1);
  EXPECT_TRUE(opened->RequiresPack());
  opened->ForceOffReadOnly();
  // Moving the NULL bitmap under stored records would garble them.
  EXPECT_EQ(CodeOf([&] { opened->CheckValid(true); }), 12040u);
  EXPECT_EQ(opened->GetVersion(), 1);
  EXPECT_EQ(opened->GetFieldsDescriptor()->GetLogicalRecordLength(), 3);
  // Storing it again unchanged in version 1 stays allowed; what is refused is the upgrade.
  EXPECT_NO_THROW(opened->WriteToFile(*Engine, nullptr, kzdEngineVersion));
  // A pack builds the table anew from a copy, which is upgraded.
  TDictionary packed(zdCreate<TzdServerDataDict>());
  // The copy is a new dictionary that was not read from a file, so CheckValid may raise it to
  // version 4. Its record is then 4 bytes, one more than before.
  packed->Assign(opened.get());
  packed->CheckValid(true);
  EXPECT_EQ(packed->GetVersion(), 4);
  EXPECT_EQ(packed->GetFieldsDescriptor()->GetLogicalRecordLength(), 4);
}

}  // namespace
