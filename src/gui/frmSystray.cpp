// The main window: layout, bindings to the bridge's state, and the button handlers.
#include "gui/frmSystray.h"

#include "app/Bridge.h"
#include "app/MainWindowState.h"
#include "gui/ResultGridView.h"
#include "model/ResultGrid.h"
#include "serial/SerialComm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zq {

namespace {
// Pixel geometry of the window: the grid's part on the left, the controls on the right.
constexpr int kWidth = 770;
// The window has a fixed size. The grid part runs from kGridTop down to kMargin above the bottom.
constexpr int kHeight = 440;
constexpr int kLeftWidth = 530;
constexpr int kGridTop = 36;
constexpr int kMargin = 8;

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QPushButton* button(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // With autoDefault off, a focused button does not become the default that Enter presses.
    b->setAutoDefault(false);
    return b;
}
} // namespace

// With CustomizeWindowHint and only these hints, the title bar shows the system menu and close box
// but no minimise or maximise buttons.
frmSystray::frmSystray(Bridge& bridge, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      m_bridge(bridge)
{
    setObjectName(QStringLiteral("frmSystray"));
    setWindowTitle(QStringLiteral("ZEVO QLN"));
    QIcon icon;
    // Three sizes are added so the platform can pick the nearest for the title bar and taskbar.
    for (int size : {32, 64, 256})
        icon.addFile(QStringLiteral(":/zevoqln/zevoqln-%1.png").arg(size));
    setWindowIcon(icon);
    setFixedSize(kWidth, kHeight);
    buildLeftPart();
    buildRightColumn();

    MainWindowState& state = m_bridge.window();
    // The loading label follows the grid's state rather than the window's, so the grid's changes
    // also refresh the window.
    connect(&state, &MainWindowState::changed, this, &frmSystray::showState);
    connect(&m_bridge.grid(), &ResultGrid::changed, this, &frmSystray::showState);
    showState();
}

void frmSystray::buildLeftPart()
{
    m_isbn = new QLabel(this);
    m_isbn->setObjectName(QStringLiteral("ISBN"));
    m_isbn->setAlignment(Qt::AlignCenter);
    // The ISBN label fills the strip above the grid: 530 - 16 = 514 pixels wide and 36 - 16 = 20
    // high.
    m_isbn->setGeometry(kMargin, kMargin, kLeftWidth - 2 * kMargin, kGridTop - 2 * kMargin);

    // The grid view starts at kGridTop and may grow to 440 - 36 - 8 = 396 pixels before it
    // scrolls.
    m_grd1 = new ResultGridView(m_bridge.grid(), kGridTop, kHeight - kGridTop - kMargin, this);

    m_loading = new QLabel(QStringLiteral("LOADING ..."), this);
    m_loading->setObjectName(QStringLiteral("Label1"));
    QFont serif(QStringLiteral("Times New Roman"), 48);
    serif.setStyleHint(QFont::Serif);
    m_loading->setFont(serif);
    m_loading->setStyleSheet(QStringLiteral("color: #800000;"));
    m_loading->setAlignment(Qt::AlignCenter);
    // The overlay covers the whole grid area. It passes mouse events through and is raised above
    // the grid view, which was created before it.
    m_loading->setGeometry(0, kGridTop, kLeftWidth, kHeight - kGridTop - kMargin);
    m_loading->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_loading->raise();
}

void frmSystray::buildRightColumn()
{
    auto* column = new QWidget(this);
    // The controls column starts at x = 538 and is 770 - 530 - 16 = 224 pixels wide and 424 high.
    column->setGeometry(kLeftWidth + kMargin, kMargin, kWidth - kLeftWidth - 2 * kMargin, kHeight - 2 * kMargin);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);

    m_version = boldLabel(QString(), column);
    m_version->setObjectName(QStringLiteral("Label5"));
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setWordWrap(true);
    m_configuration = button(QStringLiteral("Command2"), tr("Configuration"), column);
    m_exit = button(QStringLiteral("cmdExit"), tr("E&xit"), column);
    m_debug = new QCheckBox(tr("Debug"), column);
    m_debug->setObjectName(QStringLiteral("Check1"));
    auto* statusCaption = new QLabel(tr("Status"), column);
    statusCaption->setObjectName(QStringLiteral("Label3"));
    m_status = boldLabel(QString(), column);
    m_status->setObjectName(QStringLiteral("cmStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: #000080;"));

    layout->addWidget(m_version);
    layout->addSpacing(kMargin);
    layout->addWidget(m_configuration);
    layout->addWidget(m_exit);
    layout->addWidget(m_debug);
    layout->addSpacing(kMargin);
    layout->addWidget(statusCaption);
    layout->addWidget(m_status);
    layout->addStretch(1);
    layout->addWidget(buildDebugPanel());

    // The request text is cleared before the configuration request goes out.
    connect(m_configuration, &QPushButton::clicked, this, [this] {
        m_bridge.window().setLstRequest(QString());
        emit configurationRequested();
    });
    connect(m_exit, &QPushButton::clicked, this, &frmSystray::cmdExit_Click);
    connect(m_debug, &QCheckBox::toggled, this, &frmSystray::Check1_Click);
}

QGroupBox* frmSystray::buildDebugPanel()
{
    // The panel has no parent here; adding it to the column's layout reparents it. It stays hidden
    // until Debug is checked.
    m_debugPanel = new QGroupBox(QStringLiteral("Frame2"));
    m_debugPanel->setObjectName(QStringLiteral("Frame2"));
    m_debugPanel->hide();
    auto* grid = new QGridLayout(m_debugPanel);

    auto* cmd = new QLabel(tr("Cmd:"), m_debugPanel);
    cmd->setObjectName(QStringLiteral("Label2"));
    m_request = new QLineEdit(m_debugPanel);
    m_request->setObjectName(QStringLiteral("lstRequest"));
    grid->addWidget(cmd, 0, 0);
    grid->addWidget(m_request, 0, 1, 1, 2);

    auto* clear = button(QStringLiteral("Command1"), tr("Clear"), m_debugPanel);
    m_refresh = button(QStringLiteral("btRefresh"), tr("Refresh"), m_debugPanel);
    auto* stop = button(QStringLiteral("Command3"), tr("Stop FT"), m_debugPanel);
    grid->addWidget(clear, 1, 0);
    grid->addWidget(m_refresh, 1, 1);
    grid->addWidget(stop, 1, 2);

    m_baud = new QLabel(m_debugPanel);
    m_baud->setObjectName(QStringLiteral("lBaud"));
    grid->addWidget(m_baud, 2, 0, 1, 3);
    auto* icvCaption = boldLabel(tr("ICVerify STATUS"), m_debugPanel);
    icvCaption->setObjectName(QStringLiteral("Label6"));
    grid->addWidget(icvCaption, 3, 0, 1, 3);
    m_progress = new QLineEdit(m_debugPanel);
    m_progress->setObjectName(QStringLiteral("txtProgressString"));
    m_progress->setReadOnly(true);
    grid->addWidget(m_progress, 4, 0, 1, 3);

    // Typing writes the state at once. The state's change then calls showState, which finds the
    // text equal and leaves the field alone.
    connect(m_request, &QLineEdit::textEdited, &m_bridge.window(), &MainWindowState::setLstRequest);
    connect(clear, &QPushButton::clicked, this, [this] { m_bridge.window().setLstRequest(QString()); });
    connect(m_refresh, &QPushButton::clicked, &m_bridge, &Bridge::btRefresh_Click);
    connect(stop, &QPushButton::clicked, this, &frmSystray::Command3_Click);
    return m_debugPanel;
}

void frmSystray::showState()
{
    const MainWindowState& state = m_bridge.window();
    // Setting equal text would move the cursor of the field being typed in.
    if (m_request->text() != state.lstRequest())
        m_request->setText(state.lstRequest());
    m_isbn->setText(state.isbnLabel());
    m_status->setText(state.cmStatus());
    m_version->setText(state.versionLabel());
    // An empty baud shows as "0".
    m_baud->setText(state.lBaud().isEmpty() ? QStringLiteral("0") : state.lBaud());
    m_progress->setText(state.txtProgressString());
    m_refresh->setEnabled(state.refreshEnabled());
    m_exit->setEnabled(state.exitEnabled());
    m_loading->setVisible(m_bridge.grid().isLoading());

    // The window is shown or hidden only when it differs from the state, and showing also brings
    // it to the front.
    if (state.windowVisible() && !isVisible()) {
        show();
        raise();
        activateWindow();
    } else if (!state.windowVisible() && isVisible()) {
        hide();
    }
}

void frmSystray::showFromTray()
{
    // A minimised window is brought back to its normal size, not shown as an icon again.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    // Once the minimised flag is cleared, the state change lets showState show the window. raise
    // and activate cover a window that was already visible.
    m_bridge.window().setWindowVisible(true);
    raise();
    activateWindow();
}

void frmSystray::toggleFromTray()
{
    // A minimised window counts as out of sight: the double click brings it back.
    if (isVisible() && !isMinimized())
        m_bridge.window().setWindowVisible(false);
    else
        showFromTray();
}

void frmSystray::Command3_Click()
{
    SerialComm& serial = m_bridge.serial();
    // A running transfer is aborted first, and the request text is cleared either way.
    if (serial.XferActive() != 0)
        serial.AbortTransfer();
    m_bridge.window().setLstRequest(QString());
}

void frmSystray::Check1_Click()
{
    m_debugPanel->setVisible(m_debug->isChecked());
    m_version->setText(m_bridge.window().versionLabel());
}

void frmSystray::cmdExit_Click()
{
    m_bridge.exitSequence();
}

void frmSystray::unload()
{
    // The flag must be set before close, so closeEvent accepts the close instead of treating it as
    // the operator's close box.
    m_unloading = true;
    close();
}

void frmSystray::closeEvent(QCloseEvent* event)
{
    // The close box either hides the window through the state or starts the exit sequence. Either
    // way the event is ignored unless the window is unloading, so only unload really closes it.
    if (!m_unloading) {
        if (m_hideOnClose)
            m_bridge.window().setWindowVisible(false);
        else
            cmdExit_Click(); // a confirmed exit unloads the window
    }
    event->setAccepted(m_unloading);
}

} // namespace zq
