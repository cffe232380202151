// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress dialog: its displays, event names, message list and the records that
// MyCallback posts, then whole runs through the library (offscreen).
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QtWidgets>
#include <filesystem>
#include <memory>

#include "CombineFilesDLG.h"
#include <platform/com/injected_fault.h>
#include <platform/qt/window_widget.h>

#include "dialog_driver.h"
#include "fixture.h"
#include "preview_support.h"
#include "resource.h"
#include "test_media.h"

using namespace dialog_driver;

namespace {

const UINT UWM_PercentCompleted = RegisterWindowMessageW(UWM_PERCENT_COMPLETED_NAME);
const UINT UWM_ShowMessage = RegisterWindowMessageW(L"UWM_ShowMessage_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");

// 1-4 s, 0-2 s, 2-5 s and 0-1 s of three sample files of one decoded format (the library
// refuses others by default, and the program keeps that default): 225 frames at 25 fps.
std::deque<ClipweaveLib::InputFile> fourCuts() {
  using ClipweaveLib::InputFile;
  return {InputFile(testing_media::wpath("h264_aac.mp4"), 1, 4), InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 2),
          InputFile(testing_media::wpath("mjpeg_pcm.avi"), 2, 5), InputFile(testing_media::wpath("h264_aac.ts"), 0, 1)};
}

int count(const QStringList& lines, const QString& line) { return int(lines.count(line)); }

}  // namespace

class CombineFilesDialogTest : public QObject {
  Q_OBJECT

 private:
  std::filesystem::path m_folder;
  std::unique_ptr<UnexpectedMessages> m_unexpected;

  // A dialog whose run failed at once (its only input is missing): its window and controls are
  // there, nothing runs; `shown` receives the error it showed.
  void openIdle(CCombineFilesDLG& dialog, QString* shown = nullptr) {
    dialog.m_files = {ClipweaveLib::InputFile(testing_media::wpath("no-such-file.mp4"), 0, -1)};
    ModalScript script;
    script.on<QMessageBox>([&](QMessageBox* box) {
      if (shown != nullptr) *shown = box->text();
      acceptMessage(box);
    });
    dialog.Create();
    QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isHidden(), 60000);  // its own WM_CLOSE has closed it
  }
  static void post(CCombineFilesDLG& dialog, const ProgressInfo& info) {
    QVERIFY(PostMessageW(dialog.GetSafeHwnd(), UWM_PercentCompleted, reinterpret_cast<WPARAM>(new ProgressInfo(info)), 0));
  }
  static void postText(CCombineFilesDLG& dialog, const std::wstring& text) {
    QVERIFY(PostMessageW(dialog.GetSafeHwnd(), UWM_ShowMessage, reinterpret_cast<WPARAM>(new std::wstring(text)), 0));
  }
  static QProgressBar* bar(CCombineFilesDLG& dialog) {
    return qobject_cast<QProgressBar*>(control(&dialog, IDC_PROGRESS));
  }

 private slots:
  void initTestCase() { m_folder = testing_media::scratch("progress-dialog"); }
  void init() { m_unexpected = std::make_unique<UnexpectedMessages>(); }
  void cleanup() {
    const QStringList unexpected = m_unexpected->texts();
    m_unexpected.reset();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));
  }

  void missingInputShowsTheErrorAndCloses() {
    CCombineFilesDLG dialog;
    QString shown;
    openIdle(dialog, &shown);
    QVERIFY2(shown.contains(QStringLiteral("cannot find the file")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("function: ClipweaveLib::")), qPrintable(shown));
    QVERIFY(!dialog.m_running);
    QVERIFY(enabled(&dialog, IDC_REPEAT));  // not running
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Testing Clipweave"));
    QVERIFY(!qobject_cast<QPushButton*>(control(&dialog, IDOK))->isDefault());
    dialog.DestroyWindow();
    QVERIFY(dialog.m_combine == nullptr);  // the failed job is cleaned up with the window
  }

  // The program keeps the library's default: a later file of another decoded format (48 kHz
  // Opus after 44.1 kHz AAC) is refused with the library's text, and nothing runs.
  void laterFileOfAnotherFormatIsRefused() {
    CCombineFilesDLG dialog;
    dialog.m_files = {ClipweaveLib::InputFile(testing_media::wpath("h264_aac.mp4"), 0, 1),
                      ClipweaveLib::InputFile(testing_media::wpath("vp9_opus.webm"), 0, 1)};
    QString shown;
    ModalScript script;
    script.on<QMessageBox>([&](QMessageBox* box) {
      shown = box->text();
      acceptMessage(box);
    });
    dialog.Create();
    QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 60000);
    QVERIFY2(shown.contains(QStringLiteral("unexpected stream media type")), qPrintable(shown));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isHidden(), 60000);
    QVERIFY(!dialog.m_running);
    dialog.DestroyWindow();
    QVERIFY(dialog.m_combine == nullptr);
  }

  void showProgress_data() {
    QTest::addColumn<bool>("video");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<double>("sampleTime");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QStringList>("texts");  // elapsed, media, frames, audio
    QTest::addColumn<int>("position");
    QTest::newRow("first video record") << true << qint64(0) << 0.04 << 1 << 0 << 0
                                        << QStringList{"00:00:00", "0.04 sec", "1 frames", "0 bytes"} << 0;
    QTest::newRow("mid-run") << true << qint64(3725) << 12.345 << 309 << 0 << 41
                             << QStringList{"01:02:05", "12.35 sec", "309 frames", "0 bytes"} << 41;
    QTest::newRow("25 hours") << true << qint64(25 * 3600) << 1.0 << 25 << 0 << 98
                              << QStringList{"01:00:00", "1.00 sec", "25 frames", "0 bytes"} << 98;
    QTest::newRow("above 100 percent") << true << qint64(59) << 9.0 << 225 << 0 << 150
                                       << QStringList{"00:00:59", "9.00 sec", "225 frames", "0 bytes"} << 98;
    QTest::newRow("audio changes the audio edit only") << false << qint64(4000) << 7.0 << 0 << 176400 << 77
                                                       << QStringList{"00:00:00", "0.00 sec", "0 frames", "176400 bytes"}
                                                       << 0;
  }
  void showProgress() {
    QFETCH(bool, video);
    QFETCH(qint64, elapsed);
    QFETCH(double, sampleTime);
    QFETCH(int, frames);
    QFETCH(int, bytes);
    QFETCH(int, percent);
    QFETCH(QStringList, texts);
    QFETCH(int, position);
    CCombineFilesDLG dialog;
    openIdle(dialog);
    // The run never got as far as clearing the displays; a cleared pair as a real start has.
    post(dialog, ProgressInfo{true, 0, 0, 0, 0, 0});
    post(dialog, ProgressInfo{false, 0, 0, 0, 0, 0});
    bar(dialog)->setRange(0, 98);
    post(dialog, ProgressInfo{video, frames, bytes, elapsed, sampleTime, percent});
    QTRY_COMPARE(text(&dialog, IDC_ELAPSED_TIME), texts[0]);
    QCOMPARE(text(&dialog, IDC_MEDIA_TIME), texts[1]);
    QCOMPARE(text(&dialog, IDC_VIDEO_FRAMES), texts[2]);
    QTRY_COMPARE(text(&dialog, IDC_AUDIO_BYTES), texts[3]);
    QCOMPARE(bar(dialog)->value(), position);
    // The members were written to the controls, not the other way round.
    QCOMPARE(dialog.m_mediaTime, texts[1]);
    dialog.DestroyWindow();
  }

  void eventNames_data() {
    QTest::addColumn<long>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 1L << "EC_COMPLETE";
    QTest::newRow("3") << 3L << "EC_ERRORABORT";
    QTest::newRow("14") << 14L << "EC_PAUSED";
    QTest::newRow("15 is not in the table") << 15L << "unknown code (0xf)";
    QTest::newRow("16") << 16L << "EC_OPENING_FILE";
    QTest::newRow("36") << 36L << "EC_STEP_COMPLETE";
    QTest::newRow("48") << 48L << "EC_TIMECODE_AVAILABLE";
    QTest::newRow("82 is not in the table") << 82L << "unknown code (0x52)";
    QTest::newRow("87") << 87L << "EC_CODECAPI_EVENT";
    QTest::newRow("audio file") << 0x8001L << "EC_AudioFileComplete";
    QTest::newRow("video file") << 0x8002L << "EC_VideoFileComplete";
    QTest::newRow("0x8003") << 0x8003L << "unknown code (0x8003)";
    QTest::newRow("negative") << -2L << "unknown code (0xfffffffe)";
    QTest::newRow("0") << 0L << "unknown code (0x0)";
  }
  void eventNames() {
    QFETCH(long, code);
    QFETCH(QString, name);
    CCombineFilesDLG dialog;
    QCOMPARE(QString::fromStdWString(dialog._getEventName(code)), name);
  }

  void eventTableHoldsFortySevenNames() {
    CCombineFilesDLG dialog;
    QCOMPARE(dialog.m_eventNames.size(), std::size_t(47));
  }

  // New lines follow the selection only while it is on the first or the last line.
  void followSelection_data() {
    QTest::addColumn<int>("select");  // line chosen by the user among five, -1 for none
    QTest::addColumn<int>("after");   // the selection after a sixth line arrives
    QTest::newRow("no choice yet") << -1 << 5;
    QTest::newRow("first line") << 0 << 5;
    QTest::newRow("middle line") << 2 << 2;
    QTest::newRow("last line") << 4 << 5;
  }
  void followSelection() {
    QFETCH(int, select);
    QFETCH(int, after);
    CCombineFilesDLG dialog;
    openIdle(dialog);
    dialog.show();
    for (int i = 0; i < 5; ++i) postText(dialog, L"line " + std::to_wstring(i));
    QTRY_COMPARE(lines(&dialog, IDC_MESSAGES).size(), 5);
    QCOMPARE(selectedLine(&dialog, IDC_MESSAGES), 4);
    if (select >= 0) selectLine(&dialog, IDC_MESSAGES, select);
    postText(dialog, L"");  // an empty text gives an empty line
    QTRY_COMPARE(lines(&dialog, IDC_MESSAGES).size(), 6);
    QCOMPARE(lines(&dialog, IDC_MESSAGES).last(), QString());
    QCOMPARE(selectedLine(&dialog, IDC_MESSAGES), after);
    dialog.DestroyWindow();
  }

  void nullPayloadsAreIgnored() {
    CCombineFilesDLG dialog;
    openIdle(dialog);
    const QStringList before = lines(&dialog, IDC_MESSAGES);
    QVERIFY(PostMessageW(dialog.GetSafeHwnd(), UWM_ShowMessage, 0, 0));
    QVERIFY(PostMessageW(dialog.GetSafeHwnd(), UWM_PercentCompleted, 0, 0));
    QCoreApplication::processEvents();
    QCOMPARE(lines(&dialog, IDC_MESSAGES), before);
    dialog.DestroyWindow();
  }

  // Records and strings still on their way when the window goes are freed (the leak checker of
  // the address-sanitizer build watches this), and posting to the gone window fails.
  void queuedPayloadsAreReclaimed() {
    auto dialog = std::make_unique<CCombineFilesDLG>();
    openIdle(*dialog);
    const HWND window = dialog->GetSafeHwnd();
    for (int i = 0; i < 100; ++i) {
      post(*dialog, ProgressInfo{true, i, 0, 0, 0, 0});
      postText(*dialog, L"queued");
    }
    dialog->DestroyWindow();
    QVERIFY(!PostMessageW(window, UWM_ShowMessage, 0, 0));
    // And with the dialog object gone before its window was ever closed.
    auto second = std::make_unique<CCombineFilesDLG>();
    openIdle(*second);
    for (int i = 0; i < 100; ++i) postText(*second, L"queued");
    second.reset();
    QCoreApplication::processEvents();
  }

  // MyCallback: what each record says, read straight off a platform window's queue.
  void callbackRecords() {
    CWnd window;
    window.Attach(preview_support::plainWindow(0, 0));
    const auto take = [&] {
      MSG message{};
      if (!PeekMessageW(&message, window.m_hWnd, UWM_PercentCompleted, UWM_PercentCompleted, PM_REMOVE))
        return std::unique_ptr<ProgressInfo>();
      return std::unique_ptr<ProgressInfo>(reinterpret_cast<ProgressInfo*>(message.wParam));
    };
    BYTE data[4] = {};
    MyCallback video(&window, true, 9.0);
    video.BufferCB(L"a.mp4", 0.0, data, 100);
    auto first = take();
    QVERIFY(first != nullptr);
    QVERIFY(first->isVideo);
    QCOMPARE(first->frames, 1L);
    QCOMPARE(first->bytes, 0L);
    QCOMPARE(first->elapsed, std::int64_t(0));
    video.BufferCB(L"a.mp4", 2.9997, data, 100);
    auto second = take();
    QCOMPARE(second->frames, 2L);
    QCOMPARE(second->percent, 33);  // 33.33 truncated
    QCOMPARE(second->sampleTime, 2.9997);
    MyCallback audio(&window, false, 9.0);
    audio.BufferCB(L"a.mp4", 0.0, data, 7056);
    audio.BufferCB(L"a.mp4", 0.04, data, 7056);
    take();
    auto sound = take();
    QVERIFY(!sound->isVideo);
    QCOMPARE(sound->bytes, 14112L);
    QCOMPARE(sound->frames, 0L);
    MyCallback noDuration(&window, true, 0.0);
    noDuration.BufferCB(L"a.mp4", 5.0, data, 1);
    QCOMPARE(take()->percent, 0);
    MyCallback noWindow(nullptr, true, 9.0);
    QCOMPARE(noWindow.BufferCB(L"a.mp4", 1.0, data, 1), 0L);
    QVERIFY(take() == nullptr);
    DestroyWindow(window.Detach());
  }

  // A run to an AVI file of the four cuts, then "Repeat" with a new job, then "Close".
  void fileRunAndRepeat() {
    CCombineFilesDLG dialog;
    dialog.m_files = fourCuts();
    dialog.m_outputFileName = QString::fromStdString((m_folder / "four.avi").string());
    dialog.Create();
    QVERIFY(dialog.m_running);
    QVERIFY(!enabled(&dialog, IDC_REPEAT));
    // Repeat during the run does nothing.
    ClipweaveLib::Clipweave* firstJob = dialog.m_combine;
    dialog.OnRepeat();
    QCOMPARE(dialog.m_combine, firstJob);
    for (int run = 0; run < 2; ++run) {
      QTRY_VERIFY_WITH_TIMEOUT(lines(&dialog, IDC_MESSAGES).contains(QStringLiteral("EC_COMPLETE")), 300000);
      const QStringList events = lines(&dialog, IDC_MESSAGES);
      QCOMPARE(count(events, QStringLiteral("EC_VideoFileComplete")), 4);
      QCOMPARE(count(events, QStringLiteral("EC_AudioFileComplete")), 4);
      QVERIFY(enabled(&dialog, IDC_REPEAT));
      QVERIFY(!dialog.m_running);
      QTRY_COMPARE(text(&dialog, IDC_VIDEO_FRAMES), QStringLiteral("225 frames"));
      QTRY_COMPARE(text(&dialog, IDC_MEDIA_TIME), QStringLiteral("8.96 sec"));
      QCOMPARE(bar(dialog)->value(), 98);  // 99 percent fills the 0..98 bar
      // 1764 samples of 4 bytes per frame, none lost.
      QTRY_COMPARE(text(&dialog, IDC_AUDIO_BYTES), QStringLiteral("1587600 bytes"));
      QVERIFY(std::filesystem::file_size(m_folder / "four.avi") > 10000);
      if (run == 0) {
        std::filesystem::remove(m_folder / "four.avi");
        click(&dialog, IDC_REPEAT);
        QVERIFY(dialog.m_running);
        QVERIFY(!enabled(&dialog, IDC_REPEAT));
        QVERIFY(!lines(&dialog, IDC_MESSAGES).contains(QStringLiteral("EC_COMPLETE")));  // emptied
      }
    }
    click(&dialog, IDOK);
    QVERIFY(dialog.isHidden());
    QVERIFY(dialog.m_combine == nullptr);
    QVERIFY(dialog.m_callbacks.empty());
    dialog.DestroyWindow();
  }

  void showXMLComesFirst() {
    CCombineFilesDLG dialog;
    dialog.m_files = {ClipweaveLib::InputFile(testing_media::wpath("h264_aac.ts"), 0, 0.2)};
    dialog.m_outputFileName = QString::fromStdString((m_folder / "xml.avi").string());
    dialog.m_showXML = true;
    QString shown;
    bool runningWhenShown = true;
    ModalScript script;
    script.on<QMessageBox>([&](QMessageBox* box) {
      shown = box->text();
      runningWhenShown = dialog.m_running;
      acceptMessage(box);
    });
    dialog.Create();
    QVERIFY(script.finished());
    QVERIFY2(shown.startsWith(QStringLiteral("XML timeline \n\n <")), qPrintable(shown.left(80)));
    QVERIFY(shown.contains(QStringLiteral("h264_aac.ts")));
    QVERIFY(!runningWhenShown);
    QTRY_VERIFY_WITH_TIMEOUT(lines(&dialog, IDC_MESSAGES).contains(QStringLiteral("EC_COMPLETE")), 300000);
    dialog.DestroyWindow();
  }

  // Preview: the job plays into group box 1021, whose window ends showing one of the frames.
  void previewPlaysIntoTheGroupBox() {
    CCombineFilesDLG dialog;
    dialog.m_files = {ClipweaveLib::InputFile(testing_media::wpath("h264_aac.mp4"), 1, 2),
                      ClipweaveLib::InputFile(testing_media::wpath("h264_aac.ts"), 0, 1)};
    dialog.m_preview = true;
    dialog.Create();
    QVERIFY(dialog.m_running);
    QTRY_VERIFY_WITH_TIMEOUT(lines(&dialog, IDC_MESSAGES).contains(QStringLiteral("EC_COMPLETE")), 300000);
    const QStringList events = lines(&dialog, IDC_MESSAGES);
    QCOMPARE(count(events, QStringLiteral("EC_VideoFileComplete")), 2);
    QCOMPARE(count(events, QStringLiteral("EC_AudioFileComplete")), 2);
    QVERIFY(enabled(&dialog, IDC_REPEAT));
    auto* window = control(&dialog, IDC_PREVIEW_AREA)->findChild<WindowWidget*>();
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(window->size(), control(&dialog, IDC_PREVIEW_AREA)->size());
    // The 160 x 120 picture, never enlarged, centred at the top of the area inside the margins.
    const QImage shown = window->picture();
    const int left = 8 + (shown.width() - 16 - 160) / 2;
    QImage video = shown.copy(left, 16, 160, 120).convertToFormat(QImage::Format_BGR888);
    const fixture::FrameId id = fixture::readFrameId(video.constBits(), 160, 120, int(video.bytesPerLine()), false);
    QVERIFY2(id.fileId == 0 || id.fileId == 3, qPrintable(QString::number(id.fileId)));
    QCOMPARE(QColor(shown.pixel(2, shown.height() / 2)), QColor(Qt::black));  // outside the area
    dialog.DestroyWindow();
  }

  // A clean-up that fails at Close is shown, and the dialog still closes with the job and its
  // callbacks deleted (the job's destructor stops the graph the clean-up could not).
  void failingCleanUpAtCloseIsShown() {
    CCombineFilesDLG dialog;
    dialog.m_files = fourCuts();
    dialog.m_outputFileName = QString::fromStdString((m_folder / "failing.avi").string());
    dialog.Create();
    QVERIFY(dialog.m_running);
    QString shown;
    ModalScript script;
    script.on<QMessageBox>([&](QMessageBox* box) {
      shown = box->text();
      acceptMessage(box);
    });
    {
      // No graph event has been handled yet: the job is still rendering when Close comes.
      const ScopedFault fault("IMediaControl::Stop", E_FAIL);
      click(&dialog, IDOK);
      QVERIFY(fault.fired());
    }
    QVERIFY(script.finished());
    QVERIFY2(shown.contains(QStringLiteral("Stop")), qPrintable(shown));
    QVERIFY(dialog.isHidden());
    QVERIFY(dialog.m_combine == nullptr);
    QVERIFY(dialog.m_callbacks.empty());
    dialog.DestroyWindow();
  }

  // Closed part-way, the run stops there and leaves a closed AVI of what it wrote: shorter
  // than the programme, every frame its header counts readable, and no longer written to.
  void closeDuringARunStopsIt() {
    if (!testing_media::onPath("ffprobe")) QSKIP("ffprobe is not installed (./setup installs it)");
    const std::filesystem::path output = m_folder / "closed.avi";
    CCombineFilesDLG dialog;
    // The four cuts twenty times over: long enough that the close comes mid-run for certain.
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round)
      for (const auto& cut : fourCuts()) dialog.m_files.push_back(cut);
    dialog.m_outputFileName = QString::fromStdString(output.string());
    dialog.Create();
    // A hundred frames through the callback: the multiplexer's queues are short, so by then
    // pictures are in the file too (closed sooner, the file is a whole AVI of no frames).
    QTRY_VERIFY_WITH_TIMEOUT(text(&dialog, IDC_VIDEO_FRAMES).section(QLatin1Char(' '), 0, 0).toInt() >= 100, 300000);
    click(&dialog, IDOK);
    QVERIFY(dialog.m_combine == nullptr);
    QVERIFY(!lines(&dialog, IDC_MESSAGES).contains(QStringLiteral("EC_COMPLETE")));
    const auto size = std::filesystem::file_size(output);
    const auto written = std::filesystem::last_write_time(output);
    QTest::qWait(300);  // a run left going would write on
    QCOMPARE(std::filesystem::file_size(output), size);
    QVERIFY(std::filesystem::last_write_time(output) == written);
    const testing_media::VideoFrames frames = testing_media::videoFrames(output.string());
    QVERIFY2(frames.counted > 0 && frames.counted < 225 * kRounds, qPrintable(QString::number(frames.counted)));
    QCOMPARE(frames.read, frames.counted);
    dialog.DestroyWindow();
  }
};

QTEST_MAIN(CombineFilesDialogTest)
#include "progress_dialog_test.moc"
