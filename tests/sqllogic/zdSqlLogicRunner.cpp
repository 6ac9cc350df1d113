// The script runner; see zdSqlLogicRunner.h.
#include "tests/sqllogic/zdSqlLogicRunner.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "engine/storage/zdsrTypes.h"
#include "engine/storage/zdsrUnits.h"

namespace zdslt {

namespace {

using TRow = std::vector<TValue>;

// Memos are read as text and the other BLOBs as bytes, so ReadRows has to tell the two groups
// apart.
bool IsMemo(TzdFieldType aType) { return aType == zdtBlobMemo || aType == zdtBlobWideMemo; }
bool IsBinaryBlob(TzdFieldType aType) { return aType == zdtBlob || aType == zdtBlobGraphic; }

// Bytes have no text: they are shown as upper-case hexadecimal pairs in
// brackets, as TOSTRING shows them.
std::string HexImage(const uint8_t* aBytes, size_t aCount) {
  // A byte gives its high half first, so 0xAF reads "AF". No bytes at all give "[]", which a
  // script can tell from NULL.
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "[";
  for (size_t i = 0; i < aCount; ++i) {
    text += kDigits[aBytes[i] >> 4];
    text += kDigits[aBytes[i] & 15];
  }
  return text + "]";
}

// Sets one of Null, Integer and Real, or none of them when the value is in Text. An empty variant
// counts as NULL.
TValue ToValue(const TzdVariant& aValue) {
  TValue value;
  if (aValue.IsNull() || aValue.IsEmpty()) {
    value.Null = true;
  } else if (aValue.GetType() == TzdVarType::Boolean) {
    // True reads as 1, as scripts of every engine expect (the variant's own
    // integer image of True is -1).
    value.Integer = true;
    value.Int = aValue.AsBoolean() ? 1 : 0;
  } else if (aValue.IsInteger()) {
    value.Integer = true;
    value.Int = aValue.AsInt64();
  } else if (aValue.GetType() == TzdVarType::Single || aValue.GetType() == TzdVarType::Double ||
             aValue.GetType() == TzdVarType::Currency || aValue.IsFmtBcd()) {
    // Currency and BCD values pass through a double as well, so a script compares them only as
    // closely as a double can hold them.
    value.Real = true;
    value.Float = aValue.AsDouble();
  } else if (aValue.GetType() == TzdVarType::ByteArray) {
    const std::vector<uint8_t> bytes = aValue.GetBytes();
    value.Text = HexImage(bytes.data(), bytes.size());
  } else {
    value.Text = zdUtf16ToUtf8(aValue.AsText());
  }
  return value;
}

// A binary BLOB field holds the number of its BLOB (8 bytes, low first);
// the bytes are read through the cursor, so that a script checks the
// value and not where it is kept.
TValue BlobValue(TzdAbstractCursor* aCursor, int32_t aField, const TzdVariant& aRaw) {
  const std::vector<uint8_t> reference = aRaw.GetBytes();
  // The length is checked first because the number is then loaded from all 8 bytes.
  if (reference.size() != 8) throw EzdBaseException(10000, u"A BLOB field holds no BLOB number");
  const auto blob = static_cast<TzdBlobNumber>(zdLoadLE64(reference.data()));
  uint32_t length = 0;
  // Number 0 stands for a field without stored bytes: nothing is asked of the cursor, the length
  // stays 0 and the value shows as "[]".
  if (blob != 0) zdRaiseOnError(aCursor->BlobGetLength(aField, blob, length, false));
  std::vector<uint8_t> bytes(length);
  if (length > 0) {
    // The stream writes straight into the vector's memory, so the vector must have its full size
    // beforehand and must not be resized until the read is done.
    TzdStaticMemoryStream stream(static_cast<void*>(bytes.data()), length);
    zdRaiseOnError(aCursor->BlobRead(aField, blob, 0, length, stream, false));
    // Only the bytes actually delivered are kept, should the read end before the announced length.
    bytes.resize(static_cast<size_t>(stream.GetPosition()));
  }
  TValue value;
  value.Text = HexImage(bytes.data(), bytes.size());
  return value;
}

// The rows of a result cursor, read through the cursor wrapper (which owns
// and frees the cursor).
void ReadRows(TzdAbstractCursor* aCursor, std::vector<TRow>& aRows, size_t& aColumns) {
  std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(aCursor, u"", true));
  // Set before any row is read, so that the caller can check the number of columns of an empty
  // result too.
  aColumns = static_cast<size_t>(table->GetFieldCount());
  for (; !table->Eof(); table->Next()) {
    TRow row;
    for (int32_t i = 0; i < static_cast<int32_t>(aColumns); ++i) {
      const auto type = static_cast<TzdFieldType>(table->GetFieldType(i) - 100);
      const TzdVariant raw = table->GetFieldByIndex(i);
      // A NULL memo is left to ToValue, which marks it as NULL; read as text it could not be told
      // from an empty one.
      if (IsMemo(type) && !raw.IsNull()) {
        TValue text;
        text.Text = zdUtf16ToUtf8(table->GetBlob(table->GetFieldName(i)));
        row.push_back(text);
      } else if (IsBinaryBlob(type) && !raw.IsNull()) {
        row.push_back(BlobValue(table->GetCursor(), i, raw));
      } else {
        row.push_back(ToValue(raw));
      }
    }
    aRows.push_back(std::move(row));
  }
}

// The code of a failure the engine did not foresee (an exception that is
// not the engine's own), as Execute writes it into its error text.
constexpr const char* kUnexpectedFailure = "(15521): ";

// The values of aSql's markers, one per marker in order, as the
// application's query component passes them: an integer within 32 bits as
// a 32-bit integer, any other as a 64-bit one. False with aError when a
// marker has no value or a value has no marker.
bool ParamList(const std::string& aSql, const std::vector<TParam>& aParams, TzdSqlParamList& aList,
               std::string& aError) {
  // Names match without regard to case. The cast to unsigned char is needed because tolower is
  // undefined for negative values other than EOF.
  auto lower = [](std::string aName) {
    for (char& c : aName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return aName;
  };
  // Remembers which values found a marker, for the check in the other direction at the end.
  std::vector<bool> used(aParams.size(), false);
  for (const std::string& marker : ParamMarkers(aSql)) {
    size_t found = aParams.size();
    // The size of aParams means "not found yet", and the loop stops at the first match. The search
    // is made afresh for each marker, so one value can serve several markers. Of two values with
    // the same name the second is never used and is reported below.
    for (size_t i = 0; i < aParams.size() && found == aParams.size(); ++i) {
      if (lower(aParams[i].Name) == lower(marker)) found = i;
    }
    if (found == aParams.size()) {
      aError = "parameter :" + marker + " has no value";
      return false;
    }
    used[found] = true;
    const int64_t value = aParams[found].Value;
    // Decides both the declared type and the number of bytes, which must agree: 2147483647 takes 4
    // bytes, 2147483648 takes 8.
    const bool narrow = value >= INT32_MIN && value <= INT32_MAX;
    TzdSqlParamDesc desc;
    desc.piParamName = zdUtf8ToUtf16(marker);
    desc.piParamType = zdptInput;
    desc.piDataType = narrow ? zdtInt32 : zdtInt64;
    for (size_t b = 0; b < (narrow ? 4u : 8u); ++b) {
      // The low byte goes first, so 300 as a 32-bit value becomes 2C 01 00 00. The shift is made
      // on the unsigned value, and a negative number keeps its two's complement bytes.
      desc.piData.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b)));
    }
    aList.push_back(std::move(desc));
  }
  for (size_t i = 0; i < aParams.size(); ++i) {
    if (!used[i]) {
      aError = "bound parameter " + aParams[i].Name + " is not in the text";
      return false;
    }
  }
  return true;
}

// Keeps a long generated statement from flooding the report; 200 is a count of bytes.
std::string Shorten(const std::string& aText) { return aText.size() > 200 ? aText.substr(0, 200) + "..." : aText; }

}  // namespace

// The engine objects are held by plain pointers and freed by the destructor of TRunner, which must
// keep its order. A null Database means that opening failed, and each public method that runs
// statements tests for it first. Labels last as long as the runner, so they also connect queries
// of separate Run calls.
struct TRunner::TState {
  TzdServerEngine* Engine = nullptr;
  TzdSqlEngine* Sql = nullptr;
  TzdAbstractSession* Session = nullptr;
  TzdAbstractDatabase* Database = nullptr;
  int64_t HashThreshold = 0;
  std::map<std::string, std::string> Labels;  // label -> hash of its values

  // Runs aSql with aParams bound to its markers; false with aError when
  // preparing, binding or executing failed. With aRows the result cursor's
  // rows are read.
  bool Execute(const std::string& aSql, std::vector<TRow>* aRows, size_t& aColumns, std::string& aError,
               const std::vector<TParam>& aParams = {});
  void Query(const std::string& aWhere, const TRecord& aRecord, std::vector<std::string>& aFailures);
};

// Goes through allocation, preparation, binding and execution and stops at the first failure.
// Preparation, binding and execution write their code as "(code): ", and Run finds unforeseen
// failures by searching for that form, so the wording here and kUnexpectedFailure belong together.
bool TRunner::TState::Execute(const std::string& aSql, std::vector<TRow>* aRows, size_t& aColumns,
                              std::string& aError, const std::vector<TParam>& aParams) {
  TzdAbstractStatement* statement = nullptr;
  if (const uint32_t code = Database->StatementAlloc(statement, 0); code != 0) {
    aError = "statement allocation failed with " + std::to_string(code);
    return false;
  }
  // Frees the statement on every way out. As ReadRows frees the cursor before it returns, the
  // cursor is gone before its statement.
  std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> owned(statement);
  TzdMemoryStream prepare;
  if (const uint32_t code = statement->Prepare(stQuery, zdUtf8ToUtf16(aSql), &prepare); code != 0) {
    aError = "prepare failed (" + std::to_string(code) + "): " + zdUtf16ToUtf8(zdStripCustomInfos(zdSqlReadErrorStream(prepare)));
    return false;
  }
  // Without any values ParamList is not called, so markers in the text are not checked here and
  // the statement runs unbound.
  if (!aParams.empty()) {
    TzdSqlParamList params;
    if (!ParamList(aSql, aParams, params, aError)) return false;
    TzdMemoryStream stream;
    if (const uint32_t code = statement->SetParams(&params, &stream); code != 0) {
      aError = "binding failed (" + std::to_string(code) +
               "): " + zdUtf16ToUtf8(zdStripCustomInfos(zdSqlReadErrorStream(stream)));
      return false;
    }
  }
  TzdAbstractCursor* cursor = nullptr;
  TzdMemoryStream reply;
  if (const uint32_t code = statement->Exec(cursor, omReadOnly, &reply); code != 0) {
    // A failed execution may still have set a cursor, which nobody else would free.
    if (cursor != nullptr) cursor->Free();
    uint32_t lastCode = 0;
    std::u16string message;
    EzdBaseException::GetLastConvertedException(lastCode, message);
    // A code returned without an exception leaves the thread's last
    // message as it was: the code's standard text is then the message.
    if (lastCode != code) message = ErrorCodeMessage(code);
    // The marker stands for the standard text of the code.
    if (const size_t at = message.find(kzdOrgMarker); at != std::u16string::npos) {
      message.replace(at, kzdOrgMarkerLength, ErrorCodeMessage(code));
    }
    aError = "execution failed (" + std::to_string(code) + "): " + zdUtf16ToUtf8(zdStripCustomInfos(message));
    return false;
  }
  if (cursor == nullptr) {
    if (aRows != nullptr) {
      // TRunner::Execute compares against this exact text to accept statements without a result,
      // so both places must change together.
      aError = "the statement gave no result";
      return false;
    }
    return true;
  }
  // The caller did not ask for rows: the result is dropped unread and the statement counts as
  // successful.
  if (aRows == nullptr) {
    cursor->Free();
    return true;
  }
  ReadRows(cursor, *aRows, aColumns);
  return true;
}

// Runs one query record and adds what is wrong to aFailures. A failed execution or a wrong number
// of columns ends the check at once. Otherwise the values are formatted, sorted and hashed, and
// then compared with the label and the expected result.
void TRunner::TState::Query(const std::string& aWhere, const TRecord& aRecord, std::vector<std::string>& aFailures) {
  std::vector<TRow> rows;
  size_t columns = 0;
  std::string error;
  if (!Execute(aRecord.Sql, &rows, columns, error, aRecord.Params)) {
    aFailures.push_back(aWhere + "query failed: " + error + "\n  " + Shorten(aRecord.Sql));
    return;
  }
  // Must come before the formatting, which takes the type of each value from Types by its column
  // number.
  if (columns != aRecord.Types.size()) {
    aFailures.push_back(aWhere + "expected " + std::to_string(aRecord.Types.size()) + " columns, got " +
                        std::to_string(columns) + "\n  " + Shorten(aRecord.Sql));
    return;
  }
  std::vector<std::string> values;
  for (const TRow& row : rows) {
    // The result becomes one flat list, row after row: two rows of three columns give six values.
    // SortValues gets the number of columns along with it.
    for (size_t i = 0; i < columns; ++i) values.push_back(FormatValue(row[i], aRecord.Types[i]));
  }
  // Sorting comes before hashing, because both the label check and an expected hash refer to the
  // sorted values.
  SortValues(values, columns, aRecord.Sort);
  const std::string hash = HashValues(values);
  if (!aRecord.Label.empty()) {
    // emplace leaves an existing entry alone, so the first result under a label stays the
    // reference for all later ones. A difference does not end the check; the record's own expected
    // result is still compared.
    auto [it, added] = Labels.emplace(aRecord.Label, hash);
    if (!added && it->second != hash) {
      aFailures.push_back(aWhere + "result differs from the earlier one labelled " + aRecord.Label);
    }
  }
  // Without an expected result it is enough that the query ran, had the right number of columns
  // and agreed with its label.
  if (!aRecord.HasResult) return;
  // A negative count means that the record lists its values in full instead of giving a hash. The
  // hash must match and so must the number of values.
  if (aRecord.HashCount >= 0) {
    if (static_cast<int64_t>(values.size()) != aRecord.HashCount || hash != aRecord.Hash) {
      aFailures.push_back(aWhere + "expected " + std::to_string(aRecord.HashCount) + " values hashing to " +
                          aRecord.Hash + ", got " + std::to_string(values.size()) + " values hashing to " + hash +
                          "\n  " + Shorten(aRecord.Sql));
    }
    return;
  }
  if (values == aRecord.Expected) return;
  std::ostringstream difference;
  difference << aWhere << "wrong result\n  " << Shorten(aRecord.Sql) << "\n  expected " << aRecord.Expected.size()
             << " values, got " << values.size();
  // Only the common part can be compared value by value. If one list merely continues the other,
  // no first difference is named and the two counts tell it.
  const size_t common = std::min(values.size(), aRecord.Expected.size());
  for (size_t i = 0; i < common; ++i) {
    if (values[i] != aRecord.Expected[i]) {
      difference << "; first difference at value " << i + 1 << ": expected \"" << aRecord.Expected[i] << "\", got \""
                 << values[i] << "\"";
      break;
    }
  }
  aFailures.push_back(difference.str());
}

// To be called before the first TRunner is made; StopUnits follows when the last one is gone.
void StartUnits() {
  zdStartupEngineUnits();
}

void StopUnits() {
  zdShutdownEngineUnits();
}

// Builds a private server engine with its SQL engine and opens aFolder as the database. The SQL
// engine is attached before the server engine is made active. A failed opening does not throw; it
// is reported when statements are run.
TRunner::TRunner(const std::string& aFolder) : FState(std::make_unique<TState>()) {
  FState->Engine = zdCreate<TzdServerEngine>(nullptr);
  FState->Sql = zdCreate<TzdSqlEngine>(nullptr);
  FState->Engine->SetMaxRAM(64);
  FState->Engine->SetSqlEngine(FState->Sql);
  FState->Engine->SetActive(true);
  // The database is opened only if the session was, since the second call goes through the
  // session.
  if (FState->Engine->SessionOpen(FState->Session, u"", u"", u"", 0) != 0 ||
      FState->Session->DatabaseOpen(FState->Database, u"Path", zdUtf8ToUtf16(aFolder), nullptr, omReadWrite,
                                    smShared, 0) != 0) {
    // A null pointer is the sign of a failed opening, so whatever the call left in it is cleared.
    FState->Database = nullptr;
  }
}

TzdServerEngine& TRunner::Engine() const { return *FState->Engine; }

// Takes things down in the reverse order of their opening: database, session, then the engines.
// The SQL engine is detached before it is freed, so the server engine holds no pointer to it by
// then.
TRunner::~TRunner() {
  if (FState->Database != nullptr) zdFree(FState->Database);
  if (FState->Session != nullptr) zdFree(FState->Session);
  FState->Engine->SetActive(false);
  FState->Engine->SetSqlEngine(nullptr);
  zdFree(FState->Sql);
  zdFree(FState->Engine);
}

// Runs the records in order on one database, so each sees what the earlier ones changed. A failure
// is noted and the run goes on, which can make later records fail as a consequence.
void TRunner::Run(const std::string& aName, const std::vector<TRecord>& aRecords,
                  std::vector<std::string>& aFailures) {
  if (FState->Database == nullptr) {
    aFailures.push_back(aName + ": the database could not be opened");
    return;
  }
  for (const TRecord& record : aRecords) {
    // Tested before the kind, so a skipped Halt does not end the script.
    if (record.Skipped) continue;
    const std::string where = aName + ":" + std::to_string(record.Line) + ": ";
    if (record.Kind == TRecordKind::Halt) break;
    if (record.Kind == TRecordKind::HashThreshold) {
      FState->HashThreshold = record.HashThreshold;
      continue;
    }
    if (record.Kind == TRecordKind::Query) {
      FState->Query(where, record, aFailures);
      continue;
    }
    size_t columns = 0;
    std::string error;
    // No rows are asked for, so a statement that returns a result passes here without its rows
    // being looked at.
    const bool done = FState->Execute(record.Sql, nullptr, columns, error, record.Params);
    if (done && record.ExpectError) {
      aFailures.push_back(where + "statement succeeded but should have failed\n  " + Shorten(record.Sql));
    } else if (!done && error.find(kUnexpectedFailure) != std::string::npos) {
      // An error a user must see is an SQL error with its own text, never a
      // failure the engine did not foresee, whatever text a script expects.
      aFailures.push_back(where + "the engine failed unexpectedly: " + error + "\n  " + Shorten(record.Sql));
    } else if (!done && !record.ExpectError) {
      aFailures.push_back(where + "statement failed: " + error + "\n  " + Shorten(record.Sql));
    } else if (!done && error.find(record.ErrorText) == std::string::npos) {
      // An expected error must contain ErrorText somewhere. An empty ErrorText is found in any
      // message, so any foreseen error then satisfies the record.
      aFailures.push_back(where + "expected an error with \"" + record.ErrorText + "\", got: " + error + "\n  " +
                          Shorten(record.Sql));
    }
  }
}

// Accepts statements with and without a result. Rows are read to the end and thrown away, so an
// error that shows only while reading is met here as well.
bool TRunner::Execute(const std::string& aSql, std::string& aError) {
  if (FState->Database == nullptr) {
    aError = "the database could not be opened";
    return false;
  }
  std::vector<TRow> rows;
  size_t columns = 0;
  // A statement without a result leaves that text in aError although true is returned, so aError
  // has a meaning only after false.
  return FState->Execute(aSql, &rows, columns, aError) || aError == "the statement gave no result";
}

bool TRunner::Query(const std::string& aSql, std::vector<std::vector<TValue>>& aRows, std::string& aError) {
  // Cleared first, so that after a failure the caller does not take the rows of an earlier query
  // for new ones.
  aRows.clear();
  if (FState->Database == nullptr) {
    aError = "the database could not be opened";
    return false;
  }
  size_t columns = 0;
  return FState->Execute(aSql, &aRows, columns, aError);
}

namespace {

// A folder gives its own .test files, not those of folders inside it. Any other path is taken as a
// script whatever its extension; if it does not exist, RunPaths reports that it cannot be read.
std::vector<std::filesystem::path> ScriptsOf(const std::string& aPath) {
  std::vector<std::filesystem::path> scripts;
  if (std::filesystem::is_directory(aPath)) {
    for (const auto& entry : std::filesystem::directory_iterator(aPath)) {
      if (entry.is_regular_file() && entry.path().extension() == ".test") scripts.push_back(entry.path());
    }
    // The order of a directory listing is not defined; sorting makes runs and their reports
    // repeatable.
    std::sort(scripts.begin(), scripts.end());
  } else {
    scripts.emplace_back(aPath);
  }
  return scripts;
}

}  // namespace

// Gives each script a fresh database and prints its failures as soon as it is done. The result is
// the exit code of the program.
int RunPaths(const std::vector<std::string>& aPaths, std::ostream& aOut) {
  size_t scripts = 0;
  size_t failed = 0;
  // The process number keeps runs that go on at the same time out of each other's folders.
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                        ("zd-sqllogic-" + std::to_string(getpid()));
  for (const std::string& path : aPaths) {
    for (const std::filesystem::path& script : ScriptsOf(path)) {
      ++scripts;
      std::vector<std::string> failures;
      // Opened as binary so that the parser gets the bytes of the script unchanged.
      std::ifstream in(script, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::vector<TRecord> records;
      std::string error;
      // A file that could not be opened is not parsed, and the message then comes from here, since
      // error is still empty.
      if (!in || !ParseScript(text.str(), records, error)) {
        failures.push_back(script.string() + ": " + (in ? error : std::string("cannot be read")));
      } else {
        // The running number names the folder, so two scripts with the same file name in different
        // places do not meet.
        const std::filesystem::path folder = scratch / std::to_string(scripts);
        std::filesystem::create_directories(folder);
        {
          // The block ends the runner, and with it the open database, before the folder is removed
          // below.
          TRunner runner(folder.string());
          runner.Run(script.string(), records, failures);
        }
        // With an error code remove_all does not throw for a file system error: a folder that
        // cannot be removed neither fails the script nor stops the run.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
      for (const std::string& failure : failures) aOut << failure << "\n";
      // Counts scripts, not failures: one with ten failures adds 1.
      if (!failures.empty()) ++failed;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  aOut << scripts - failed << " of " << scripts << " scripts passed\n";
  // Finding no script at all also gives 1, so that an empty folder does not pass for a successful
  // run.
  return failed == 0 && scripts > 0 ? 0 : 1;
}

}  // namespace zdslt
