/*
 * Provides file helpers for tests. randomBytes fills each byte from a QRandomGenerator seeded with
 * seed, so equal size and seed give equal contents. writeFile succeeds only when every byte was
 * written, and readFile returns empty for unreadable files.
 */
#include "support/TestFiles.h"

#include <QFile>
#include <QRandomGenerator>

namespace zq::test {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : data)
        c = char(generator.bounded(256));
    return data;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace zq::test
