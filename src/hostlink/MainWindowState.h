// The state the main window shows and the host link keeps: the request box, the labels,
// the status line, the button states and the flags of the serial link. The window
// listens to changed(); the core writes it.
#pragma once

#include <QObject>
#include <QString>

namespace zq {

class MainWindowState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Set at every window activation; while true, the next request that matches no
    // command drains the serial input instead of answering with the prompt.
    bool JustInit = false;
    // Set by the serial component's two file-transfer completion events.
    bool bTransferDone = false;
    // Characters received since the last line feed.
    QString sLineBuffer;
    // Field separator, start of text and end of text, set at every activation.
    QString sFieldSeparator;
    QString sStartOfText;
    QString sEndOfText;

    QString lstRequest() const { return m_lstRequest; }
    void setLstRequest(const QString& text) { set(m_lstRequest, text); }
    QString isbnLabel() const { return m_isbnLabel; }
    void setIsbnLabel(const QString& text) { set(m_isbnLabel, text); }
    QString cmStatus() const { return m_cmStatus; }
    void setCmStatus(const QString& text) { set(m_cmStatus, text); }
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
    QString m_versionLabel;
    QString m_lBaud;
    bool m_refreshEnabled = true;
    bool m_exitEnabled = true;
    bool m_windowVisible = false;
};

} // namespace zq
