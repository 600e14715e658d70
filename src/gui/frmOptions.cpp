// The options dialog: the tab and field tables, the bindings to the running copy, and the
// OK, Cancel and Apply buttons.
#include "gui/frmOptions.h"

#include "app/MessageSink.h"
#include "base/Outcome.h"
#include "settings/Options.h"
#include "settings/OptionsHolder.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

namespace zq {

// One row of a tab's field table. Its kind decides which widget buildField makes and where
// buildTab places it.
struct frmOptions::FieldDef {
    enum Kind {
        Text,
        Narrow,      // a short text box (a port, a branch)
        Masked,      // a text box that shows "*" for every character
        List,        // an editable drop-down list
        Check,       // a check box with its own caption
        CheckRight,  // a check box whose caption stands on the left, the box at its right end
        Hidden,      // a text box the operator never sees
        HiddenMasked,
        Note,        // the red note below the fields
    };
    Setting setting; // unused for the note
    const char* label;
    Kind kind;
};

namespace {
using Def = frmOptions::FieldDef;

// A tab's caption and its fields, listed top to bottom in the order they appear.
struct TabDef {
    const char* caption;
    QList<Def> fields;
};

// clang-format off
const QList<TabDef>& tabTable()
{
    // The table is built once, on the first call. Its order is the order of SSTab1's tabs, so
    // kFirstTab is an index into it.
    static const QList<TabDef> tabs{
        {"General", {{Setting::VERSION, "Version:", Def::List}, {Setting::COMPORT, "COM Port:", Def::List},
                     {Setting::SAN, "SAN No.", Def::Text}, {Setting::PASSWORD, "Password", Def::Text},
                     {Setting::BAUD, "Baud", Def::List}}},
        {"giveX ", {{Setting::G_USEGIVEX, "Use Givex", Def::Check}, {Setting::G_IP, "I/P Address", Def::Text},
                    {Setting::G_PORT, "Port", Def::Narrow}, {Setting::G_USER, "User Name", Def::Text},
                    {Setting::G_PASS, "Password", Def::Text}}},
        {"Above Tree Line", {{Setting::AT_FTP, "FTP Address", Def::Text}, {Setting::AT_LOGIN, "User Name", Def::Text},
                             {Setting::AT_PASSWORD, "Password", Def::Text}, {Setting::AT_DIRECTORY, "Directory", Def::Text},
                             {Setting::CG, "Send to Vedididud Orava", Def::CheckRight}}},
        {"PubTrack", {{Setting::ST_FTP, "FTP Address", Def::Text}, {Setting::ST_LOGIN, "User Name", Def::Text},
                      {Setting::ST_PASSWORD, "Password", Def::Masked}, {Setting::ST_DIRECTORY, "Directory", Def::Text}}},
        {"ZEVO/HUB", {{Setting::IH_SITE, "Site", Def::Text}, {Setting::IH_BRANCH, "Branch", Def::Narrow},
                      {Setting::IH_SITE, "Change site from 127.0.0.1 to the ZEVO HUB ip address", Def::Note}}},
        {"BNC", {{Setting::BC_FTP, "FTP Address", Def::Text}, {Setting::BC_LOGIN, "User Name", Def::Text},
                 {Setting::BC_PASSWORD, "Password", Def::Text}, {Setting::BC_DIRECTORY, "Directory", Def::Text}}},
        {"Parable", {{Setting::PB_FTP, "FTP Address", Def::Text}, {Setting::PB_LOGIN, "User Name", Def::Text},
                     {Setting::PB_PASSWORD, "Password", Def::Text}, {Setting::PB_DIRECTORY, "Directory", Def::Text}}},
        {"BookScan", {{Setting::SYM_DFA, "FTP Address", Def::Text}, {Setting::SYM_DFU, "User Name", Def::Text},
                      {Setting::SYM_DFP, "Password", Def::Masked}, {Setting::SYM_DIRECTORY, "Directory", Def::Text},
                      {Setting::SYM_SA, nullptr, Def::Hidden}, {Setting::SYM_SP, nullptr, Def::HiddenMasked}}},
    };
    return tabs;
}
// clang-format on

constexpr int kFirstTab = 2; // "Above Tree Line"
// Field widths are in pixels. A drop-down list gets at least half of kFieldWidth.
constexpr int kFieldWidth = 220;
constexpr int kNarrowWidth = 70;

// The style property takes a Unicode code, and 42 is "*", so the masked text shows asterisks
// whatever the style's own default.
void maskWithAsterisks(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}
} // namespace

// m_options is taken from the holder before any binding is made. OK and Cancel go to the holder,
// while Apply stays in the dialog. The running copy's changes refresh the fields, and the holder's
// aboutToDestroy detaches the dialog.
frmOptions::frmOptions(OptionsHolder& holder, MessageSink& messages, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      m_holder(holder), m_messages(messages), m_options(&holder.frmOptions())
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Options"));

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    m_tabs->setUsesScrollButtons(false); // every tab caption in sight
    for (const TabDef& tab : tabTable())
        m_tabs->addTab(buildTab(tab.fields), QString::fromLatin1(tab.caption));
    m_tabs->setCurrentIndex(kFirstTab);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_apply = new QPushButton(tr("Apply"), this);
    m_apply->setObjectName(QStringLiteral("cmdApply"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {ok, cancel, m_apply}) {
        // With autoDefault off, no button becomes the default by taking focus, so Enter in a field
        // does not press OK.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    // The dialog is held at its layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(m_tabs, ok);
    setTabOrder(ok, cancel);
    setTabOrder(cancel, m_apply);

    // OK and Cancel never close the dialog themselves. The holder ends the running copy, and
    // detach then hides and deletes the dialog.
    connect(ok, &QPushButton::clicked, &m_holder, &OptionsHolder::cmdOK_Click);
    connect(cancel, &QPushButton::clicked, &m_holder, &OptionsHolder::cmdCancel_Click);
    connect(m_apply, &QPushButton::clicked, this, &frmOptions::cmdApply_Click);
    connect(m_options, &Options::changed, this, &frmOptions::showFields);
    connect(&m_holder, &OptionsHolder::aboutToDestroy, this, &frmOptions::detach);
    showFields();

    // The size must be final before centring, since the move uses rect().
    adjustSize();
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

QWidget* frmOptions::buildTab(const QList<FieldDef>& fields)
{
    auto* page = new QWidget;
    auto* frame = new QGroupBox(tr("Parameters"), page);
    auto* grid = new QGridLayout(frame);
    // Column 2 is empty and takes the spare width, so labels and fields keep their natural width
    // at the left.
    grid->setColumnStretch(2, 1);
    int row = 0;
    for (const FieldDef& def : fields) {
        if (def.kind == FieldDef::Note) {
            auto* note = new QLabel(QString::fromLatin1(def.label), frame);
            note->setStyleSheet(QStringLiteral("color: #ff0000;"));
            // The note gets a row of its own across all three columns.
            grid->addWidget(note, row++, 0, 1, 3);
            continue;
        }
        QWidget* w = buildField(def, frame);
        if (def.kind == FieldDef::Check || def.kind == FieldDef::CheckRight) {
            // A check box carries its own caption, so it spans the label and field columns.
            grid->addWidget(w, row++, 0, 1, 2, Qt::AlignLeft);
        } else if (def.kind == FieldDef::Hidden || def.kind == FieldDef::HiddenMasked) {
            // A hidden field is still built and registered, so showFields fills it, but it is
            // never placed in the grid.
            w->hide();
        } else {
            grid->addWidget(new QLabel(QString::fromLatin1(def.label), frame), row, 0);
            grid->addWidget(w, row++, 1, Qt::AlignLeft);
        }
    }
    // An empty stretching row below the last field keeps the fields at the top of the frame.
    grid->setRowStretch(row, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(frame);
    return page;
}

QWidget* frmOptions::buildField(const FieldDef& def, QWidget* parent)
{
    const Setting setting = def.setting;
    // Each widget takes its setting's field name from the settings table as its object name.
    const QString name = QString::fromLatin1(settingDef(setting).field);
    switch (def.kind) {
    case FieldDef::Check:
    case FieldDef::CheckRight: {
        auto* box = new QCheckBox(QString::fromLatin1(def.label), parent);
        if (def.kind == FieldDef::CheckRight)
            box->setLayoutDirection(Qt::RightToLeft);
        // clicked fires only on the operator's click, not on setChecked. The checks showFields
        // makes therefore do not write back into the running copy.
        connect(box, &QCheckBox::clicked, this, [this, setting](bool on) {
            if (m_options)
                m_options->setChecked(setting, on);
        });
        box->setObjectName(name);
        m_checks.insert(setting, box);
        return box;
    }
    case FieldDef::List: {
        auto* list = new QComboBox(parent);
        list->setEditable(true);
        // Typed text is never added to the list's entries, and with no completer it is not
        // auto-completed from them.
        list->setInsertPolicy(QComboBox::NoInsert);
        list->setCompleter(nullptr);
        list->addItems(Options::items(setting));
        list->setMinimumWidth(kFieldWidth / 2);
        // Typing enables Apply; picking an entry does not.
        connect(list->lineEdit(), &QLineEdit::textEdited, this, [this, setting](const QString& text) {
            if (m_options)
                m_options->setText(setting, text, Options::Edit::Typed);
        });
        // activated fires only when the operator picks an entry, never on setCurrentIndex, so
        // showFields does not loop back here.
        connect(list, &QComboBox::activated, this, [this, setting, list](int index) {
            if (m_options)
                m_options->setText(setting, list->itemText(index), Options::Edit::Picked);
        });
        list->setObjectName(name);
        m_lists.insert(setting, list);
        // The list's edit part is also kept in m_edits, so showFields sets text for every field
        // through one map and uses m_lists only to tell lists apart.
        m_edits.insert(setting, list->lineEdit());
        return list;
    }
    default: break;
    }
    auto* edit = new QLineEdit(parent);
    edit->setFixedWidth(def.kind == FieldDef::Narrow ? kNarrowWidth : kFieldWidth);
    if (def.kind == FieldDef::Masked || def.kind == FieldDef::HiddenMasked)
        maskWithAsterisks(edit);
    // textEdited fires only on typing, not on setText, so refreshing a field from the running copy
    // never writes it back.
    connect(edit, &QLineEdit::textEdited, this, [this, setting](const QString& text) {
        if (m_options)
            m_options->setText(setting, text, Options::Edit::Typed);
    });
    edit->setObjectName(name);
    m_edits.insert(setting, edit);
    return edit;
}

void frmOptions::showFields()
{
    if (!m_options)
        return;
    for (auto it = m_edits.cbegin(); it != m_edits.cend(); ++it) {
        const QString text = m_options->text(it.key());
        // Skipping an equal text leaves the cursor and selection alone in the field being typed
        // in.
        if (it.value()->text() == text)
            continue; // unchanged, or just typed here
        if (QComboBox* list = m_lists.value(it.key())) {
            // A value from the list selects its entry, so the arrow keys move from there.
            list->setCurrentIndex(list->findText(text));
            list->setEditText(text);
        } else {
            it.value()->setText(text);
        }
    }
    for (auto it = m_checks.cbegin(); it != m_checks.cend(); ++it)
        it.value()->setChecked(m_options->isChecked(it.key()));
    for (auto it = m_edits.cbegin(); it != m_edits.cend(); ++it) {
        // For a list, the whole combo box is enabled or disabled, not just its edit part.
        QWidget* w = m_lists.contains(it.key()) ? static_cast<QWidget*>(m_lists.value(it.key())) : it.value();
        w->setEnabled(m_options->isEnabled(it.key()));
    }
    m_apply->setEnabled(m_options->applyEnabled());
}

void frmOptions::cmdApply_Click()
{
    // After detach there is no running copy, and a late click does nothing.
    if (!m_options)
        return;
    // On failure the settings may already be stored; the dialog stays open for another try.
    if (const Outcome applied = m_options->cmdApply_Click(); !applied)
        m_messages.inform(MessageSink::Icon::Critical, applied.error());
}

void frmOptions::reject()
{
    // Esc is routed through the holder like Cancel. The dialog closes only once the holder
    // destroys the running copy.
    m_holder.cmdCancel_Click();
}

void frmOptions::closeEvent(QCloseEvent* event)
{
    // Closing the window is Cancel; the holder's destruction then closes it for real.
    if (m_options) {
        // While the running copy exists, the close is refused and becomes Cancel. Once detached,
        // the close proceeds normally.
        event->ignore();
        m_holder.cmdCancel_Click();
        return;
    }
    QDialog::closeEvent(event);
}

void frmOptions::detach()
{
    // The running copy is about to be destroyed, so its signals are cut and the pointer cleared,
    // which the field lambdas check. deleteLater waits for the event loop, so the dialog is not
    // deleted while the holder's signal is still being delivered to it.
    disconnect(m_options, nullptr, this, nullptr);
    m_options = nullptr;
    hide();
    deleteLater();
}

} // namespace zq
