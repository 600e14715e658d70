/*
 * Writes each status text as one flushed, prefixed stderr line, and sends Qt's own messages
 * through the same path.
 */
#include "platform/Console.h"

#include <QtGlobal>

#include <cstdio>

namespace zq {

void PrintStatus(const QString& text)
{
    const QByteArray line = QByteArrayLiteral("zevoqln: ") + text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void RouteQtMessagesToStatus()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { PrintStatus(text); });
}

} // namespace zq
