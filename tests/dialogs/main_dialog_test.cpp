// SPDX-License-Identifier: LGPL-2.1-or-later
// The main dialog and the interval dialog, run for real (offscreen) and driven as a person would.
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QtWidgets>
#include <filesystem>
#include <memory>

#include "AboutDlg.h"
#include "AddFilesDLG.h"
#include "ClipweaveTestDlg.h"
#include "CombineFilesDLG.h"
#include "dialog_driver.h"
#include "resource.h"
#include "test_media.h"

using namespace dialog_driver;

// Puts a main dialog on the offscreen platform, clicks and types in it through the driver helpers,
// and compares its controls, its list lines and its m_files with what is expected. A click that
// opens a modal dialog does not return until that dialog is closed, so the answers are queued in a
// ModalScript before the click and the script is asked afterwards whether they were used. The
// slots share m_folder, set once, and m_dialog, which is made anew around each test and each data
// row, so no list or stored name carries over from one to the next.
class MainDialogTest : public QObject {
  Q_OBJECT

 private:
  // Set once in initTestCase and shared by the tests; a file made by one test is still there for
  // the next.
  std::filesystem::path m_folder;
  std::unique_ptr<CClipweaveTestDlg> m_dialog;

  // The path of a file in the scratch folder, written first if it is not there yet, since the Add
  // dialog is in ExistingFiles mode. An existing file is left alone, so a name may be asked for
  // repeatedly. The content is no media: good enough for the list, and what makes a later combine
  // stop.
  QString file(const std::string& name) {
    const auto path = m_folder / name;
    if (!std::filesystem::exists(path)) testing_media::writeBytes(path, "not media");
    return QString::fromStdString(path.string());
  }
  // Add with these paths and this interval ("" leaves a field as the dialog shows it).
  void add(const QStringList& paths, const QString& start = QString(), const QString& end = QString()) {
    // The handlers are queued in the order the dialogs appear: files first, then the interval.
    // They capture the arguments by reference, which holds because they run inside the click
    // below, before this function returns.
    ModalScript script;
    script.on<QFileDialog>([&](QFileDialog* d) { chooseFiles(d, paths); })
        .on<CAddFilesDLG>([&](CAddFilesDLG* d) {
          // Only a null QString skips the typing. An empty string that is not null is typed as
          // well and so replaces what the field shows.
          if (!start.isNull()) type(d, IDC_START_TIME, start);
          if (!end.isNull()) type(d, IDC_END_TIME, end);
          click(d, IDOK);
        });
    click(m_dialog.get(), IDC_ADD);
    // A failure here leaves only this helper; the test that called it goes on to its next line.
    QVERIFY2(script.finished(), qPrintable(script.failure()));
  }
  // Presses "..." and rejects the save dialog, so a change seen afterwards comes from the button's
  // own handling and not from a chosen file. "AVI" must be the chosen render method, as the button
  // is disabled under "Preview".
  void browseAndCancel() {
    ModalScript script;
    script.on<QFileDialog>([](QFileDialog* d) { d->reject(); });
    click(m_dialog.get(), IDC_BROWSE);
    QVERIFY(script.finished());
  }
  // Runs "Combine Files" with a list whose first file cannot be inspected, so the progress
  // dialog stops at once; returns what it was given.
  struct Handed {
    bool preview;
    QString output;
    bool showXML;
    std::size_t files;
  };
  // The message box appears while the progress dialog is still a child of the main dialog, which
  // is the moment its members can be read. If no box comes, the result stays zeroed with 0 files,
  // and the caller's comparisons show it. A warning is logged instead of using QVERIFY, whose bare
  // return does not fit a function with a result.
  Handed combineAndCatch() {
    Handed handed{};
    ModalScript script;
    script.on<QMessageBox>([&](QMessageBox* box) {
      auto* progress = m_dialog->findChild<CCombineFilesDLG*>();
      // Copied before the box is accepted, because the progress dialog closes after that and its
      // members go with it.
      handed = {progress->m_preview, progress->m_outputFileName, progress->m_showXML, progress->m_files.size()};
      acceptMessage(box);
    });
    click(m_dialog.get(), IDC_COMBINE);
    if (!script.finished()) qWarning("%s", qPrintable(script.failure()));
    return handed;
  }

 private slots:
  void initTestCase() { m_folder = testing_media::scratch("main-dialog"); }

  // Runs before each test function and each data row. Create() gives the window without a modal
  // loop of its own, so a test can click in it directly and look at it between clicks.
  void init() {
    m_dialog = std::make_unique<CClipweaveTestDlg>();
    QVERIFY(m_dialog->Create());
  }
  // The window is destroyed while its dialog object still exists; the object goes second.
  void cleanup() {
    m_dialog->DestroyWindow();
    m_dialog.reset();
  }

  // The state other tests build on: they take "Preview" and the stored name "output.avi" as given.
  // The default button is Close (IDOK), not Combine Files.
  void startsWithPreviewAndOutputName() {
    QVERIFY(qobject_cast<QAbstractButton*>(control(m_dialog.get(), IDC_PREVIEW))->isChecked());
    QVERIFY(!qobject_cast<QAbstractButton*>(control(m_dialog.get(), IDC_TO_AVI))->isChecked());
    QCOMPARE(text(m_dialog.get(), IDC_OUTPUT_FILE), QStringLiteral("output.avi"));
    QVERIFY(!qobject_cast<QAbstractButton*>(control(m_dialog.get(), IDC_SHOW_XML))->isChecked());
    QVERIFY(qobject_cast<QPushButton*>(control(m_dialog.get(), IDOK))->isDefault());
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Clipweave GUI"));
  }

  // Combine Files, edit 1011 and "..." follow the render method, the list and the stored name.
  void enableRules_data() {
    QTest::addColumn<bool>("toAvi");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<bool>("combine");
    QTest::newRow("preview, no files") << false << false << "output.avi" << false;
    QTest::newRow("preview, a file") << false << true << "output.avi" << true;
    QTest::newRow("preview, a file, no name") << false << true << "" << true;
    QTest::newRow("AVI, no files") << true << false << "output.avi" << false;
    QTest::newRow("AVI, a file") << true << true << "output.avi" << true;
    QTest::newRow("AVI, a file, no name") << true << true << "" << false;
  }
  // The rows fit one rule: Combine Files needs at least one file and, for AVI only, a stored name
  // that is not empty. So "preview, a file, no name" is enabled and "AVI, a file, no name" is not.
  // The edit and "..." depend on the render method alone.
  void enableRules() {
    QFETCH(bool, toAvi);
    QFETCH(bool, withFile);
    QFETCH(QString, storedName);
    QFETCH(bool, combine);
    if (withFile) add({file("a.avi")});
    // The name is stored by the exchange of a render-method click.
    click(m_dialog.get(), IDC_TO_AVI);
    type(m_dialog.get(), IDC_OUTPUT_FILE, storedName);
    // For the AVI rows this clicks a button that is already checked; the click still has to run
    // the exchange, or the name just typed would not count.
    click(m_dialog.get(), toAvi ? IDC_TO_AVI : IDC_PREVIEW);
    QCOMPARE(enabled(m_dialog.get(), IDC_COMBINE), combine);
    QCOMPARE(enabled(m_dialog.get(), IDC_OUTPUT_FILE), toAvi);
    QCOMPARE(enabled(m_dialog.get(), IDC_BROWSE), toAvi);
  }

  // Keeps apart the text in the edit and the name the dialog has stored. The stored name goes from
  // "output.avi" to empty to "typed.avi", while "other.avi" is only ever typed and gets
  // overwritten twice.
  void typedNameCountsOnlyAfterTheNextExchange() {
    add({file("a.avi")});
    click(m_dialog.get(), IDC_TO_AVI);
    type(m_dialog.get(), IDC_OUTPUT_FILE, QString());
    click(m_dialog.get(), IDC_TO_AVI);
    QVERIFY(!enabled(m_dialog.get(), IDC_COMBINE));
    // Typing alone changes nothing; "..." writes the stored (empty) name back over it.
    type(m_dialog.get(), IDC_OUTPUT_FILE, QStringLiteral("typed.avi"));
    // There is a file in the list and AVI is chosen, so the empty stored name is the only thing
    // still holding the button back.
    QVERIFY(!enabled(m_dialog.get(), IDC_COMBINE));
    browseAndCancel();
    QCOMPARE(text(m_dialog.get(), IDC_OUTPUT_FILE), QString());
    // A render-method click takes it over.
    type(m_dialog.get(), IDC_OUTPUT_FILE, QStringLiteral("typed.avi"));
    click(m_dialog.get(), IDC_TO_AVI);
    QVERIFY(enabled(m_dialog.get(), IDC_COMBINE));
    // Add and Delete write the stored name back too.
    type(m_dialog.get(), IDC_OUTPUT_FILE, QStringLiteral("other.avi"));
    add({file("b.avi")});
    QCOMPARE(text(m_dialog.get(), IDC_OUTPUT_FILE), QStringLiteral("typed.avi"));
    type(m_dialog.get(), IDC_OUTPUT_FILE, QStringLiteral("other.avi"));
    selectLine(m_dialog.get(), IDC_FILE_LIST, 0);
    click(m_dialog.get(), IDC_DELETE);
    QCOMPARE(text(m_dialog.get(), IDC_OUTPUT_FILE), QStringLiteral("typed.avi"));
  }

  // The files are chosen as c, a, b so that a list sorted by name would differ from one in the
  // order of choice. The entry added beforehand shows that new ones are appended and that its own
  // interval, 0 to -1, is not touched.
  void oneIntervalForAWholeSelection() {
    add({file("first.avi")});
    int intervalDialogs = 0;
    ModalScript script;
    script.on<QFileDialog>([&](QFileDialog* d) { chooseFiles(d, {file("c.avi"), file("a.avi"), file("b.avi")}); })
        .on<CAddFilesDLG>([&](CAddFilesDLG* d) {
          ++intervalDialogs;
          type(d, IDC_START_TIME, QStringLiteral("2"));
          type(d, IDC_END_TIME, QStringLiteral("5"));
          click(d, IDOK);
        });
    click(m_dialog.get(), IDC_ADD);
    QVERIFY(script.finished());
    QCOMPARE(intervalDialogs, 1);
    // In the order chosen, after the one already there.
    QCOMPARE(lines(m_dialog.get(), IDC_FILE_LIST),
             QStringList({"       first.avi       0.00      -1.00", "           c.avi       2.00       5.00",
                          "           a.avi       2.00       5.00", "           b.avi       2.00       5.00"}));
    // The entry keeps the whole path, although its line shows the file name only. Index 0 is
    // first.avi.
    QCOMPARE(m_dialog->m_files[1].filename, file("c.avi").toStdWString());
    QCOMPARE(m_dialog->m_files[3].start, 2.0);
    QCOMPARE(m_dialog->m_files[3].end, 5.0);
  }

  // Each line is the name, cut to 16 characters and right-aligned in 16, then two numbers with two
  // decimals, each right-aligned in 11 places. "clip.avi" has 8 characters and gets 8 spaces
  // before it; 12.345 is shown as 12.35.
  void listLines_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("line");
    // The null strings leave the interval fields alone, so this row also pins the values the
    // interval dialog opens with: 0 and -1.
    QTest::newRow("unchanged interval") << "clip.avi" << QString() << QString() << "        clip.avi       0.00      -1.00";
    QTest::newRow("long name cut to 16") << "a_rather_long_file_name.avi" << "1.5" << "12.345"
                                         << "a_rather_long_fi       1.50      12.35";
    QTest::newRow("exactly 16") << "sixteen_chars.xy" << "0" << "0" << "sixteen_chars.xy       0.00       0.00";
    // The name has 14 characters and gets two spaces of padding. In UTF-8 it takes 18 bytes, so
    // counting bytes would cut it.
    QTest::newRow("wide characters count one each") << "\u00e9t\u00e9 \u2192 film.avi" << "0" << "-1"
                                                    << "  \u00e9t\u00e9 \u2192 film.avi       0.00      -1.00";
    // 1234567.89 takes 10 of its 11 places, which leaves a single space after the name.
    QTest::newRow("big times") << "x.y" << "1234567.891" << "-12" << "             x.y 1234567.89     -12.00";
  }
  void listLines() {
    QFETCH(QString, name);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, line);
    add({file(name.toStdString())}, start, end);
    QCOMPARE(lines(m_dialog.get(), IDC_FILE_LIST), QStringList{line});
  }

  // OK in the interval dialog: which pairs pass, which are refused and with what.
  void intervalRefusals_data() {
    // The rows fit this rule: a pair is refused when the end is zero or more and lies below the
    // start. So 5 to 0 is refused, while 5 to -1, 3 to 3 and -2 to 0 pass. Text that is no number
    // gets the other prompt, whichever field it is in.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("prompt");  // empty: accepted
    const QString order = QStringLiteral("The start time must be less than the end time");
    const QString number = QStringLiteral("Please enter a number.");
    QTest::newRow("end below start") << "5" << "0" << order;
    QTest::newRow("end below start, fractions") << "2.5" << "2.25" << order;
    QTest::newRow("both zero") << "0" << "0" << QString();
    QTest::newRow("negative end passes") << "5" << "-1" << QString();
    QTest::newRow("equal") << "3" << "3" << QString();
    QTest::newRow("zero end, negative start") << "-2" << "0" << QString();
    QTest::newRow("end not a number") << "1" << "two" << number;
    QTest::newRow("start empty") << "" << "4" << number;
    // A number parser may well accept this word, and a comparison with the value it gives is
    // false, so the order check alone could not be relied on to stop it.
    QTest::newRow("not a number in name") << "nan" << "4" << number;
    QTest::newRow("comma decimal") << "1,5" << "4" << number;
  }
  void intervalRefusals() {
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, prompt);
    QStringList prompts;
    bool stayedOpen = false;
    ModalScript script;
    script.on<QFileDialog>([&](QFileDialog* d) { chooseFiles(d, {file("r.avi")}); })
        .on<CAddFilesDLG>([&](CAddFilesDLG* d) {
          type(d, IDC_START_TIME, start);
          type(d, IDC_END_TIME, end);
          click(d, IDOK);
          // The click on OK returns only after a prompt has been answered, so by now the dialog
          // has either closed or refused the pair.
          stayedOpen = d->isVisible();
          // A refused dialog has to be cancelled here, or its modal loop would go on and the click
          // on Add would not return.
          if (stayedOpen) click(d, IDCANCEL);
        });
    // Whatever prompts come are read and answered.
    for (int i = 0; i < 2; ++i)
      script.on<QMessageBox>([&](QMessageBox* box) {
        prompts << box->text();
        acceptMessage(box);
      });
    // The script is not asked whether it finished: two message box handlers are queued for prompts
    // that may come, and in the accepted rows neither is used.
    click(m_dialog.get(), IDC_ADD);
    if (prompt.isEmpty()) {
      QVERIFY(prompts.isEmpty());
      QVERIFY(!stayedOpen);
      QCOMPARE(m_dialog->m_files.size(), std::size_t(1));
      QCOMPARE(m_dialog->m_files[0].start, start.toDouble());
      QCOMPARE(m_dialog->m_files[0].end, end.toDouble());
    } else {
      QVERIFY(!prompts.isEmpty());
      // Only the first prompt is compared; a second one is answered but not judged.
      QCOMPARE(prompts.front(), prompt);
      QVERIFY(stayedOpen);
      QVERIFY(m_dialog->m_files.empty());  // cancelled afterwards: nothing added
    }
  }

  // Cancels once at each of the two steps. The first script has no interval handler, since a
  // rejected file dialog must not lead on to the interval.
  void cancelAddsNothing() {
    ModalScript files;
    files.on<QFileDialog>([](QFileDialog* d) { d->reject(); });
    click(m_dialog.get(), IDC_ADD);
    QVERIFY(files.finished());
    ModalScript interval;
    interval.on<QFileDialog>([&](QFileDialog* d) { chooseFiles(d, {file("a.avi")}); })
        .on<CAddFilesDLG>([](CAddFilesDLG* d) { click(d, IDCANCEL); });
    click(m_dialog.get(), IDC_ADD);
    QVERIFY(interval.finished());
    QVERIFY(m_dialog->m_files.empty());
    QVERIFY(lines(m_dialog.get(), IDC_FILE_LIST).isEmpty());
    QVERIFY(!enabled(m_dialog.get(), IDC_COMBINE));
  }

  void deleteRemovesTheSelectedEntry() {
    add({file("1.avi"), file("2.avi"), file("3.avi"), file("4.avi")});
    // Without a selection nothing changes.
    click(m_dialog.get(), IDC_DELETE);
    QCOMPARE(m_dialog->m_files.size(), std::size_t(4));
    // Lines count from 0, so this is 3.avi; 4.avi then moves up to index 2.
    selectLine(m_dialog.get(), IDC_FILE_LIST, 2);
    click(m_dialog.get(), IDC_DELETE);
    QCOMPARE(lines(m_dialog.get(), IDC_FILE_LIST),
             QStringList({"           1.avi       0.00      -1.00", "           2.avi       0.00      -1.00",
                          "           4.avi       0.00      -1.00"}));
    QCOMPARE(m_dialog->m_files[2].filename, file("4.avi").toStdWString());
    QCOMPARE(selectedLine(m_dialog.get(), IDC_FILE_LIST), -1);
    // Deleting every entry disables Combine Files again.
    for (int i = 0; i < 3; ++i) {
      selectLine(m_dialog.get(), IDC_FILE_LIST, 0);
      click(m_dialog.get(), IDC_DELETE);
    }
    QVERIFY(m_dialog->m_files.empty());
    QVERIFY(!enabled(m_dialog.get(), IDC_COMBINE));
  }

  void browseStoresTheChosenPath() {
    // The path has no extension, so the ".avi" expected at the end can come only from the dialog's
    // default suffix.
    const QString chosen = QString::fromStdString((m_folder / "chosen").string());
    QString title;
    bool overwritePrompt = false;
    ModalScript script;
    script.on<QFileDialog>([&](QFileDialog* d) {
      title = d->windowTitle();
      QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
      QCOMPARE(d->defaultSuffix(), QStringLiteral("avi"));
      // The option is worded as a negative: when it is not set, the dialog asks before
      // overwriting.
      overwritePrompt = !d->testOption(QFileDialog::DontConfirmOverwrite);
      chooseFiles(d, {chosen});
    });
    // "..." is disabled under "Preview", so the render method has to be changed before it is
    // clicked.
    click(m_dialog.get(), IDC_TO_AVI);
    click(m_dialog.get(), IDC_BROWSE);
    QVERIFY(script.finished());
    QVERIFY(overwritePrompt);
    QCOMPARE(text(m_dialog.get(), IDC_OUTPUT_FILE), chosen + QStringLiteral(".avi"));
  }

  void openDialogIsTheToolkitsOwn() {
    ModalScript script;
    script.on<QFileDialog>([&](QFileDialog* d) {
      QCOMPARE(d->windowTitle(), QStringLiteral("Select 1 or more media files"));
      QCOMPARE(d->fileMode(), QFileDialog::ExistingFiles);
      // The script works on the QFileDialog's own widgets; a native dialog of the platform would
      // have none to drive.
      QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
      QCOMPARE(d->nameFilters(), QStringList({"AVI Files (*.avi)", "All Files (*)"}));
      QCOMPARE(d->defaultSuffix(), QStringLiteral("avi"));
      d->reject();
    });
    click(m_dialog.get(), IDC_ADD);
    QVERIFY(script.finished());
  }

  // What Combine Files hands to the progress dialog.
  void combineHandsACopy_data() {
    QTest::addColumn<bool>("toAvi");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("showXML");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QString>("output");
    QTest::newRow("preview: no output name") << false << QString() << false << true << QString();
    QTest::newRow("preview with XML") << false << QString() << true << true << QString();
    QTest::newRow("AVI: the stored name") << true << QString() << false << false << "output.avi";
    QTest::newRow("AVI: a typed name is taken over") << true << "typed.avi" << false << false << "typed.avi";
    // The click on Combine Files gets through because the stored name is still "output.avi" when
    // it is made. That same click then takes over the empty text, which is what the progress
    // dialog receives.
    QTest::newRow("AVI: an emptied name is passed empty") << true << "" << false << false << QString();
  }
  void combineHandsACopy() {
    QFETCH(bool, toAvi);
    QFETCH(QString, typed);
    QFETCH(bool, showXML);
    QFETCH(bool, preview);
    QFETCH(QString, output);
    // Despite its name the first file exists: file() writes it. It is its content that cannot be
    // inspected, which brings up the message box combineAndCatch waits for.
    add({file("missing-on-purpose.avi"), file("b.avi")});
    if (toAvi) click(m_dialog.get(), IDC_TO_AVI);
    // Null means the edit is left alone, while an empty string empties it; the last two kinds of
    // AVI row differ in just this.
    if (!typed.isNull()) type(m_dialog.get(), IDC_OUTPUT_FILE, typed);
    if (showXML) click(m_dialog.get(), IDC_SHOW_XML);
    const Handed handed = combineAndCatch();
    QCOMPARE(handed.preview, preview);
    QCOMPARE(handed.output, output);
    QCOMPARE(handed.showXML, showXML);
    QCOMPARE(handed.files, std::size_t(2));
    // The progress dialog is gone and the main dialog's list is untouched.
    QVERIFY(m_dialog->findChild<CCombineFilesDLG*>() == nullptr);
    QCOMPARE(m_dialog->m_files.size(), std::size_t(2));
  }

  void aboutBoxFromTheWindowMenu() {
    auto* menu = m_dialog->findChild<QMenu*>(QStringLiteral("systemMenu"));
    QVERIFY(menu != nullptr);
    QAction* about = nullptr;
    for (QAction* action : menu->actions())
      if (action->text() == QStringLiteral("&About Clipweave Test...")) about = action;
    QVERIFY(about != nullptr);
    // Looks at the entry right before About, so About must not be the first item of the menu.
    QVERIFY(menu->actions().at(menu->actions().indexOf(about) - 1)->isSeparator());
    QStringList texts;
    ModalScript script;
    script.on<CAboutDlg>([&](CAboutDlg* d) {
      texts << d->windowTitle();
      // Labels without text, such as one that holds only a picture, are left out so that the count
      // below covers the visible lines alone.
      for (QLabel* label : d->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
      click(d, IDOK);
    });
    about->trigger();
    QVERIFY(script.finished());
    QCOMPARE(texts.value(0), QStringLiteral("About Clipweave Test"));
    QVERIFY(texts.contains(QStringLiteral("Clipweave Test, Version 1.0")));
    QCOMPARE(texts.size(), 3);  // the caption and two lines of text
  }

  // The window menu opens as a person opens it, at the window (a right click on the dialog
  // itself, not on a control) or from the keyboard wherever the focus is, and its About item
  // opens the about box. 0 is the control the focus starts on.
  void windowMenuOpensWithTheRightButtonAndAltSpace_data() {
    QTest::addColumn<bool>("rightButton");
    QTest::addColumn<int>("focus");
    QTest::newRow("right mouse button") << true << 0;
    QTest::newRow("Alt+Space in the file list") << false << IDC_FILE_LIST;
    QTest::newRow("Alt+Space in the output name") << false << IDC_OUTPUT_FILE;
    QTest::newRow("Alt+Space as the dialog opens") << false << 0;
  }
  // Mouse and key events go to the QWindow and not to a widget, so Qt itself finds the receiver by
  // position or focus, as it does for real input. That is why the dialog is shown and waited for
  // first, which the other tests do not need.
  void windowMenuOpensWithTheRightButtonAndAltSpace() {
    QFETCH(bool, rightButton);
    QFETCH(int, focus);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    QWindow* window = m_dialog->windowHandle();
    auto* menu = m_dialog->findChild<QMenu*>(QStringLiteral("systemMenu"));
    QVERIFY(menu != nullptr && !menu->isVisible());
    if (rightButton) {
      // A point of the dialog's own, between its controls.
      QPoint bare(-1, -1);
      // Tries points 3 pixels apart, row by row from (2, 2), until one has no child widget under
      // it. The negative x means none has been found yet and also ends both loops once one is.
      for (int y = 2; y < m_dialog->height() && bare.x() < 0; y += 3)
        for (int x = 2; x < m_dialog->width() && bare.x() < 0; x += 3)
          if (m_dialog->childAt(x, y) == nullptr) bare = QPoint(x, y);
      QVERIFY(bare.x() >= 0);
      QTest::mouseClick(window, Qt::RightButton, {}, bare);
    } else {
      if (focus != 0) control(m_dialog.get(), focus)->setFocus();
      // Wherever the focus is, the dialog takes the key before the control: a button (the
      // focus starts on Close) is not pressed, a line edit types no space.
      QTest::keyClick(window, Qt::Key_Space, Qt::AltModifier);
    }
    // The menu may open only after some events have been handled, so the check is repeated for a
    // while instead of made once.
    QTRY_VERIFY(menu->isVisible());
    QAction* about = nullptr;
    for (QAction* action : menu->actions())
      if (action->text() == QStringLiteral("&About Clipweave Test...")) about = action;
    QVERIFY(about != nullptr);
    QString title;
    ModalScript script;
    script.on<CAboutDlg>([&](CAboutDlg* d) {
      title = d->windowTitle();
      click(d, IDOK);
    });
    // Clicks the item where it is drawn instead of triggering its action, so the opened menu
    // itself is tested. The about box's answer is already queued by then.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
    QTRY_VERIFY(script.finished());
    QCOMPARE(title, QStringLiteral("About Clipweave Test"));
    QVERIFY(!menu->isVisible());
  }

  void escapeAndCloseEndTheModalLoop_data() {
    QTest::addColumn<bool>("escape");
    QTest::addColumn<int>("result");
    QTest::newRow("Close") << false << IDOK;
    QTest::newRow("Escape") << true << IDCANCEL;
  }
  // Uses a dialog of its own, because DoModal() creates the window and runs the loop itself, while
  // the one from init() was opened with Create().
  void escapeAndCloseEndTheModalLoop() {
    QFETCH(bool, escape);
    QFETCH(int, result);
    CClipweaveTestDlg dialog;
    // DoModal() does not return until the dialog ends, so the key or click has to be scheduled
    // beforehand; a timer of 0 fires once the modal loop handles events.
    QTimer::singleShot(0, &dialog, [&] {
      if (escape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
      else
        click(&dialog, IDOK);
    });
    QCOMPARE(dialog.DoModal(), result);
    QVERIFY(!dialog.isVisible());
    // The dialog object outlives the loop but its window does not: the handle is null again once
    // DoModal() has returned.
    QCOMPARE(dialog.GetSafeHwnd(), static_cast<HWND>(nullptr));
  }
};

// Supplies a main() that creates the QApplication and runs the private slots as tests in the order
// declared, with each _data slot feeding the test it is named after. The .moc file is included
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
