// Reader of the sales-data service's XML history: the "week" elements that are direct
// children of "product" elements, in document order.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace zq {

struct SalesWeek {
    QString rank;
    QString date;
    QString qty;
};

struct SalesWeeks {
    QList<SalesWeek> weeks;
    // False when a week lacked a child that was asked for; weeks then holds the weeks
    // before it, and the reading stopped there.
    bool complete = true;
};

// Text of each week's "rank" and "date" children, and "qty" when withQty. A document that is
// not well-formed gives no weeks (and is complete).
SalesWeeks ReadSalesRankWeeks(const QByteArray& xml, bool withQty);

} // namespace zq
