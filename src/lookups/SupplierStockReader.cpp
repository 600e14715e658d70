// Supplier stock reply reader.
#include "lookups/SupplierStockReader.h"

#include "lookups/TagValue.h"

namespace zq {

QList<QStringList> ReadSupplierStock(QString reply)
{
    const QString supplierMarker = QStringLiteral("<Supplier Code=");
    QList<QStringList> rows;
    while (reply.contains(supplierMarker)) {
        const QString supplier = GetTagValue(reply, supplierMarker).mid(6);
        if (supplier.contains(QLatin1String("Partners")) || supplier.contains(QLatin1String("BookSource")))
            continue;
        const QString warehouse = GetTagValue(reply, QStringLiteral("<Warehouse Code=")).mid(6);
        const QString onHand = GetTagValue(reply, QStringLiteral("<OnHand>"));
        const QString onOrder = GetTagValue(reply, QStringLiteral("<OnOrder>"));
        const QString demand = GetTagValue(reply, QStringLiteral("<Demand>"));
        rows.append({supplier.left(14), warehouse, onHand, onOrder, demand});
    }
    return rows;
}

} // namespace zq
