/*
 * Turns a caught failure into readable text and hands it to the service that applies: the caller's
 * own, else the one registered for the process, else a modal box.
 */
#include "app/widgets/zdcgMessages.h"

#include <QMessageBox>

#include "engine/base/zdllException.h"

namespace {

IzdcgMessageService* gService = nullptr;

class TBoxService final : public IzdcgMessageService {
 public:
  void ShowError(QWidget* parent, const QString& message) override {
    QMessageBox::critical(parent, QString(), message);
  }
};

}  // namespace

void zdcgSetMessageService(IzdcgMessageService* service) { gService = service; }

IzdcgMessageService* zdcgGetMessageService() {
  static TBoxService box;
  return gService != nullptr ? gService : &box;
}

QString zdcgExceptionText(std::exception_ptr error) {
  // Rethrowing recovers the type behind the pointer. The engine's handler stands first so that its
  // own UTF-16 message is taken before the general what() text is considered.
  try {
    std::rethrow_exception(error);
  } catch (const EzdBaseException& e) {
    const std::u16string& text = e.Message();
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("?");
  }
}

void zdcgShowCurrentError(IzdcgMessageService* service, QWidget* parent) {
  const QString text = zdcgExceptionText(std::current_exception());
  (service != nullptr ? service : zdcgGetMessageService())->ShowError(parent, text);
}
