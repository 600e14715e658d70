#include "hostlink/Dispatcher.h"

#include "hostlink/ActivityLog.h"
#include "hostlink/MainWindowState.h"
#include "model/NextToken.h"
#include "hostlink/ReplyChannel.h"
#include "model/ResultGrid.h"
#include "hostlink/TransferCommand.h"
#include "lookups/Isbn.h"
#include "lookups/LookupClient.h"
#include "payments/ICVerifyBridge.h"
#include "platform/PumpUntil.h"
#include "platform/SerialComm.h"
#include "settings/SettingsReader.h"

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
    Finally timerOff{[this] { m.lookups.Timer1().stop(); }};
    if (!bRequestPending)
        return;

    const QString code = sRequestLine.left(2).toUpper();
    const bool mask = carriesCardNumbers(code);
    m.log.WriteActivityLog(sRequestLine, mask);
    m_boxLine = sRequestLine;
    m_boxText = mask ? ActivityLog::MaskCardNumbers(sRequestLine) : sRequestLine;
    m.window.setLstRequest(m_boxText);
    bRequestPending = false;
    m.window.setIsbnLabel(QString());

    Finally finish{[this, &sArg] {
        sRequestLine.clear();
        sArg.clear();
        m.window.setRefreshEnabled(true);
        m.window.setCmStatus(QStringLiteral("READY"));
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
    LookupState& st = m.lookups.state();
    if (m.settings.setting(Setting::G_USEGIVEX) != QLatin1String("1")) {
        st.sPayload = sRequestLine;
        st.iRequestKind = 98;
        m.lookups.WaitForLookup(m.lookups.GiftCardHost(), 5701);
    } else {
        const QString command = NextToken(sRequestLine, kBlank);
        const QString card = NextToken(sRequestLine, kBlank);
        const QString amount = NextToken(sRequestLine, kBlank);
        m.lookups.RunGivex(command, card, amount);
    }
    m.replies.SendGridToHost(sArg, true, true);
}

void Dispatcher::symtio(QString& sArg)
{
    m.grid.InitGrid(ResultGrid::StatusLayout);
    NextToken(sRequestLine, kBlank);
    LookupState& st = m.lookups.state();
    st.sPayload = sRequestLine;
    st.iRequestKind = 97;
    st.sRequestPath = QStringLiteral("activate");
    m.lookups.RestartTimer1(20000);
    m.lookups.WaitForLookup(m.settings.setting(Setting::SYM_SA), 80);
    m.lookups.Timer1().stop();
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
    LookupState& st = m.lookups.state();
    st.sRequestPath = path;
    st.iRequestKind = 7;
    m.lookups.RestartTimer1(40000);
    m.lookups.WaitForLookup(m.settings.setting(Setting::IH_SITE), 80);
    m.lookups.Timer1().stop();
    m.replies.SendGridToHost(sArg, true);
}

void Dispatcher::salesRank(QString& sArg)
{
    LookupState& st = m.lookups.state();
    st.sItem = sRequestLine.mid(2);
    m.grid.setVisible(false);
    m.grid.ShowLoading(true);
    m.grid.InitGrid(ResultGrid::SalesRankLayout);
    m.lookups.Timer1().start();
    m.lookups.LoadSalesRank();
    m.replies.SendGridToHost(sArg, false);
}

QString Dispatcher::SupplierStockUrl(const QString& host, const QString& sItem)
{
    const QString item = sItem.trimmed();
    QString url = QStringLiteral("http://") + host
        + QStringLiteral("/ContentCafe/ContentCafe.asmx/Single?UserID=ZEVO_OXT&Password=QDM47091"
                         "&content=InventoryDetail&key=")
        + item;
    QString isbn = item;
    QString isbn10;
    if (ISBN13To10(isbn, isbn10)) {
        const QString keyParam = QStringLiteral("&key=");
        const qsizetype at = url.indexOf(keyParam, 0, Qt::CaseInsensitive);
        url.replace(at, keyParam.size(), QStringLiteral("&Key="));
        url.replace(at + keyParam.size(), 13, isbn10.leftJustified(13, QLatin1Char(' '), true));
    }
    return url;
}

void Dispatcher::stockLookup(QString& sArg)
{
    LookupState& st = m.lookups.state();
    st.sItem = sRequestLine.mid(2);
    m.window.setIsbnLabel(QStringLiteral("Finding Stock For : ") + st.sItem);
    m.grid.setVisible(false);
    m.grid.ShowLoading(true);
    m.grid.InitGrid(ResultGrid::StockLayout);
    m.lookups.Timer1().setInterval(15000);
    m.lookups.Timer1().start();
    st.bLookupDone = false;
    st.sRequestPath = QStringLiteral("http://") + m.lookups.IngramHost()
        + QStringLiteral("/cws/contentws.aspx?UserName=WPNJ_Qut85&queryType=9&startrecord=1&endrecord=1"
                         "&liveupdate=Y&query=bn%3D")
        + st.sItem.trimmed();
    st.iRequestKind = 1;
    m.lookups.WaitForLookup(m.lookups.IngramHost(), 80);
    m.lookups.Timer1().stop();
    m.lookups.Timer1().start();

    const QString version = m.settings.setting(Setting::VERSION);
    if (version == QLatin1String("ABA")) {
        st.sRequestPath = SupplierStockUrl(m.lookups.ContentServiceHost(), st.sItem);
        m.lookups.LoadSupplierStock(st.sRequestPath);
    }
    m.lookups.RestartTimer1(3000);
    if (version == QLatin1String("CBA")) {
        st.iRequestKind = 2;
        m.lookups.WaitForLookup(m.lookups.AppalachianHost(), 5501);
        m.lookups.RestartTimer1(3000);
        st.iRequestKind = 3;
        m.lookups.WaitForLookup(m.lookups.AnchorHost(), 5501);
    }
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
