// The cell rule: the text of a grid cell as the host and the window get it. The host reads
// its replies line by line, one line per row, cells separated by TAB; a control character
// inside a cell would split a row into several lines or shift its columns, so every one of
// them (CR, LF, TAB, NUL and the other characters below 32) becomes a blank.
#pragma once

#include <QString>

namespace zq {

QString SafeCellText(QString text);

} // namespace zq
