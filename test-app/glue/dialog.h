// SPDX-License-Identifier: LGPL-2.1-or-later
// CDialog: a dialog of the home platform's model on a QDialog. It is a platform window too
// (m_hWnd, hosted by the dialog), so the library and other threads can post it messages; they
// arrive on the UI thread through the dialog's message map. UI thread only, but for PostMessage.
#pragma once
#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <Clipweave/Clipweave.h>

#include "cstring.h"
#include "data_exchange.h"
#include "dialog_template.h"
#include "message_box.h"
#include "system_menu.h"
#include "window_message.h"

class CDialog : public QDialog, public CWnd {
 public:
  CDialog(const DialogTemplate& dialogTemplate, QWidget* parent);
  ~CDialog() override;

  // Creates the window and its controls, runs OnInitDialog and the modal loop, then destroys the
  // window (OnDestroy). The result is what EndDialog was given.
  int DoModal();
  // Modeless: creates the window, runs OnInitDialog and shows it; DestroyWindow ends it.
  bool Create();
  void DestroyWindow();
  void EndDialog(int result);

  bool UpdateData(bool saveAndValidate = true);
  QWidget* GetDlgItem(int id) const;  // null before the window exists or for an unknown id
  // The platform window of a control that has one (HOSTED_WINDOW_), shown from now on; else null.
  CWnd* GetDlgItemWindow(int id) const;
  CMenu* GetSystemMenu(bool revert = false);  // null when the template has no system menu
  void SetIcon(const QIcon& icon, bool big);
  bool IsIconic() const { return isMinimized(); }

 protected:
  virtual BOOL OnInitDialog();  // runs the first exchange to the controls
  virtual void DoDataExchange(CDataExchange*) {}
  virtual void OnOK();      // exchange from the controls; on success EndDialog(IDOK)
  virtual void OnCancel();  // EndDialog(IDCANCEL)
  virtual void OnDestroy() {}
  virtual void OnSysCommand(UINT id, LPARAM lParam);  // SC_CLOSE closes; the rest is ignored
  virtual void OnPaint() {}

  // The message map, filled by the constructors of the dialogs.
  template <class Dialog>
  void onClicked(int id, void (Dialog::*handler)()) {
    m_commands[{id, Notification::Clicked}] = [this, handler] { (static_cast<Dialog*>(this)->*handler)(); };
  }
  template <class Dialog>
  void onSelChange(int id, void (Dialog::*handler)()) {
    m_commands[{id, Notification::SelChange}] = [this, handler] { (static_cast<Dialog*>(this)->*handler)(); };
  }
  // A registered (or any other) window message; `reclaim` frees a payload never delivered.
  template <class Dialog>
  void onMessage(UINT message, LRESULT (Dialog::*handler)(WPARAM, LPARAM), PayloadReclaim reclaim = nullptr) {
    m_messages[message] = {[this, handler](WPARAM w, LPARAM l) { return (static_cast<Dialog*>(this)->*handler)(w, l); },
                           reclaim};
  }

  bool event(QEvent* event) override;
  void setVisible(bool visible) override;
  void reject() override;  // Escape and the close box
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  enum class Notification { Clicked, SelChange };
  struct MessageEntry {
    std::function<LRESULT(WPARAM, LPARAM)> handler;
    PayloadReclaim reclaim;
  };

  bool _createWindow();
  void _connectControls();
  void _dispatch(const MSG& message, WindowMessageEvent& event);
  PayloadReclaim _reclaimOf(UINT message) const;

  const DialogTemplate& m_template;
  std::vector<QWidget*> m_controls;  // in template order, once created
  std::map<std::pair<int, Notification>, std::function<void()>> m_commands;
  std::map<UINT, MessageEntry> m_messages;  // not changed once the window exists
  std::unique_ptr<QtMessageHost> m_host;
  std::unique_ptr<CMenu> m_systemMenu;
  bool m_modal = false;
  bool m_ended = false;
  int m_result = IDCANCEL;
};
