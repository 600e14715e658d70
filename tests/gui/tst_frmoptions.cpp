// The options dialog over the running copy: its tabs and their order, the fields' kinds,
// Apply's enabled state, the Givex fields, the fields as live views, and OK, Cancel, Esc and
// the close box.
#include "gui/ShellFixture.h"

#include "gui/frmOptions.h"
#include "gui/frmSystray.h"
#include "settings/Options.h"
#include "settings/OptionsHolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

using namespace zq;
using namespace zq::test;

// Each slot gets a fresh started fixture from init(), with the options dialog already open;
// cleanup() destroys it all.
class TestFrmOptions : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ShellFixture> m_f;
    // The QPointer turns null when the dialog is destroyed, which is what the
    // QTRY_VERIFY(!m_dialog) waits and cleanup() rely on.
    QPointer<frmOptions> m_dialog;

    // Looks the name up anywhere under the dialog. qFatal stops the run at once, so a misnamed
    // field never turns into a null dereference further down.
    template <typename T>
    T* field(const QString& name)
    {
        T* w = m_dialog->findChild<T*>(name);
        if (!w)
            qFatal("no field %s", qPrintable(name));
        return w;
    }
    QPushButton* button(const char* name) { return field<QPushButton>(QString::fromLatin1(name)); }
    // The Options behind the dialog, reached through the bridge's holder.
    // dialogOverAnExistingRunningCopyDoesNotReload compares its address.
    Options& options() { return m_f->bridge().options().frmOptions(); }
    // The tab holding a widget, by caption.
    QString tabOf(QWidget* w)
    {
        // tabOf() returns an empty caption when no tab page contains w, which makes the comparison
        // fail.
        QTabWidget* tabs = m_dialog->SSTab1();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(w))
                return tabs->tabText(i);
        }
        return {};
    }
    void openDialog()
    {
        // The dialog is opened as a user would, with the main window's Configuration button. The
        // dialog is then taken from the shell, which keeps it.
        m_f->shell().mainWindow().findChild<QPushButton*>("Command2")->click();
        m_dialog = m_f->shell().optionsDialog();
        QVERIFY(m_dialog);
        QVERIFY(m_dialog->isVisible());
    }

private slots:
    void init()
    {
        m_f = std::make_unique<ShellFixture>();
        QVERIFY(m_f->start());
        openDialog();
    }
    void cleanup()
    {
        m_f.reset();
        // Once the fixture is gone the dialog must be gone too: nothing may outlive the shell.
        QVERIFY(!m_dialog);
    }

    void opensOnAboveTreeLineWithEightTabs()
    {
        QCOMPARE(m_dialog->windowTitle(), QString("Options"));
        QTabWidget* tabs = m_dialog->SSTab1();
        QStringList captions;
        for (int i = 0; i < tabs->count(); ++i)
            captions << tabs->tabText(i);
        QCOMPARE(captions, (QStringList{"General", "giveX ", "Above Tree Line", "PubTrack", "ZEVO/HUB", "BNC",
                                        "Parable", "BookScan"}));
        QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("Above Tree Line"));
        QVERIFY(field<QLineEdit>("at_ftp")->isVisible());
        // Its size equals both its minimum and its maximum, so the dialog cannot be resized.
        QCOMPARE(m_dialog->size(), m_dialog->minimumSize());
        QCOMPARE(m_dialog->size(), m_dialog->maximumSize());
    }

    void buttonsFollowTheTabsInTabOrder()
    {
        const QList<QWidget*> wanted{m_dialog->SSTab1()->tabBar(), button("cmdOK"), button("cmdCancel"),
                                     button("cmdApply")};
        QCOMPARE(button("cmdOK")->text(), QString("OK"));
        QCOMPARE(button("cmdCancel")->text(), QString("Cancel"));
        QCOMPARE(button("cmdApply")->text(), QString("Apply"));
        QList<QWidget*> seen;
        QWidget* w = m_dialog;
        // Walks the focus chain once round, from the dialog back to it, and keeps only the first
        // visit of each wanted widget. Fields in between do not matter, only the order of these
        // four.
        do {
            w = w->nextInFocusChain();
            if (wanted.contains(w) && !seen.contains(w))
                seen << w;
        } while (w != m_dialog);
        QCOMPARE(seen, wanted);
        // Left to right, too.
        QVERIFY(button("cmdOK")->x() < button("cmdCancel")->x());
        QVERIFY(button("cmdCancel")->x() < button("cmdApply")->x());
    }

    void fieldsHaveTheirTabsAndKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("kind");
        QTest::newRow("cbVersion") << "cbVersion" << "General" << "list";
        QTest::newRow("cboCOM") << "cboCOM" << "General" << "list";
        QTest::newRow("SANNo") << "SANNo" << "General" << "text";
        QTest::newRow("Password shows its text") << "Password" << "General" << "text";
        QTest::newRow("cbBaud") << "cbBaud" << "General" << "list";
        // The caption's trailing blank is part of it and has to match exactly.
        QTest::newRow("usegivex") << "usegivex" << "giveX " << "check";
        QTest::newRow("gpass shows its text") << "gpass" << "giveX " << "text";
        QTest::newRow("at_password shows its text") << "at_password" << "Above Tree Line" << "text";
        QTest::newRow("cbCG") << "cbCG" << "Above Tree Line" << "check";
        QTest::newRow("st_password is masked") << "st_password" << "PubTrack" << "masked";
        QTest::newRow("ih_branch") << "ih_branch" << "ZEVO/HUB" << "text";
        QTest::newRow("bc_directory") << "bc_directory" << "BNC" << "text";
        QTest::newRow("pb_ftp") << "pb_ftp" << "Parable" << "text";
        QTest::newRow("sym_dfp is masked") << "sym_dfp" << "BookScan" << "masked";
        QTest::newRow("sym_sa out of sight") << "sym_sa" << "BookScan" << "hidden";
        QTest::newRow("sym_sp out of sight, masked") << "sym_sp" << "BookScan" << "hidden masked";
    }
    void fieldsHaveTheirTabsAndKinds()
    {
        QFETCH(QString, name);
        QFETCH(QString, tab);
        QFETCH(QString, kind);
        QWidget* w = field<QWidget>(name);
        QCOMPARE(tabOf(w), tab);
        // The field's tab is made current so that isVisible() depends only on the field's own
        // hidden state. This takes the field's grandparent as its tab page.
        m_dialog->SSTab1()->setCurrentIndex(m_dialog->SSTab1()->indexOf(w->parentWidget()->parentWidget()));
        if (kind == "list") {
            auto* list = qobject_cast<QComboBox*>(w);
            QVERIFY(list && list->isEditable());
        } else if (kind == "check") {
            QVERIFY(qobject_cast<QCheckBox*>(w));
        } else {
            auto* edit = qobject_cast<QLineEdit*>(w);
            QVERIFY(edit);
            // The echo mode is Password exactly for kinds ending in "masked", so "hidden masked"
            // checks both traits.
            QCOMPARE(edit->echoMode() == QLineEdit::Password, kind.endsWith("masked"));
            QCOMPARE(edit->isVisible(), !kind.startsWith("hidden"));
        }
    }

    void listsOfferTheirEntries()
    {
        auto entries = [this](const char* name) {
            QStringList items;
            auto* list = field<QComboBox>(QString::fromLatin1(name));
            for (int i = 0; i < list->count(); ++i)
                items << list->itemText(i);
            return items;
        };
        QCOMPARE(entries("cbVersion"), (QStringList{"CBA", "ABA"}));
        QCOMPARE(entries("cboCOM"), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
        QCOMPARE(entries("cbBaud"), (QStringList{"9600", "19200", "38400", "57600", "115200"}));
        // A clean machine's values.
        QCOMPARE(field<QComboBox>("cbVersion")->currentText(), QString("ABA"));
        QCOMPARE(field<QComboBox>("cboCOM")->currentText(), QString("COM1"));
        QCOMPARE(field<QComboBox>("cbBaud")->currentText(), QString("9600"));
    }

    void redNoteOnTheHubTab()
    {
        QLabel* note = nullptr;
        for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
            if (label->text() == "Change site from 127.0.0.1 to the ZEVO HUB ip address")
                note = label;
        }
        QVERIFY(note);
        QCOMPARE(tabOf(note), QString("ZEVO/HUB"));
        note->ensurePolished();
        QCOMPARE(note->palette().color(QPalette::WindowText), QColor(Qt::red));
    }

    void applyEnabledState_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("enabled");
        // Apply starts enabled. Each later row presses it first, then checks which action turns it
        // back on: only typing into an editable list does.
        QTest::newRow("at creation") << "none" << true;
        QTest::newRow("after Apply") << "apply" << false;
        QTest::newRow("typing into the baud list") << "type cbBaud" << true;
        QTest::newRow("typing into the port list") << "type cboCOM" << true;
        QTest::newRow("typing into the version list") << "type cbVersion" << true;
        QTest::newRow("picking from the baud list") << "pick cbBaud" << false;
        QTest::newRow("picking from the version list") << "pick cbVersion" << false;
        QTest::newRow("typing into a text box") << "type at_ftp" << false;
        QTest::newRow("ticking a check box") << "tick cbCG" << false;
    }
    void applyEnabledState()
    {
        QFETCH(QString, action);
        QFETCH(bool, enabled);
        if (action != "none") {
            QTest::mouseClick(button("cmdApply"), Qt::LeftButton);
            // Apply shows no message box.
            QVERIFY(m_f->messages().shown().isEmpty());
        }
        // This is the word after the action. For "apply" it is empty, and "apply" matches none of
        // the branches below.
        const QString target = action.section(' ', 1);
        if (action.startsWith("type")) {
            QWidget* w = field<QWidget>(target);
            auto* list = qobject_cast<QComboBox*>(w);
            // End, then "0", adds to the current text instead of replacing any selection. For a
            // list the keys go to its line edit, because typing into the line edit is the case
            // under test.
            QTest::keyClick(list ? list->lineEdit() : w, Qt::Key_End);
            QTest::keyClicks(list ? list->lineEdit() : w, "0");
        } else if (action.startsWith("pick")) {
            // Key_Down on the closed list picks the next entry without typing into it.
            QTest::keyClick(field<QComboBox>(target), Qt::Key_Down);
        } else if (action.startsWith("tick")) {
            field<QCheckBox>(target)->click();
        }
        QCOMPARE(button("cmdApply")->isEnabled(), enabled);
        // The button and the Options' own flag must agree.
        QCOMPARE(options().applyEnabled(), enabled);
    }

    void typingIsWhatARequestReads()
    {
        auto* edit = field<QLineEdit>("at_ftp");
        edit->clear();
        QTest::keyClicks(edit, "127.0.0.1:2121");
        // The setting reads the field's live text, with neither Apply nor OK pressed.
        QCOMPARE(m_f->bridge().options().setting(Setting::AT_FTP), QString("127.0.0.1:2121"));
        auto* version = field<QComboBox>("cbVersion");
        version->lineEdit()->clear();
        QTest::keyClicks(version->lineEdit(), "XYZ");
        QCOMPARE(m_f->bridge().options().setting(Setting::VERSION), QString("XYZ"));
        // Picking an entry replaces "XYZ", and the setting follows the entry.
        QTest::keyClick(version, Qt::Key_Up); // picking an entry
        QCOMPARE(m_f->bridge().options().setting(Setting::VERSION), version->currentText());
        QVERIFY(version->currentText() != "XYZ");
    }

    void givexFieldsFollowUseGivex()
    {
        const QStringList givex{"gip", "gport", "guser", "gpass"};
        auto* use = field<QCheckBox>("usegivex");
        QCOMPARE(use->text(), QString("Use Givex"));
        QVERIFY(!use->isChecked());
        for (const QString& name : givex)
            QVERIFY2(!field<QLineEdit>(name)->isEnabled(), qPrintable(name));
        // Index 1 is the giveX tab in the caption order checked above. Making it current shows the
        // fields, so keyClicks reach them.
        m_dialog->SSTab1()->setCurrentIndex(1);
        use->click();
        for (const QString& name : givex)
            QVERIFY2(field<QLineEdit>(name)->isEnabled(), qPrintable(name));
        QTest::keyClicks(field<QLineEdit>("guser"), "till7");
        use->click();
        for (const QString& name : givex)
            QVERIFY2(!field<QLineEdit>(name)->isEnabled(), qPrintable(name));
        // Unticking disables the fields but keeps their text and the setting.
        QCOMPARE(field<QLineEdit>("guser")->text(), QString("till7"));
        QCOMPARE(m_f->bridge().options().setting(Setting::G_USER), QString("till7"));
    }

    void okSavesWhileApplyIsEnabled_data()
    {
        QTest::addColumn<bool>("applyFirst");
        QTest::newRow("Apply enabled: saves and reports") << false;
        QTest::newRow("after Apply: closes without saving") << true;
    }
    void okSavesWhileApplyIsEnabled()
    {
        QFETCH(bool, applyFirst);
        if (applyFirst)
            QTest::mouseClick(button("cmdApply"), Qt::LeftButton);
        QTest::keyClicks(field<QLineEdit>("bc_login"), "store42");
        m_f->bridge().window().setLstRequest("FT BC");
        // The count before OK lets the test check that exactly one record is added.
        const int logged = m_f->logTexts().size();
        QTest::mouseClick(button("cmdOK"), Qt::LeftButton);
        // QTRY waits, through the event loop, for the dialog to be destroyed.
        QTRY_VERIFY(!m_dialog);
        // After OK no running copy remains, so the next read loads from the registry.
        QVERIFY(!m_f->bridge().options().exists());
        const bool reported = !m_f->messages().shown().isEmpty();
        QCOMPARE(reported, !applyFirst);
        if (reported)
            QCOMPARE(m_f->messages().shown().last().text, QString("Setups Updated"));
        // The main window's Refresh ran the request box.
        QCOMPARE(m_f->logTexts().size(), logged + 1);
        QCOMPARE(m_f->logTexts().last(), QString("FT BC"));
        // The next read loads from the registry.
        QCOMPARE(m_f->bridge().options().setting(Setting::BC_LOGIN), applyFirst ? QString() : QString("store42"));
    }

    void cancelDiscards_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel button") << "button";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close";
    }
    void cancelDiscards()
    {
        QFETCH(QString, how);
        QTest::keyClicks(field<QLineEdit>("bc_login"), "store42");
        if (how == "button")
            QTest::mouseClick(button("cmdCancel"), Qt::LeftButton);
        else if (how == "esc")
            QTest::keyClick(m_dialog, Qt::Key_Escape);
        else
            m_dialog->close();
        // The same checks hold for every way of closing: no copy left, no box shown, nothing
        // saved.
        QTRY_VERIFY(!m_dialog);
        QVERIFY(!m_f->bridge().options().exists());
        QVERIFY(m_f->messages().shown().isEmpty());
        QCOMPARE(m_f->bridge().options().setting(Setting::BC_LOGIN), QString());
        // Configuration opens a freshly loaded dialog.
        openDialog();
        // The reopened dialog is loaded anew, so the discarded text is not there.
        QCOMPARE(field<QLineEdit>("bc_login")->text(), QString());
    }

    void dialogOverAnExistingRunningCopyDoesNotReload()
    {
        QTest::mouseClick(button("cmdCancel"), Qt::LeftButton);
        QTRY_VERIFY(!m_dialog);
        // A request reads a setting: the running copy exists, hidden, without a dialog.
        Options& copy = options();
        // The text is set on the copy before the dialog exists. The dialog then shows that same
        // copy, as the address check proves.
        copy.setText(Setting::PB_LOGIN, "typed before the dialog");
        openDialog();
        QCOMPARE(&options(), &copy);
        QCOMPARE(field<QLineEdit>("pb_login")->text(), QString("typed before the dialog"));
    }
};

QTEST_MAIN(TestFrmOptions)
#include "tst_frmoptions.moc"
