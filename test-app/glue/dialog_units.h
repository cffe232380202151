// SPDX-License-Identifier: LGPL-2.1-or-later
// Dialog units to pixels, as the home platform converts them: a horizontal unit is a quarter of
// the dialog font's average character width, a vertical unit an eighth of its height.
#pragma once
#include <QFont>
#include <QRect>

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int x(int units) const;
  int y(int units) const;
  QRect rect(int x, int y, int width, int height) const;
  int baseX() const { return m_baseX; }
  int baseY() const { return m_baseY; }

 private:
  int m_baseX;  // average width of the 52 Latin letters, rounded, in pixels
  int m_baseY;  // height of the font, in pixels
};
