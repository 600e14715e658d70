// Reader of the sales-data service's XML history: the "week" elements that are direct
// children of "product" elements, in document order, with the text of their "rank", "date"
// and "qty" children. The reply is read in one pass with a streaming reader (no document
// tree), and elements nested deeper than kMaxXmlDepth make it an unreadable reply: a hostile
// reply can neither hold the bridge nor exhaust its stack.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace zq {

// Deepest element nesting a reply may have; the service's replies are four levels deep.
inline constexpr int kMaxXmlDepth = 64;

struct SalesWeek {
    // The trimmed text (all text below it) of the week's first child element of each name;
    // nothing when the week has no such child.
    std::optional<QString> rank;
    std::optional<QString> date;
    std::optional<QString> qty;
};

// The weeks of the reply; nothing for a reply that is not well-formed XML or nests elements
// deeper than kMaxXmlDepth.
std::optional<QList<SalesWeek>> ReadSalesRankWeeks(const QByteArray& xml);

} // namespace zq
