// Supplier stock reply reader: GetTagValue's consuming lookups done with a
// read position instead of cutting the buffer, so that a long reply costs one pass.
#include "lookups/SupplierStockReader.h"

#include <QHash>

namespace zq {

namespace {
// The reply as GetTagValue's buffer: everything before pos has been consumed. Each marker's
// next occurrence is remembered, so no part of the reply is searched twice for it.
class ConsumedText {
public:
    explicit ConsumedText(const QString& text) : m_text(text) {}

    bool contains(const QString& marker) { return find(marker) >= 0; }

    // GetTagValue(buffer, marker) for a non-empty marker without "/": the text from the end
    // of the marker's next occurrence up to the next "<" (or the end), "&amp;" read as "&" and
    // one leading ">" dropped; consumes up to the end of the marker. Empty, consuming nothing,
    // when the marker does not occur again.
    QString value(const QString& marker)
    {
        const qsizetype at = find(marker);
        if (at < 0)
            return {};
        m_pos = at + marker.size();
        const qsizetype lt = nextLessThan(m_pos);
        QString v = m_text.mid(m_pos, (lt < 0 ? m_text.size() : lt) - m_pos);
        v.replace(QLatin1String("&amp;"), QLatin1String("&"));
        if (v.startsWith(QLatin1Char('>')))
            v.remove(0, 1);
        return v;
    }

private:
    qsizetype find(const QString& marker)
    {
        Next& next = m_next[marker];
        if (next.at == kNotSearched || (next.at >= 0 && next.at < m_pos))
            next.at = m_text.indexOf(marker, m_pos);
        return next.at; // -1 stays -1: the read position only moves forward
    }
    qsizetype nextLessThan(qsizetype from)
    {
        if (m_lt != -1 && m_lt < from)
            m_lt = kNotSearched;
        if (m_lt == kNotSearched)
            m_lt = m_text.indexOf(QLatin1Char('<'), from);
        return m_lt;
    }

    static constexpr qsizetype kNotSearched = -2;
    struct Next {
        qsizetype at = kNotSearched;
    };
    const QString& m_text;
    qsizetype m_pos = 0;
    qsizetype m_lt = kNotSearched;
    QHash<QString, Next> m_next;
};
} // namespace

QList<QStringList> ReadSupplierStock(const QString& reply)
{
    const QString supplierMarker = QStringLiteral("<Supplier Code=");
    const QString warehouseMarker = QStringLiteral("<Warehouse Code=");
    const QString onHandMarker = QStringLiteral("<OnHand>");
    const QString onOrderMarker = QStringLiteral("<OnOrder>");
    const QString demandMarker = QStringLiteral("<Demand>");
    ConsumedText text(reply);
    QList<QStringList> rows;
    while (rows.size() < kMaxSupplierRows && text.contains(supplierMarker)) {
        const QString supplier = text.value(supplierMarker).mid(6);
        if (supplier.contains(QLatin1String("Partners")) || supplier.contains(QLatin1String("BookSource")))
            continue;
        const QString warehouse = text.value(warehouseMarker).mid(6);
        const QString onHand = text.value(onHandMarker);
        const QString onOrder = text.value(onOrderMarker);
        const QString demand = text.value(demandMarker);
        rows.append({supplier.left(14), warehouse, onHand, onOrder, demand});
    }
    return rows;
}

} // namespace zq
