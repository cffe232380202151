#include "message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include <Clipweave/Clipweave.h>

int AfxMessageBox(const CString& text, unsigned) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                  QApplication::activeModalWidget());
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
  return IDOK;
}

bool AfxReportErrors(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const std::exception& error) {
    AfxMessageBox(CString(QString::fromUtf8(error.what())));
  } catch (const _com_error& error) {
    AfxMessageBox(CString(error.ErrorMessage()));
  }
  return false;
}
