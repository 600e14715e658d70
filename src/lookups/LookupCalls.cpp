// The lookups as the dispatcher runs them: each sets up its request, arms its own timer,
// waits within its bounds and leaves its rows in the result grid.
#include "lookups/Isbn.h"
#include "lookups/LookupClient.h"
#include "model/NextToken.h"
#include "settings/SettingsReader.h"

namespace zq {

namespace {
// These are intervals in milliseconds for Timer1: the first distributor's wait, each later
// stock-server step, and the Symtio and HUB exchanges.
constexpr int kIngramMs = 15000;
constexpr int kStockServerMs = 3000;
constexpr int kSymtioMs = 20000;
constexpr int kHubMs = 40000;
const QString kBlank = QStringLiteral(" ");
} // namespace

QString LookupClient::SupplierStockUrl(const QString& host, const QString& sItem)
{
    const QString item = sItem.trimmed();
    QString url = QStringLiteral("http://") + host
        + QStringLiteral("/ContentCafe/ContentCafe.asmx/Single?UserID=ZEVO_OXT&Password=QDM47091"
                         "&content=InventoryDetail&key=")
        + item;
    // The item goes in as a copy because ISBN13To10 trims its argument in place.
    QString isbn = item;
    QString isbn10;
    // The conversion succeeds only for a trimmed 13-character item. So the 13 characters after the
    // renamed "&Key=" are exactly the item, and they are overwritten by the ISBN-10 padded with
    // blanks to 13.
    if (ISBN13To10(isbn, isbn10)) {
        const QString keyParam = QStringLiteral("&key=");
        const qsizetype at = url.indexOf(keyParam, 0, Qt::CaseInsensitive);
        url.replace(at, keyParam.size(), QStringLiteral("&Key="));
        url.replace(at + keyParam.size(), 13, isbn10.leftJustified(13, QLatin1Char(' '), true));
    }
    return url;
}

void LookupClient::StockLookup(const QString& sItem)
{
    // sItem stays in the shared state for the later requests: the raw stock requests and the
    // sales-rank URLs read it from there.
    m_state.sItem = sItem;
    m_timer1.setInterval(kIngramMs);
    m_timer1.start();
    m_state.bLookupDone = false;
    m_state.sRequestPath = QStringLiteral("http://") + IngramHost()
        + QStringLiteral("/cws/contentws.aspx?UserName=WPNJ_Qut85&queryType=9&startrecord=1&endrecord=1"
                         "&liveupdate=Y&query=bn%3D")
        + sItem.trimmed();
    m_state.iRequestKind = IngramKind;
    WaitForLookup(IngramHost(), kHttpPort);
    m_timer1.stop();
    m_timer1.start();

    // The store type is read only now, after the first distributor has answered.
    const QString version = m_settings.setting(Setting::VERSION);
    if (version == QLatin1String("ABA")) {
        m_state.sRequestPath = SupplierStockUrl(ContentServiceHost(), sItem);
        LoadSupplierStock(m_state.sRequestPath);
    }
    RestartTimer1(kStockServerMs);
    if (version == QLatin1String("CBA")) {
        m_state.iRequestKind = AppalachianKind;
        WaitForLookup(AppalachianHost(), kStockServerPort);
        RestartTimer1(kStockServerMs);
        m_state.iRequestKind = AnchorKind;
        WaitForLookup(AnchorHost(), kStockServerPort);
    }
    m_timer1.stop();
}

// Sales rank uses the HTTP client and Timer2, not the socket and Timer1.
void LookupClient::SalesRankLookup(const QString& sItem)
{
    m_state.sItem = sItem;
    LoadSalesRank();
}

void LookupClient::HubQuery(const QString& path)
{
    m_state.sRequestPath = path;
    m_state.iRequestKind = HubKind;
    RestartTimer1(kHubMs);
    // The HUB host is read from the settings on every query.
    WaitForLookup(m_settings.setting(Setting::IH_SITE), kHttpPort);
    m_timer1.stop();
}

void LookupClient::SymtioActivation(const QString& fields)
{
    // The fields become the request body only at connect, where a fresh transaction id is added.
    m_state.sPayload = fields;
    m_state.iRequestKind = SymtioKind;
    m_state.sRequestPath = QStringLiteral("activate");
    RestartTimer1(kSymtioMs);
    WaitForLookup(m_settings.setting(Setting::SYM_SA), kHttpPort);
    m_timer1.stop();
}

void LookupClient::GiftCard(const QString& line)
{
    if (m_settings.setting(Setting::G_USEGIVEX) == QLatin1String("1")) {
        // NextToken takes the command, card and amount from the front of a copy of the line, in
        // that order.
        QString rest = line;
        const QString command = NextToken(rest, kBlank);
        const QString card = NextToken(rest, kBlank);
        const QString amount = NextToken(rest, kBlank);
        RunGivex(command, card, amount);
        return;
    }
    // The store's own server: no timer; the exchange has a bound of its own.
    m_state.sPayload = line;
    m_state.iRequestKind = GiftCardKind;
    WaitForLookup(GiftCardHost(), kGiftCardServerPort);
}

} // namespace zq
