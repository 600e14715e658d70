// The request tokenizer shared by request parsing and several reply readers.
#pragma once

#include <QString>

namespace zq {

// Returns the text of source before the first occurrence of delimiter (exact,
// case-sensitive) and removes it and the delimiter from source. Without an occurrence
// the whole source is returned and source becomes empty. Nothing is trimmed: two
// delimiters in a row give an empty token. An empty delimiter returns "" and leaves
// source as it is.
QString NextToken(QString& source, const QString& delimiter);

} // namespace zq
