// A serial link without a device: what the test feeds arrives as received bytes, and what
// the component writes is collected. For in-process tests of everything above the link.
#pragma once

#include "platform/SerialLink.h"

namespace zq::test {

class FakeSerialLink final : public SerialLink {
public:
    QString device() const override { return QStringLiteral("fake"); }
    QByteArray read(qsizetype max) override
    {
        const QByteArray bytes = m_in.left(max);
        m_in.remove(0, bytes.size());
        return bytes;
    }
    void write(const QByteArray& data) override { written += data; }

    // Bytes from the far end.
    void feed(const QByteArray& bytes)
    {
        m_in += bytes;
        emit readyRead();
    }

    QByteArray written; // everything sent to the far end

private:
    QByteArray m_in;
};

} // namespace zq::test
