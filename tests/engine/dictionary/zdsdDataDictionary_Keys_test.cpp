/*
 * Tests index keys from their parts up to the whole index: key lengths, key fields that follow the
 * table's fields, NULL rules, validity, and the stream forms for current and older peers.
 * TKeyTable supplies a table and an index with an empty composite key, to which the tests add
 * fields and then key parts. Save and Load carry definitions between objects, and hand-written
 * bodies probe what the reader refuses. Further tests cover key filters, locales with a changed
 * sort version, indices that follow the table's files, and the read-only state. The key filter
 * test registers its filter class first, because reading finds the class by name.
 */
#include "engine/dictionary/zdsdDataDictionary_Keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "zdsdDictionaryTestSupport.h"
#include "zdsdTableTestSupport.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::Load;
using zd_test::Save;
using zd_test::TTable;

// A key filter that keeps one number.
class TzdTestKeyFilterDescriptor : public TzdBaseFilterDescriptor {
  ZD_DECLARE_CLASS(TzdTestKeyFilterDescriptor, TzdBaseFilterDescriptor)

 public:
  explicit TzdTestKeyFilterDescriptor(int32_t aValue) : Value(aValue) {}
  explicit TzdTestKeyFilterDescriptor(TzdStream& aStream) { aStream.ReadBuffer(&Value, 4); }
  uint32_t WriteToStream(TzdStream& aStream, int32_t) override {
    WriteClassName(aStream);
    aStream.WriteBuffer(&Value, 4);
    return 0;
  }
  int32_t Value = 0;
};

// A table with an index "Idx" whose composite key is still empty.
struct TKeyTable : TTable {
  TKeyTable() { Index = Indices().AddIndex(u"Idx", 0, idNone, u""); }
  TzdCompKeyDescriptor& Key() { return *static_cast<TzdCompKeyDescriptor*>(Index->GetKeyDescriptor()); }
  TzdIndexDescriptor* Index = nullptr;
};

TEST(KeyDescriptorTest, KeyLengths) {
  TKeyTable t;
  t.AddField(u"Count", zdtInt32);
  t.AddField(u"Name", zdtNullString, 20);
  t.AddField(u"Flag", zdtBoolean);
  t.AddField(u"Wide", zdtWideString, 10);
  t.AddField(u"Raw", zdtByteArray, 16);
  TzdCompKeyDescriptor& key = t.Key();
  key.Add(u"Count");
  TzdKeyFieldDescriptor* name = key.Add(u"name");
  key.Add(2);
  EXPECT_EQ(name->GetFieldNumber(), 1);
  // The parts take 4 bytes for the integer, 21 for the string of 20 characters with its terminator
  // and 1 for the Boolean. The last 1 is the byte of NULL flags for up to eight key fields.
  EXPECT_EQ(key.GetKeyLen(), 4 + 21 + 1 + 1);
  // An override in characters leaves room for the terminator, so 5 characters take 6 bytes. An
  // override in bytes is taken as it stands: 40 below counts as 40, although the field itself
  // needs 21.
  name->SetOverrideLengthChars(5);
  EXPECT_EQ(key.GetKeyLen(), 4 + 6 + 1 + 1);
  EXPECT_EQ(name->GetKeyChars(), 5);
  // The character override is taken back before the byte override is set, so the next length comes
  // from the bytes alone.
  name->SetOverrideLengthChars(0);
  name->SetOverrideLengthBytes(40);
  EXPECT_EQ(key.GetKeyLen(), 4 + 40 + 1 + 1);
  name->SetOverrideLengthBytes(0);

  // The same parts without NULL flags.
  TzdIndexDescriptor* noNullIndex =
      t.Indices().AddIndex(u"NoNull", 0, idNone, u"", &TzdNoNullCompKeyDescriptor::ClassInfo());
  auto& noNullKey = *static_cast<TzdCompKeyDescriptor*>(noNullIndex->GetKeyDescriptor());
  for (int32_t field : {0, 1, 2}) noNullKey.Add(field);
  // 4 + 21 + 1 = 26, with no flag byte added by this key class.
  EXPECT_EQ(noNullKey.GetKeyLen(), 26);

  TzdKeyFieldDescriptor* wide = key.Add(u"Wide");
  wide->SetOverrideLengthChars(4);
  // Wide characters take two bytes, terminator included: (4 + 1) * 2 = 10.
  EXPECT_EQ(wide->GetKeyLength(), 10);
  EXPECT_EQ(wide->GetKeyChars(), 4);
  TzdKeyFieldDescriptor* raw = key.Add(u"Raw");
  raw->SetOverrideLengthBytes(8);
  EXPECT_EQ(raw->GetKeyLength(), 8);
  // A byte array has no characters, so the count is 0 even with an override in bytes.
  EXPECT_EQ(raw->GetKeyChars(), 0);
  raw->SetOverrideLengthBytes(20);  // not shorter than the field: no override
  EXPECT_EQ(raw->GetKeyLength(), 16);

  // Nine key fields need two NULL-flag bytes.
  key.Clear();
  // One flag byte serves eight key fields, so the ninth opens a second one: 9 + 2. Deleting a
  // field gives that byte back and the length falls to 8 + 1.
  for (int i = 0; i < 9; ++i) key.Add(2);
  EXPECT_EQ(key.GetKeyLen(), 9 + 2);
  key.Delete(0);
  EXPECT_EQ(key.GetKeyLen(), 8 + 1);
}

TEST(KeyDescriptorTest, KeyFieldsFollowTheFields) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  t.AddField(u"B", zdtInt32);
  t.AddField(u"C", zdtInt32);
  TzdKeyFieldDescriptor* keyField = t.Key().Add(u"B");

  // A field that a key uses cannot be removed. The refusal leaves the three fields and the key
  // field's number 1 untouched.
  EXPECT_EQ(ErrorCodeOf([&] { t.Fields().RemoveField(1); }), 15502u);
  EXPECT_EQ(ErrorTextOf([&] { t.Fields().RemoveField(1); }),
            u"Cannot remove field B because it is still referenced by an index");
  EXPECT_EQ(t.Fields().GetFieldCount(), 3);
  EXPECT_EQ(keyField->GetFieldNumber(), 1);

  // The key field stays with "B" while the number changes: inserting at 0 raises it from 1 to 2,
  // and the move then takes it to 0.
  t.Fields().InsertFieldAt(0, u"First", u"", zdtBoolean, 0, 0, false);
  EXPECT_EQ(keyField->GetFieldNumber(), 2);
  t.Fields().MoveField(2, 0);
  EXPECT_EQ(keyField->GetFieldNumber(), 0);
  EXPECT_EQ(keyField->GetField()->GetName(), u"B");
  t.Fields().RemoveField(3);  // "C", unused
  // This move happens entirely behind "B" at 0, so the key field must not change.
  t.Fields().MoveField(1, 2);
  EXPECT_EQ(keyField->GetField()->GetName(), u"B");
  EXPECT_EQ(t.Key().GetKeyLen(), 4 + 1);

  // A key field that names no field follows nothing.
  TzdKeyFieldDescriptor* unknown = t.Key().Add(u"Missing");
  EXPECT_EQ(unknown->GetFieldNumber(), -1);
  t.Fields().InsertFieldAt(0, u"Another", u"", zdtBoolean, 0, 0, false);
  // An insertion counts as a change from -1, and the renumbering rule gives the new position to a
  // holder of the old one. An unresolved part has to be kept out of it, or it would attach itself
  // to the new field at 0.
  EXPECT_EQ(unknown->GetFieldNumber(), -1);
  EXPECT_EQ(unknown->GetField(), nullptr);
  EXPECT_EQ(ErrorTextOf([&] { unknown->CheckValid(false); }), u"Invalid field number: -1");
}

TEST(KeyDescriptorTest, NullsAndValidity) {
  TKeyTable t;
  t.AddField(u"Req", zdtInt32, 0, true);
  t.AddField(u"Opt", zdtInt32);
  TzdKeyFieldDescriptor* required = t.Key().Add(0);
  EXPECT_FALSE(required->CanContainNulls());
  // A composite key can contain NULLs as soon as one part can: with "Req" alone it cannot, with
  // "Opt" added it can.
  EXPECT_FALSE(t.Key().CanContainNulls());
  TzdKeyFieldDescriptor* optional = t.Key().Add(1);
  EXPECT_TRUE(optional->CanContainNulls());
  EXPECT_TRUE(t.Key().CanContainNulls());
  // Filtering NULLs out of the index means that the part cannot contain them, though its field
  // still allows them.
  optional->SetNullBehaviour(nbFilterNull);
  EXPECT_FALSE(optional->CanContainNulls());
  // A key without parts has none that could be NULL, so the answer is false.
  EXPECT_FALSE(TzdCompKeyDescriptor(nullptr).CanContainNulls());

  t.Key().CheckValid(false);
  EXPECT_TRUE(t.Index->IsValidForTable(t.Table));
  t.Key().Clear();
  EXPECT_EQ(ErrorTextOf([&] { t.Key().CheckValid(false); }), u"Composite key requires a minimum of one field");
  // An empty key makes the index invalid for the table as well, so the index check reaches down
  // into its key.
  EXPECT_FALSE(t.Index->IsValidForTable(t.Table));

  TzdIndexDescriptor* noNull =
      t.Indices().AddIndex(u"NoNull", 0, idNone, u"", &TzdNoNullCompKeyDescriptor::ClassInfo());
  auto& noNullKey = *static_cast<TzdCompKeyDescriptor*>(noNull->GetKeyDescriptor());
  noNullKey.Add(0);
  noNullKey.CheckValid(false);
  // Adding an optional field to this key class is accepted. CheckValid reports it, since the key
  // has no flag to mark a NULL.
  noNullKey.Add(1);
  EXPECT_EQ(ErrorTextOf([&] { noNullKey.CheckValid(false); }), u"Field \"Opt\" is not marked as required");
  EXPECT_TRUE(TzdRefKeyDescriptor(nullptr).IsValidForTable(t.Table));
  EXPECT_EQ(TzdRefKeyDescriptor(nullptr).GetKeyLen(), 8);
}

TEST(KeyDescriptorTest, IndexBodyAndPeers) {
  TKeyTable t;
  t.AddField(u"Code", zdtNullString, 10);
  t.AddField(u"Count", zdtInt32);
  t.Index->SetDesc(u"By code");
  t.Index->SetIndexEngine(u"GG8GNHMGVOF");
  // The key field class has to be requested, because ignoring case belongs to the text variant.
  // The cast depends on the class passed here.
  TzdTextKeyFieldDescriptor* text =
      static_cast<TzdTextKeyFieldDescriptor*>(t.Key().Add(0, &TzdTextKeyFieldDescriptor::ClassInfo()));
  text->SetIgnoreCase(true);
  text->SetOverrideLengthChars(4);
  text->AddLocaleDescriptor()->SetLocale(1033);
  TzdKeyFieldDescriptor* count = t.Key().Add(1);
  count->SetAscend(false);
  count->SetNullBehaviour(nbFilterNonNull);
  count->SetKeyFieldEngine(u"NumbersOnly");
  count->SetDesc(u"count part");
  t.Index->SetDups(idNull);

  // Version 20300 is later than the 19999 used below and still cannot take this definition.
  // Writing fails instead of dropping settings the peer would miss.
  EXPECT_EQ(ErrorCodeOf([&] { Save(*t.Index, 20300); }), 12039u);
  const std::vector<uint8_t> body = Save(*t.Index, kzdEngineVersion);
  {
    // After the item prefix: version 2, engine, description, the ordinal 1.
    TzdStaticMemoryStream stream(static_cast<const void*>(body.data()), static_cast<int64_t>(body.size()));
    TzdReader reader(stream);
    // The values are read in the order they were written, since the format has no field names. The
    // prefix must be consumed completely before the index body begins.
    EXPECT_EQ(reader.ReadInteger(), 3);
    reader.ReadListBegin();
    reader.ReadListEnd();
    EXPECT_EQ(reader.ReadInteger(), t.Index->GetID());
    EXPECT_EQ(reader.ReadString(), u"");
    EXPECT_EQ(reader.ReadInteger(), 2);
    EXPECT_EQ(reader.ReadString(), u"GG8GNHMGVOF");
    EXPECT_EQ(reader.ReadString(), u"By code");
    EXPECT_EQ(reader.ReadInteger(), 1);
  }
  // The copy is created directly and not through AddIndex, so it does not have to pass the check
  // for duplicate names although it is also called "Idx".
  TzdItemPtr<TzdIndexDescriptor> copy(
      zdCreate<TzdIndexDescriptor>(&t.Indices(), u"Idx", 0, &TzdCompKeyDescriptor::ClassInfo()));
  Load(*copy, body);
  EXPECT_TRUE(copy->IsEqual(t.Index));
  EXPECT_EQ(copy->GetDups(), idNull);
  // The dynamic cast proves that the key field was rebuilt as the text class named in the stream,
  // not as a plain key field.
  auto* copiedText = dynamic_cast<TzdTextKeyFieldDescriptor*>(
      static_cast<TzdCompKeyDescriptor*>(copy->GetKeyDescriptor())->ckdGetKeyField(0));
  ASSERT_NE(copiedText, nullptr);
  EXPECT_TRUE(copiedText->GetIgnoreCase());
  ASSERT_NE(copiedText->GetLocaleDescriptor(), nullptr);
  EXPECT_EQ(copiedText->GetLocaleDescriptor()->GetLocale(), 1033u);

  // Each compared part makes a difference.
  count->SetAscend(true);
  EXPECT_FALSE(copy->IsEqual(t.Index));
  count->SetAscend(false);
  text->SetIgnoreCase(false);
  EXPECT_FALSE(copy->IsEqual(t.Index));
  text->SetIgnoreCase(true);
  count->SetKeyFieldEngine(u"numbersonly");
  EXPECT_TRUE(copy->IsEqual(t.Index));

  // Idx with duplicates all: version 1 and a Boolean; old peers cannot take
  // override lengths or a key field's own locale.
  t.Index->SetDups(idAll);
  EXPECT_EQ(ErrorCodeOf([&] { Save(*t.Index, 19999); }), 12039u);
  // Two obstacles are removed one after the other. With the override gone the key field's own
  // locale still causes the refusal, and once that is gone too the old form can be written.
  text->SetOverrideLengthChars(0);
  EXPECT_EQ(ErrorCodeOf([&] { Save(*t.Index, 19999); }), 12039u);
  text->RemoveLocaleDescriptor();
  Load(*copy, Save(*t.Index, 19999));
  EXPECT_EQ(copy->GetDups(), idAll);
  auto& oldKey = *static_cast<TzdCompKeyDescriptor*>(copy->GetKeyDescriptor());
  EXPECT_EQ(oldKey.GetKeyFieldCount(), 2);
  // The NULL rule is lost without an error: nbFilterNonNull was set, and the reader falls back to
  // nbTop. The override and the locale, by contrast, stop the writing.
  EXPECT_EQ(oldKey.ckdGetKeyField(1)->GetNullBehaviour(), nbTop);  // not in the old body
}

TEST(KeyDescriptorTest, FilterInTheKeyBody) {
  // Registration makes the class known to the reader by name. It must come before the first Load
  // with a filter, and it is taken back at the end so that it does not carry over to other tests.
  TzdTestKeyFilterDescriptor::ClassInfo().RegisterDescriptorClass();
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  t.Key().Add(0);
  t.Key().SetFilter(zdCreate<TzdTestKeyFilterDescriptor>(42));
  // The old form has no place for a filter, so the key is refused rather than sent without it,
  // which would make the index cover more records.
  EXPECT_EQ(ErrorCodeOf([&] { Save(t.Key(), 19999); }), 12039u);
  TzdCompKeyDescriptor copy(nullptr);
  Load(copy, Save(t.Key(), kzdEngineVersion));
  auto* filter = dynamic_cast<TzdTestKeyFilterDescriptor*>(copy.GetFilter());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Value, 42);

  // Without a filter an old peer gets an empty base body; reading it (no
  // Ident follows) gives a key without filter.
  TzdRefKeyDescriptor ref(nullptr);
  ref.SetFilter(zdCreate<TzdTestKeyFilterDescriptor>(1));
  ref.SetFilter(nullptr);
  const std::vector<uint8_t> old = Save(ref, 19999);
  EXPECT_EQ(old, Bytes([](TzdWriter& w) {
              w.WriteInteger(1);  // item prefix, old form
              w.WriteListBegin();
              w.WriteListEnd();
              w.WriteInteger(1);  // reference key
            }));
  TzdRefKeyDescriptor refCopy(nullptr);
  // The target starts with a filter so that the null result below has a meaning: loading a body
  // without one must remove what was there.
  refCopy.SetFilter(zdCreate<TzdTestKeyFilterDescriptor>(7));
  Load(refCopy, old);
  EXPECT_EQ(refCopy.GetFilter(), nullptr);
  TzdTestKeyFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
}

TEST(KeyDescriptorTest, CraftedKeyBodiesAreRefused) {
  // Writes a valid item prefix with no strings, ID 0 and no constraint name, so that the reader
  // gets past it and fails in the part supplied by the caller.
  auto keyBody = [](const std::function<void(TzdWriter&)>& aRest) {
    return Bytes([&](TzdWriter& w) {
      w.WriteInteger(3);
      w.WriteListBegin();
      w.WriteListEnd();
      w.WriteInteger(0);
      w.WriteString(u"");
      aRest(w);
    });
  };
  TzdRefKeyDescriptor ref(nullptr);
  // A filter longer than the bytes that follow.
  EXPECT_EQ(ErrorCodeOf([&] {
              Load(ref, keyBody([](TzdWriter& w) {
                     w.WriteIdent(u"BKD");
                     w.WriteInteger(1);
                     w.WriteBoolean(true);
                     // The announced length is compared with the bytes left in the stream.
                     // Reserving memory for it first would mean asking for nearly 2 GB because of
                     // a short body.
                     w.WriteInteger(0x7FFFFFF0);
                     w.WriteInteger(1);
                   }));
            }),
            15498u);
  EXPECT_EQ(ErrorCodeOf([&] {
              Load(ref, keyBody([](TzdWriter& w) {
                     w.WriteIdent(u"BKD");
                     w.WriteInteger(1);
                     w.WriteBoolean(true);
                     // A negative length is refused with the same code. Converted to an unsigned
                     // size it would become huge.
                     w.WriteInteger(-1);
                   }));
            }),
            15498u);
  // Another ident, another version.
  EXPECT_EQ(ErrorCodeOf([&] { Load(ref, keyBody([](TzdWriter& w) { w.WriteIdent(u"XYZ"); })); }), 15498u);
  EXPECT_EQ(ErrorCodeOf([&] {
              Load(ref, keyBody([](TzdWriter& w) {
                     w.WriteIdent(u"BKD");
                     w.WriteInteger(2);
                   }));
            }),
            15498u);
  // A filter class nobody registered: the filter family's code.
  EXPECT_EQ(ErrorCodeOf([&] {
              Load(ref, keyBody([](TzdWriter& w) {
                     w.WriteIdent(u"BKD");
                     w.WriteInteger(1);
                     w.WriteBoolean(true);
                     w.WriteInteger(4);
                     // A length byte of 3 and three characters make the 4 bytes announced above.
                     // The literal is split because A, b and c are hexadecimal digits and would
                     // otherwise be taken into the escape.
                     w.Write("\x03" "Abc", 4);
                     w.WriteInteger(1);
                   }));
            }),
            12289u);
  // Key fields: an unknown class, an unknown NULL rule, a count past the end.
  TzdCompKeyDescriptor comp(nullptr);
  // Adds a valid key start without a filter to the prefix, so the reader reaches the list of key
  // fields that the caller writes.
  auto compBody = [&](const std::function<void(TzdWriter&)>& aFields) {
    return keyBody([&](TzdWriter& w) {
      w.WriteIdent(u"BKD");
      w.WriteInteger(1);
      w.WriteBoolean(false);
      w.WriteInteger(1);
      aFields(w);
    });
  };
  EXPECT_EQ(ErrorTextOf([&] {
              Load(comp, compBody([](TzdWriter& w) {
                     w.WriteInteger(1);
                     w.WriteString(u"TzdNoSuchKeyField");
                   }));
            }),
            u"KeyFieldDescriptor class is not supported: TzdNoSuchKeyField");
  // The count promises 1000 key fields and the stream ends there. This gives the same code as the
  // other malformed bodies.
  EXPECT_EQ(ErrorCodeOf([&] { Load(comp, compBody([](TzdWriter& w) { w.WriteInteger(1000); })); }), 15498u);
  EXPECT_EQ(ErrorCodeOf([&] {
              Load(comp, compBody([](TzdWriter& w) {
                     w.WriteInteger(1);
                     w.WriteString(u"TzdKeyFieldDescriptor");
                     w.WriteInteger(0);
                     w.WriteInteger(3);
                     w.WriteListBegin();
                     w.WriteListEnd();
                     w.WriteInteger(0);
                     w.WriteString(u"");
                     w.WriteInteger(2);
                     w.WriteString(u"");
                     w.WriteString(u"");
                     w.WriteBoolean(true);
                     w.WriteInteger(1);
                     w.WriteBoolean(false);
                     w.WriteInteger(0);
                     w.WriteInteger(0);
                     // The NULL rule is stored as the name of its value and not as a number. The
                     // body is well formed up to here, so this unknown name causes the refusal.
                     w.WriteString(u"nbSideways");
                     w.WriteInteger(1);
                   }));
            }),
            15498u);
}

TEST(KeyDescriptorTest, ExtendedTextKeyFieldForOldPeers) {
  TKeyTable t;
  t.AddField(u"Name", zdtNullString, 10);
  auto* ext =
      static_cast<TzdExtTextKeyFieldDescriptor*>(t.Key().Add(0, &TzdExtTextKeyFieldDescriptor::ClassInfo()));
  TzdExtTextKeyFieldDescriptor copy(nullptr, 0);
  // The copy is given a locale in advance. If loading merely skipped a missing locale, this one
  // would remain and the null check would fail.
  copy.AddLocaleDescriptor();
  Load(copy, Save(*ext, 19999));
  EXPECT_EQ(copy.GetLocaleDescriptor(), nullptr);

  TzdLocaleDescriptor* locale = ext->AddLocaleDescriptor();
  locale->SetLocale(1031);
  locale->SetIgnoreNonSpace(true);
  locale->SetUseStringSort(true);
  // This class can pass its locale to a version 19999 peer, while the text key field in the test
  // above is refused there for having one. Locale number and flags must come through unchanged.
  Load(copy, Save(*ext, 19999));
  ASSERT_NE(copy.GetLocaleDescriptor(), nullptr);
  EXPECT_EQ(copy.GetLocaleDescriptor()->GetLocale(), 1031u);
  EXPECT_EQ(copy.GetLocaleDescriptor()->GetFlags(), locale->GetFlags());
  EXPECT_TRUE(copy.IsEqual(ext));

  Load(copy, Save(*ext, kzdEngineVersion));
  EXPECT_TRUE(copy.IsEqual(ext));
  // A codepage override does not fit the old form even for this class, so writing fails instead of
  // losing it.
  locale->SetOverrideStorageCodepage(1252);
  EXPECT_EQ(ErrorCodeOf([&] { Save(*ext, 19999); }), 12039u);
}

// A locale body recorded under a sort version this system does not have.
std::vector<uint8_t> LocaleBodyWithForeignSortVersion(uint32_t aLocale) {
  return Bytes([&](TzdWriter& w) {
    w.WriteInteger(3);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(0);
    w.WriteString(u"");
    w.WriteInteger(2);
    w.WriteInteger(static_cast<int32_t>(aLocale));
    for (int i = 0; i < 5; ++i) w.WriteBoolean(false);
    w.WriteInteger(0);
    w.WriteBoolean(true);
    w.WriteInteger(1);
    w.WriteInteger(1);
    w.WriteInteger(static_cast<int32_t>(aLocale));
    w.WriteGuid(TzdGUID{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
  });
}

TEST(KeyDescriptorTest, TextPartsWithAChangedSortVersionNeedAPack) {
  TKeyTable t;
  t.AddField(u"Name", zdtNullString, 10);
  t.AddField(u"Count", zdtInt32);
  TzdKeyFieldDescriptor* name = t.Key().Add(0);
  TzdKeyFieldDescriptor* count = t.Key().Add(1);
  EXPECT_FALSE(t.Table->RequiresPack());
  // The field's locale is the key field's, unless the key field has its own.
  Load(*t.Fields().GetFieldDescriptor(0)->AddLocaleDescriptor(), LocaleBodyWithForeignSortVersion(1036));
  // The key field has no locale at this point and uses the one of its field, so a changed sort
  // version there affects the key as well.
  EXPECT_EQ(name->GetUsedLocaleDescriptor(), t.Fields().GetFieldDescriptor(0)->GetLocaleDescriptor());
  EXPECT_TRUE(name->NeedsPack());
  // The need is found in a key part and reported by the index above it.
  EXPECT_TRUE(t.Index->RequiresPack());
  Load(*count->AddLocaleDescriptor(), LocaleBodyWithForeignSortVersion(1036));
  EXPECT_FALSE(count->NeedsPack());  // not a character field
  // With a locale of its own the key field no longer looks at the outdated one of its field, and
  // the need for a pack goes away for this part.
  name->AddLocaleDescriptor()->CheckValid(true);
  EXPECT_FALSE(name->NeedsPack());
}

TEST(KeyDescriptorTest, IndexesFollowTheFilesAndTravelAlone) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  // The table already has file 0, so these two become 1 and 2 and the count is 3.
  t.Files().AddFile(u"IX1", zdbs8k, u"");
  t.Files().AddFile(u"IX2", zdbs8k, u"");
  TzdIndexDescriptor* index = t.Indices().AddIndex(u"OnFile2", 2, idAll, u"", &TzdRefKeyDescriptor::ClassInfo());
  EXPECT_EQ(index->GetIndexFile(), t.Files().GetFileDescriptor(2));
  EXPECT_EQ(ErrorTextOf([&] { t.Files().RemoveFile(2); }),
            u"Cannot remove file 2 because it is still referenced by an index");
  EXPECT_EQ(t.Files().GetFileCount(), 3);
  // Removing file 1 is allowed because no index uses it. The index on file 2 follows to 1, and the
  // insertion at 1 pushes it back to 2.
  t.Files().RemoveFile(1);
  EXPECT_EQ(index->GetFileNumber(), 1);
  t.Files().InsertFileAt(1, u"IX0", zdbs4k, u"");
  EXPECT_EQ(index->GetFileNumber(), 2);
  EXPECT_TRUE(index->IsValidForTable(t.Table));
  // The setter accepts a file number that does not exist; IsValidForTable and CheckValid find it.
  // The valid number is restored before the index is saved.
  index->SetFileNumber(7);
  EXPECT_FALSE(index->IsValidForTable(t.Table));
  EXPECT_EQ(ErrorTextOf([&] { index->CheckValid(false); }), u"Invalid file number: 7");
  index->SetFileNumber(2);

  // Alone: class names, number, name, file number and body.
  TzdMemoryStream stream;
  {
    // The writer's scope ends before the stream is rewound, so it is finished with the stream when
    // the reader starts.
    TzdWriter writer(stream);
    index->SaveStandalone(writer, kzdEngineVersion);
  }
  stream.SetPosition(0);
  TzdReader reader(stream);
  TzdItemPtr<TzdIndexDescriptor> alone(TzdIndexDescriptor::CreateStandaloneFromReader(reader));
  // The number is the position behind "Idx" in the original list. Number and file number travel
  // with the definition, but without a table there is no file to look up, hence the null below.
  EXPECT_EQ(alone->GetNumber(), 1);
  EXPECT_EQ(alone->GetName(), u"OnFile2");
  EXPECT_EQ(alone->GetFileNumber(), 2);
  EXPECT_EQ(alone->GetDups(), idAll);
  EXPECT_TRUE(alone->IsEqual(index));
  EXPECT_EQ(alone->GetIndexFile(), nullptr);

  EXPECT_EQ(ErrorCodeOf([] { TzdIndexDescriptor::CreateStandalone(0, u" Bad", 0, nullptr); }), 10022u);
  // TzdFieldDescriptor is a dictionary class but not a key, so it is refused like an unknown name.
  // Nothing follows it because the class is resolved before the reader goes on.
  const std::vector<uint8_t> unknownKey = Bytes([](TzdWriter& w) {
    w.WriteString(u"TzdIndexDescriptor");
    w.WriteString(u"TzdFieldDescriptor");
  });
  EXPECT_EQ(ErrorTextOf([&] {
              TzdStaticMemoryStream bytes(static_cast<const void*>(unknownKey.data()),
                                          static_cast<int64_t>(unknownKey.size()));
              TzdReader r(bytes);
              TzdIndexDescriptor::CreateStandaloneFromReader(r);
            }),
            u"KeyDescriptor class is not supported: TzdFieldDescriptor");
}

TEST(KeyDescriptorTest, ChangesOfAReadOnlyDictionaryAreRefused) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  TzdKeyFieldDescriptor* keyField = t.Key().Add(0);
  t.Dictionary.MakeReadOnly();
  // Several of these calls would change nothing, such as setting file number 0, field number 0 or
  // no filter. They are refused all the same, so the read-only check must come before a test for
  // an equal value.
  const std::vector<std::function<void()>> changes = {
      [&] { t.Index->SetDesc(u"x"); },
      [&] { t.Index->SetIndexEngine(u"x"); },
      [&] { t.Index->SetFileNumber(0); },
      [&] { t.Index->SetDups(idAll); },
      [&] { t.Key().Add(0); },
      [&] { t.Key().Delete(0); },
      [&] { t.Key().SetFilter(nullptr); },
      [&] { keyField->SetFieldNumber(0); },
      [&] { keyField->SetOverrideLengthBytes(3); },
      [&] { keyField->SetNullBehaviour(nbBottom); },
      [&] { keyField->SetKeyFieldEngine(u"x"); },
  };
  for (const auto& change : changes) EXPECT_EQ(ErrorCodeOf(change), 15500u);
  EXPECT_EQ(t.Key().GetKeyFieldCount(), 1);
  // The length is still 4 bytes for the integer plus 1 flag byte, so none of the refused calls
  // left a partial change in the key.
  EXPECT_EQ(t.Key().GetKeyLen(), 5);
  t.Dictionary.ForceOffReadOnly();
}

}  // namespace
