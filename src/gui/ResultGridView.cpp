// The grid's view: geometry and look taken from the result grid's layout.
#include "gui/ResultGridView.h"

#include "gui/GridModel.h"
#include "model/ResultGrid.h"

#include <QHeaderView>

namespace zq {

namespace {
// Formats a colour for a style sheet as "#rrggbb". The top byte is masked off and the rest is
// padded to six hex digits, so 0xFF00 gives "#00ff00".
QString rgb(quint32 colour)
{
    return QStringLiteral("#%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}
} // namespace

// The model is parented to the view and is deleted with it. followLayout runs once at the end of
// construction and again on every change of the grid, so the view always matches the grid's
// current layout.
ResultGridView::ResultGridView(ResultGrid& grid, int top, int maxHeight, QWidget* parent)
    : QTableView(parent), m_grid(grid), m_model(new GridModel(grid, this)), m_top(top), m_maxHeight(maxHeight)
{
    setObjectName(QStringLiteral("grd1"));
    setModel(m_model);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setWordWrap(false);
    // The grid's narrow columns (500 twips) are sized for a small font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    horizontalHeader()->setFont(small);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row and header heights come from the metrics of the 8-point font set just above, so these
    // lines must stay after setFont.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setFixedHeight(fontMetrics().height() + 6);
    connect(&m_grid, &ResultGrid::changed, this, &ResultGridView::followLayout);
    followLayout();
}

void ResultGridView::followLayout()
{
    setVisible(m_grid.isVisible());
    const QString sheet = QStringLiteral("QTableView { background-color: %1; color: %2; gridline-color: #808080; }"
                                         "QHeaderView::section { background-color: %3; color: %2;"
                                         " border: 0; border-right: 1px solid %1; border-bottom: 1px solid %1;"
                                         " padding: 0 1px; }")
                              .arg(rgb(m_grid.background()), rgb(m_grid.foreground()), rgb(m_grid.headerBackground()));
    // The sheet is set only when it differs, so a grid change that leaves the colours alone does
    // not restyle the view.
    if (sheet != styleSheet())
        setStyleSheet(sheet);

    int columnsWidth = 0;
    for (int c = 0; c < m_grid.cols(); ++c) {
        // Widths are rounded from twips: 500 twips give (500 + 7) / 15 = 33 pixels. The sum reads
        // back what the view holds.
        setColumnWidth(c, twipsToPixels(m_grid.colWidth(c)));
        columnsWidth += columnWidth(c);
    }
    const int frame = 2 * frameWidth();
    // The layout's width, widened where its columns would not fit without scrolling.
    const int width = qMax(twipsToPixels(m_grid.width()), columnsWidth + frame);
    // The model's rows exclude the grid's header row, which the horizontal header shows instead.
    // For example, a 20-pixel header, 10 rows of 18 and a 2-pixel frame need 202 pixels. A layout
    // of 1500 twips (100 pixels) then grows to 202, unless m_maxHeight is smaller.
    const int rowsHeight = horizontalHeader()->height() + m_model->rowCount() * verticalHeader()->defaultSectionSize();
    const int height = qMin(m_maxHeight, qMax(twipsToPixels(m_grid.height()), rowsHeight + frame));
    setGeometry(twipsToPixels(m_grid.left()), m_top, width, height);
}

} // namespace zq
