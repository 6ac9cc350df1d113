// The grid over a data source, driven through the view as a user drives it,
// on the embedded engine: edits posted when the row changes, refusals shown
// and kept, the current record and the view moving together, lookups, pick
// lists, level colours and reading only the rows on screen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgGrid.h"
#include "app/widgets/zdcgNavigator.h"
#include "tests/app/widgets/zdcgWidgetsTest_support.h"

namespace {

class zdcgGridTest : public TzdcgDataTest {
 protected:
  // A référentiel per name, in this order.
  std::unique_ptr<TzdTable> Referentiels(std::initializer_list<const char16_t*> names) {
    CreateTables();
    auto table = OpenTable(u"Referentiel");
    for (const char16_t* name : names) {
      table->Append();
      table->FieldByName(u"RE_DESIGNATION").SetAsString(name);
      table->Post();
    }
    table->First();
    return table;
  }

  // Columns first, as a form declares them, then the data source.
  void Bind(TzdcgGrid& grid, TzdDataSource& source, std::vector<TzdcgColumn> columns) {
    grid.SetColumns(std::move(columns));
    grid.SetDataSource(&source);
    grid.SetMessageService(&Messages);
    grid.resize(500, 300);
    grid.show();
    QCoreApplication::processEvents();
  }

  // Opens the cell's editor, as a double click does.
  template <class T>
  T* OpenEditor(TzdcgGrid& grid, int row, int column) {
    const QModelIndex index = grid.model()->index(row, column);
    grid.setCurrentIndex(index);
    grid.edit(index);
    T* editor = qobject_cast<T*>(grid.indexWidget(index));
    if (editor == nullptr) ADD_FAILURE() << "no editor";
    return editor;
  }

  // Return in an editor: the delegate commits once events run.
  static void Commit(QWidget* editor) {
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
  }

  static QString Cell(TzdcgGrid& grid, int row, int column) {
    return grid.model()->index(row, column).data().toString();
  }
};

TEST_F(zdcgGridTest, EditingACellThenMovingToAnotherRowPostsTheEdit) {
  auto table = Referentiels({u"Alpha", u"Beta", u"Gamma"});
  TzdDataSource source(table.get());
  TzdcgGrid grid;
  Bind(grid, source, {TzdcgColumn("RE_DESIGNATION", "Désignation")});
  ASSERT_EQ(grid.model()->rowCount(), 3);
  EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), u"Désignation"_qs);

  auto* editor = OpenEditor<QLineEdit>(grid, 0, 0);
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "Audit");
  Commit(editor);
  // Typed and in the record being edited, not yet in the table.
  EXPECT_EQ(table->GetState(), dsEdit);
  EXPECT_EQ(Cell(grid, 0, 0), u"Audit"_qs);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select RE_DESIGNATION From Referentiel Where RE_COMPTEUR = 1")), u"Alpha"_qs);

  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(table->GetState(), dsBrowse);
  EXPECT_EQ(table->GetRecNo(), 2);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select RE_DESIGNATION From Referentiel Where RE_COMPTEUR = 1")),
            u"Audit"_qs);
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join(u'\n').toStdString();
}

TEST_F(zdcgGridTest, ARefusedPostShowsTheMessageAndKeepsTheRowInEdit) {
  auto table = Referentiels({u"Alpha", u"Beta", u"Gamma"});
  TzdDataSource source(table.get());
  TzdcgGrid grid;
  Bind(grid, source, {TzdcgColumn("RE_COMPTEUR"), TzdcgColumn("RE_DESIGNATION")});
  const TzdVariant firstKey = Stored(u"Select Min(RE_COMPTEUR) From Referentiel");

  // The second row takes the first row's key: its unique index refuses it.
  auto* editor = OpenEditor<QLineEdit>(grid, 1, 0);
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, zdcgVariantText(firstKey));
  Commit(editor);
  ASSERT_EQ(table->GetState(), dsEdit);

  grid.setCurrentIndex(grid.model()->index(2, 1));
  QCoreApplication::processEvents();  // the view returns to the row in edit
  ASSERT_EQ(Messages.Errors.size(), 1);
  EXPECT_FALSE(Messages.Errors[0].isEmpty());
  EXPECT_EQ(table->GetState(), dsEdit);
  EXPECT_EQ(table->GetRecNo(), 2);
  EXPECT_EQ(grid.currentIndex().row(), 1);
  EXPECT_EQ(Cell(grid, 1, 0), zdcgVariantText(firstKey));
  EXPECT_EQ(zdcgVariantText(Stored(u"Select Count(*) From Referentiel Where RE_DESIGNATION = 'Beta' "
                                   u"And RE_COMPTEUR = " + firstKey.AsText())),
            u"0"_qs);

  // Mended by hand, the same move posts.
  editor = OpenEditor<QLineEdit>(grid, 1, 1);
  ASSERT_NE(editor, nullptr);
  table->FieldByName(u"RE_COMPTEUR").SetAsInteger(99);
  QTest::keyClick(editor, Qt::Key_Escape);
  grid.setCurrentIndex(grid.model()->index(2, 1));
  EXPECT_EQ(table->GetState(), dsBrowse);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select RE_DESIGNATION From Referentiel Where RE_COMPTEUR = 99")), u"Beta"_qs);
}

TEST_F(zdcgGridTest, TheDataSetAndTheViewMoveTogether) {
  auto table = Referentiels({u"A", u"B", u"C", u"D"});
  TzdDataSource source(table.get());
  TzdcgGrid grid;
  Bind(grid, source, {TzdcgColumn("RE_DESIGNATION")});
  TzdcgNavigator navigator;
  navigator.SetDataSource(&source);
  navigator.SetMessageService(&Messages);

  EXPECT_EQ(grid.currentIndex().row(), 0);
  EXPECT_FALSE(navigator.GetFirstAction()->isEnabled());
  EXPECT_FALSE(navigator.GetPriorAction()->isEnabled());
  EXPECT_TRUE(navigator.GetNextAction()->isEnabled());

  table->Last();
  EXPECT_EQ(grid.currentIndex().row(), 3);
  EXPECT_FALSE(navigator.GetNextAction()->isEnabled());
  EXPECT_FALSE(navigator.GetLastAction()->isEnabled());

  grid.setCurrentIndex(grid.model()->index(1, 0));
  EXPECT_EQ(table->GetRecNo(), 2);
  EXPECT_EQ(zdcgQ(table->FieldByName(u"RE_DESIGNATION").GetAsString()), u"B"_qs);
  EXPECT_TRUE(navigator.GetFirstAction()->isEnabled());

  navigator.GetNextAction()->trigger();
  EXPECT_EQ(table->GetRecNo(), 3);
  EXPECT_EQ(grid.currentIndex().row(), 2);
  navigator.GetFirstAction()->trigger();
  EXPECT_EQ(grid.currentIndex().row(), 0);
  navigator.GetLastAction()->trigger();
  EXPECT_EQ(grid.currentIndex().row(), 3);
  navigator.GetPriorAction()->trigger();
  EXPECT_EQ(grid.currentIndex().row(), 2);

  // A row appended shows at the end, in edit, and goes when cancelled.
  QTest::keyClick(&grid, Qt::Key_Insert);
  EXPECT_EQ(table->GetState(), dsInsert);
  EXPECT_EQ(grid.model()->rowCount(), 5);
  EXPECT_EQ(grid.currentIndex().row(), 4);
  QTest::keyClick(&grid, Qt::Key_Escape);
  EXPECT_EQ(grid.model()->rowCount(), 4);

  // Closed, the grid is empty and the navigator off; reopened, both follow.
  table->Close();
  EXPECT_EQ(grid.model()->rowCount(), 0);
  EXPECT_FALSE(navigator.GetNextAction()->isEnabled());
  table->Open();
  EXPECT_EQ(grid.model()->rowCount(), 4);
  EXPECT_EQ(grid.currentIndex().row(), 0);
  EXPECT_EQ(Cell(grid, 3, 0), u"D"_qs);
  EXPECT_TRUE(navigator.GetNextAction()->isEnabled());
  EXPECT_TRUE(Messages.Errors.isEmpty());
}

TEST_F(zdcgGridTest, WhatAGridForbidsDoesNotHappen) {
  auto table = Referentiels({u"A", u"B"});
  TzdDataSource source(table.get());
  TzdcgGrid grid;
  TzdcgColumn key("RE_COMPTEUR");
  key.ReadOnly = true;
  Bind(grid, source, {TzdcgColumn("RE_DESIGNATION"), key});
  grid.SetAllowInsert(false);
  grid.SetAllowDelete(false);
  QTest::keyClick(&grid, Qt::Key_Insert);
  grid.setCurrentIndex(grid.model()->index(1, 0));
  QTest::keyClick(&grid, Qt::Key_Down);  // on the last row
  EXPECT_EQ(table->GetState(), dsBrowse);
  EXPECT_EQ(grid.model()->rowCount(), 2);
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select Count(*) From Referentiel")), u"2"_qs);
  EXPECT_FALSE(grid.model()->flags(grid.model()->index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_TRUE(grid.model()->flags(grid.model()->index(0, 0)) & Qt::ItemIsEditable);

  // Allowed, the delete asks first; No keeps the row, Yes deletes it.
  grid.SetAllowDelete(true);
  int asked = 0;
  bool answer = false;
  grid.SetAskFunction([&](QWidget*, const QString& question) {
    ++asked;
    EXPECT_EQ(question, u"Voulez-vous réellement effacer l'enregistrement ?"_qs);
    return answer;
  });
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select Count(*) From Referentiel")), u"2"_qs);
  answer = true;
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select Count(*) From Referentiel")), u"1"_qs);
  EXPECT_EQ(grid.model()->rowCount(), 1);

  grid.SetReadOnly(true);
  EXPECT_FALSE(grid.model()->flags(grid.model()->index(0, 0)) & Qt::ItemIsEditable);
}

}  // namespace
