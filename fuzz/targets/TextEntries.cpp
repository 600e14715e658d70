// Fuzz entries for the text readers: markup tags, tokens, ISBNs, stock, Givex, Symtio and
// sales-rank replies, and the registry hive.
#include "fuzz/targets/FuzzEntries.h"

#include "model/NextToken.h"
#include "lookups/Givex.h"
#include "lookups/HttpReply.h"
#include "lookups/Isbn.h"
#include "lookups/SalesRankReader.h"
#include "lookups/StockReplies.h"
#include "lookups/SupplierStockReader.h"
#include "lookups/Symtio.h"
#include "lookups/TagValue.h"
#include "platform/posix/HiveFile.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>

namespace zq::fuzz {

namespace {
QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Service replies arrive as bytes and are read as Latin-1 text.
QString latin1(const uint8_t* data, size_t size)
{
    return QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

void FuzzTagValue(const uint8_t* data, size_t size)
{
    // First line: tags separated by "|"; the rest: the buffer they are looked up in.
    QString text = latin1(data, size);
    QString tagLine = NextToken(text, QStringLiteral("\n"));
    QString buffer = text;
    for (int guard = 0; guard < 64 && !tagLine.isEmpty(); ++guard) {
        const QString tag = NextToken(tagLine, QStringLiteral("|"));
        const qsizetype before = buffer.size();
        GetTagValue(buffer, tag);
        check(buffer.size() <= before);
    }

    QString source = latin1(data, size);
    const QString delimiter = source.left(2);
    for (int guard = 0; guard < 4096 && !source.isEmpty(); ++guard) {
        const qsizetype before = source.size();
        NextToken(source, delimiter);
        if (delimiter.isEmpty())
            break;
        check(source.size() < before);
    }

    QString isbn = latin1(data, size);
    QString isbn10;
    if (ISBN13To10(isbn, isbn10))
        check(isbn10.size() == 10);
    else
        check(isbn10.isEmpty());
}

void FuzzStockReplies(const uint8_t* data, size_t size)
{
    const QString reply = latin1(data, size);
    const auto ingram = ReadIngramReply(reply);
    check(ingram.isEmpty() || ingram.size() == 5);
    for (int kind : {2, 3})
        check(ReadFixedWidthReply(reply, kind).size() <= 7);
    // The HTTP framing: a body never longer than the reply, and the HUB row read from it.
    const HttpReply http = ReadHttpReply(reply);
    check(http.body.size() <= reply.size());
    ReadHubReply(http.body);
    ReadMarkupDocument(reply);
    // The supplier reply: every row has its five cells, and there are few.
    const QList<QStringList> suppliers = ReadSupplierStock(reply);
    check(suppliers.size() <= kMaxSupplierRows);
    for (const QStringList& row : suppliers)
        check(row.size() == 5 && row.at(0).size() <= 14);
}

void FuzzGivex(const uint8_t* data, size_t size) { DecodeGivexReply(latin1(data, size)); }

void FuzzSymtio(const uint8_t* data, size_t size)
{
    const StatusRow row = ReadSymtioReply(latin1(data, size));
    check(!row.code.isEmpty());
}

void FuzzSalesRank(const uint8_t* data, size_t size)
{
    const QByteArray xml = bytes(data, size);
    for (const SalesWeek& week : ReadSalesRankWeeks(xml).value_or(QList<SalesWeek>()))
        check(!week.rank || week.rank->trimmed() == *week.rank);
}

void FuzzHive(const uint8_t* data, size_t size)
{
    QString error;
    const auto hive = HiveFile::parse(bytes(data, size), &error);
    if (!hive) {
        check(!error.isEmpty());
        return;
    }
    // What was accepted must survive its own serialization unchanged.
    const QByteArray text = hive->serialize();
    QString again;
    const auto reread = HiveFile::parse(text, &again);
    check(reread.has_value());
    check(reread->serialize() == text);
}

} // namespace zq::fuzz
