// The consuming markup value extractor used by the stock and supplier readers.
#include "lookups/TagValue.h"

namespace zq {

QString GetTagValue(QString& buffer, const QString& tag)
{
    if (buffer.isEmpty())
        return {};
    const qsizetype at = buffer.indexOf(tag);
    if (at < 0)
        return {};

    const QString rest = buffer.mid(at + tag.size());
    const qsizetype lt = rest.indexOf(QLatin1Char('<'));
    buffer = rest;

    QString value;
    // Only the empty tag with "<" right at the start reads a tag's inside: "<Item id=1>x" gives
    // "Item id=1" and leaves "x".
    if (lt == 0 && tag.isEmpty()) {
        const qsizetype gt = rest.indexOf(QLatin1Char('>'));
        if (gt > 1)
            value = rest.mid(1, gt - 1);
        if (gt >= 0)
            buffer = rest.mid(gt + 1);
    } else {
        // A tag with "/" also drops the ">" that closes it from the new buffer; the value still
        // comes from rest.
        if (tag.contains(QLatin1Char('/')))
            buffer.remove(0, 1);
        value = lt < 0 ? rest : rest.left(lt);
    }

    value.replace(QLatin1String("&amp;"), QLatin1String("&"));
    if (value.startsWith(QLatin1Char('>')))
        value.remove(0, 1);
    return value;
}

} // namespace zq
