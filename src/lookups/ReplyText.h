// Small text operations shared by the lookup readers and request builders: the
// leading-number rule of the replies, the stock grid's number formats, fixed-width fields.
#pragma once

#include <QString>

namespace zq {

// The number a reply field starts with: leading blanks skipped, optional sign, digits with
// an optional decimal point. Text without a leading number, or with one too large for a
// double, counts as 0.
double LeadingNumber(const QString& text);

// "##,##0": rounded to a whole number, thousands grouped with ",", at least one digit.
QString FormatQuantity(double value);
// "$##,##0.00": dollar sign, thousands grouped, two decimals; negative as "-$1.00".
QString FormatPrice(double value);
// Plain decimal without grouping or leading zeros (a whole number when the value is one).
QString PlainNumber(double value);

// text cut or padded with blanks on the right to exactly width characters.
QString FixedField(const QString& text, int width);

} // namespace zq
