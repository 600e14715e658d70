// The ICVerify bridge: detection, start, card request strings and their relay.
#include "payments/ICVerifyBridge.h"

#include "payments/ICVerifyModeSetting.h"
#include "platform/CardProcessor.h"
#include "platform/Console.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "model/PathHelpers.h"

#include <QStringList>

namespace zq {

namespace {

const QLatin1String kInstallBase("C:\\Icverify\\ICWin");
constexpr qint16 kNotifyByWindow = 2;

QString nextToken(QString& source, QChar delimiter)
{
    const qsizetype at = source.indexOf(delimiter);
    QString token = at < 0 ? source : source.left(at);
    source = at < 0 ? QString() : source.mid(at + 1);
    return token;
}

void removeLeadingBlanks(QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && text.at(n) == QLatin1Char(' '))
        ++n;
    text.remove(0, n);
}

QString quotedFields(const QStringList& fields)
{
    return QLatin1Char('"') + fields.join(QLatin1String("\",\"")) + QLatin1Char('"');
}

} // namespace

QString FindICVerifyDir(const MachineRoot& root)
{
    const auto candidate = [](const char* version) { return kInstallBase + QLatin1String(version); };
    QString dir = DirExists(root, candidate("404")) ? candidate("404") : candidate("403");
    for (const char* newer : {"410", "420"})
        if (DirExists(root, candidate(newer)))
            dir = candidate(newer);
    return dir;
}

QString ICVerifyStartArgs(const QString& dir, bool training)
{
    QString args = QStringLiteral("/e ") + dir + QStringLiteral(" /p ") + dir + QStringLiteral("\\icverify.set");
    if (training)
        args += QStringLiteral(" /DD");
    return args;
}

QString ICVerifyStartRequest(const QString& startArgs)
{
    return quotedFields({QStringLiteral("I1"), startArgs});
}

QString BuildCardRequest(const QString& line)
{
    QString rest = line;
    QStringList fields{nextToken(rest, QLatin1Char(' '))};
    for (int i = 1; i <= 6; ++i) {
        removeLeadingBlanks(rest);
        QString token = nextToken(rest, QLatin1Char(' '));
        if (i == 5 && token.size() > 2 && token.startsWith(QLatin1Char('$')))
            token.remove(0, 1);
        fields.append(token);
    }
    return quotedFields(fields);
}

ICVerifyBridge::ICVerifyBridge(MachineRoot root, Registry& registry, PlatformIni ini, QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_registry(registry), m_ini(std::move(ini))
{
}

ICVerifyBridge::~ICVerifyBridge() = default;

void ICVerifyBridge::Activate()
{
    // Events keep arriving while a call waits for the processor; an activation among them
    // must not replace the object that the call is using. The next activation re-detects.
    if (m_inCall)
        return;
    m_bICV = false;
    const QString dir = FindICVerifyDir(m_root);
    const ICVerifyMode mode = GetICVerifyMode();
    if (mode == ICVerifyMode::NotInstalled) {
        m_processor.reset();
        noteProcessorUp();
        return;
    }
    m_startArgs = ICVerifyStartArgs(dir, mode == ICVerifyMode::Training);
    m_bICV = InitICVerify();
}

ICVerifyMode ICVerifyBridge::GetICVerifyMode()
{
    return ReadICVerifyMode(m_registry);
}

bool ICVerifyBridge::InitICVerify()
{
    const bool created = createProcessor();
    if (created)
        sendStartRequest(QDeadlineTimer(QDeadlineTimer::Forever));
    noteProcessorUp();
    return created;
}

bool ICVerifyBridge::createProcessor()
{
    setProgress(QString());
    m_processor.reset();
    m_processor = CardProcessor::create(m_ini);
    if (!m_processor)
        return false;
    connect(m_processor.get(), &CardProcessor::progressText, this, &ICVerifyBridge::setProgress);
    connect(m_processor.get(), &CardProcessor::ended, this, &ICVerifyBridge::processorEnded);
    m_processor->setNotifierType(kNotifyByWindow);
    m_processor->attachNotifier();
    return true;
}

void ICVerifyBridge::sendStartRequest(QDeadlineTimer deadline)
{
    m_processor->setRequestString(ICVerifyStartRequest(m_startArgs));
    // A failed start request is ignored: the link counts as started. A processor that is
    // still of use gets the card requests; one that ended or did not answer (its late answer
    // would be taken for a card request's) is replaced by the next card request.
    if (!callProcess(deadline)) {
        PrintStatus(QStringLiteral("card processor: start request \"I1\" failed; ignored"));
        if (!m_processor->isRunning())
            m_processor.reset();
    }
}

StatusRow ICVerifyBridge::CardCommand(const QString& line)
{
    m_request = BuildCardRequest(line);
    return m_bICV ? Process_Transaction(m_request) : ICV_Missing();
}

StatusRow ICVerifyBridge::Process_Transaction(const QString& sRequestString)
{
    // One card command waits at most one call time-out in all. Starting a fresh processor
    // first may use half of it for the start request, so the card request still goes out.
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    if (!processorRunning() && createProcessor()) {
        const int timeout = m_processor->callTimeoutMs();
        deadline.setRemainingTime(timeout); // negative: forever
        sendStartRequest(timeout < 0 ? deadline : QDeadlineTimer(timeout / 2));
    }
    StatusRow row{QStringLiteral("998"), QStringLiteral("Could not process transaction request")};
    if (m_processor) {
        m_processor->setRequestString(sRequestString);
        if (callProcess(deadline))
            row = {QStringLiteral("210"), m_processor->answerString()};
        else
            m_processor.reset(); // a late answer must never be taken as a later request's
    }
    noteProcessorUp();
    return row;
}

bool ICVerifyBridge::callProcess(QDeadlineTimer deadline)
{
    m_inCall = true;
    const bool ok = m_processor->Process(deadline);
    m_inCall = false;
    return ok;
}

StatusRow ICVerifyBridge::ICV_Missing()
{
    return {QStringLiteral("995"), QStringLiteral("ICVerify Not Installed")};
}

// The object that ended stays until the next card request replaces it: this slot runs
// inside the object's own signal.
void ICVerifyBridge::processorEnded(const QString& why)
{
    PrintStatus(QStringLiteral("card processor: %1; the next card request starts a fresh one").arg(why));
    noteProcessorUp();
}

bool ICVerifyBridge::processorRunning() const
{
    return m_processor && m_processor->isRunning();
}

void ICVerifyBridge::noteProcessorUp()
{
    const bool up = processorRunning();
    if (up == m_processorUp)
        return;
    m_processorUp = up;
    emit processorUpChanged(up);
}

void ICVerifyBridge::setProgress(const QString& text)
{
    if (text == m_progress)
        return;
    m_progress = text;
    emit progressStringChanged(m_progress);
}

} // namespace zq
