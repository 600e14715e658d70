// The registry hive as REGEDIT4 text: keys in file order, each with its values in order.
// Parsing accepts what regedit writes (and LF line ends, comments, continued hex lines);
// writing produces regedit's own form with CRLF line ends. No file access here.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace zq {

struct HiveValue {
    QString name;      // "" is the key's default value, written as @
    quint32 type = 0;  // REG_* number
    QByteArray data;   // exactly the bytes the registry would hold
};

struct HiveKey {
    QString path;      // full path from its root: "HKEY_LOCAL_MACHINE\SOFTWARE\ZEVO"
    std::vector<HiveValue> values;
};

class HiveFile {
public:
    // Parses the bytes of a hive file (ANSI text); missing parent keys are added. On failure returns nothing and describes
    // the first fault ("line 7: bad hex byte") in *error.
    static std::optional<HiveFile> parse(const QByteArray& text, QString* error);
    // The REGEDIT4 text: header, then one block per key, CRLF line ends, ANSI.
    QByteArray serialize() const;

    // Key paths compare without regard to case; extra or trailing "\" are ignored.
    static QString normalizePath(const QString& path);
    // Whether the key is stored or is a root. Every stored key has its parents stored too.
    bool keyExists(const QString& path) const;
    const HiveKey* findKey(const QString& path) const;
    HiveKey* findKey(const QString& path);
    // Adds the key and its missing parents below the root; returns the key.
    HiveKey& addKey(const QString& path);
    // Removes the key and every key below it; a missing key is no fault.
    void removeKey(const QString& path);

    static const HiveValue* findValue(const HiveKey& key, const QString& name);
    // Replaces the value of that name (keeping its position and the stored spelling of
    // its name) or appends it.
    static void setValue(HiveKey& key, const QString& name, quint32 type, const QByteArray& data);

    const std::vector<HiveKey>& keys() const { return m_keys; }

private:
    std::vector<HiveKey> m_keys;
};

} // namespace zq
