// Distributor stock and HUB reply readers.
#include "lookups/StockReplies.h"

#include "model/NextToken.h"
#include "lookups/ReplyText.h"
#include "lookups/TagValue.h"

namespace zq {

namespace {
constexpr int kIngramRows = 5;
constexpr int kFixedPriceAt = 58;    // positions 59-64, counted from 0
constexpr int kFixedPriceLength = 6;
// Record i starts at 68 + 19 * i, so all seven records need at least 201 characters of reply; the
// last one covers positions 182 to 200.
constexpr int kFixedRecordsAt = 68;  // position 69, counted from 0
constexpr int kFixedRecordLength = 19;
constexpr int kFixedRecords = 7;

QString warehouseName(int kind, const QString& code)
{
    if (kind == 2 && code == QLatin1String("NV"))
        return QStringLiteral("Nevada");
    if (kind == 2 && code == QLatin1String("TN"))
        return QStringLiteral("Tennessee");
    if (kind == 3 && code == QLatin1String("PA"))
        return QStringLiteral("Pennsylvania");
    return {};
}
} // namespace

QList<StockRow> ReadIngramReply(QString reply)
{
    QList<StockRow> rows;
    // An empty or non-numeric MatchingRecs reads as 0, so the reply leaves no rows.
    if (LeadingNumber(GetTagValue(reply, QStringLiteral("MatchingRecs"))) <= 0)
        return rows;
    const QString listPrice = GetTagValue(reply, QStringLiteral("PubListPrice"));
    const QString pubDate = GetTagValue(reply, QStringLiteral("PubDate"));
    const QString discount = GetTagValue(reply, QStringLiteral("Discount"));
    if (!reply.contains(QLatin1String("<Stock>")))
        return rows;
    GetTagValue(reply, QStringLiteral("<Stock>"));

    // The date is the first two characters, a "/", then the rest: "1234" gives "12/34". The list
    // price, date and discount are the same on all five rows.
    const QString date = pubDate.left(2) + QLatin1Char('/') + pubDate.mid(2);
    const QString price = FormatPrice(LeadingNumber(listPrice));
    for (int i = 0; i < kIngramRows; ++i) {
        // Each row takes, in this order, the warehouse code (the call with an empty tag), its
        // OnHand and OnOrder, and then a call with that code's closing tag. The committed cell
        // stays empty.
        const QString code = GetTagValue(reply, QString());
        const QString onHand = FormatQuantity(LeadingNumber(GetTagValue(reply, QStringLiteral("OnHand"))));
        const QString onOrder = FormatQuantity(LeadingNumber(GetTagValue(reply, QStringLiteral("OnOrder"))));
        GetTagValue(reply, QLatin1Char('/') + code);
        rows.append({QStringLiteral("Ingram"), code.left(14), onHand, onOrder, QString(), discount, date, price});
    }
    return rows;
}

QList<StockRow> ReadFixedWidthReply(const QString& reply, int kind)
{
    QList<StockRow> rows;
    const QString vendor = kind == 2 ? QStringLiteral("Appalachian") : QStringLiteral("Anchor");
    // Anchor's price is in cents: "001999" gives 19.99, shown as "$19.99". Appalachian rows have
    // no price.
    const QString price = kind == 3
        ? FormatPrice(LeadingNumber(reply.mid(kFixedPriceAt, kFixedPriceLength)) / 100.0)
        : QString();
    for (int i = 0; i < kFixedRecords; ++i) {
        const QString record = reply.mid(kFixedRecordsAt + kFixedRecordLength * i, kFixedRecordLength);
        // A short record means the reply has ended, so no later record can be whole either.
        if (record.size() < kFixedRecordLength)
            break;
        const QString name = warehouseName(kind, record.left(2));
        if (name.isEmpty())
            continue;
        // Within a record: code at 0-1, on hand at 2-6, on order at 7-11, committed at 12-16,
        // discount at 17-18. A discount of "05" shows as "5%".
        rows.append({vendor, name,
                     PlainNumber(LeadingNumber(record.mid(2, 5))),
                     PlainNumber(LeadingNumber(record.mid(7, 5))),
                     PlainNumber(LeadingNumber(record.mid(12, 5))),
                     PlainNumber(LeadingNumber(record.mid(17, 2))) + QLatin1Char('%'),
                     QString(), price});
    }
    return rows;
}

StatusRow ReadHubReply(QString body)
{
    StatusRow row;
    row.code = NextToken(body, QStringLiteral(" "));
    // With one character or none left, the text stays empty.
    if (body.size() > 1)
        row.text = body.left(body.size() - 1);
    return row;
}

} // namespace zq
