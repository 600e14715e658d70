// HTTP replies read as HTTP, and the wholeness of a markup body.
#include "lookups/HttpReply.h"

#include "lookups/LookupFailures.h"

#include <QStringList>

namespace zq {

namespace {

constexpr qsizetype kLongestHeader = 64 * 1024;

// Where the header ends, at the first blank line, written CR LF CR LF or, by a lax server,
// LF LF: its end and the body's start; -1 and -1 while it has not ended.
std::pair<qsizetype, qsizetype> HeaderEnd(const QString& raw)
{
    qsizetype headerEnd = raw.indexOf(QLatin1String("\r\n\r\n"));
    qsizetype bodyStart = headerEnd < 0 ? -1 : headerEnd + 4;
    const qsizetype bareEnd = raw.indexOf(QLatin1String("\n\n"));
    if (bareEnd >= 0 && (headerEnd < 0 || bareEnd < headerEnd)) {
        headerEnd = bareEnd;
        bodyStart = bareEnd + 2;
    }
    return {headerEnd, bodyStart};
}

// The Content-Length among the header lines (the status line first); -1 when none is readable.
qint64 ContentLength(const QStringList& lines)
{
    const QString lengthName = QStringLiteral("content-length:");
    for (const QString& line : lines.mid(1)) {
        if (!line.startsWith(lengthName, Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const qint64 length = line.mid(lengthName.size()).trimmed().toLongLong(&ok);
        return ok && length >= 0 ? length : -1;
    }
    return -1;
}

} // namespace

std::optional<qsizetype> HttpReplyLength(const QString& raw)
{
    if (!raw.startsWith(QLatin1String("HTTP/")))
        return QStringLiteral("HTTP/").startsWith(raw) ? std::nullopt : std::optional<qsizetype>(-1);
    const auto [headerEnd, bodyStart] = HeaderEnd(raw);
    // A header still open after this much is no header to wait for: the close ends the
    // reply (and the reply is not searched again for every piece that comes).
    if (headerEnd < 0)
        return raw.size() > kLongestHeader ? std::optional<qsizetype>(-1) : std::nullopt;
    const qint64 length = ContentLength(raw.left(headerEnd).split(QLatin1Char('\n')));
    return length < 0 ? -1 : bodyStart + qsizetype(length);
}

HttpReply ReadHttpReply(const QString& raw)
{
    HttpReply reply;
    if (!raw.startsWith(QLatin1String("HTTP/"))) {
        reply.body = raw;
        return reply;
    }
    reply.http = true;
    const auto [headerEnd, bodyStart] = HeaderEnd(raw);
    const QStringList lines = raw.left(headerEnd < 0 ? raw.size() : headerEnd).split(QLatin1Char('\n'));
    const QString statusLine = lines.value(0).trimmed();
    const QString afterVersion = statusLine.section(QLatin1Char(' '), 1);
    reply.status = afterVersion.section(QLatin1Char(' '), 0, 0).toInt();
    reply.reason = afterVersion.section(QLatin1Char(' '), 1).trimmed();
    if (headerEnd < 0) {
        reply.cut = true;
        return reply;
    }
    reply.body = raw.mid(bodyStart);
    if (const qint64 length = ContentLength(lines); length >= 0) {
        reply.cut = reply.body.size() < length;
        reply.body.truncate(length);
    }
    return reply;
}

std::optional<StatusRow> HttpStatusFailure(int status, const QString& reason, bool bodyEmpty)
{
    const QString statusText = (QStringLiteral("HTTP ") + QString::number(status) + QLatin1Char(' ') + reason).trimmed();
    if (status < 200 || status > 299)
        return StatusRow{QStringLiteral("989"), statusText, {}};
    if (bodyEmpty)
        return StatusRow{QStringLiteral("989"), statusText + QStringLiteral(" without a body"), {}};
    return std::nullopt;
}

std::optional<StatusRow> HttpReplyFailure(const HttpReply& reply, bool bodyRequired)
{
    if (reply.cut)
        return IncompleteReplyRow();
    if (!reply.http)
        return std::nullopt;
    return HttpStatusFailure(reply.status, reply.reason, bodyRequired && reply.body.isEmpty());
}

namespace {
bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char(':');
}

// The text with comments, processing instructions and blanks at its end taken off.
QString withoutTrailingMisc(QString text)
{
    for (;;) {
        text = text.trimmed();
        if (text.endsWith(QLatin1String("-->")) && text.contains(QLatin1String("<!--")))
            text.truncate(text.lastIndexOf(QLatin1String("<!--")));
        else if (text.endsWith(QLatin1String("?>")) && text.contains(QLatin1String("<?")))
            text.truncate(text.lastIndexOf(QLatin1String("<?")));
        else
            return text;
    }
}
} // namespace

MarkupDocument ReadMarkupDocument(const QString& body)
{
    // The root element: the first tag that is no declaration, comment or instruction.
    qsizetype at = body.indexOf(QLatin1Char('<'));
    while (at >= 0 && at + 1 < body.size() && !isNameStart(body.at(at + 1)))
        at = body.indexOf(QLatin1Char('<'), at + 1);
    if (at < 0 || at + 1 >= body.size())
        return MarkupDocument::None;
    qsizetype nameEnd = at + 1;
    while (nameEnd < body.size() && !body.at(nameEnd).isSpace() && body.at(nameEnd) != QLatin1Char('>')
           && body.at(nameEnd) != QLatin1Char('/'))
        ++nameEnd;
    const QString name = body.mid(at + 1, nameEnd - at - 1);
    const QString text = withoutTrailingMisc(body);

    const qsizetype rootTagEnd = body.indexOf(QLatin1Char('>'), nameEnd);
    if (rootTagEnd > 0 && body.at(rootTagEnd - 1) == QLatin1Char('/')
        && withoutTrailingMisc(body.mid(rootTagEnd + 1)).isEmpty())
        return MarkupDocument::Whole; // <Root .../>

    if (!text.endsWith(QLatin1Char('>')))
        return MarkupDocument::Cut;
    const qsizetype endTag = text.lastIndexOf(QLatin1String("</"));
    if (endTag < 0 || endTag <= at)
        return MarkupDocument::Cut;
    const QString closing = text.mid(endTag + 2, text.size() - endTag - 3).trimmed();
    return closing == name ? MarkupDocument::Whole : MarkupDocument::Cut;
}

std::optional<StatusRow> MarkupFailure(const QString& body)
{
    switch (ReadMarkupDocument(body)) {
    case MarkupDocument::Whole:
        return std::nullopt;
    case MarkupDocument::Cut:
        return IncompleteReplyRow();
    case MarkupDocument::None:
        break;
    }
    return UnreadableReplyRow();
}

} // namespace zq
