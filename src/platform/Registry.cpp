// The typed value query shared by the registry's readers.
#include "platform/Registry.h"

#include <QByteArray>

namespace zq {

// A DWORD shows as its signed decimal number; any other value holds a QString.
QString registryValueText(const RegistryValue& value)
{
    if (const auto* number = std::get_if<qint32>(&value))
        return QString::number(*number);
    return std::get<QString>(value);
}

long QueryRegistryValue(Registry& registry, RegKey key, const QString& name, RegistryValue& value)
{
    quint32 type = 0;
    quint32 size = 0;
    // The first query passes no buffer and learns only the type and the size. Its failure, for
    // example a missing value, is returned as it is.
    if (const long rc = registry.queryValue(key, name, &type, nullptr, &size))
        return rc;
    if (type == RegType::Sz) {
        QByteArray buffer(qsizetype(size), '\0');
        const long rc = registry.queryValue(key, name, &type, reinterpret_cast<quint8*>(buffer.data()), &size);
        if (rc) {
            // If the second read fails, value is set to an empty string rather than keeping what
            // it held.
            value = QString();
            return rc;
        }
        // The text ends at the returned size or at the first NUL, whichever comes first. Bytes are
        // decoded as Latin-1.
        buffer.truncate(qsizetype(size));
        const qsizetype nul = buffer.indexOf('\0');
        value = QString::fromLatin1(nul < 0 ? buffer : buffer.left(nul));
        return 0;
    }
    if (type == RegType::Dword) {
        quint8 bytes[4] = {};
        quint32 four = sizeof bytes;
        if (const long rc = registry.queryValue(key, name, &type, bytes, &four))
            return rc;
        // The bytes are read little-endian: 01 00 00 00 gives 1, and FF FF FF FF gives -1.
        value = qint32(quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24);
        return 0;
    }
    // Values of any type other than string and DWORD give UnsupportedType, and value is left
    // untouched.
    return RegResult::UnsupportedType;
}

} // namespace zq
