// SPDX-License-Identifier: LGPL-2.1-or-later
// End to end in the program, under a real X server: the main dialog builds the list of the
// four cuts by hand, "Combine Files" opens the progress dialog, which runs the job.
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QtWidgets>
#include <filesystem>

#include "AddFilesDLG.h"
#include "ClipweaveTestDlg.h"
#include "CombineFilesDLG.h"
#include "dialog_driver.h"
#include "resource.h"
#include "test_media.h"

using namespace dialog_driver;

namespace {

struct Cut {
  const char* file;
  const char* start;
  const char* end;
};
// 1-4 s, 0-2 s, 2-5 s and 0-1 s of files of one decoded format: 225 frames at 25 fps.
const Cut kFourCuts[] = {
    {"h264_aac.mp4", "1", "4"}, {"mjpeg_pcm.avi", "0", "2"}, {"mjpeg_pcm.avi", "2", "5"}, {"h264_aac.ts", "0", "1"}};

bool completed(CCombineFilesDLG* d) { return lines(d, IDC_MESSAGES).contains(QStringLiteral("EC_COMPLETE")); }

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

 private:
  std::filesystem::path m_folder;

  // Queues the answers for one Add: the file dialog, then the interval.
  static void answerAdd(ModalScript& script, const QString& path, const QString& start, const QString& end) {
    script.on<QFileDialog>([path](QFileDialog* d) { chooseFiles(d, {path}); })
        .on<CAddFilesDLG>([start, end](CAddFilesDLG* d) {
          type(d, IDC_START_TIME, start);
          type(d, IDC_END_TIME, end);
          click(d, IDOK);
        });
  }

 private slots:
  void initTestCase() { m_folder = testing_media::scratch("program"); }

  void fourCutsToAviThenRepeat() {
    const QString output = QString::fromStdString((m_folder / "four.avi").string());
    QStringList firstRun, secondRun;
    bool repeatEnabledAfterFirst = false;
    ModalScript script(600);
    CClipweaveTestDlg* main = nullptr;
    script.on<CClipweaveTestDlg>([&](CClipweaveTestDlg* d) {
      main = d;
      for (std::size_t i = 0; i < std::size(kFourCuts); ++i) click(d, IDC_ADD);
      click(d, IDC_TO_AVI);
      type(d, IDC_OUTPUT_FILE, output);
      click(d, IDC_COMBINE);  // returns when the progress dialog has closed
      click(d, IDOK);
    });
    for (const Cut& cut : kFourCuts)
      answerAdd(script, QString::fromStdString(testing_media::path(cut.file)), cut.start, cut.end);
    script.when<CCombineFilesDLG>(completed, [&](CCombineFilesDLG* d) {
      firstRun = lines(d, IDC_MESSAGES);
      repeatEnabledAfterFirst = enabled(d, IDC_REPEAT);
      std::filesystem::remove(m_folder / "four.avi");
      click(d, IDC_REPEAT);
    });
    script.when<CCombineFilesDLG>(completed, [&](CCombineFilesDLG* d) {
      secondRun = lines(d, IDC_MESSAGES);
      click(d, IDOK);
    });
    CClipweaveTestDlg dialog;
    QCOMPARE(dialog.DoModal(), IDOK);
    QVERIFY2(script.finished(), qPrintable(script.failure()));
    QCOMPARE(main, &dialog);
    for (const QStringList& run : {firstRun, secondRun}) {
      QCOMPARE(run.count(QStringLiteral("EC_COMPLETE")), 1);
      QCOMPARE(run.count(QStringLiteral("EC_VideoFileComplete")), 4);
      QCOMPARE(run.count(QStringLiteral("EC_AudioFileComplete")), 4);
    }
    QVERIFY(repeatEnabledAfterFirst);
    QVERIFY(std::filesystem::file_size(m_folder / "four.avi") > 10000);  // written again by Repeat
    QCOMPARE(dialog.m_files.size(), std::size_t(4));
  }

  // "Preview" plays the four cuts in group box 1021 and ends with EC_COMPLETE.
  void fourCutsPreviewed() {
    QStringList events;
    QImage onScreen;
    QRect area;
    ModalScript script(600);
    script.on<CClipweaveTestDlg>([&](CClipweaveTestDlg* d) {
      for (std::size_t i = 0; i < std::size(kFourCuts); ++i) click(d, IDC_ADD);
      click(d, IDC_COMBINE);  // "Preview" is chosen at the start
      click(d, IDOK);
    });
    for (const Cut& cut : kFourCuts)
      answerAdd(script, QString::fromStdString(testing_media::path(cut.file)), cut.start, cut.end);
    script.when<CCombineFilesDLG>(completed, [&](CCombineFilesDLG* d) {
      events = lines(d, IDC_MESSAGES);
      QWidget* box = control(d, IDC_PREVIEW_AREA);
      area = QRect(box->mapToGlobal(QPoint(0, 0)), box->size());
      QApplication::processEvents();
      onScreen = d->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
      click(d, IDOK);
    });
    CClipweaveTestDlg dialog;
    dialog.DoModal();
    QVERIFY2(script.finished(), qPrintable(script.failure()));
    QCOMPARE(events.count(QStringLiteral("EC_COMPLETE")), 1);
    QCOMPARE(events.count(QStringLiteral("EC_VideoFileComplete")), 4);
    // The last picture stays on the screen: 160 x 120 at the top of the area, in the middle.
    const QColor inside = onScreen.pixelColor(onScreen.width() / 2, 16 + 60);
    const QColor margin = onScreen.pixelColor(4, onScreen.height() / 2);
    QCOMPARE(margin, QColor(Qt::black));
    QVERIFY2(inside != QColor(Qt::black), qPrintable(inside.name()));
  }

  void missingInputClosesTheProgressDialog() {
    const QString missing = QString::fromStdString((m_folder / "gone.mp4").string());
    testing_media::writeBytes(m_folder / "gone.mp4", "x");
    QString shown;
    bool progressOpen = true;
    ModalScript script(300);
    script.on<CClipweaveTestDlg>([&](CClipweaveTestDlg* d) {
      click(d, IDC_ADD);
      std::filesystem::remove(m_folder / "gone.mp4");  // gone by the time it is combined
      click(d, IDC_COMBINE);
      progressOpen = d->findChild<CCombineFilesDLG*>() != nullptr;
      click(d, IDOK);
    });
    answerAdd(script, missing, QStringLiteral("0"), QStringLiteral("-1"));
    script.on<QMessageBox>([&](QMessageBox* box) {
      shown = box->text();
      acceptMessage(box);
    });
    CClipweaveTestDlg dialog;
    dialog.DoModal();
    QVERIFY2(script.finished(), qPrintable(script.failure()));
    QVERIFY2(shown.contains(QStringLiteral("cannot find the file")), qPrintable(shown));
    QVERIFY(!progressOpen);
  }
};

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
