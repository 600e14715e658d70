// The state the main window shows: the request box, the labels, the status line and the
// button states. The window listens to changed(); the bridge writes it (what the user types
// into the request box comes from the window).
#pragma once

#include <QObject>
#include <QString>

namespace zq {

class MainWindowState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString lstRequest() const { return m_lstRequest; }
    void setLstRequest(const QString& text) { set(m_lstRequest, text); }
    QString isbnLabel() const { return m_isbnLabel; }
    void setIsbnLabel(const QString& text) { set(m_isbnLabel, text); }
    QString cmStatus() const { return m_cmStatus; }
    void setCmStatus(const QString& text) { set(m_cmStatus, text); }
    // The progress box: the card processor's progress text or the latest progress line of a
    // file transfer, whichever came last.
    QString txtProgressString() const { return m_txtProgressString; }
    void setTxtProgressString(const QString& text) { set(m_txtProgressString, text); }
    QString versionLabel() const { return m_versionLabel; }
    void setVersionLabel(const QString& text) { set(m_versionLabel, text); }
    QString lBaud() const { return m_lBaud; }
    void setLBaud(const QString& text) { set(m_lBaud, text); }
    bool refreshEnabled() const { return m_refreshEnabled; }
    void setRefreshEnabled(bool enabled) { set(m_refreshEnabled, enabled); }
    bool exitEnabled() const { return m_exitEnabled; }
    void setExitEnabled(bool enabled) { set(m_exitEnabled, enabled); }
    bool windowVisible() const { return m_windowVisible; }
    void setWindowVisible(bool visible) { set(m_windowVisible, visible); }

signals:
    void changed();

private:
    template <typename T>
    void set(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        emit changed();
    }

    QString m_lstRequest = QStringLiteral("ST9781414318011 ");
    QString m_isbnLabel;
    QString m_cmStatus = QStringLiteral("READY");
    QString m_txtProgressString;
    QString m_versionLabel;
    QString m_lBaud;
    bool m_refreshEnabled = true;
    bool m_exitEnabled = true;
    bool m_windowVisible = false;
};

} // namespace zq
