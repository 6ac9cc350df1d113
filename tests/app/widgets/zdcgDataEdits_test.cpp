// The bound edits, the navigator's refusals and the bound radar chart on the
// embedded engine.
#include <gtest/gtest.h>

#include <QTest>

#include "app/widgets/zdcgDataEdits.h"
#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgNavigator.h"
#include "app/widgets/zdcgRadarChart.h"
#include "tests/app/widgets/zdcgWidgetsTest_support.h"

namespace {

// Binds edits, a navigator and a radar chart to tables of the embedded engine, then compares three
// things: what a widget shows, what the current record holds and what SQL reads back. SetUp stores
// a Projet row with every field filled and one without a date, and leaves the cursor on the first.
// Typed text reaches the record at once but the table only at Post, so the checks sit on both
// sides of it. The widgets are declared after their source, and are therefore destroyed before it.
class zdcgDataEditsTest : public TzdcgDataTest {
 protected:
  void SetUp() override {
    TzdcgDataTest::SetUp();
    CreateTables();
    Projets = OpenTable(u"Projet");
    AddProjet(u"Audit", QDate(2024, 3, 5), u"Première ligne\nseconde ligne");
    AddProjet(u"Bilan", QDate(), u"");
    Projets->First();
  }

  // An invalid date leaves PR_DATE unassigned, so the row is stored with NULL there. The
  // description is assigned even when it is empty.
  void AddProjet(const char16_t* name, const QDate& date, const char16_t* description) {
    Projets->Append();
    Projets->FieldByName(u"PR_DESIGNATION").SetAsString(name);
    if (date.isValid()) Projets->FieldByName(u"PR_DATE").SetAsDateTime(zdcgDaysFromDate(date));
    Projets->FieldByName(u"PR_DESCRIPTION").SetAsMemo(description);
    Projets->Post();
  }

  // Asks the database rather than Projets, so an edit not yet posted does not show. The column
  // text is pasted into the statement, which lets a caller pass Count(*) as well as a column name;
  // the name goes between quotes as it is and must hold no apostrophe.
  QString StoredText(const char16_t* column, const char16_t* name) {
    return zdcgVariantText(
        Stored(u"Select " + std::u16string(column) + u" From Projet Where PR_DESIGNATION = '" + name + u"'"));
  }

  // Lives in the fixture because the sources of the tests, which are locals, hold a plain pointer
  // to it.
  std::unique_ptr<TzdTable> Projets;
};

TEST_F(zdcgDataEditsTest, EditsShowTheCurrentRecordAndFollowMoves) {
  TzdDataSource source(Projets.get());
  TzdcgDBEdit edit;
  edit.SetDataSource(&source);
  edit.SetFieldName("PR_DESIGNATION");
  TzdcgDBMemo memo;
  memo.SetDataSource(&source);
  memo.SetFieldName("PR_DESCRIPTION");
  TzdcgDBDateEdit date;
  date.SetDataSource(&source);
  date.SetFieldName("PR_DATE");
  TzdcgDBText label;
  label.SetDataSource(&source);
  label.SetFieldName("PR_DESIGNATION");

  EXPECT_EQ(edit.text(), u"Audit"_qs);
  EXPECT_EQ(edit.maxLength(), 255);
  EXPECT_EQ(memo.toPlainText(), u"Première ligne\nseconde ligne"_qs);
  EXPECT_EQ(date.GetDate(), QDate(2024, 3, 5));
  EXPECT_TRUE(date.calendarPopup());
  EXPECT_EQ(label.text(), u"Audit"_qs);

  Projets->Next();
  EXPECT_EQ(edit.text(), u"Bilan"_qs);
  EXPECT_EQ(memo.toPlainText(), QString());
  EXPECT_EQ(date.GetDate(), QDate());  // NULL shows empty
  EXPECT_EQ(label.text(), u"Bilan"_qs);
  EXPECT_EQ(Projets->GetState(), dsBrowse);  // showing writes nothing

  Projets->Close();
  // Closing the table is enough to empty the widgets: the source passes the change on.
  EXPECT_EQ(edit.text(), QString());
  EXPECT_EQ(label.text(), QString());
}

TEST_F(zdcgDataEditsTest, TypingPutsTheDataSetInEditAndThePostTakesIt) {
  TzdDataSource source(Projets.get());
  TzdcgDBEdit edit;
  edit.SetDataSource(&source);
  edit.SetFieldName("PR_DESIGNATION");
  edit.SetMessageService(&Messages);
  TzdcgDBMemo memo;
  memo.SetDataSource(&source);
  memo.SetFieldName("PR_DESCRIPTION");
  TzdcgDBDateEdit date;
  date.SetDataSource(&source);
  date.SetFieldName("PR_DATE");

  edit.setFocus();
  // With the cursor at the end the keys add to "Audit" and give "Audit 2024" instead of landing
  // inside the text.
  edit.end(false);
  QTest::keyClicks(&edit, " 2024");
  EXPECT_EQ(Projets->GetState(), dsEdit);
  EXPECT_EQ(zdcgQ(Projets->FieldByName(u"PR_DESIGNATION").GetAsString()), u"Audit 2024"_qs);
  EXPECT_EQ(StoredText(u"PR_DESIGNATION", u"Audit"), u"Audit"_qs);  // not posted yet

  memo.moveCursor(QTextCursor::End);
  // The memo is changed by a key press, then by an insertion from code. Both must reach the field,
  // which is why the stored text ends in "!é".
  QTest::keyClicks(memo.viewport(), "!");
  memo.insertPlainText(u"é"_qs);
  date.setDate(QDate(2025, 1, 31));
  // Another edit on the same field shows what was typed in the first.
  TzdcgDBEdit other;
  other.SetDataSource(&source);
  other.SetFieldName("PR_DESIGNATION");
  EXPECT_EQ(other.text(), u"Audit 2024"_qs);

  Projets->Post();
  // The post also renamed the row, so it has to be looked up as "Audit 2024" from here on.
  EXPECT_EQ(StoredText(u"PR_DESCRIPTION", u"Audit 2024"), u"Première ligne\nseconde ligne!é"_qs);
  EXPECT_EQ(StoredText(u"PR_DATE", u"Audit 2024"), u"31/01/2025"_qs);
  EXPECT_EQ(edit.text(), u"Audit 2024"_qs);
  EXPECT_TRUE(Messages.Errors.isEmpty());
}

TEST_F(zdcgDataEditsTest, ARefusedPostShowsTheMessageAndKeepsTheTextTyped) {
  TzdDataSource source(Projets.get());
  const QString firstKey = zdcgVariantText(Stored(u"Select Min(PR_COMPTEUR) From Projet"));
  // Makes Bilan the current row, so that giving it the smallest key creates a duplicate.
  Projets->Last();
  TzdcgDBEdit key;
  key.SetDataSource(&source);
  key.SetFieldName("PR_COMPTEUR");
  key.SetMessageService(&Messages);
  TzdcgNavigator navigator;
  navigator.SetDataSource(&source);
  navigator.SetMessageService(&Messages);

  // The last projet takes the first one's key: the unique index refuses the
  // post that moving asks for.
  key.selectAll();
  QTest::keyClicks(&key, firstKey.toLatin1().constData());
  ASSERT_EQ(Projets->GetState(), dsEdit);
  navigator.GetFirstAction()->trigger();
  ASSERT_EQ(Messages.Errors.size(), 1);
  EXPECT_FALSE(Messages.Errors[0].isEmpty());
  EXPECT_EQ(Projets->GetState(), dsEdit);
  EXPECT_EQ(key.text(), firstKey);
  EXPECT_EQ(zdcgQ(Projets->FieldByName(u"PR_DESIGNATION").GetAsString()), u"Bilan"_qs);
  // Bilan is still stored once: the refused post neither lost the row nor added another.
  EXPECT_EQ(StoredText(u"Count(*)", u"Bilan"), u"1"_qs);

  // A read-only data set refuses the edit itself; the text typed stays.
  Projets->Cancel();
  Projets->Close();
  Projets->SetReadOnly(true);
  Projets->Open();
  // Emptied by code so that the "9" typed next is the whole text. The error count then goes from 1
  // to 2, so clearing and typing together give a single message.
  key.setText(QString());
  QTest::keyClicks(&key, "9");
  EXPECT_EQ(Messages.Errors.size(), 2);
  EXPECT_EQ(key.text(), u"9"_qs);
  EXPECT_EQ(Projets->GetState(), dsBrowse);
}

TEST_F(zdcgDataEditsTest, ARadarChartFollowsItsDataSource) {
  auto chapitres = OpenTable(u"Projet_Chapitre");
  const std::pair<const char16_t*, int> rows[] = {{u"1", 0}, {u"2", 50}, {u"3", 100}};
  for (const auto& [numero, taux] : rows) {
    chapitres->Append();
    chapitres->FieldByName(u"PC_TITRE").SetAsInteger(1);
    chapitres->FieldByName(u"PC_NUMERO").SetAsString(numero);
    chapitres->FieldByName(u"PC_TAUX").SetAsInteger(taux);
    chapitres->Post();
  }
  chapitres->First();
  TzdDataSource source(chapitres.get());
  TzdcgRadarChart chart;
  chart.SetDataSource(&source, "PC_NUMERO", "PC_TAUX");
  // There is one point per row in the order of the rows, labelled by the first field named and
  // valued by the second: 0, 50, 100.
  ASSERT_EQ(chart.GetPoints().size(), 3u);
  EXPECT_EQ(chart.GetPoints()[0].Label, u"1"_qs);
  EXPECT_EQ(chart.GetPoints()[1].Value, 50.0);
  EXPECT_EQ(chart.GetPoints()[2].Value, 100.0);
  EXPECT_EQ(chapitres->GetRecNo(), 1);  // read without moving

  // The cursor goes to the second row, so the post must turn the middle point from 50 into 75
  // without any call on the chart.
  chapitres->Next();
  chapitres->Edit();
  chapitres->FieldByName(u"PC_TAUX").SetAsInteger(75);
  chapitres->Post();
  EXPECT_EQ(chart.GetPoints()[1].Value, 75.0);

  chapitres->Append();
  chapitres->FieldByName(u"PC_TITRE").SetAsInteger(1);
  chapitres->FieldByName(u"PC_NUMERO").SetAsString(u"4");
  // PC_TAUX was not assigned and is NULL. The point must still exist but without a value, unlike
  // the first row, whose value is a real 0.
  chapitres->Post();
  ASSERT_EQ(chart.GetPoints().size(), 4u);
  EXPECT_EQ(chart.GetPoints()[3].Value, std::nullopt);  // not rated

  chapitres->Close();
  EXPECT_TRUE(chart.GetPoints().empty());
}

}  // namespace
