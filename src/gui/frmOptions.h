// The "Options" dialog: eight tabs of fields over the options running copy, and OK, Cancel
// and Apply. The fields are live views: typing writes the running copy at once (so a request
// that reads a setting sees what is typed), and the running copy's changes show in the
// fields. The dialog lives as long as the running copy: OK, Cancel, Esc and the close box
// end both, through the holder; when the holder destroys the running copy the dialog closes
// and deletes itself.
#pragma once

#include "settings/SettingsTable.h"

#include <QDialog>
#include <QList>
#include <QMap>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace zq {

class MessageSink;
class Options;
class OptionsHolder;

class frmOptions : public QDialog {
    Q_OBJECT
public:
    // The running copy must exist (holder.frmOptions()); the dialog does not load it again.
    frmOptions(OptionsHolder& holder, MessageSink& messages, QWidget* parent = nullptr);

    QTabWidget* SSTab1() const { return m_tabs; }

    // One row of the dialog's field table.
    struct FieldDef;

public slots:
    // Esc: Cancel.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildTab(const QList<FieldDef>& fields);
    QWidget* buildField(const FieldDef& def, QWidget* parent);
    void showFields();
    void cmdApply_Click();
    void detach();

    OptionsHolder& m_holder;
    MessageSink& m_messages;
    Options* m_options;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_apply = nullptr;
    QMap<Setting, QLineEdit*> m_edits;   // text boxes and the edit parts of the lists
    QMap<Setting, QComboBox*> m_lists;
    QMap<Setting, QCheckBox*> m_checks;
};

} // namespace zq
