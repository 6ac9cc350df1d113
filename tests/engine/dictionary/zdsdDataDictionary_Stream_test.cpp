// The whole-dictionary stream: its form for each peer version, what older
// peers are refused, and what a reader refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "zdsdDictionaryTestSupport.h"
#include "zdsdRichDictionary.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;

// Copies the bytes out before returning, because the buffer that GetMemory points into belongs to
// the local stream. A refusal in WriteToStream passes straight through to the caller, so calls
// that may be refused are wrapped in an error helper.
std::vector<uint8_t> Write(const TzdDataDictionary& aDictionary, int32_t aClientVersion) {
  TzdMemoryStream stream;
  aDictionary.WriteToStream(stream, aClientVersion);
  const auto* begin = static_cast<const uint8_t*>(stream.GetMemory());
  return std::vector<uint8_t>(begin, begin + stream.GetSize());
}

// The name given here becomes the base name of the dictionary that was read, which is why a copy
// answers u"T". Errors are left to the caller, and several tests look at what a failed read leaves
// in aDictionary.
void Read(TzdDataDictionary& aDictionary, const std::vector<uint8_t>& aBytes, const std::u16string& aName = u"T") {
  TzdStaticMemoryStream stream(static_cast<const void*>(aBytes.data()), static_cast<int64_t>(aBytes.size()));
  aDictionary.ReadFromStream(stream, aName);
}

// A reader over the bytes, positioned after the dictionary's first four
// values (ident, version, signature, encryption engine), which it checks.
struct THead {
  // The checks are made in stream order, since each read moves the reader on to the next value.
  // The signature is four raw bytes without a length, unlike the encryption engine after it, which
  // is a written string and empty here because no test using THead sets an engine.
  THead(const std::vector<uint8_t>& aBytes, int32_t aVersion)
      : Stream(static_cast<const void*>(aBytes.data()), static_cast<int64_t>(aBytes.size())), Reader(Stream) {
    EXPECT_EQ(Reader.ReadIdent(), u"KavroDB");
    EXPECT_EQ(Reader.ReadInteger(), aVersion);
    char signature[4] = {};
    Reader.Read(signature, 4);
    EXPECT_EQ(std::string(signature, 4), "ZD!2");
    EXPECT_EQ(Reader.ReadString(), u"");
  }
  // Stream has to stay declared before Reader: members are initialised in the order of
  // declaration, and Reader is constructed on Stream.
  TzdStaticMemoryStream Stream;
  TzdReader Reader;
};

bool EndsWithTheIdent(const std::vector<uint8_t>& aBytes) {
  const std::vector<uint8_t> ident = Bytes([](TzdWriter& w) { w.WriteIdent(u"KavroDB"); });
  // The size comparison comes first so that end() - ident.size() cannot point before the start of
  // a short vector. It is strict, so bytes holding nothing but the ident give false.
  return aBytes.size() > ident.size() && std::equal(ident.begin(), ident.end(), aBytes.end() - ident.size());
}

// The caller owns the result; the tests put it into a unique_ptr at once. The dictionary has a
// single Int32 field "A" and otherwise the defaults of a new one, still without a CheckValid.
TzdDataDictionary* NewWithField() {
  auto* dictionary = new TzdDataDictionary;
  dictionary->GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  return dictionary;
}

// Writes one definition for three peers. The newest gets version 4 with a byte-order flag, peer
// 30000 gets version 3 without the flag, and peer 19999 gets version 2, where the engine names
// stand directly in the head and no StreamDescriptor section comes first.
TEST(DictionaryStreamTest, TheFormForEachPeer) {
  std::unique_ptr<TzdDataDictionary> dictionary(NewWithField());
  // Building raises the dictionary to version 4, so the lower versions found below come from the
  // peer asked for and not from the dictionary.
  dictionary->CheckValid(true);

  const std::vector<uint8_t> newest = Write(*dictionary, kzdEngineVersion);
  {
    THead head(newest, 4);
    EXPECT_TRUE(head.Reader.ReadBoolean());
    EXPECT_EQ(head.Reader.ReadIdent(), u"StreamDescriptor");
  }
  EXPECT_TRUE(EndsWithTheIdent(newest));

  const std::vector<uint8_t> before30900 = Write(*dictionary, 30000);
  {
    THead head(before30900, 3);
    // No byte-order flag.
    EXPECT_EQ(head.Reader.ReadIdent(), u"StreamDescriptor");
  }
  EXPECT_TRUE(EndsWithTheIdent(before30900));

  // 19999 is the last peer version served with the legacy form; from 20000 on a peer can take
  // everything the refusal test below tries.
  const std::vector<uint8_t> legacy = Write(*dictionary, 19999);
  {
    THead head(legacy, 2);
    EXPECT_EQ(head.Reader.ReadString(), u"gg8gNhmgvof");  // stream engine
    EXPECT_EQ(head.Reader.ReadString(), u"gg8gNhmgvof");  // auto-increment engine (none: the default)
    EXPECT_EQ(head.Reader.ReadString(), u"gg8gNhmgvof");  // indices engine
    EXPECT_EQ(head.Reader.ReadIdent(), u"RecordDescriptor");
  }
  EXPECT_TRUE(EndsWithTheIdent(legacy));

  // Each form reads back into an equal definition; the legacy one adds the
  // auto-increment and BLOB storage it always has.
  for (const std::vector<uint8_t>* bytes : {&newest, &before30900}) {
    TzdDataDictionary copy;
    Read(copy, *bytes);
    // The copy read from the version 3 form has lost the byte-order flag and still compares equal,
    // because IsEqual does not look at version or flag.
    EXPECT_TRUE(copy.IsEqual(dictionary.get()));
  }
  TzdDataDictionary fromLegacy;
  Read(fromLegacy, legacy);
  EXPECT_EQ(fromLegacy.GetVersion(), 2);
  ASSERT_NE(fromLegacy.GetAutoIncDescriptor(), nullptr);
  ASSERT_NE(fromLegacy.GetBlobDescriptor(), nullptr);
  EXPECT_EQ(&fromLegacy.GetBlobDescriptor()->GetClassInfo(), &TzdHeapBlobDescriptor::ClassInfo());
  EXPECT_TRUE(fromLegacy.GetFieldsDescriptor()->IsEqual(dictionary->GetFieldsDescriptor()));
  EXPECT_TRUE(fromLegacy.GetIndicesDescriptor()->IsEqual(dictionary->GetIndicesDescriptor()));
  EXPECT_TRUE(fromLegacy.GetFilesDescriptor()->IsEqual(dictionary->GetFilesDescriptor()));
  // IsEqual counts the storage descriptors, so the two that the legacy form brought in have to go
  // before the whole dictionaries can match.
  fromLegacy.RemoveAutoIncDescriptor();
  fromLegacy.RemoveBlobDescriptor();
  EXPECT_TRUE(fromLegacy.IsEqual(dictionary.get()));
  EXPECT_EQ(fromLegacy.GetBaseName(), u"T");
}

TEST(DictionaryStreamTest, AVersionOneDictionaryTravelsInTheLegacyFormWithoutTheAlignedLength) {
  std::unique_ptr<TzdDataDictionary> dictionary(new TzdDataDictionary);
  dictionary->SetVersion(1);
  dictionary->GetFieldsDescriptor()->AddField(u"A", u"", zdtInt8, 0, 0, false);
  dictionary->GetFieldsDescriptor()->AddField(u"B", u"", zdtWord16, 0, 0, false);
  dictionary->AddBlobDescriptor();
  // File 0 is the base file, so this one gets number 1. Giving the BLOB storage a number other
  // than 0 shows that the stored number comes back and not just a default.
  dictionary->GetFilesDescriptor()->AddFile(u"BLB", zdbs16k, u"");
  dictionary->GetBlobDescriptor()->SetFileNumber(1);
  dictionary->AddAutoIncDescriptor();
  // The argument false keeps version 1. A building check would move the dictionary to version 4
  // and take away the case under test.
  dictionary->CheckValid(false);
  TzdDataDictionary copy;
  // The peer is the newest one, so it is the dictionary's own version 1 that decides the form
  // here.
  Read(copy, Write(*dictionary, kzdEngineVersion));
  EXPECT_EQ(copy.GetVersion(), 1);
  // Int8 and Word16 take 1 + 2 = 3 bytes. An aligned length would be 4, as the building test for
  // version 1 dictionaries shows for fields of the same sizes.
  EXPECT_EQ(copy.GetFieldsDescriptor()->GetLogicalRecordLength(), 3);
  EXPECT_EQ(copy.GetBlobDescriptor()->GetFileNumber(), 1);
  EXPECT_TRUE(copy.IsEqual(dictionary.get()));
  EXPECT_TRUE(copy.RequiresPack());
}

TEST(DictionaryStreamTest, AnOlderPeerIsRefusedWhatItCannotHoldAndNothingIsWritten) {
  const std::vector<std::function<void(TzdDataDictionary&)>> cases = {
      [](TzdDataDictionary& d) { d.AddLocaleDescriptor(); },
      [](TzdDataDictionary& d) { d.GetFieldsDescriptor()->AddField(u"B", u"", zdtBCD, 10, 2, false); },
      [](TzdDataDictionary& d) { d.GetFieldsDescriptor()->AddField(u"B", u"", zdtFmtBCD, 10, 2, false); },
      [](TzdDataDictionary& d) { d.GetFieldsDescriptor()->AddField(u"B", u"", zdtGuid, 0, 0, false); },
      [](TzdDataDictionary& d) { d.GetTablesDescriptor()->AddTable(u"Nested"); },
      [](TzdDataDictionary& d) { d.GetFieldsDescriptor()->EnsureValidations(); },
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case changes a new dictionary, so a refusal can only come from the one thing that case
    // added.
    std::unique_ptr<TzdDataDictionary> dictionary(NewWithField());
    cases[i](*dictionary);
    TzdMemoryStream stream;
    EXPECT_EQ(ErrorTextOf([&] { dictionary->WriteToStream(stream, 19999); }), u"Higher dictionary version required")
        << i;
    // Size 0 means the refusal came before any byte reached the stream; a head without a body
    // would be useless to the peer.
    EXPECT_EQ(stream.GetSize(), 0) << i;
    // The same dictionary passes one version higher, which puts the limit exactly between 19999
    // and 20000.
    EXPECT_NO_THROW(Write(*dictionary, 20000)) << i;
  }
  // A field's own locale is refused by the field body, and a writer given
  // by the caller keeps what it had.
  std::unique_ptr<TzdDataDictionary> dictionary(NewWithField());
  dictionary->GetFieldsDescriptor()->GetFieldDescriptor(0)->AddLocaleDescriptor();
  TzdMemoryStream stream;
  TzdWriter writer(stream);
  // This value stands for output the caller made earlier. The failed WriteToWriter must neither
  // drop it nor leave part of a dictionary behind it.
  writer.WriteInteger(77);
  EXPECT_EQ(ErrorCodeOf([&] { dictionary->WriteToWriter(writer, 19999); }), 12039u);
  // The writer buffers, so the stream's size says nothing until the buffer is flushed. After that
  // it must equal the encoded 77 alone.
  writer.FlushBuffer();
  EXPECT_EQ(stream.GetSize(), static_cast<int64_t>(Bytes([](TzdWriter& w) { w.WriteInteger(77); }).size()));
}

TEST(DictionaryStreamTest, TheReaderRefusesWhatItDoesNotKnowAndLeavesADefaultDictionary) {
  std::unique_ptr<TzdDataDictionary> dictionary(NewWithField());
  dictionary->CheckValid(true);
  const std::vector<uint8_t> good = Write(*dictionary, kzdEngineVersion);

  // Replaces the version by joining a newly written head to the remainder of the good stream, so
  // this works even if the two version numbers differ in encoded length.
  auto withVersion = [&](int32_t aVersion) {
    std::vector<uint8_t> bytes = Bytes([&](TzdWriter& w) {
      w.WriteIdent(u"KavroDB");
      w.WriteInteger(aVersion);
    });
    // Measured with 4 because that is the version the good stream carries after its building
    // check; the cut has to fall right behind that number.
    const size_t head = Bytes([](TzdWriter& w) {
                          w.WriteIdent(u"KavroDB");
                          w.WriteInteger(4);
                        }).size();
    bytes.insert(bytes.end(), good.begin() + static_cast<std::ptrdiff_t>(head), good.end());
    return bytes;
  };
  TzdDataDictionary target;
  // The values lie just outside the range 1 to 4, whose versions are all read somewhere in these
  // tests.
  for (int32_t version : {0, 5}) {
    EXPECT_EQ(ErrorTextOf([&] { Read(target, withVersion(version)); }), u"Incompatible stream") << version;
  }

  // A record class the registry does not know.
  std::vector<uint8_t> unknown = good;
  const std::u16string known = u"TzdBaseRecordDescriptor";
  const std::vector<uint8_t> name = Bytes([&](TzdWriter& w) { w.WriteString(known); });
  // Both class names have 23 characters, so the encoded strings have equal length and the
  // overwrite leaves everything behind them in place. A longer name would run over the next values
  // and cause some other error.
  const std::vector<uint8_t> other = Bytes([](TzdWriter& w) { w.WriteString(u"TzdXxxxRecordDescriptor"); });
  auto at = std::search(unknown.begin(), unknown.end(), name.begin(), name.end());
  ASSERT_NE(at, unknown.end());
  std::copy(other.begin(), other.end(), at);
  // Gives the target something to lose: if a failed read left it alone, the field count checked
  // below would be 1.
  target.GetFieldsDescriptor()->AddField(u"Stale", u"", zdtInt32, 0, 0, false);
  EXPECT_EQ(ErrorCodeOf([&] { Read(target, unknown); }), 15499u);
  EXPECT_EQ(ErrorTextOf([&] { Read(target, unknown); }),
            u"RecordDescriptor class is not supported: TzdXxxxRecordDescriptor");
  // Nothing half read is left: a new default dictionary.
  EXPECT_EQ(target.GetFieldsDescriptor()->GetFieldCount(), 0);
  // The single index is the sequential one and the single file the base file, both of which a new
  // dictionary makes for itself.
  EXPECT_EQ(target.GetIndicesDescriptor()->GetIndexCount(), 1);
  EXPECT_EQ(target.GetFilesDescriptor()->GetFileCount(), 1);
  EXPECT_NE(target.GetRecordDescriptor(), nullptr);

  // Cut anywhere, the stream fails with a read error or as incompatible.
  for (size_t size = 0; size < good.size(); size += 7) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    try {
      Read(target, cut);
      // ADD_FAILURE does not end the test, so the loop goes on to the other lengths. An exception
      // of a type not caught here leaves the loop and fails the test.
      ADD_FAILURE() << "a stream cut at " << size << " was read";
    } catch (const EzdReadError&) {
    } catch (const EzdBaseException&) {
    }
  }
}

// Item IDs become the owner IDs of engines' blocks: a stream that gives one
// twice, or more than its counter, is damaged; a counter at the top hands
// out no further ID instead of wrapping.
TEST(DictionaryStreamTest, TheItemCounterAndItemIDsAreCheckedWhenRead) {
  std::unique_ptr<TzdDataDictionary> dictionary(NewWithField());
  dictionary->GetFieldsDescriptor()->AddField(u"B", u"", zdtInt32, 0, 0, false);
  const std::vector<uint8_t> good = Write(*dictionary, kzdEngineVersion);
  const int32_t current = dictionary->GetCurrentID();
  const int32_t idA = dictionary->GetFieldsDescriptor()->GetFieldDescriptor(0)->GetID();
  const int32_t idB = dictionary->GetFieldsDescriptor()->GetFieldDescriptor(1)->GetID();
  // withID overwrites an ID in place, which only works while the old and the new one take the same
  // number of bytes. The highest ID used is current + 5, so the bound is tested on that.
  ASSERT_LT(current + 5, 64) << "one-byte integers below";

  // The counter is the last value before the closing ident. The stream is therefore cut behind
  // "CurrentID" and its end written anew, which lets the new counter be longer than the old one,
  // as the largest int32 is.
  auto withCounter = [&](int32_t aValue) {
    const std::vector<uint8_t> ident = Bytes([](TzdWriter& w) { w.WriteIdent(u"CurrentID"); });
    auto at = std::search(good.begin(), good.end(), ident.begin(), ident.end());
    EXPECT_NE(at, good.end());
    std::vector<uint8_t> bytes(good.begin(), at + static_cast<std::ptrdiff_t>(ident.size()));
    const std::vector<uint8_t> tail = Bytes([&](TzdWriter& w) {
      w.WriteInteger(aValue);
      w.WriteIdent(u"KavroDB");
    });
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  // The item prefix of a descriptor without custom strings, up to its ID.
  auto prefix = [](int32_t aID) {
    return Bytes([&](TzdWriter& w) {
      w.WriteInteger(3);
      w.WriteListBegin();
      w.WriteListEnd();
      w.WriteInteger(aID);
    });
  };
  // Searches for the whole prefix and not for the ID alone, since a single byte would match at
  // many unrelated places.
  auto withID = [&](int32_t aFrom, int32_t aTo) {
    std::vector<uint8_t> bytes = good;
    const std::vector<uint8_t> from = prefix(aFrom);
    const std::vector<uint8_t> to = prefix(aTo);
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end());
    EXPECT_EQ(from.size(), to.size());
    std::copy(to.begin(), to.end(), at);
    return bytes;
  };
  // The member Bytes hides the helper function of that name only inside this struct; the lambdas
  // above still call the function.
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  const TCase damaged[] = {
      {"a counter below an item's ID", withCounter(idB - 1)},
      {"a counter below 0", withCounter(-1)},
      {"two items with one ID", withID(idB, idA)},
      {"an ID above the counter", withID(idB, current + 5)},
      {"an ID of 0", withID(idB, 0)},
  };
  for (const TCase& c : damaged) {
    SCOPED_TRACE(c.Name);
    TzdDataDictionary target;
    // The five cases share one code, so the trace name is what tells them apart when one fails.
    EXPECT_EQ(ErrorCodeOf([&] { Read(target, c.Bytes); }), 15498u);
    EXPECT_EQ(target.GetFieldsDescriptor()->GetFieldCount(), 0) << "a new default dictionary";
  }

  // The top counter reads, and the next item is refused without a wrap.
  TzdDataDictionary top;
  Read(top, withCounter(std::numeric_limits<int32_t>::max()));
  EXPECT_EQ(ErrorCodeOf([&] { top.GetFieldsDescriptor()->AddField(u"C", u"", zdtInt32, 0, 0, false); }), 9985u);
  // The refused AddField must not leave a field without an ID behind: A and B remain.
  EXPECT_EQ(top.GetFieldsDescriptor()->GetFieldCount(), 2);
  // Failing its check with that counter, a stream leaves a default
  // dictionary counting on from where the reader stood.
  std::vector<uint8_t> twice = withCounter(std::numeric_limits<int32_t>::max());
  const std::vector<uint8_t> nameB = Bytes([](TzdWriter& w) { w.WriteString(u"B"); });
  const std::vector<uint8_t> nameA = Bytes([](TzdWriter& w) { w.WriteString(u"A"); });
  auto at = std::search(twice.begin(), twice.end(), nameB.begin(), nameB.end());
  ASSERT_NE(at, twice.end());
  std::copy(nameA.begin(), nameA.end(), at);
  TzdDataDictionary checked;
  const int32_t before = checked.GetCurrentID();
  const uint32_t code = ErrorCodeOf([&] { Read(checked, twice); });
  EXPECT_NE(code, 0u);
  // 9985 is the refusal to hand out another ID. It would appear here if the new defaults were made
  // while the counter still stood at its top.
  EXPECT_NE(code, 9985u) << "the check's own failure";
  EXPECT_GT(checked.GetCurrentID(), before);
  // The upper bound shows that the huge stored counter was not kept; the lower one shows that the
  // IDs went forward and did not start again.
  EXPECT_LT(checked.GetCurrentID(), before + 100);
}

TEST(DictionaryStreamTest, StoredCountsAreBoundedByTheBytesLeft) {
  // A legacy stream naming a billion files.
  const std::vector<uint8_t> bytes = Bytes([](TzdWriter& w) {
    w.WriteIdent(u"KavroDB");
    w.WriteInteger(2);
    w.Write("ZD!2", 4);
    w.WriteString(u"");
    // In the legacy head these are the stream, auto-increment and indices engines, in that order.
    for (int i = 0; i < 3; ++i) w.WriteString(u"gg8gNhmgvof");
    w.WriteIdent(u"RecordDescriptor");
    w.WriteBoolean(false);
    w.WriteIdent(u"BlobDescriptor");
    w.WriteBoolean(false);
    w.WriteIdent(u"FileDescriptor");
    // Nothing follows the count, so no file can be there. The reader has to compare the count with
    // the bytes left before it makes room for a billion entries, and it answers with the code for
    // damaged streams.
    w.WriteInteger(1000000000);
  });
  TzdDataDictionary target;
  EXPECT_EQ(ErrorCodeOf([&] { Read(target, bytes); }), 15498u);
}

TEST(DictionaryStreamTest, TablesNestOnlySoDeep) {
  // Builds a chain of aDepth tables below the dictionary: with 2, the dictionary holds N and that
  // N holds another N. Every table gets a field and a record descriptor.
  auto nested = [](int32_t aDepth) {
    auto dictionary = std::make_unique<TzdDataDictionary>();
    TzdBaseTableDescriptor* table = dictionary.get();
    for (int32_t i = 0; i < aDepth; ++i) {
      table->GetFieldsDescriptor()->AddField(u"F", u"", zdtInt32, 0, 0, false);
      // The dictionary comes with a record descriptor of its own, whereas a nested table starts
      // without one.
      if (table != dictionary.get()) table->AddRecordDescriptor();
      table = table->GetTablesDescriptor()->AddTable(u"N");
    }
    // The loop fills a table before stepping into its child, so the deepest table is still empty
    // when it ends.
    table->GetFieldsDescriptor()->AddField(u"F", u"", zdtInt32, 0, 0, false);
    table->AddRecordDescriptor();
    return Write(*dictionary, kzdEngineVersion);
  };
  TzdDataDictionary target;
  // The two calls stand on either side of the limit: a chain of kzdMaxTableNesting - 1 nested
  // tables reads, and one more is refused.
  EXPECT_NO_THROW(Read(target, nested(kzdMaxTableNesting - 1)));
  EXPECT_EQ(ErrorCodeOf([&] { Read(target, nested(kzdMaxTableNesting)); }), 15498u);
}

TEST(DictionaryStreamTest, EveryKindOfDescriptorRoundTrips) {
  TzdDataDictionary rich;
  zd_test::FillRichDictionary(rich);
  EXPECT_EQ(rich.GetVersion(), 4);
  // 30900 is the first peer version that receives the byte-order flag and 20000 the first beyond
  // the legacy form, so both borders are covered.
  for (int32_t peer : {kzdEngineVersion, 30900, 30000, 20000}) {
    const std::vector<uint8_t> bytes = Write(rich, peer);
    TzdDataDictionary copy;
    Read(copy, bytes);
    EXPECT_TRUE(copy.IsEqual(&rich)) << peer;
    EXPECT_TRUE(rich.IsEqual(&copy)) << peer;
    // Compared separately because IsEqual ignores the ID counter.
    EXPECT_EQ(copy.GetCurrentID(), rich.GetCurrentID());
    EXPECT_EQ(copy.GetUseByteOrderForWideString(), peer >= 30900);
    // The same bytes again from the copy.
    if (peer == kzdEngineVersion) {
      // Stricter than IsEqual: the version, the counter and the letter case of table names, which
      // IsEqual lets pass, must also match to give identical bytes.
      EXPECT_EQ(Write(copy, peer), bytes);
    }
  }
  // Assign is a copy through the stream.
  TzdDataDictionary assigned;
  assigned.Assign(&rich);
  EXPECT_TRUE(assigned.IsEqual(&rich));
  // Looks into a nested table by its path, to see that the copy reaches down to the indexes of the
  // children.
  EXPECT_EQ(assigned.GetChild(u"Lines")->GetIndicesDescriptor()->GetIndexDescriptor(0)->GetName(), u"ByLine");
}

}  // namespace
