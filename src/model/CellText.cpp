/*
 * Replaces each character below 0x20 with a space, keeping the length.
 */
#include "model/CellText.h"

namespace zq {

QString SafeCellText(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace zq
