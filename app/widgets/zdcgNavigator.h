// A navigator over one data source: four actions, first, prior, next and
// last, enabled as the current record allows (first and prior off on the
// first record, next and last off on the last, all off on a closed or empty
// data set). A move posts the pending edit first; a refused post shows the
// engine's message and nothing moves.
#pragma once

#include <QAction>
#include <QToolBar>

#include "platform/data/zddataDataSet.h"

class IzdcgMessageService;

class TzdcgNavigator : public QToolBar, public IzdDataSourceObserver {
  Q_OBJECT
 public:
  explicit TzdcgNavigator(QWidget* parent = nullptr);
  ~TzdcgNavigator() override;

  void SetDataSource(TzdDataSource* source);
  TzdDataSource* GetDataSource() const { return nvSource; }
  void SetMessageService(IzdcgMessageService* service) { nvMessages = service; }

  QAction* GetFirstAction() const { return nvFirst; }
  QAction* GetPriorAction() const { return nvPrior; }
  QAction* GetNextAction() const { return nvNext; }
  QAction* GetLastAction() const { return nvLast; }

  // IzdDataSourceObserver
  void DataSetChanged(TzdDataSource&) override { UpdateActions(); }
  void CurrentChanged(TzdDataSource&) override { UpdateActions(); }
  void StateChanged(TzdDataSource&) override { UpdateActions(); }

 private:
  enum class TMove { First, Prior, Next, Last };
  void Move(TMove move);
  void UpdateActions();
  QAction* MakeAction(const QString& name, const QString& hint, int icon, TMove move);

  TzdDataSource* nvSource = nullptr;
  IzdcgMessageService* nvMessages = nullptr;
  QAction* nvFirst = nullptr;
  QAction* nvPrior = nullptr;
  QAction* nvNext = nullptr;
  QAction* nvLast = nullptr;
};
