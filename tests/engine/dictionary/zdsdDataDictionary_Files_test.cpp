/*
 * Checks the list of file descriptors in a dictionary: the rules for extensions, the fixed place
 * of the base file, block sizes, the read-only state and the stored form. The list's main rule is
 * that the file with the empty extension stands at index 0, can be created just once and cannot be
 * renamed, moved or removed. Tests start from TDictionaryWithoutFiles and change the list, then
 * use Extensions to compare its order and numbering. A position user follows one file to show that
 * numbers are updated after a change and untouched after a refusal. Loading applies the same
 * extension and block size rules as adding by hand.
 */
#include "engine/dictionary/zdsdDataDictionary_Files.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "zdsdDictionaryTestSupport.h"

namespace {

using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::TzdTestPositionUser;

// A dictionary whose files list starts empty (a new one has the base file).
struct TDictionaryWithoutFiles : TzdDataDictionary {
  // Clear is needed to empty the list, because RemoveFile refuses index 0.
  TDictionaryWithoutFiles() { GetFilesDescriptor()->Clear(false); }
};

std::vector<std::u16string> Extensions(const TzdFilesDescriptor& aFiles) {
  std::vector<std::u16string> extensions;
  for (int32_t i = 0; i < aFiles.GetFileCount(); ++i) {
    // Comparing the stored number with the index here means that each test using this helper also
    // checks the renumbering.
    EXPECT_EQ(aFiles.GetFileDescriptor(i)->GetNumber(), i);
    extensions.push_back(aFiles.GetFileDescriptor(i)->GetExtension());
  }
  return extensions;
}

TEST(FilesTest, ExtensionRules) {
  TDictionaryWithoutFiles dictionary;
  TzdFilesDescriptor& files = *dictionary.GetFilesDescriptor();
  // The first file has to be the base file, so a named extension is refused while the list is
  // empty.
  EXPECT_EQ(ErrorTextOf([&] { files.AddFile(u"dat", zdbs4k, u""); }), u"Invalid file extension: \"dat\"");
  files.AddFile(u"", zdbs4k, u"Data/DataDict File");
  // The empty extension is allowed for the first file and refused for a second one.
  EXPECT_EQ(ErrorCodeOf([&] { files.AddFile(u"", zdbs4k, u""); }), 10042u);
  EXPECT_EQ(ErrorCodeOf([&] { files.AddFile(u"a/b", zdbs4k, u""); }), 10042u);
  files.AddFile(u"idx", zdbs8k, u"Indexes");
  EXPECT_EQ(ErrorTextOf([&] { files.AddFile(u"IDX", zdbs4k, u""); }), u"Duplicated file extension: \"IDX\"");
  files.AddFile(u"$blb", zdbs16k, u"");
  EXPECT_EQ(Extensions(files), (std::vector<std::u16string>{u"", u"idx", u"$blb"}));
  // The dollar sign is part of the extension, so the name without it is not found, while letter
  // case makes no difference.
  EXPECT_EQ(files.GetFileFromExt(u"BLB"), -1);
  EXPECT_EQ(files.GetFileFromExt(u"$BLB"), 2);
  EXPECT_EQ(dictionary.GetFileFromExt(u"Idx"), 1);
  EXPECT_EQ(files.GetFileDescriptor(1)->GetBlockSizeBytes(), 8192u);
  EXPECT_EQ(files.GetFileDescriptor(1)->GetUsableBlockSize(), 8192u);
  EXPECT_EQ(files.GetFileDescriptor(0)->GetInitialSize(), 4);
  EXPECT_EQ(files.GetFileDescriptor(0)->GetGrowSize(), 1);

  // Renaming: the base file never; a name another file has, never.
  EXPECT_EQ(ErrorCodeOf([&] { files.RenameFile(0, u"x"); }), 9999u);
  // The comparison ignores case, so $BLB collides with the $blb at index 2.
  EXPECT_EQ(ErrorCodeOf([&] { files.RenameFile(1, u"$BLB"); }), 10009u);
  EXPECT_EQ(ErrorCodeOf([&] { files.RenameFile(1, u" x"); }), 10042u);
  EXPECT_EQ(ErrorCodeOf([&] { files.RenameFile(u"nope", u"x"); }), 9999u);
  // The duplicate check has to leave out the file being renamed, or a change of letter case alone
  // would be refused.
  files.RenameFile(u"idx", u"IDX");  // its own name in other letters
  files.RenameFile(2, u"blob");
  EXPECT_EQ(Extensions(files), (std::vector<std::u16string>{u"", u"IDX", u"blob"}));
}

TEST(FilesTest, TheBaseFileStaysFirst) {
  TDictionaryWithoutFiles dictionary;
  TzdFilesDescriptor& files = *dictionary.GetFilesDescriptor();
  files.InsertFileAt(0, u"", zdbs4k, u"");  // into the empty list
  files.AddFile(u"a", zdbs4k, u"");
  // Watches index 1, where the file a stands, and is expected to follow it.
  TzdItemPtr<TzdTestPositionUser> onA(zdCreate<TzdTestPositionUser>(nullptr, 1));
  files.AddFileChangeNotify(onA.get());
  EXPECT_EQ(ErrorCodeOf([&] { files.InsertFileAt(0, u"b", zdbs4k, u""); }), 9999u);
  // Index 0 is open to an insert just while the list is empty, even for the empty extension.
  EXPECT_EQ(ErrorCodeOf([&] { files.InsertFileAt(0, u"", zdbs4k, u""); }), 9999u);
  EXPECT_EQ(ErrorCodeOf([&] { files.MoveFile(0, 1); }), 9999u);
  // Moving another file to the front would push the base file away from index 0, so both
  // directions are refused.
  EXPECT_EQ(ErrorCodeOf([&] { files.MoveFile(1, 0); }), 9999u);
  EXPECT_EQ(ErrorTextOf([&] { files.RemoveFile(0); }), u"Cannot remove the base file descriptor");
  EXPECT_TRUE(onA->Calls.empty());
  files.RemoveFile(5);  // beyond the list: nothing
  EXPECT_EQ(Extensions(files), (std::vector<std::u16string>{u"", u"a"}));

  // Inserting at 1 raises the numbers that named files 1 and above.
  files.InsertFileAt(1, u"b", zdbs4k, u"");
  EXPECT_EQ(onA->Number, 2);
  // An index equal to the count appends; a stands at 2, before the new file, and keeps its number.
  files.InsertFileAt(3, u"c", zdbs4k, u"");
  EXPECT_EQ(onA->Number, 2);
  EXPECT_EQ(Extensions(files), (std::vector<std::u16string>{u"", u"b", u"a", u"c"}));
  files.MoveFile(2, 3);
  // Moving a from 2 to 3 lets c slide down to 2, and the user follows the moved file.
  EXPECT_EQ(onA->Number, 3);
  EXPECT_EQ(Extensions(files), (std::vector<std::u16string>{u"", u"b", u"c", u"a"}));

  // A file still in use is not removed, and nothing changes.
  onA->RefuseRemoval = true;
  EXPECT_EQ(ErrorCodeOf([&] { files.RemoveFile(3); }), 15502u);
  EXPECT_EQ(Extensions(files), (std::vector<std::u16string>{u"", u"b", u"c", u"a"}));
  // The user still refuses removals, but this removes b and not the file it watches; a merely
  // drops from 3 to 2.
  files.RemoveFile(1);
  EXPECT_EQ(onA->Number, 2);
  EXPECT_EQ(Extensions(files), (std::vector<std::u16string>{u"", u"c", u"a"}));
  files.RemoveFileChangeNotify(onA.get());
}

TEST(FilesTest, BlockSizes) {
  TDictionaryWithoutFiles dictionary;
  TzdFileDescriptor* file = dictionary.GetFilesDescriptor()->AddFile(u"", zdbs4k, u"");
  file->SetBlockSizeBytes(8192);
  EXPECT_EQ(file->GetBlockSize(), zdbs8k);
  // The message repeats the number of bytes. This size has an enum value, zdbs4M, but is not
  // accepted for a file by either setter.
  EXPECT_EQ(ErrorTextOf([&] { file->SetBlockSizeBytes(4194304); }), u"4194304 is not a valid BlockSize");
  EXPECT_EQ(ErrorCodeOf([&] { file->SetBlockSizeBytes(5000); }), 10004u);
  EXPECT_EQ(ErrorCodeOf([&] { file->SetBlockSize(zdbs4M); }), 10004u);
  EXPECT_EQ(file->GetBlockSize(), zdbs8k);
  // The dictionary converts the size without asking whether a file may use it.
  EXPECT_EQ(dictionary.UsableBlockSize(zdbs4M), 4194304u);
  // Without a dictionary above there is no usable size.
  TzdItemPtr<TzdFileDescriptor> loose(zdCreate<TzdFileDescriptor>(nullptr, u"x"));
  // The usable size is worked out through the dictionary, so a descriptor without a parent raises
  // an error.
  EXPECT_EQ(ErrorCodeOf([&] { loose->GetUsableBlockSize(); }), 8712u);
}

TEST(FilesTest, ReadOnlyRefusesAndLeavesTheList) {
  TDictionaryWithoutFiles dictionary;
  TzdFilesDescriptor& files = *dictionary.GetFilesDescriptor();
  TzdFileDescriptor* base = files.AddFile(u"", zdbs4k, u"");
  dictionary.MakeReadOnly();
  EXPECT_EQ(ErrorCodeOf([&] { files.AddFile(u"x", zdbs4k, u""); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { files.Clear(false); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { base->SetDesc(u"x"); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { base->SetGrowSize(8); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { base->SetBlockSizeBytes(65536); }), 15500u);
  // The refusals must come before a change is made, so the count and the values are read again
  // after the failed calls.
  EXPECT_EQ(files.GetFileCount(), 1);
  EXPECT_EQ(base->GetGrowSize(), 1);
  EXPECT_EQ(base->GetBlockSize(), zdbs4k);
}

TEST(FilesTest, CheckValidAndEquality) {
  TDictionaryWithoutFiles a, b;
  EXPECT_EQ(ErrorTextOf([&] { a.GetFilesDescriptor()->CheckValid(false); }),
            u"FilesDescriptor requires a minimum of one file");
  for (TzdDataDictionary* d : {static_cast<TzdDataDictionary*>(&a), static_cast<TzdDataDictionary*>(&b)}) {
    d->GetFilesDescriptor()->AddFile(u"", zdbs4k, u"Data");
    d->GetFilesDescriptor()->AddFile(u"ix", zdbs16k, u"Index");
  }
  EXPECT_NO_THROW(a.GetFilesDescriptor()->CheckValid(true));
  EXPECT_TRUE(a.GetFilesDescriptor()->IsEqual(b.GetFilesDescriptor()));
  b.GetFilesDescriptor()->GetFileDescriptor(1)->SetInitialSize(8);
  EXPECT_FALSE(a.GetFilesDescriptor()->IsEqual(b.GetFilesDescriptor()));
  // Put back to 4 so that the letter case of the extension is the one remaining difference.
  // Equality is stricter here than lookup, which ignores case.
  b.GetFilesDescriptor()->GetFileDescriptor(1)->SetInitialSize(4);
  b.GetFilesDescriptor()->RenameFile(1, u"IX");
  EXPECT_FALSE(a.GetFilesDescriptor()->IsEqual(b.GetFilesDescriptor()));
}

TEST(FilesStreamTest, RoundTripAndPeers) {
  TDictionaryWithoutFiles source;
  TzdFilesDescriptor& files = *source.GetFilesDescriptor();
  files.AddFile(u"", zdbs4k, u"Data");
  TzdFileDescriptor* big = files.AddFile(u"big", zdbs64k, u"Large blocks");
  big->SetInitialSize(4);
  big->SetGrowSize(1);
  TzdFileDescriptor* grown = files.AddFile(u"more", zdbs8k, u"");
  // These sizes differ from the 4 and 1 that a new file starts with, so a load that skipped them
  // would be noticed.
  grown->SetInitialSize(100);
  grown->SetGrowSize(16);

  const std::vector<uint8_t> bytes = zd_test::Save(files, 41100);
  TDictionaryWithoutFiles target;
  // The stale entry must be gone after the load, base file or not.
  target.GetFilesDescriptor()->AddFile(u"", zdbs4k, u"stale");
  zd_test::Load(*target.GetFilesDescriptor(), bytes);
  EXPECT_TRUE(target.GetFilesDescriptor()->IsEqual(&files));
  EXPECT_EQ(target.GetFilesDescriptor()->GetFileDescriptor(1)->GetBlockSizeBytes(), 65536u);
  EXPECT_EQ(target.GetFilesDescriptor()->GetFileDescriptor(2)->GetGrowSize(), 16);
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Save(files, 19999); }), 12039u);
  // A single file body for an old peer is the same: its prefix is version 1.
  TzdItemPtr<TzdFileDescriptor> old(zdCreate<TzdFileDescriptor>(nullptr, u"big"));
  zd_test::Load(*old, zd_test::Save(*big, 19999));
  EXPECT_TRUE(old->IsEqual(big));
}

// A files body naming one file after the base file.
std::vector<uint8_t> FilesBody(const std::u16string& aBaseExtension, const std::u16string& aExtension,
                               int32_t aBlockBytes, int32_t aFilesVersion = 1) {
  // Writes one entry: class name and extension first, then the prefix with its empty list, then
  // the file's own body with the block size in bytes, an initial size of 4 and a grow size of 1.
  auto file = [&](TzdWriter& w, const std::u16string& aExt) {
    w.WriteString(u"TzdFileDescriptor");
    w.WriteString(aExt);
    w.WriteInteger(1);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(1);  // file body
    w.WriteString(u"");
    w.WriteInteger(aBlockBytes);
    w.WriteInteger(4);
    w.WriteInteger(1);
  };
  return zd_test::Bytes([&](TzdWriter& w) {
    w.WriteInteger(1);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(aFilesVersion);
    w.WriteInteger(2);
    file(w, aBaseExtension);
    file(w, aExtension);
  });
}

TEST(FilesStreamTest, StoredExtensionsAreHeldToTheRules) {
  TDictionaryWithoutFiles dictionary;
  TzdFilesDescriptor& files = *dictionary.GetFilesDescriptor();
  // The stored extension of the first entry is dropped and the base file gets the empty one, so it
  // cannot be given a name through a stream.
  zd_test::Load(files, FilesBody(u"ignored", u"idx", 4096));
  EXPECT_EQ(Extensions(files), (std::vector<std::u16string>{u"", u"idx"}));
  // These refusals carry the same codes as AddFile and SetBlockSizeBytes give for such values.
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Load(files, FilesBody(u"", u"../../x", 4096)); }), 10042u);
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Load(files, FilesBody(u"", u"", 4096)); }), 10042u);
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Load(files, FilesBody(u"", u"idx", 5000)); }), 10004u);
  // The body is otherwise the one that loaded above; a files version of 2 is enough to refuse it.
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Load(files, FilesBody(u"", u"idx", 4096, 2)); }), 15498u);
}

}  // namespace
