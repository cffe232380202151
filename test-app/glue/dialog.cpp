// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dialog.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include "message_box.h"
#include <platform/qt/window_widget.h>

CDialog::CDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), m_template(dialogTemplate) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  if (m_template.style & WS_SYSMENU_) {
    m_systemMenu = std::make_unique<CMenu>(this, [this](UINT id) { AfxReportErrors([&] { OnSysCommand(id, 0); }); });
    // A shortcut, not a key handler: the focused control would take Alt+Space as its own
    // first (a button is pressed, a line edit types a space).
    auto* opensMenu = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    opensMenu->setContext(Qt::WindowShortcut);
    connect(opensMenu, &QShortcut::activated, this, [this] { m_systemMenu->popup(mapToGlobal(QPoint(0, 0))); });
  }
}

CDialog::~CDialog() {
  // A window still open here is closed without OnDestroy: the derived dialog is gone already.
  if (m_hWnd != nullptr) ::DestroyWindow(Detach());
}

bool CDialog::_createWindow() {
  if (m_hWnd != nullptr) return true;
  if (m_controls.empty()) {
    m_controls = buildDialog(m_template, this);
    _connectControls();
  }
  if (!m_host) m_host = std::make_unique<QtMessageHost>(this, [this](UINT message) { return _reclaimOf(message); });
  m_host->resize(width(), height());
  m_ended = false;
  return Attach(CreateHostedWindow(m_host.get(), nullptr)) != FALSE;
}

void CDialog::_connectControls() {
  for (std::size_t i = 0; i < m_controls.size(); ++i) {
    const int id = m_template.controls[i].id;
    if (auto* button = qobject_cast<QAbstractButton*>(m_controls[i])) {
      auto handler = m_commands.find({id, Notification::Clicked});
      std::function<void()> run;
      if (handler != m_commands.end())
        run = handler->second;
      else if (id == IDOK)
        run = [this] { OnOK(); };
      else if (id == IDCANCEL)
        run = [this] { OnCancel(); };
      if (run) QObject::connect(button, &QAbstractButton::clicked, this, [run] { AfxReportErrors(run); });
    } else if (auto* list = qobject_cast<QListWidget*>(m_controls[i])) {
      auto handler = m_commands.find({id, Notification::SelChange});
      if (handler == m_commands.end()) continue;
      std::function<void()> run = handler->second;
      QObject::connect(list, &QListWidget::itemSelectionChanged, this, [run] { AfxReportErrors(run); });
    }
  }
}

int CDialog::DoModal() {
  if (!_createWindow()) return -1;
  m_modal = true;
  AfxReportErrors([this] { OnInitDialog(); });
  if (!m_ended) exec();  // EndDialog inside OnInitDialog ends it before it is shown
  DestroyWindow();
  m_modal = false;
  return m_result;
}

bool CDialog::Create() {
  if (!_createWindow()) return false;
  m_modal = false;
  AfxReportErrors([this] { OnInitDialog(); });
  if (!m_ended) show();
  return true;
}

void CDialog::DestroyWindow() {
  if (m_hWnd == nullptr) return;
  hide();
  AfxReportErrors([this] { OnDestroy(); });
  ::DestroyWindow(Detach());
  // Messages that were still on their way are dropped, and what they carried is freed.
  QCoreApplication::removePostedEvents(this, WindowMessageEvent::eventType());
}

void CDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
  if (m_modal)
    done(result);
  else
    hide();
}

bool CDialog::UpdateData(bool saveAndValidate) {
  if (m_controls.empty()) return false;
  CDataExchange exchange(this, saveAndValidate);
  try {
    DoDataExchange(&exchange);
    return true;
  } catch (const DataExchangeFailure&) {
    return false;
  }
}

QWidget* CDialog::GetDlgItem(int id) const {
  for (std::size_t i = 0; i < m_controls.size(); ++i)
    if (m_template.controls[i].id == id) return m_controls[i];
  return nullptr;
}

CWnd* CDialog::GetDlgItemWindow(int id) const {
  QWidget* control = GetDlgItem(id);
  auto* window = control != nullptr ? control->findChild<WindowWidget*>() : nullptr;
  if (window == nullptr) return nullptr;
  // Sized now: a hidden dialog's controls hear of their sizes only once it is shown, and the
  // library reads the client rectangle at once.
  window->setGeometry(control->rect());
  for (QWidget* frame : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) frame->setGeometry(window->rect());
  window->show();
  return window->cwnd();
}

CMenu* CDialog::GetSystemMenu(bool) { return m_systemMenu.get(); }

void CDialog::SetIcon(const QIcon& icon, bool) { setWindowIcon(icon); }

BOOL CDialog::OnInitDialog() {
  UpdateData(false);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnSysCommand(UINT id, LPARAM) {
  if ((id & 0xFFF0) == SC_CLOSE) OnCancel();
}

bool CDialog::event(QEvent* event) {
  if (event->type() != WindowMessageEvent::eventType()) return QDialog::event(event);
  auto* message = static_cast<WindowMessageEvent*>(event);
  _dispatch(message->message(), *message);
  return true;
}

void CDialog::_dispatch(const MSG& message, WindowMessageEvent& event) {
  if (m_hWnd == nullptr || message.hwnd != m_hWnd) return;  // for a window that is gone
  auto entry = m_messages.find(message.message);
  if (entry != m_messages.end()) {
    event.take();
    AfxReportErrors([&] { entry->second.handler(message.wParam, message.lParam); });
  } else if (message.message == WM_CLOSE) {
    AfxReportErrors([this] { OnCancel(); });
  }
  // Anything else has the default handling, which is to do nothing.
}

PayloadReclaim CDialog::_reclaimOf(UINT message) const {
  auto entry = m_messages.find(message);
  return entry != m_messages.end() ? entry->second.reclaim : nullptr;
}

void CDialog::setVisible(bool visible) {
  QDialog::setVisible(visible);
  if (!visible) return;
  // Qt makes a dialog's first button its default when the template names none; the home
  // platform does not. A focused button still takes Enter while it has the focus.
  for (std::size_t i = 0; i < m_controls.size(); ++i) {
    auto* button = qobject_cast<QPushButton*>(m_controls[i]);
    if (button != nullptr && m_template.controls[i].kind != ControlKind::DefPushButton && !button->hasFocus())
      button->setDefault(false);
  }
}

void CDialog::reject() {
  AfxReportErrors([this] { OnCancel(); });
}

void CDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  OnPaint();
}

void CDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (m_host) m_host->resize(width(), height());
}

void CDialog::contextMenuEvent(QContextMenuEvent* event) {
  if (m_systemMenu)
    m_systemMenu->popup(event->globalPos());
  else
    QDialog::contextMenuEvent(event);
}
