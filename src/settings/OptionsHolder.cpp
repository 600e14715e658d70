#include "settings/OptionsHolder.h"

#include "base/Outcome.h"
#include "settings/Options.h"

namespace zq {

OptionsHolder::OptionsHolder(SettingsStore& store, HostLinkSetup& link, QString pubTrackFtpHost,
                             QObject* parent)
    : QObject(parent), m_store(store), m_link(link),
      m_pubTrackFtpHost(std::move(pubTrackFtpHost))
{
}

OptionsHolder::~OptionsHolder() = default;

Options& OptionsHolder::frmOptions()
{
    if (!m_options) {
        m_options = std::make_unique<Options>(m_store, m_link, m_pubTrackFtpHost);
        connect(m_options.get(), &Options::lBaudChanged, this, &OptionsHolder::lBaudChanged);
        // The defaults of missing settings are stored at the first load; a later one (a
        // reload, the one after the dialog closed) runs while the host may be waiting, and
        // uses them without a write.
        m_options->load(m_loaded ? Options::Defaults::Keep : Options::Defaults::Store);
        m_loaded = true;
        emit created(m_options.get());
    }
    return *m_options;
}

QString OptionsHolder::setting(Setting s)
{
    return frmOptions().setting(s);
}

void OptionsHolder::cmdOK_Click()
{
    if (!m_options)
        return;
    if (m_options->applyEnabled()) {
        if (const Outcome applied = m_options->ApplySettings(); !applied) {
            emit applyFailed(applied.error());
            return;
        }
        emit setupsUpdated();
    }
    destroy();
    emit refreshRequested();
}

void OptionsHolder::cmdCancel_Click()
{
    destroy();
}

void OptionsHolder::reload()
{
    destroy();
    frmOptions();
}

void OptionsHolder::destroy()
{
    if (!m_options)
        return;
    emit aboutToDestroy();
    m_options.reset();
}

} // namespace zq
