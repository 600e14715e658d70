// Small file helpers shared by the tests: reproducible random contents, whole-file writes
// and reads.
#pragma once

#include <QByteArray>
#include <QString>

namespace zq::test {

// size bytes from a generator seeded with seed: the same bytes on every run.
QByteArray randomBytes(qsizetype size, quint32 seed);
// Writes data as the whole file; false when it cannot.
bool writeFile(const QString& path, const QByteArray& data);
// The whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace zq::test
