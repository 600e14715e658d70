// Sales-rank XML reader on QDomDocument.
#include "lookups/SalesRankReader.h"

#include <QDomDocument>
#include <QDomElement>

#include <optional>

namespace zq {

namespace {
std::optional<QString> childText(const QDomElement& week, const QString& name)
{
    const QDomElement child = week.firstChildElement(name);
    if (child.isNull())
        return std::nullopt;
    return child.text().trimmed();
}

// Next element after e in document order (depth first), or a null element.
QDomElement nextInDocument(const QDomElement& e)
{
    const QDomElement child = e.firstChildElement();
    if (!child.isNull())
        return child;
    for (QDomNode n = e; !n.isNull() && !n.isDocument(); n = n.parentNode()) {
        const QDomElement sibling = n.nextSiblingElement();
        if (!sibling.isNull())
            return sibling;
    }
    return {};
}
} // namespace

SalesWeeks ReadSalesRankWeeks(const QByteArray& xml, bool withQty)
{
    SalesWeeks result;
    QDomDocument doc;
    if (!doc.setContent(xml))
        return result;
    for (QDomElement e = doc.documentElement(); !e.isNull(); e = nextInDocument(e)) {
        if (e.tagName() != QLatin1String("week") || !e.parentNode().isElement()
            || e.parentNode().toElement().tagName() != QLatin1String("product"))
            continue;
        const auto rank = childText(e, QStringLiteral("rank"));
        const auto date = childText(e, QStringLiteral("date"));
        const auto qty = withQty ? childText(e, QStringLiteral("qty")) : std::optional<QString>(QString());
        if (!rank || !date || !qty) {
            result.complete = false;
            return result;
        }
        result.weeks.append({*rank, *date, *qty});
    }
    return result;
}

} // namespace zq
