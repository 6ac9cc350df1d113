// How a widget tells the user that the data-access layer refused something
// (a post, a delete, an edit): through a message service that the program
// provides, so that tests can capture the messages instead of a modal box.
//
// A widget uses its own service when one was given to it, else the process's
// (zdcgSetMessageService), else a critical message box.
#pragma once

#include <QString>

#include <exception>

class QWidget;

class IzdcgMessageService {
 public:
  virtual ~IzdcgMessageService() = default;
  // Shows an error message; parent is the widget the error arose in.
  virtual void ShowError(QWidget* parent, const QString& message) = 0;
};

// The process's service; nullptr restores the message box. Not owned.
void zdcgSetMessageService(IzdcgMessageService* service);
IzdcgMessageService* zdcgGetMessageService();

// The text the user reads for a caught failure: an engine exception's own
// message (code included), else the exception's text.
QString zdcgExceptionText(std::exception_ptr error);

// Shows the current exception (call inside a catch block) through service,
// or the process's when service is nullptr.
void zdcgShowCurrentError(IzdcgMessageService* service, QWidget* parent);
