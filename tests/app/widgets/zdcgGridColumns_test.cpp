// The grid's special columns on the embedded engine: a lookup over a query
// (the détail's "Evaluation"), a pick list of colour levels, cells coloured
// by a level, and a long list of multi-line rows read only where it shows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>

#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgGrid.h"
#include "tests/app/widgets/zdcgWidgetsTest_support.h"

namespace {

// Drives grids whose columns do more than show a field: lookups, pick lists, level colours,
// wrapped and cut texts. The helpers store rows, show the grid, open a cell's editor and press
// Return in it; the tests then compare the model's texts, the painted pixels and the values SQL
// reads back. A choice goes from the editor into the record on commit, and into the table when the
// current row changes or a handler posts. Tables and sources are declared before the grid that
// uses them, so they outlive it.
class zdcgGridColumnsTest : public TzdcgDataTest {
 protected:
  void SetUp() override {
    TzdcgDataTest::SetUp();
    CreateTables();
  }

  // The détails of chapitre 1, one per (numéro, couleur).
  std::unique_ptr<TzdTable> Details(const std::vector<std::pair<const char16_t*, std::optional<int>>>& rows) {
    auto table = OpenTable(u"Projet_Detail");
    for (const auto& [numero, couleur] : rows) {
      table->Append();
      table->FieldByName(u"PD_CHAPITRE").SetAsInteger(1);
      table->FieldByName(u"PD_NUMERO").SetAsString(numero);
      // The rate follows the level, so level 2 gives 50. Without a level both fields stay
      // unassigned and are stored as NULL.
      if (couleur) {
        table->FieldByName(u"PD_COULEUR").SetAsInteger(*couleur);
        table->FieldByName(u"PD_TAUX").SetAsInteger(*couleur * 25);
      }
      table->Post();
    }
    // Back to the first row, so a grid bound to this table starts with row 0 as its current row.
    table->First();
    return table;
  }

  // The source is set before the columns here, while Bind in the other grid tests does it the
  // other way round: the grid has to accept both orders.
  void Show(TzdcgGrid& grid, TzdDataSource& source, std::vector<TzdcgColumn> columns, QSize size = {500, 300}) {
    grid.SetDataSource(&source);
    grid.SetColumns(std::move(columns));
    grid.SetMessageService(&Messages);
    grid.resize(size);
    grid.show();
    // Lets the pending show and layout events run, since the tests measure cells and grab the
    // image straight after.
    QCoreApplication::processEvents();
  }

  // Return in an editor: the delegate commits, then the choice applies, each
  // once events run.
  static void Commit(QWidget* editor) {
    QTest::keyClick(editor, Qt::Key_Return);
    // One round may queue work for the next, as the commit does for the choice, so a single round
    // would not be enough.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // Gives null when no editor opened or when it is not a T, so callers assert before using it. The
  // view owns the editor, and after a commit it has to be fetched again rather than reused.
  template <class T>
  static T* OpenEditor(TzdcgGrid& grid, int row, int column) {
    const QModelIndex index = grid.model()->index(row, column);
    grid.setCurrentIndex(index);
    grid.edit(index);
    return qobject_cast<T*>(grid.indexWidget(index));
  }
};

TEST_F(zdcgGridColumnsTest, ALookupChoiceStoresTheKeyAndCallsTheHandlerOnce) {
  auto criteria = OpenTable(u"Referentiel_Evaluation");
  // Stored in the order 2, 1, 3, so that a list sorted by RE_ORDRE cannot be mistaken for one in
  // order of insertion.
  const struct {
    int Ordre;
    const char16_t* Name;
    int Pourcentage, Couleur;
  } rows[] = {{2, u"Partiel", 50, 1}, {1, u"Non conforme", 0, 0}, {3, u"Conforme", 100, 3}};
  for (const auto& row : rows) {
    criteria->Append();
    criteria->FieldByName(u"RE_REFERENTIEL").SetAsInteger(7);
    criteria->FieldByName(u"RE_ORDRE").SetAsInteger(row.Ordre);
    criteria->FieldByName(u"RE_DESIGNATION").SetAsString(row.Name);
    criteria->FieldByName(u"RE_POURCENTAGE").SetAsInteger(row.Pourcentage);
    criteria->FieldByName(u"RE_COULEUR").SetAsInteger(row.Couleur);
    criteria->Post();
  }
  TzdQuery evaluation;
  evaluation.SetDatabase(&Database);
  for (const char16_t* line : {u"Select *", u"From Referentiel_Evaluation", u"Where RE_REFERENTIEL=:RE_REFERENTIEL",
                               u"Order by RE_ORDRE"})
    evaluation.GetSQL().Add(line);
  // The parameter needs its value before Open. All three rows above carry 7, so all of them are in
  // the list.
  evaluation.ParamByName(u"RE_REFERENTIEL").SetAsInteger(7);
  evaluation.Open();
  TzdDataSource dtsEvaluation(&evaluation);
  // No test code assigns RE_COMPTEUR, so the key of "Partiel" is read back instead of assumed.
  const TzdVariant partiel = Stored(u"Select RE_COMPTEUR From Referentiel_Evaluation Where RE_ORDRE = 2");

  auto details = Details({{u"1.1", std::nullopt}, {u"1.2", std::nullopt}});
  TzdDataSource dtsDetail(details.get());
  int calls = 0;
  QString listRowAtCall;
  TzdcgColumn evaluationColumn("PD_EVALUATION", "Evaluation", 110);
  // When the handler runs, the détail is already in edit and the query stands on the chosen row,
  // so other fields can be copied from it: "Partiel" brings PD_TAUX 50 and PD_COULEUR 1. The
  // lambda captures by reference, so the query, the table and the counters must live as long as
  // the grid can call it.
  evaluationColumn.Lookup = TzdcgLookup{&dtsEvaluation, "RE_COMPTEUR", "RE_DESIGNATION", [&](const TzdVariant& key) {
                                          ++calls;
                                          EXPECT_EQ(zdcgVariantText(key), zdcgVariantText(partiel));
                                          EXPECT_EQ(details->GetState(), dsEdit);
                                          listRowAtCall = zdcgQ(evaluation.FieldByName(u"RE_DESIGNATION").GetAsString());
                                          details->FieldByName(u"PD_TAUX").SetAsInteger(
                                              evaluation.FieldByName(u"RE_POURCENTAGE").GetAsInteger());
                                          details->FieldByName(u"PD_COULEUR").SetAsInteger(
                                              evaluation.FieldByName(u"RE_COULEUR").GetAsInteger());
                                          return false;  // the grid stores the key
                                        }};
  TzdcgGrid grid;
  Show(grid, dtsDetail, {TzdcgColumn("PD_NUMERO", "N°", 40), evaluationColumn, TzdcgColumn("PD_TAUX", "%", 30)});

  // The current row's list cell shows its drop-down button, the others not.
  grid.SetAlwaysShowEditButton(true);
  const QImage image = grid.grab().toImage();
  // Counts the pixels in a row's button area that differ from the plain background. Cell
  // rectangles are relative to the viewport, whereas the image covers the whole grid with its
  // header, hence the mapping. Points and pixels match only at a device pixel ratio of 1.
  auto drawnInButton = [&](int row) {
    const QRect button = TzdcgGridDelegate::ButtonRect(grid.visualRect(grid.model()->index(row, 1)));
    int drawn = 0;
    for (int y = button.top(); y <= button.bottom(); ++y)
      for (int x = button.left(); x <= button.right(); ++x)
        if (image.pixelColor(grid.viewport()->mapTo(&grid, QPoint(x, y))) != grid.palette().color(QPalette::Base))
          ++drawn;
    return drawn;
  };
  // The threshold asks for a clearly drawn button without depending on its exact look; the row
  // that is not current must have no drawn pixel at all.
  EXPECT_GT(drawnInButton(0), 20);
  EXPECT_EQ(drawnInButton(1), 0);

  auto* list = OpenEditor<QComboBox>(grid, 0, 1);
  ASSERT_NE(list, nullptr);
  // The query's rows in its order.
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0), u"Non conforme"_qs);
  EXPECT_EQ(list->itemText(1), u"Partiel"_qs);
  EXPECT_EQ(list->itemText(2), u"Conforme"_qs);
  EXPECT_EQ(list->currentIndex(), -1);  // not rated yet
  // Entry 1 is "Partiel" in the sorted list.
  list->setCurrentIndex(1);
  Commit(list);
  // Selecting the entry and then committing it must count as one choice, not two.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(listRowAtCall, u"Partiel"_qs);
  EXPECT_EQ(grid.model()->index(0, 1).data().toString(), u"Partiel"_qs);

  // Opening the list again and keeping the same entry is no new choice.
  list = OpenEditor<QComboBox>(grid, 0, 1);
  ASSERT_NE(list, nullptr);
  // The list reopens on the entry of the stored key, so Return brings back the same key and the
  // handler stays silent.
  EXPECT_EQ(list->currentIndex(), 1);
  Commit(list);
  EXPECT_EQ(calls, 1);

  grid.setCurrentIndex(grid.model()->index(1, 0));  // posts
  EXPECT_EQ(details->GetState(), dsBrowse);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select PD_EVALUATION From Projet_Detail Where PD_NUMERO = '1.1'")),
            zdcgVariantText(partiel));
  // Only the handler wrote the rate and the colour. Finding 50 and 1 here shows that its changes
  // went out in the same post as the key stored by the grid.
  EXPECT_EQ(zdcgVariantText(Stored(u"Select PD_TAUX From Projet_Detail Where PD_NUMERO = '1.1'")), u"50"_qs);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select PD_COULEUR From Projet_Detail Where PD_NUMERO = '1.1'")), u"1"_qs);
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join(u'\n').toStdString();

  // The form's own handler writes the row and posts it, and says so: the
  // grid then writes nothing (and survives the rows being read anew).
  int posted = 0;
  TzdcgColumn handled("PD_EVALUATION", "Evaluation", 110);
  handled.Lookup = TzdcgLookup{&dtsEvaluation, "RE_COMPTEUR", "RE_DESIGNATION", [&](const TzdVariant& key) {
                                 ++posted;
                                 details->FieldByName(u"PD_EVALUATION").SetValue(key);
                                 details->FieldByName(u"PD_TAUX").SetAsInteger(
                                     evaluation.FieldByName(u"RE_POURCENTAGE").GetAsInteger());
                                 // This post ends the edit before the handler returns. The
                                 // dsBrowse check below would fail if the grid wrote the key again
                                 // afterwards and put the row back in edit.
                                 details->Post();
                                 return true;
                               }};
  // Replaces the columns together with the first handler. Row 1 is already the current one, so
  // opening its list causes no post.
  grid.SetColumns({TzdcgColumn("PD_NUMERO", "N°", 40), handled});
  list = OpenEditor<QComboBox>(grid, 1, 1);
  ASSERT_NE(list, nullptr);
  // Entry 2 is "Conforme", whose percentage gives the 100 expected in the table.
  list->setCurrentIndex(2);
  Commit(list);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(details->GetState(), dsBrowse);
  EXPECT_EQ(zdcgVariantText(Stored(u"Select PD_TAUX From Projet_Detail Where PD_NUMERO = '1.2'")), u"100"_qs);
  EXPECT_EQ(grid.model()->index(1, 1).data().toString(), u"Conforme"_qs);
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join(u'\n').toStdString();

  // A list that closes (no référentiel) offers nothing and shows no text.
  evaluation.Close();
  // The row still holds its key, but with the query closed there is no name to find for it.
  EXPECT_EQ(grid.model()->index(0, 1).data().toString(), QString());
}

TEST_F(zdcgGridColumnsTest, APickListShowsLevelNamesAndStoresTheKey) {
  auto criteria = OpenTable(u"Referentiel_Evaluation");
  criteria->Append();
  criteria->FieldByName(u"RE_DESIGNATION").SetAsString(u"Conforme");
  criteria->FieldByName(u"RE_COULEUR").SetAsInteger(3);
  criteria->Post();
  criteria->Append();
  criteria->FieldByName(u"RE_DESIGNATION").SetAsString(u"Sans couleur");
  // RE_COULEUR is left unassigned, which makes this the row with a NULL level.
  criteria->Post();
  criteria->First();
  TzdDataSource source(criteria.get());
  TzdcgColumn couleur("RE_COULEUR", "Couleur");
  // The cell shows the name of a level while the field keeps its number: 3 reads "Vert" and 1
  // reads "Orange".
  couleur.PickList = zdcgColourItems();
  TzdcgGrid grid;
  Show(grid, source, {TzdcgColumn("RE_DESIGNATION"), couleur});

  EXPECT_EQ(grid.model()->index(0, 1).data().toString(), u"Vert"_qs);
  EXPECT_FALSE(grid.model()->index(0, 1).data(Qt::DecorationRole).isNull());
  EXPECT_EQ(grid.model()->index(1, 1).data().toString(), QString());
  EXPECT_TRUE(grid.model()->index(1, 1).data(Qt::DecorationRole).isNull());

  auto* list = OpenEditor<TzdcgPickList>(grid, 1, 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 4);
  // NULL has to come out as no key at all, because a 0 would be a level of its own.
  EXPECT_EQ(list->GetKey(), std::nullopt);
  // Selects by key and not by position in the list.
  list->SetKey(1);
  Commit(list);
  // Leaving the row posts it; before that the query below would still find NULL.
  grid.setCurrentIndex(grid.model()->index(0, 0));
  EXPECT_EQ(zdcgVariantText(Stored(u"Select RE_COULEUR From Referentiel_Evaluation Where RE_DESIGNATION = "
                                   u"'Sans couleur'")),
            u"1"_qs);
  EXPECT_EQ(grid.model()->index(1, 1).data().toString(), u"Orange"_qs);
}

TEST_F(zdcgGridColumnsTest, ALevelCellPaintsItsColourAndNullPaintsNothing) {
  // Row 0 is the current row and could be painted as selected, so the samples are taken from rows
  // 1 to 3: level 2, NULL and level 1.
  auto details = Details({{u"1.1", 0}, {u"1.2", 2}, {u"1.3", std::nullopt}, {u"1.4", 1}});
  TzdDataSource source(details.get());
  TzdcgColumn taux("PD_TAUX", "%", 60);
  taux.ReadOnly = true;
  // The level is read from PD_COULEUR, not from the field the cell shows. Row 1 displays 50 but is
  // coloured by its level 2.
  taux.Colour = TzdcgColourRule{"PD_COULEUR", TzdcgScale::Direct};
  TzdcgGrid grid;
  Show(grid, source, {TzdcgColumn("PD_NUMERO", "N°", 40), taux});
  const QImage image = grid.grab().toImage();
  // A point of the cell clear of its text (left-aligned) and of the grid
  // lines.
  auto pixel = [&](int row) {
    const QRect cell = grid.visualRect(grid.model()->index(row, 1));
    return image.pixelColor(grid.viewport()->mapTo(&grid, QPoint(cell.right() - 4, cell.center().y())));
  };
  EXPECT_EQ(pixel(1), QColor(0, 214, 0));
  EXPECT_EQ(pixel(3), QColor(255, 127, 42));
  EXPECT_EQ(pixel(2), grid.palette().color(QPalette::Base));
  // The other cells keep the normal colour.
  const QRect numero = grid.visualRect(grid.model()->index(1, 0));
  EXPECT_EQ(image.pixelColor(grid.viewport()->mapTo(&grid, QPoint(numero.right() - 4, numero.center().y()))),
            grid.palette().color(QPalette::Base));

  // Reversed, level 2 is orange.
  taux.Colour->Scale = TzdcgScale::Reversed;
  grid.SetColumns({TzdcgColumn("PD_NUMERO", "N°", 40), taux});
  const QRect cell = grid.visualRect(grid.model()->index(1, 1));
  EXPECT_EQ(grid.grab().toImage().pixelColor(grid.viewport()->mapTo(&grid, QPoint(cell.right() - 4, cell.center().y()))),
            QColor(255, 127, 42));
}

TEST_F(zdcgGridColumnsTest, FiveHundredMultiLineRowsPaintWithoutReadingEveryRow) {
  constexpr int kRows = 500;
  auto details = OpenTable(u"Projet_Detail");
  {
    // One transaction around the 500 posts spares a commit for each row. It is committed and gone
    // before the grid starts reading.
    TzdTransaction transaction(Database);
    for (int i = 0; i < kRows; ++i) {
      details->Append();
      details->FieldByName(u"PD_CHAPITRE").SetAsInteger(1);
      // Padded to three digits, from 000 to 499, so a cell's text tells which row it came from.
      details->FieldByName(u"PD_NUMERO").SetAsString(zdcgU(QString::asprintf("%03d", i)));
      details->FieldByName(u"PD_DESIGNATION")
          .SetAsString(zdcgU(QString::asprintf("Détail %d : ", i) +
                             u"une désignation assez longue pour tenir sur plusieurs lignes de la grille"_qs));
      details->Post();
    }
    transaction.Commit();
  }
  details->First();
  TzdDataSource source(details.get());
  TzdcgGrid grid;
  grid.SetMultiLine(true);
  Show(grid, source, {TzdcgColumn("PD_NUMERO", "N°", 40), TzdcgColumn("PD_DESIGNATION", "Désignation", 200)},
       QSize(300, 400));
  // The full count must be known even though few rows are read, otherwise the scroll bar could not
  // span the list.
  ASSERT_EQ(grid.model()->rowCount(), kRows);
  (void)grid.grab();
  auto* model = grid.GetModel();
  EXPECT_GT(model->GetRowReads(), 0);
  // A grid 400 pixels high shows only a small part of the rows. The limit of 40 leaves room for
  // some repeated reads but catches a pass over all 500.
  EXPECT_LT(model->GetRowReads(), 40);
  // The rows on screen grew to their wrapped text.
  EXPECT_GT(grid.rowHeight(0), 2 * grid.fontMetrics().height());

  // Starts the count again so that the next limit covers the jump to the end alone. The rows
  // jumped over must not be read, not even to work out their heights.
  model->ResetRowReads();
  grid.scrollToBottom();
  QCoreApplication::processEvents();
  (void)grid.grab();
  EXPECT_GT(model->GetRowReads(), 0);
  EXPECT_LT(model->GetRowReads(), 60);
  // The last row shows its own text, so the low number of reads does not come from rows left
  // blank.
  EXPECT_EQ(grid.model()->index(kRows - 1, 0).data().toString(), u"499"_qs);

  // A column that cuts its long texts shows them whole in a tool tip.
  EXPECT_FALSE(grid.model()->index(0, 1).data(Qt::ToolTipRole).isValid());
  TzdcgColumn cut("PD_DESIGNATION", "Désignation", 100);
  // The tool tip depends on this setting: the same field gave none in the wrapping column checked
  // just above.
  cut.Ellipsis = true;
  grid.SetMultiLine(false);
  grid.SetColumns({TzdcgColumn("PD_NUMERO", "N°", 40), cut});
  // Row 7 is neither the current row nor near the end, so its full text has to be read for the tip
  // itself.
  EXPECT_EQ(grid.model()->index(7, 1).data(Qt::ToolTipRole).toString(),
            u"Détail 7 : une désignation assez longue pour tenir sur plusieurs lignes de la grille"_qs);
}

}  // namespace
