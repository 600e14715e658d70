/*
 * Headless message handling: each information becomes a status line through PrintStatus, whatever
 * its icon, and each confirmation answers OK.
 */
#include "app/MessageSink.h"

#include "platform/Console.h"

namespace zq {

void ConsoleMessages::inform(Icon, const QString& text)
{
    PrintStatus(text);
}

bool ConsoleMessages::confirm(const QString&, const QString&)
{
    return true;
}

} // namespace zq
