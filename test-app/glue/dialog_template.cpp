// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dialog_template.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <vector>

#include "dialog_units.h"
#include <platform/qt/window_widget.h>
#include "resources.h"

namespace {

// The home platform draws a group box's frame through the middle of its caption, not below it.
QGroupBox* makeGroupBox(const QString& text, QWidget* parent) {
  auto* box = new QGroupBox(text, parent);
  box->setStyleSheet(QStringLiteral(
      "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; background: transparent; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }"));
  return box;
}

// Keeps widgets as large as the widget they lie in.
class SizeFollower : public QObject {
 public:
  SizeFollower(QObject* owner, std::vector<QWidget*> followers) : QObject(owner), m_followers(std::move(followers)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize)
      for (QWidget* follower : m_followers) follower->setGeometry(static_cast<QWidget*>(watched)->rect());
    return false;
  }

 private:
  std::vector<QWidget*> m_followers;
};

QWidget* makeControl(const ControlTemplate& c, QWidget* parent) {
  const QString text = QString::fromUtf8(c.text != nullptr ? c.text : "");
  switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* button = new QPushButton(text, parent);
      // Only the template's default button is the default; a focused button still takes Enter.
      button->setDefault(c.kind == ControlKind::DefPushButton);
      return button;
    }
    case ControlKind::ListBox: {
      auto* list = new QListWidget(parent);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setSortingEnabled((c.style & LBS_SORT_) != 0);
      list->setVerticalScrollBarPolicy((c.style & WS_VSCROLL_) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
      list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      list->setFrameShape((c.style & WS_BORDER_) ? QFrame::StyledPanel : QFrame::NoFrame);
      list->setUniformItemSizes(true);
      return list;
    }
    case ControlKind::AutoRadioButton:
      return new QRadioButton(text, parent);
    case ControlKind::AutoCheckBox:
      return new QCheckBox(text, parent);
    case ControlKind::Edit:
      return new QLineEdit(text, parent);  // scrolls sideways as ES_AUTOHSCROLL does
    case ControlKind::GroupBox: {
      QGroupBox* box = makeGroupBox(text, parent);
      if (c.style & HOSTED_WINDOW_) {
        // The platform window covers the whole box, hidden until it is handed out to be drawn
        // into; a second frame over it keeps the box's look over the pictures.
        auto* window = new WindowWidget(box);
        window->hide();
        QGroupBox* frame = makeGroupBox(text, window);
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->installEventFilter(new SizeFollower(box, {window, frame}));
      }
      return box;
    }
    case ControlKind::Static: {
      auto* label = new QLabel(text, parent);
      const Qt::Alignment horizontal = (c.style & SS_RIGHT_) ? Qt::AlignRight : Qt::AlignLeft;
      label->setAlignment(horizontal | ((c.style & SS_CENTERIMAGE_) ? Qt::AlignVCenter : Qt::AlignTop));
      if (c.style & SS_RIGHT_) label->setIndent(2);  // clear of the control it names
      return label;
    }
    case ControlKind::Icon: {
      auto* label = new QLabel(parent);
      label->setPixmap(loadIcon(text.toInt()).pixmap(32, 32));
      return label;
    }
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      return bar;
    }
  }
  return nullptr;
}

}  // namespace

QString controlName(int id) { return id == IDC_STATIC ? QString() : QString::number(id); }

std::vector<QWidget*> buildDialog(const DialogTemplate& t, QDialog* dialog) {
  QFont font(QString::fromUtf8(t.fontName));
  font.setPointSize(t.pointSize);
  font.setStyleHint(QFont::SansSerif);  // where the template's face is missing
  dialog->setFont(font);
  dialog->setWindowTitle(QString::fromUtf8(t.caption));
  dialog->setObjectName(QString::number(t.id));
  const DialogUnits units(dialog->font());
  dialog->setFixedSize(units.x(t.width), units.y(t.height));

  std::vector<QWidget*> controls;
  QWidget* previous = nullptr;
  QButtonGroup* radios = nullptr;  // the radio group being filled
  for (const ControlTemplate& c : t.controls) {
    QWidget* control = makeControl(c, dialog);
    if (c.kind != ControlKind::AutoRadioButton || (c.style & WS_GROUP_)) radios = nullptr;
    if (c.kind == ControlKind::AutoRadioButton) {
      if (radios == nullptr) radios = new QButtonGroup(dialog);
      static_cast<QRadioButton*>(control)->setAutoExclusive(false);
      radios->addButton(static_cast<QRadioButton*>(control));
    }
    control->setObjectName(controlName(c.id));
    QRect place = units.rect(c.x, c.y, c.width, c.height);
    // An icon control takes the size of its icon, as on the home platform.
    if (c.kind == ControlKind::Icon) place.setSize(QSize(32, 32));
    control->setGeometry(place);
    if (previous != nullptr && control->focusPolicy() != Qt::NoFocus) QWidget::setTabOrder(previous, control);
    if (control->focusPolicy() != Qt::NoFocus) previous = control;
    controls.push_back(control);
  }
  // The first control of a template lies on top, so frames stay under what they surround.
  for (QWidget* control : controls) control->lower();
  return controls;
}
