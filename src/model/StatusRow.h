// A code-and-description result, the row that status replies (HUB, Symtio, Givex) put in
// the grid's code layout.
#pragma once

#include <QString>

namespace zq {

struct StatusRow {
    QString code;
    QString text;
    friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

} // namespace zq
