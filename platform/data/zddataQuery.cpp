// Queries (see the header for what they keep true).
//
// The text is scanned once per text for its ":NAME" markers: quoted texts,
// quoted names and comments are skipped, and a colon that follows a letter,
// a digit or another colon is not a marker (a time literal, a "::" cast).
// Each marker is passed to the engine by position, as a typed value.
#include "platform/data/zddataQuery.h"

#include <algorithm>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllWideString.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "platform/data/zddataInternal.h"

namespace {

constexpr uint32_t kUtf8 = 65001;

bool IsNameChar(char16_t c) {
  // Every code unit above 0x7F counts as part of a name, so accented letters and both halves of a
  // surrogate pair stay inside it. A name may also begin with a digit.
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c > 0x7F;
}

// The engine's failure with the statement's own message when it wrote one.
[[noreturn]] void RaiseStatementError(uint32_t aCode, TzdMemoryStream& aStream) {
  // Reading the message is best effort: a stream that cannot be read leaves it empty, and the bare
  // code is raised instead. aCode must not be zero, because zdRaiseOnError is then the way out of
  // the function.
  std::u16string message;
  if (aStream.GetSize() > 0) {
    try {
      aStream.SetPosition(0);
      message = zdSqlReadErrorStream(aStream);
    } catch (...) {
      message.clear();
    }
  }
  if (message.empty()) zdRaiseOnError(aCode);
  throw EzdBaseException(aCode, message);
}

// One parameter as the statement takes it.
TzdSqlParamDesc ParamOf(const TzdParam& aParam) {
  TzdSqlParamDesc desc;
  desc.piParamName = aParam.GetName();
  desc.piParamType = zdptInput;
  const TzdVariant& value = aParam.GetValue();
  if (value.IsNull() || value.IsEmpty()) {
    // NULL goes out with no data bytes; Int32 merely fills in the type.
    desc.piDataType = zdtInt32;
    return desc;
  }
  switch (value.GetType()) {
    case TzdVarType::Boolean:
      desc.piDataType = zdtBoolean;
      break;
    case TzdVarType::Single:
    case TzdVarType::Double:
      desc.piDataType = zdtDouble;
      break;
    case TzdVarType::Currency:
      desc.piDataType = zdtCurrency;
      break;
    case TzdVarType::Date:
      desc.piDataType = zdtDateTime;
      break;
    case TzdVarType::OleStr:
    case TzdVarType::UString:
    case TzdVarType::AnsiString:
      desc.piDataType = zdtNullString;
      break;
    case TzdVarType::ByteArray:
      desc.piDataType = zdtByteArray;
      break;
    default:
      if (value.IsInteger()) {
        const int64_t number = value.AsInt64();
        // The narrower type is taken when the number fits: 2147483647 goes as Int32, 2147483648 as
        // Int64.
        desc.piDataType = number >= INT32_MIN && number <= INT32_MAX ? zdtInt32 : zdtInt64;
      } else {
        desc.piDataType = zdtNullString;
      }
      break;
  }
  // The conversion may raise, which is why Execute runs ParamOf inside zdDataEngineCall.
  zdVariantToBytes(desc.piDataType, kUtf8, 0, desc.piData, value, 0);
  // A text ends with its zero byte, which also tells an empty text from
  // NULL.
  if (desc.piDataType == zdtNullString) desc.piData.push_back(0);
  return desc;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdStrings

void TzdStrings::Clear() {
  // An already empty list returns without Changed, so clearing it again does not cost the query
  // its prepared statement.
  if (sLines.empty()) return;
  sLines.clear();
  Changed();
}

void TzdStrings::Add(std::u16string_view aLine) {
  sLines.emplace_back(aLine);
  Changed();
}

std::u16string TzdStrings::GetText() const {
  std::u16string text;
  for (size_t i = 0; i < sLines.size(); ++i) {
    if (i > 0) text += u"\r\n";
    text += sLines[i];
  }
  return text;
}

// Splits at LF and drops one CR before it: "a", CR LF, "b", LF gives two lines and no empty third,
// while an empty line in the middle is kept. Changed runs once for the whole text, whereas Add
// runs it for each line.
void TzdStrings::SetText(std::u16string_view aText) {
  sLines.clear();
  size_t start = 0;
  while (start < aText.size()) {
    size_t end = aText.find(u'\n', start);
    if (end == std::u16string_view::npos) end = aText.size();
    std::u16string_view line = aText.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    sLines.emplace_back(line);
    start = end + 1;
  }
  Changed();
}

void TzdStrings::Changed() {
  if (sOnChange) sOnChange();
}

// ---------------------------------------------------------------------------
// TzdQuery

TzdQuery::TzdQuery() {
  qSQL.SetOnChange([this] {
    // A new text: what was open on the old one closes, the statement goes.
    if (GetActive()) Close();
    FreeStatement();
    // qParams is left alone here, because the next ParseText takes the old values from it.
    qParsed = false;
  });
}

// The result is closed before the statement it came from is freed. FreeStatement stands outside
// the try, so it runs even when Close raised.
TzdQuery::~TzdQuery() {
  try {
    Close();
  } catch (...) {
  }
  FreeStatement();
}

void TzdQuery::FreeStatement() {
  TzdAbstractStatement* statement = qStatement;
  qStatement = nullptr;
  if (statement != nullptr) zdFree(statement);
}

void TzdQuery::DatabaseClosing() {
  Close();
  // The database frees its statements with it.
  FreeStatement();
}

// Fills qParams with one entry per distinct name and qMarkers with one index per marker. For "a =
// :x OR b = :X OR c = :y" the parameters are x and y, and the markers are 0, 0, 1; the first
// spelling of a name is the one kept.
void TzdQuery::ParseText() {
  if (qParsed) return;
  qText = qSQL.GetText();
  // Built aside, since the values in qParams are still read during the scan. If something raises
  // midway, qParsed stays false and the next call scans again.
  std::vector<std::unique_ptr<TzdParam>> params;
  qMarkers.clear();
  const std::u16string& text = qText;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'\'' || c == u'"' || c == u'[') {
      // A bracketed name ends at the first "]", while a doubled quote does not end a quoted text:
      // 'it''s' is skipped as one piece.
      const char16_t close = c == u'[' ? u']' : c;
      ++i;
      while (i < text.size()) {
        if (text[i] == close) {
          // A doubled quote stays inside the text.
          if (close != u']' && i + 1 < text.size() && text[i + 1] == close) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      // Steps over the closing character. If the quote was never closed, i passes the end of the
      // text and the outer loop stops.
      ++i;
      continue;
    }
    if (c == u'-' && i + 1 < text.size() && text[i + 1] == u'-') {
      while (i < text.size() && text[i] != u'\n') ++i;
      continue;
    }
    if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
      const size_t end = text.find(u"*/", i + 2);
      i = end == std::u16string::npos ? text.size() : end + 2;
      continue;
    }
    // In "a::int" the first colon fails because no name character follows it, the second because a
    // colon precedes it.
    if (c == u':' && i + 1 < text.size() && IsNameChar(text[i + 1]) && (i == 0 || (!IsNameChar(text[i - 1]) && text[i - 1] != u':'))) {
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      const std::u16string name = text.substr(i + 1, end - i - 1);
      int32_t found = -1;
      for (size_t p = 0; p < params.size(); ++p) {
        if (zdSameTextAscii(params[p]->GetName(), name)) found = static_cast<int32_t>(p);
      }
      if (found < 0) {
        auto param = std::make_unique<TzdParam>(name);
        // A value set before the text changed is kept under its name.
        for (const auto& old : qParams) {
          if (zdSameTextAscii(old->GetName(), name)) param->SetValue(old->GetValue());
        }
        params.push_back(std::move(param));
        found = static_cast<int32_t>(params.size() - 1);
      }
      qMarkers.push_back(found);
      i = end;
      continue;
    }
    ++i;
  }
  // The old TzdParam objects die here, so a reference from GetParam or ParamByName must not be
  // kept across a change of the text.
  qParams = std::move(params);
  qParsed = true;
}

int32_t TzdQuery::GetParamCount() {
  ParseText();
  return static_cast<int32_t>(qParams.size());
}

TzdParam& TzdQuery::GetParam(int32_t aIndex) {
  ParseText();
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(qParams.size()))
    throw EzdDataSetException(8712, u"Parameter index out of range.");
  return *qParams[static_cast<size_t>(aIndex)];
}

TzdParam* TzdQuery::FindParam(std::u16string_view aName) {
  ParseText();
  for (const auto& param : qParams) {
    if (zdSameTextAscii(param->GetName(), aName)) return param.get();
  }
  return nullptr;
}

TzdParam& TzdQuery::ParamByName(std::u16string_view aName) {
  TzdParam* param = FindParam(aName);
  if (param == nullptr) throw EzdDataSetException(8712, u"Parameter '" + std::u16string(aName) + u"' not found.");
  return *param;
}

void TzdQuery::Prepare() {
  ParseText();
  // With a statement at hand there is nothing to do; a changed text has already dropped it through
  // the handler set in the constructor.
  if (qStatement != nullptr) return;
  TzdDatabase* database = GetDatabase();
  if (database == nullptr) RaiseMisuse(10756, u"The query has no database.");
  if (qText.find_first_not_of(u" \r\n\t") == std::u16string::npos) RaiseMisuse(9986, u"The query has no text.");
  database->Open();
  TzdAbstractStatement* statement = nullptr;
  Check(database->GetHandle()->StatementAlloc(statement, 0));
  TzdMemoryStream stream;
  const uint32_t code = statement->Prepare(stQuery, qText, &stream);
  if (code != 0) {
    // qStatement is set only after success, so a refused statement must be freed here, before the
    // raise.
    zdFree(statement);
    RaiseStatementError(code, stream);
  }
  qStatement = statement;
  ++qPrepareCount;
}

void TzdQuery::Unprepare() {
  if (GetActive()) Close();
  FreeStatement();
}

TzdAbstractCursor* TzdQuery::Execute(bool aWantCursor) {
  Prepare();
  TzdSqlParamList params;
  // One entry per marker, not per parameter: markers 0, 0, 1 send the first value twice, which
  // keeps the list in step with the positions in the text.
  for (int32_t marker : qMarkers)
    params.push_back(zdDataEngineCall([&] { return ParamOf(*qParams[static_cast<size_t>(marker)]); }));
  {
    TzdMemoryStream stream;
    const uint32_t code = qStatement->SetParams(params.empty() ? nullptr : &params, &stream);
    if (code != 0) RaiseStatementError(code, stream);
  }
  TzdAbstractCursor* cursor = nullptr;
  TzdMemoryStream reply;
  const uint32_t code = qStatement->Exec(cursor, omReadOnly, &reply);
  if (code != 0) {
    if (cursor != nullptr) zdFree(cursor);
    RaiseStatementError(code, reply);
  }
  qRowsAffected = 0;
  try {
    // The statement has already run by now, so a reply that cannot be read gives a count of 0
    // rather than a failure.
    reply.SetPosition(0);
    qRowsAffected = zdSqlReadExecReply(reply, GetDatabase()->GetHandle()->GetSession()->GetClientVersion()).RowsAffected;
  } catch (...) {
    qRowsAffected = 0;
  }
  if (!aWantCursor && cursor != nullptr) {
    zdFree(cursor);
    cursor = nullptr;
  }
  return cursor;
}

TzdAbstractCursor* TzdQuery::OpenCursor() {
  // The missing result set shows only after execution, so a statement that changes rows has done
  // its work by the time this raises.
  TzdAbstractCursor* cursor = Execute(true);
  if (cursor == nullptr) RaiseMisuse(10756, u"The statement gives no result set.");
  return cursor;
}

void TzdQuery::ExecSQL() {
  if (GetActive()) Close();
  Execute(false);
}

void TzdQuery::Refresh() {
  CheckActive();
  const int32_t recNo = GetRecNo();
  Close();
  Open();
  // The place is restored by record number, not by content, so another row may stand there if the
  // data changed meanwhile.
  if (recNo > 1) SetRecNo(recNo);
}
