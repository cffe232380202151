// SPDX-License-Identifier: LGPL-2.1-or-later
// The four dialogs as a person sees them: laid out from their templates in dialog units of the
// dialog font, every text inside its control, tab order in template order, ids as names.
#include <QTest>
#include <QtWidgets>
#include <memory>

#include "AboutDlg.h"
#include "AddFilesDLG.h"
#include "ClipweaveTestDlg.h"
#include "CombineFilesDLG.h"
#include "glue/dialog_units.h"
#include "resource.h"

namespace {

// A dialog made by its class, with its window and controls created and none of its work run.
std::unique_ptr<CDialog> make(int id) {
  switch (id) {
    case IDD_ABOUTBOX: return std::make_unique<CAboutDlg>();
    case IDD_CLIPWEAVETEST_DIALOG: return std::make_unique<CClipweaveTestDlg>();
    case IDD_ADDFILES: return std::make_unique<CAddFilesDLG>();
    // The progress dialog starts a run as it opens: its template on the base class instead.
    default: return std::make_unique<CDialog>(findDialogTemplate(id), nullptr);
  }
}

// The width a control's text takes, with what the style draws beside it.
int textWidth(QWidget* w) {
  const QFontMetrics metrics(w->font());
  QStyleOption option;
  option.initFrom(w);
  if (auto* button = qobject_cast<QPushButton*>(w))
    return metrics.horizontalAdvance(button->text()) + 2 * w->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, w);
  if (auto* box = qobject_cast<QCheckBox*>(w))
    return metrics.horizontalAdvance(box->text()) + w->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, w) +
           w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, w);
  if (auto* radio = qobject_cast<QRadioButton*>(w))
    return metrics.horizontalAdvance(radio->text()) +
           w->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &option, w) +
           w->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, w);
  if (auto* label = qobject_cast<QLabel*>(w)) return label->pixmap().isNull() ? metrics.horizontalAdvance(label->text()) : 32;
  if (auto* group = qobject_cast<QGroupBox*>(w)) return metrics.horizontalAdvance(group->title()) + 12;
  return 0;
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void dialogs_data() {
    QTest::addColumn<int>("id");
    QTest::newRow("about box") << IDD_ABOUTBOX;
    QTest::newRow("main dialog") << IDD_CLIPWEAVETEST_DIALOG;
    QTest::newRow("interval dialog") << IDD_ADDFILES;
    QTest::newRow("progress dialog") << IDD_COMBINEFILES;
  }

  void dialogs() {
    QFETCH(int, id);
    const DialogTemplate& t = findDialogTemplate(id);
    std::unique_ptr<CDialog> dialog = make(id);
    QVERIFY(dialog->Create());
    std::vector<QWidget*> controls;
    for (const ControlTemplate& c : t.controls) controls.push_back(c.id == IDC_STATIC ? nullptr : dialog->GetDlgItem(c.id));
    QCOMPARE(dialog->windowTitle(), QString::fromUtf8(t.caption));
    const DialogUnits units(dialog->font());
    // The 8-point dialog font gives base units of a usual size, whatever face stands in.
    QVERIFY2(units.baseX() >= 5 && units.baseX() <= 9, qPrintable(QString::number(units.baseX())));
    QVERIFY2(units.baseY() >= 11 && units.baseY() <= 17, qPrintable(QString::number(units.baseY())));
    QCOMPARE(dialog->size(), QSize(units.x(t.width), units.y(t.height)));

    const QList<QWidget*> children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QWidget* previousFocus = nullptr;
    for (std::size_t i = 0; i < t.controls.size(); ++i) {
      const ControlTemplate& c = t.controls[i];
      QWidget* w = controls[i];
      if (w == nullptr) {
        // Unnamed statics and frames: found by their place.
        for (QWidget* child : children)
          if (child->geometry().topLeft() == QPoint(units.x(c.x), units.y(c.y)) && child->objectName().isEmpty()) w = child;
      }
      QVERIFY2(w != nullptr, c.text);
      const QString what = QStringLiteral("%1 \"%2\"").arg(c.id).arg(QString::fromUtf8(c.text));
      if (c.id != IDC_STATIC) QCOMPARE(w->objectName(), QString::number(c.id));
      if (c.kind != ControlKind::Icon) QCOMPARE(w->geometry(), units.rect(c.x, c.y, c.width, c.height));
      QVERIFY2(dialog->rect().contains(w->geometry()), qPrintable(what + " lies outside the dialog"));
      QVERIFY2(textWidth(w) <= w->width(), qPrintable(what + QStringLiteral(" needs %1 pixels, has %2")
                                                              .arg(textWidth(w))
                                                              .arg(w->width())));
      if (textWidth(w) > 0 && qobject_cast<QLabel*>(w) != nullptr)
        QVERIFY2(w->fontMetrics().height() <= w->height(), qPrintable(what + " is lower than its text"));
      // Tab order is template order.
      if (w->focusPolicy() & Qt::TabFocus) {
        if (previousFocus != nullptr) {
          QWidget* next = previousFocus->nextInFocusChain();
          while (next != nullptr && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
          QVERIFY2(next == w, qPrintable(what + " is not next in the tab order"));
        }
        previousFocus = w;
      }
      // Only the template's default button is the dialog's default (a focused button takes
      // Enter while it has the focus, as on the home platform).
      if (auto* button = qobject_cast<QPushButton*>(w); button != nullptr && !button->hasFocus())
        QVERIFY2(button->isDefault() == (c.kind == ControlKind::DefPushButton), qPrintable(what));
    }
    dialog->DestroyWindow();
  }
};

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
