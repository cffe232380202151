// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dialog_units.h"

#include <QFontMetrics>
#include <cmath>

namespace {

// MulDiv: the product divided, rounded half away from zero.
int mulDiv(int value, int numerator, int denominator) {
  // The product is formed in double, so it cannot overflow int. 5 * 6 / 4 is 7.5 and gives 8.
  return int(std::lround(double(value) * numerator / denominator));
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Halves with rounding: a width of 338 gives 13, then 7.
  m_baseX = (width / 26 + 1) / 2;
  m_baseY = metrics.height();
}

int DialogUnits::x(int units) const { return mulDiv(units, m_baseX, 4); }
int DialogUnits::y(int units) const { return mulDiv(units, m_baseY, 8); }

QRect DialogUnits::rect(int left, int top, int width, int height) const {
  // Sizes are rounded separately from positions, so the right edge can differ from x(left +
  // width).
  return QRect(x(left), y(top), x(width), y(height));
}
