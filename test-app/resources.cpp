// SPDX-License-Identifier: LGPL-2.1-or-later
// The resource script: the four dialog templates, the string table and the program icon.
#include <QPainter>
#include <QPixmap>
#include <map>

#include "glue/dialog_template.h"
#include "glue/message_box.h"
#include "glue/resources.h"
#include "resource.h"

namespace {

using K = ControlKind;
// Shared by the four dialogs; the main one adds WS_EX_APPWINDOW_ to it.
constexpr unsigned kDialogStyle = DS_MODALFRAME_ | WS_CAPTION_ | WS_SYSMENU_;
// For both list boxes, the files in the main dialog and the messages in the progress dialog.
constexpr unsigned kListStyle = LBS_NOTIFY_ | WS_BORDER_ | WS_VSCROLL_ | LBS_NOINTEGRALHEIGHT_;

// Built on the first call and kept until the program ends, so references into it stay valid. A
// template repeats its map key as its first member, and the two must agree. Control ids need to
// differ only within one dialog: IDC_ADD and IDC_END_TIME are both 1005. Labels and group boxes
// share IDC_STATIC, so they can't be told apart by id.
const std::map<int, DialogTemplate>& templates() {
  static const std::map<int, DialogTemplate> all{
      {IDD_ABOUTBOX,
       {IDD_ABOUTBOX, "About Clipweave Test", 170, 62, "MS Shell Dlg", 8, kDialogStyle,
        {
            {IDC_STATIC, K::Icon, "128", 14, 14, 21, 20},
            {IDC_STATIC, K::Static, "Clipweave Test, Version 1.0", 42, 14, 114, 8},
            {IDC_STATIC, K::Static, "Joins media files end to end", 42, 26, 114, 8},
            {IDOK, K::DefPushButton, "OK", 113, 41, 50, 14, WS_GROUP_},
        }}},
      {IDD_CLIPWEAVETEST_DIALOG,
       {IDD_CLIPWEAVETEST_DIALOG, "Clipweave GUI", 319, 237, "MS Shell Dlg", 8, kDialogStyle | WS_EX_APPWINDOW_,
        {
            {IDC_ADD, K::PushButton, "Add", 223, 18, 40, 14},
            {IDC_DELETE, K::PushButton, "Delete", 266, 18, 40, 14},
            {IDC_FILE_LIST, K::ListBox, "", 18, 36, 288, 66, kListStyle},
            {IDC_PREVIEW, K::AutoRadioButton, "Preview", 24, 120, 41, 14, WS_GROUP_},
            {IDC_TO_AVI, K::AutoRadioButton, "To AVI", 24, 145, 37, 14},
            {IDC_OUTPUT_FILE, K::Edit, "", 68, 145, 214, 14, ES_AUTOHSCROLL_ | WS_GROUP_},
            {IDC_BROWSE, K::PushButton, "...", 284, 145, 19, 14},
            {IDC_COMBINE, K::PushButton, "Combine Files", 7, 215, 70, 14},
            {IDOK, K::DefPushButton, "Close", 262, 215, 50, 14},
            {IDC_STATIC, K::GroupBox, "Render Method", 7, 7, 305, 191},
            {IDC_STATIC, K::Static, "Files", 18, 22, 15, 14},
            {IDC_STATIC, K::GroupBox, "Render Method", 18, 108, 288, 60},
            {IDC_STATIC, K::Static, "Output filename", 69, 137, 52, 8},
            {IDC_SHOW_XML, K::AutoCheckBox, "Show XML", 18, 180, 48, 10},
        }}},
      {IDD_ADDFILES,
       {IDD_ADDFILES, "Media file data interval", 142, 77, "MS Shell Dlg", 8, kDialogStyle,
        {
            {IDC_START_TIME, K::Edit, "", 52, 12, 54, 14, ES_AUTOHSCROLL_},
            {IDC_END_TIME, K::Edit, "", 52, 30, 54, 14, ES_AUTOHSCROLL_},
            {IDOK, K::DefPushButton, "OK", 34, 56, 50, 14},
            {IDCANCEL, K::PushButton, "Cancel", 85, 56, 50, 14},
            {IDC_STATIC, K::Static, "Start Time ", 16, 12, 36, 14, SS_RIGHT_},
            {IDC_STATIC, K::Static, "  secs", 106, 12, 29, 14},
            {IDC_STATIC, K::Static, "End Time", 22, 30, 30, 14, SS_RIGHT_},
            {IDC_STATIC, K::Static, "  secs", 106, 30, 29, 14},
        }}},
      {IDD_COMBINEFILES,
       {IDD_COMBINEFILES, "Testing Clipweave", 316, 332, "MS Shell Dlg", 8, kDialogStyle,
        {
            {IDC_MESSAGES, K::ListBox, "", 7, 7, 302, 95, kListStyle},
            {IDC_PROGRESS, K::ProgressBar, "", 7, 102, 302, 6, WS_BORDER_},
            {IDC_STATIC, K::Static, "Elapsed Time", 37, 114, 42, 14, SS_CENTERIMAGE_},
            {IDC_ELAPSED_TIME, K::Edit, "", 81, 114, 71, 14, ES_AUTOHSCROLL_},
            {IDC_STATIC, K::Static, "Video", 161, 114, 18, 14, SS_CENTERIMAGE_},
            {IDC_VIDEO_FRAMES, K::Edit, "", 179, 114, 71, 14, ES_AUTOHSCROLL_},
            {IDC_STATIC, K::Static, "Media", 60, 132, 20, 14, SS_CENTERIMAGE_},
            {IDC_MEDIA_TIME, K::Edit, "", 82, 132, 71, 14, ES_AUTOHSCROLL_},
            {IDC_STATIC, K::Static, "Audio", 161, 132, 19, 14, SS_CENTERIMAGE_},
            {IDC_AUDIO_BYTES, K::Edit, "", 179, 132, 71, 14, ES_AUTOHSCROLL_},
            {IDC_PREVIEW_AREA, K::GroupBox, "", 7, 150, 302, 149, HOSTED_WINDOW_},
            {IDC_REPEAT, K::PushButton, "Repeat", 7, 311, 50, 14},
            {IDOK, K::PushButton, "Close", 259, 311, 50, 14},
        }}},
  };
  return all;
}

// Icon 128: three clips of different colours joined into one strip.
QIcon drawProgramIcon() {
  QIcon icon;
  // Each size is drawn afresh rather than scaled from one picture, so outlines and dots keep their
  // proportions.
  for (int size : {16, 32, 48}) {
    QPixmap picture(size, size);
    // A new pixmap's contents are undefined until it is filled.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is laid out on a grid of 32 by 32 units; one unit is 0.5 pixels at size 16 and
    // 1.5 at size 48.
    const double unit = size / 32.0;
    const QColor colours[] = {QColor(0xd9, 0x4f, 0x3d), QColor(0xf2, 0xb1, 0x34), QColor(0x3d, 0x8f, 0xd9)};
    for (int i = 0; i < 3; ++i) {
      painter.setBrush(colours[i]);
      painter.setPen(QPen(QColor(0x30, 0x30, 0x30), unit));
      // The clips start at 2, 11.5 and 21 units and are 9 wide, so half a unit lies between
      // neighbours and the last ends at 30, leaving the same margin of 2 on both sides. From 8 to
      // 24 they are centred in height.
      painter.drawRect(QRectF(unit * (2 + i * 9.5), unit * 8, unit * 9, unit * 16));
    }
    painter.setPen(QPen(Qt::white, unit * 1.5));
    // A row of white dots from 4.5 to 27.5 units, 3 below the clips' upper edge. It comes after
    // the clips because they would paint over it.
    for (int i = 0; i < 6; ++i) painter.drawPoint(QPointF(unit * (4.5 + i * 4.6), unit * 11));
    icon.addPixmap(picture);
  }
  return icon;
}

}  // namespace

// An unknown id throws std::out_of_range here, whereas loadString and loadIcon answer it with an
// empty value.
const DialogTemplate& findDialogTemplate(int id) { return templates().at(id); }

QString loadString(int id) {
  static const std::map<int, QString> strings{{IDS_ABOUTBOX, QStringLiteral("&About Clipweave Test...")}};
  auto it = strings.find(id);
  return it != strings.end() ? it->second : QString();
}

// Draws the icon anew on each call. Pixmaps need the Qt application to exist, so this must not run
// from the constructor of a global such as the application object.
QIcon loadIcon(int id) {
  return id == IDR_MAINFRAME ? drawProgramIcon() : QIcon();
}
