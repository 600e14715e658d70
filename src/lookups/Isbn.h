// ISBN13To10: the 10-character ISBN, with its check character, of a 13-character ISBN.
#pragma once

#include <QString>

namespace zq {

// Trims blanks from both ends of isbn (the caller's string is changed) and sets result to
// the ISBN-10 of characters 4 to 12 plus its check character ("X" for 10). Returns true
// when a conversion was made; a length other than 13 or a non-digit among characters
// 4 to 12 returns false with result empty. The prefix and the old check character are
// not examined.
bool ISBN13To10(QString& isbn, QString& result);

} // namespace zq
