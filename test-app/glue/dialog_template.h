// SPDX-License-Identifier: LGPL-2.1-or-later
// A dialog template as a resource script states it: caption, size, font and controls, all in
// dialog units. Building one makes the Qt widgets, each named for its control id.
#pragma once
#include <QString>
#include <vector>

class QDialog;
class QWidget;

constexpr int IDC_STATIC = -1;

enum class ControlKind {
  PushButton,
  DefPushButton,
  ListBox,
  AutoRadioButton,
  AutoCheckBox,
  Edit,
  GroupBox,
  Static,
  Icon,  // text is the icon's resource id
  ProgressBar,
};

// Styles beyond what the kind implies.
enum ControlStyle : unsigned {
  WS_GROUP_ = 1u << 0,        // starts a group (of radio buttons)
  SS_RIGHT_ = 1u << 1,        // right-aligned text
  SS_CENTERIMAGE_ = 1u << 2,  // text centred vertically
  WS_BORDER_ = 1u << 3,
  WS_VSCROLL_ = 1u << 4,
  ES_AUTOHSCROLL_ = 1u << 5,
  LBS_NOTIFY_ = 1u << 6,
  LBS_NOINTEGRALHEIGHT_ = 1u << 7,
  LBS_SORT_ = 1u << 8,
  // A platform window of its own, which the library may present video into (a group box
  // only; its frame is drawn over the pictures).
  HOSTED_WINDOW_ = 1u << 9,
};

struct ControlTemplate {
  int id;  // IDC_STATIC for controls nobody addresses
  ControlKind kind;
  const char* text;
  int x, y, width, height;  // dialog units
  unsigned style = 0;
};

// Dialog styles.
enum DialogStyle : unsigned {
  DS_MODALFRAME_ = 1u << 0,
  WS_CAPTION_ = 1u << 1,
  WS_SYSMENU_ = 1u << 2,
  WS_EX_APPWINDOW_ = 1u << 3,
};

struct DialogTemplate {
  int id;
  const char* caption;
  int width, height;  // of the client area, in dialog units
  const char* fontName;
  int pointSize;
  unsigned style;
  std::vector<ControlTemplate> controls;  // in tab and creation order
};

// Makes the controls of `dialogTemplate` on `dialog`, in template order (which is also the tab
// order and, first on top, the stacking order), sizes the dialog and sets its caption and font.
// Returns the controls in template order.
std::vector<QWidget*> buildDialog(const DialogTemplate& dialogTemplate, QDialog* dialog);

// The object name that carries a control's id: "1005"; statics without an id have none.
QString controlName(int id);
