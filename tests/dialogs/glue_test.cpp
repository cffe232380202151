// SPDX-License-Identifier: LGPL-2.1-or-later
// The dialog model's glue where a fault would not show in a dialog at once: errors leaving a
// handler, time spans, long formatted texts, and window messages whose receiver is gone.
#include <QMessageBox>
#include <QTest>
#include <QtWidgets>
#include <stdexcept>

#include "dialog_driver.h"
#include "glue/afx.h"

using namespace dialog_driver;

class GlueTest : public QObject {
  Q_OBJECT

 private slots:
  // A standard exception and a _com_error each end as a message box with their text.
  void errorsLeavingWorkAreShown_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("library error") << 0 << "msg: Run\nfile: x.cpp\n";
    QTest::newRow("_com_error") << 1 << QString::fromStdWString(_com_error(E_POINTER).ErrorMessage());
  }
  void errorsLeavingWorkAreShown() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QString shown;
    ModalScript script;
    script.on<QMessageBox>([&](QMessageBox* box) {
      shown = box->text();
      acceptMessage(box);
    });
    const bool ranToItsEnd = AfxReportErrors([&] {
      if (kind == 0) throw std::runtime_error(text.toStdString());
      throw _com_error(E_POINTER);
    });
    QVERIFY(!ranToItsEnd);
    QVERIFY(script.finished());
    QCOMPARE(shown, text);
    QVERIFY(AfxReportErrors([] {}));
  }

  void timeSpans_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    QTest::newRow("one of each") << qint64(3661) << "01:01:01";
    QTest::newRow("last second of a day") << qint64(86399) << "23:59:59";
    QTest::newRow("25 hours: the day is dropped") << qint64(25 * 3600) << "01:00:00";
    QTest::newRow("ten days and a bit") << qint64(10 * 86400 + 62) << "00:01:02";
  }
  void timeSpans() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(QString(CTimeSpan(seconds).Format("%H:%M:%S")), text);
  }

  void formatGrowsForLongTexts() {
    const std::wstring xml(100000, L'x');
    CString text;
    text.Format(L"XML timeline \n\n %ls", xml.c_str());
    QCOMPARE(text.size(), qsizetype(16 + 100000));
    QVERIFY(text.startsWith(QStringLiteral("XML timeline \n\n x")));
  }

  // What a message carried is freed when Qt drops the message with its receiver.
  void undeliveredPayloadIsReclaimed() {
    static int reclaimed = 0;
    reclaimed = 0;
    auto receiver = std::make_unique<QObject>();
    const PayloadReclaim freeInt = [](WPARAM wParam) {
      ++reclaimed;
      delete reinterpret_cast<int*>(wParam);
    };
    QtMessageHost host(receiver.get(), [freeInt](UINT message) { return message == WM_APP ? freeInt : nullptr; });
    host.postMessage(MSG{nullptr, WM_APP, reinterpret_cast<WPARAM>(new int(1)), 0, 0, {}});
    host.postMessage(MSG{nullptr, WM_APP, reinterpret_cast<WPARAM>(new int(2)), 0, 0, {}});
    host.postMessage(MSG{nullptr, WM_APP + 1, 0, 0, 0, {}});
    receiver.reset();
    QCOMPARE(reclaimed, 2);
  }
};

QTEST_MAIN(GlueTest)
#include "glue_test.moc"
