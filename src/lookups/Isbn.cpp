// ISBN-13 to ISBN-10 conversion for the supplier lookup's key.
#include "lookups/Isbn.h"

namespace zq {

namespace {
// Only the space character is removed from either end, so tabs or other whitespace make the length
// test below fail.
QString trimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}
} // namespace

bool ISBN13To10(QString& isbn, QString& result)
{
    result.clear();
    isbn = trimBlanks(isbn);
    if (isbn.size() != 13)
        return false;

    const QString body = isbn.mid(3, 9);
    int sum = 0;
    for (int i = 0; i < 9; ++i) {
        const QChar c = body.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // Weights run from 10 down to 2. For the body "306406152" the sum is 159, and 159 % 11 =
        // 5, so the check is 6 and the result is "3064061526". A remainder of 0 gives 11, which
        // becomes '0'; a remainder of 1 gives 10, which becomes 'X'.
        sum += (10 - i) * (c.unicode() - '0');
    }
    const int check = 11 - sum % 11;
    const QChar checkChar = check == 10 ? QLatin1Char('X')
        : check == 11                   ? QLatin1Char('0')
                                        : QChar(u'0' + check);
    result = body + checkChar;
    return true;
}

} // namespace zq
