// Sales-rank XML reader on QXmlStreamReader: one pass, a stack bounded by kMaxXmlDepth.
#include "lookups/SalesRankReader.h"

#include <QXmlStreamReader>

#include <vector>

namespace zq {

namespace {
enum Field { Rank, Date, Qty, NoField };

Field fieldOf(QStringView name)
{
    if (name == QLatin1String("rank"))
        return Rank;
    if (name == QLatin1String("date"))
        return Date;
    if (name == QLatin1String("qty"))
        return Qty;
    return NoField;
}

std::optional<QString>& slot(SalesWeek& week, Field field)
{
    return field == Rank ? week.rank : field == Date ? week.date : week.qty;
}

// One open element.
struct Open {
    bool product = false;
    qsizetype week = -1;  // index of the week this element is, when it is one
    bool capture = false; // its text is a week's value
};

struct Capture {
    qsizetype week;
    Field field;
};
} // namespace

std::optional<QList<SalesWeek>> ReadSalesRankWeeks(const QByteArray& xml)
{
    QList<SalesWeek> weeks;
    std::vector<Open> open;
    // The values being read: each the first rank, date or qty child of a week, open now.
    std::vector<Capture> captures;
    QXmlStreamReader reader(xml);
    // Names as written, prefixes included, as a document loaded without namespaces has them.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (open.size() >= size_t(kMaxXmlDepth))
                return std::nullopt; // too deep: an unreadable reply
            const QStringView name = reader.qualifiedName();
            const Open* parent = open.empty() ? nullptr : &open.back();
            Open element;
            element.product = name == QLatin1String("product");
            if (parent && parent->product && name == QLatin1String("week")) {
                element.week = weeks.size();
                weeks.append(SalesWeek{});
            } else if (parent && parent->week >= 0) {
                const Field field = fieldOf(name);
                if (field != NoField && !slot(weeks[parent->week], field)) {
                    slot(weeks[parent->week], field) = QString();
                    element.capture = true;
                    captures.push_back({parent->week, field});
                }
            }
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty()) {
                if (open.back().capture)
                    captures.pop_back();
                open.pop_back();
            }
            break;
        case QXmlStreamReader::Characters:
            for (const Capture& c : captures)
                slot(weeks[c.week], c.field)->append(reader.text());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return std::nullopt;
    for (SalesWeek& week : weeks) {
        for (Field field : {Rank, Date, Qty}) {
            if (std::optional<QString>& value = slot(week, field))
                *value = value->trimmed();
        }
    }
    return weeks;
}

} // namespace zq
