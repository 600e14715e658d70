// Text operations shared by the lookup readers and request builders.
#include "lookups/ReplyText.h"

#include <cmath>

namespace zq {

namespace {
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Digits of a non-negative whole number with "," between groups of three.
QString grouped(double wholeValue)
{
    // Fixed notation with no decimals never gives an exponent. A comma goes before each digit
    // whose distance from the end is a multiple of three, so "1234567" becomes "1,234,567".
    const QString digits = QString::number(wholeValue, 'f', 0);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits.at(i);
    }
    return out;
}
} // namespace

double LeadingNumber(const QString& text)
{
    qsizetype i = 0;
    // Only space, tab, CR and LF count as leading blanks.
    while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')
                               || text.at(i) == QLatin1Char('\r') || text.at(i) == QLatin1Char('\n')))
        ++i;
    QString number;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        number += text.at(i++);
    bool point = false;
    bool digit = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isAsciiDigit(c)) {
            digit = true;
            number += c;
        } else if (c == QLatin1Char('.') && !point) {
            point = true;
            number += c;
        } else {
            break;
        }
    }
    if (!digit)
        return 0.0;
    const double value = number.toDouble();
    return std::isfinite(value) ? value : 0.0; // more digits than a double holds
}

QString FormatQuantity(double value)
{
    // std::round sends halves away from zero, so -2.5 shows as "-3". The sign is added separately
    // because grouped takes only magnitudes.
    const double whole = std::round(value);
    const QString body = grouped(std::fabs(whole));
    return whole < 0 ? QLatin1Char('-') + body : body;
}

QString FormatPrice(double value)
{
    // Whole dollars and cents apart, so that no step overflows however large the value.
    const double magnitude = std::isfinite(value) ? std::fabs(value) : 0.0;
    double whole = std::floor(magnitude);
    int fraction = int(std::round((magnitude - whole) * 100.0));
    // Rounding the cents can carry: 1.999 gives whole 1 and fraction 100, which becomes "$2.00".
    if (fraction == 100) {
        whole += 1.0;
        fraction = 0;
    }
    const QString body = QLatin1Char('$') + grouped(whole) + QLatin1Char('.')
        + QString::number(fraction).rightJustified(2, QLatin1Char('0'));
    // A value that shows as zero, such as -0.001, gets no minus sign.
    return (value < 0 && (whole > 0 || fraction > 0)) ? QLatin1Char('-') + body : body;
}

QString PlainNumber(double value)
{
    // Whole values under 1e15 print all their digits; others keep 15 significant digits and may
    // use an exponent.
    if (std::floor(value) == value && std::fabs(value) < 1e15)
        return QString::number(value, 'f', 0);
    return QString::number(value, 'g', 15);
}

QString FixedField(const QString& text, int width)
{
    return text.left(width).leftJustified(width, QLatin1Char(' '));
}

} // namespace zq
