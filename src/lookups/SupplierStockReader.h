// Reader of the Baker & Taylor content service's inventory reply: one stock row per supplier
// block, found by text markers (the reply is searched as text, not parsed as XML).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zq {

// For each "<Supplier Code=" (suppliers whose text contains "Partners" or "BookSource" are
// skipped): cells supplier (characters 7 to 20 after the marker), warehouse (from the
// seventh character after "<Warehouse Code="), "<OnHand>", "<OnOrder>" and "<Demand>"
// values, each the first one after the supplier marker.
QList<QStringList> ReadSupplierStock(QString reply);

} // namespace zq
