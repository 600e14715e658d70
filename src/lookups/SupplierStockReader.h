// Reader of the Baker & Taylor content service's inventory reply: one stock row per supplier
// block, found by text markers (the reply is searched as text, not parsed as XML).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zq {

// Most supplier rows one reply adds to the stock grid. A real reply lists a handful of
// suppliers and warehouses; the rest of a longer one is not read.
inline constexpr int kMaxSupplierRows = 100;

// For each "<Supplier Code=" (suppliers whose text contains "Partners" or "BookSource" are
// skipped): cells supplier (characters 7 to 20 after the marker), warehouse (from the
// seventh character after "<Warehouse Code="), "<OnHand>", "<OnOrder>" and "<Demand>"
// values, each the first one after the supplier marker; at most kMaxSupplierRows rows.
// Values are read as GetTagValue reads them, in one forward pass: linear in the
// reply's length.
QList<QStringList> ReadSupplierStock(const QString& reply);

} // namespace zq
