// SPDX-License-Identifier: LGPL-2.1-or-later
#include "message_box.h"

#include <QApplication>
#include <algorithm>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <exception>

#include <Clipweave/Clipweave.h>

namespace {

// A text taller than half the screen (a timeline's XML, say) scrolls inside the box instead of
// pushing its button off the screen.
void scrollLongText(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  const QScreen* screen = box.screen();
  if (label == nullptr || grid == nullptr || screen == nullptr) return;
  const int room = screen->availableGeometry().height() / 2;
  // Measured at the width the box wraps its text to at the most: half the screen.
  const int width = std::min(label->sizeHint().width(), screen->availableGeometry().width() / 2);
  label->setWordWrap(true);
  const QSize wanted(width, label->heightForWidth(width));
  if (wanted.height() <= room) return;
  int row = 0, column = 0, rows = 1, columns = 1;
  grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
  grid->removeWidget(label);
  auto* scroll = new QScrollArea(&box);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(label);
  scroll->setWidgetResizable(true);
  scroll->setMinimumSize(wanted.width() + scroll->verticalScrollBar()->sizeHint().width(), room);
  grid->addWidget(scroll, row, column, rows, columns);
}

}  // namespace

int AfxMessageBox(const CString& text, unsigned) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                  QApplication::activeModalWidget());
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  scrollLongText(box);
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
