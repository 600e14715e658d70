/*
 * Splits one token off the front of source, so repeated calls walk a line: "A|B" with "|" gives
 * "A", then "B".
 */
#include "model/NextToken.h"

namespace zq {

QString NextToken(QString& source, const QString& delimiter)
{
    if (source.isEmpty() || delimiter.isEmpty())
        return {};
    const qsizetype at = source.indexOf(delimiter, 0, Qt::CaseSensitive);
    if (at < 0) {
        QString all;
        all.swap(source);
        return all;
    }
    QString token = source.left(at);
    source.remove(0, at + delimiter.size());
    return token;
}

} // namespace zq
