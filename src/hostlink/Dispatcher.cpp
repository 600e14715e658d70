#include "hostlink/Dispatcher.h"

#include "base/PumpUntil.h"
#include "hostlink/ActivityLog.h"
#include "hostlink/ReplyChannel.h"
#include "lookups/LookupClient.h"
#include "model/NextToken.h"
#include "model/ResultGrid.h"
#include "payments/ICVerifyBridge.h"
#include "serial/SerialComm.h"
#include "settings/SettingsReader.h"
#include "transfers/TransferCommand.h"

namespace zq {

namespace {
const QString kBlank = QStringLiteral(" ");

bool isCardCode(const QString& code)
{
    static const QStringList codes{"C1", "C2", "C3", "C5", "C6", "CR"};
    return codes.contains(code);
}

bool isGiftCardCode(const QString& code)
{
    static const QStringList codes{"SA", "RE", "IN", "DE"};
    return codes.contains(code);
}

// Requests whose lines carry card numbers: masked in the log, the request box and replies.
bool carriesCardNumbers(const QString& code)
{
    return isCardCode(code) || isGiftCardCode(code) || code == QLatin1String("SY");
}

// Requests that move money, activate something or take a file: they run only when the host
// sends them, never again from the request box. A gift-card balance (IN) is a lookup.
bool runsOnlyFromHost(const QString& code)
{
    static const QStringList codes{"FT", "SA", "RE", "DE", "SY"};
    return isCardCode(code) || codes.contains(code);
}

// Runs the finishing steps of a dispatch however the command ends.
template <typename F>
struct Finally {
    F f;
    ~Finally() { f(); }
};
template <typename F>
Finally(F) -> Finally<F>;
} // namespace

Dispatcher::Dispatcher(DispatcherDeps deps) : m(deps) {}

void Dispatcher::DispatchRequest(QString& sArg)
{
    if (!sArg.isEmpty()) {
        bRequestPending = true;
        // The box shows the last line with its card numbers masked; run as it stands, that
        // text means the line itself (a gift-card balance must reach the server whole).
        sRequestLine = sArg == m_boxText ? m_boxLine : sArg;
    }
    PumpPending();
    if (!bRequestPending)
        return;

    const QString code = sRequestLine.left(2).toUpper();
    // Blanks before the code do not keep card numbers out of the log.
    const bool mask = carriesCardNumbers(sRequestLine.trimmed().left(2).toUpper());
    m.log.WriteActivityLog(sRequestLine, mask);
    m_boxLine = sRequestLine;
    m_boxText = mask ? ActivityLog::MaskCardNumbers(sRequestLine) : sRequestLine;
    m.display.showRequest(m_boxText);
    bRequestPending = false;
    m.display.showItem(QString());

    Finally finish{[this, &sArg] {
        sRequestLine.clear();
        sArg.clear();
        m.display.served();
    }};
    if (!sArg.isEmpty() && runsOnlyFromHost(code)) {
        m.grid.InitGrid(ResultGrid::StatusLayout);
        m.grid.AddStatusRow(QStringLiteral("980"), code + QStringLiteral(" Not Repeated: Run Only From The Host"));
        m.replies.SendGridToHost(sArg, true); // shows the row; a local request sends nothing
        return;
    }
    runCommand(code, sArg);
}

void Dispatcher::runCommand(const QString& code, QString& sArg)
{
    if (code == QLatin1String("FT"))
        fileTransfer(sArg);
    else if (isCardCode(code))
        cardTransaction(sArg);
    else if (isGiftCardCode(code))
        giftCard(sArg);
    else if (code == QLatin1String("SY"))
        symtio(sArg);
    else if (code == QLatin1String("IH"))
        hubQuery(sArg);
    else if (code == QLatin1String("SS"))
        salesRank(sArg);
    else if (code == QLatin1String("ST"))
        stockLookup(sArg);
    else
        prompt(sArg);
}

void Dispatcher::fileTransfer(QString& sArg)
{
    m.grid.InitGrid(ResultGrid::StatusLayout);
    NextToken(sRequestLine, kBlank);
    const QString target = NextToken(sRequestLine, kBlank);
    const QString fileName = NextToken(sRequestLine, kBlank);
    if (fileName.isEmpty())
        m.grid.AddStatusRow(QStringLiteral("983"), QStringLiteral("Command Missing Parameters"));
    else if (m.transfer)
        m.transfer->ediTransfer(sArg, target, fileName);
    else
        m.grid.AddStatusRow(QStringLiteral("991"), QStringLiteral("File Transfer Failed"));
    m.replies.SendGridToHost(sArg, true);
}

void Dispatcher::cardTransaction(QString& sArg)
{
    m.grid.InitGrid(ResultGrid::StatusLayout);
    const StatusRow row = m.icverify.CardCommand(sRequestLine);
    m.grid.AddStatusRow(row.code, row.text);
    m.replies.SendGridToHost(sArg, true, true);
}

void Dispatcher::giftCard(QString& sArg)
{
    m.grid.InitGrid(ResultGrid::StatusLayout);
    m.lookups.GiftCard(sRequestLine);
    m.replies.SendGridToHost(sArg, true, true);
}

void Dispatcher::symtio(QString& sArg)
{
    m.grid.InitGrid(ResultGrid::StatusLayout);
    NextToken(sRequestLine, kBlank);
    m.lookups.SymtioActivation(sRequestLine);
    m.replies.SendGridToHost(sArg, true, true);
}

void Dispatcher::hubQuery(QString& sArg)
{
    m.grid.InitGrid(ResultGrid::StatusLayout);
    NextToken(sRequestLine, kBlank);
    const QString module = NextToken(sRequestLine, kBlank);
    QString path = QStringLiteral("/docs/cgi-bin/ihs.cgi?bid=") + m.settings.setting(Setting::IH_BRANCH)
        + QStringLiteral("&mod=") + module;
    if (module == QLatin1String("MLFB")) {
        path += QStringLiteral("&cmd=") + NextToken(sRequestLine, kBlank);
        sRequestLine = sRequestLine.trimmed();
        path += QStringLiteral("&mlid=") + NextToken(sRequestLine, kBlank);
        const QString rest = sRequestLine.trimmed();
        if (!rest.isEmpty())
            path += QStringLiteral("&pts=") + rest;
    }
    m.lookups.HubQuery(path);
    m.replies.SendGridToHost(sArg, true);
}

void Dispatcher::salesRank(QString& sArg)
{
    m.grid.setVisible(false);
    m.grid.ShowLoading(true);
    m.grid.InitGrid(ResultGrid::SalesRankLayout);
    m.lookups.SalesRankLookup(sRequestLine.mid(2));
    m.replies.SendGridToHost(sArg, false);
}

void Dispatcher::stockLookup(QString& sArg)
{
    const QString item = sRequestLine.mid(2);
    m.display.showItem(QStringLiteral("Finding Stock For : ") + item);
    m.grid.setVisible(false);
    m.grid.ShowLoading(true);
    m.grid.InitGrid(ResultGrid::StockLayout);
    m.lookups.StockLookup(item);
    m.replies.SendGridToHost(sArg, false);
}

void Dispatcher::prompt(const QString& sArg)
{
    // A local request (start-up, Refresh) neither answers nor drains the host's line.
    if (!sArg.isEmpty() || !m.serial.PortOpen())
        return;
    if (JustInit) {
        while (m.serial.InBufferCount() > 0)
            m.serial.Input();
        JustInit = false;
    } else {
        m.serial.Output(QByteArrayLiteral("READY\r\n"));
    }
}

} // namespace zq
