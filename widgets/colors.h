#pragma once

#include <QColor>

// The design's named colours.
namespace Colors {
inline const QColor clBtnFace{240, 240, 240};
inline const QColor clWindowText{0, 0, 0};
inline const QColor clMoneyGreen{192, 220, 192};
inline const QColor clBlue{0, 0, 255};
inline const QColor clRed{255, 0, 0};
inline const QColor clPurple{128, 0, 128};
inline const QColor clYellow{255, 255, 0};
inline const QColor clWhite{255, 255, 255};
inline const QColor clBlack{0, 0, 0};
inline const QColor clTeal{0, 128, 128};
inline const QColor clNavy{0, 0, 128};

// A design colour given as a number holds blue, green and red from high to low byte.
inline QColor fromBgr(unsigned value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}
}
