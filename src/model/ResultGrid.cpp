/*
 * Fills a grid from one of three static layout tables. InitGrid resets the cells to a header row
 * plus one open, empty data row and copies the widths, alignment, position and colours.
 * AddStatusRow, AppendDataRow and setCell pass the text through SafeCellText and emit changed().
 * resizeRows and setCols pad or trim each row to m_cols cells. m_height starts at 375 and grows by
 * 200 for each row that AddStatusRow or AppendDataRow adds.
 */
#include "model/ResultGrid.h"

#include "model/CellText.h"

namespace zq {

namespace {
struct Column {
    const char* header;
    int width;
};

struct LayoutDef {
    QVector<Column> columns;
    int width;
    int left;
    ResultGrid::Alignment alignment;
};

// Numbers 1 to 3 pick a static table; any other number gives null, so InitGrid returns untouched.
const LayoutDef* layoutDef(int layout)
{
    static const LayoutDef stock{{{"Vendor", 1400}, {"DC", 1400}, {"Hand", 800}, {"Order", 600},
                                   {"Cmtd", 600}, {"Disc", 650}, {"Date", 950}, {"Retail", 1200}},
                                  7115, 100, ResultGrid::Alignment::General};
    static const LayoutDef rank{{{"Rank", 500}, {"Date", 1800}, {"Qty", 500}, {"Rank", 500}, {"Date", 1800}},
                                 5100, 800, ResultGrid::Alignment::General};
    static const LayoutDef status{{{"Code", 500}, {"Description", 3400}}, 3900, 2070,
                                   ResultGrid::Alignment::LeftCenter};
    switch (layout) {
    case ResultGrid::StockLayout: return &stock;
    case ResultGrid::SalesRankLayout: return &rank;
    case ResultGrid::StatusLayout: return &status;
    default: return nullptr;
    }
}

constexpr int kInitialHeight = 375;
constexpr int kRowHeight = 200;
} // namespace

ResultGrid::ResultGrid(QObject* parent) : QObject(parent) {}

void ResultGrid::InitGrid(int layout)
{
    const LayoutDef* def = layoutDef(layout);
    if (!def)
        return;
    m_layout = layout;
    // setCols comes first so that resizeRows(1) pads the fresh header row to the new column count.
    setCols(int(def->columns.size()));
    m_cells.clear();
    resizeRows(1);
    m_height = kInitialHeight;
    m_width = def->width;
    m_alignments = QVector<Alignment>(m_cols, Alignment::General);
    m_alignments[0] = def->alignment;
    // Only the status layout sets a second column's alignment; every other column stays General.
    if (def->alignment == Alignment::LeftCenter && m_cols > 1)
        m_alignments[1] = def->alignment;
    for (int c = 0; c < m_cols; ++c)
        m_cells[0][c] = QString::fromLatin1(def->columns[c].header);
    // Opens the empty data row 1 that AddStatusRow and AppendDataRow write into.
    resizeRows(2);
    m_colWidths.clear();
    for (const Column& col : def->columns)
        m_colWidths.append(col.width);
    m_background = 0x000080;       // dark blue
    m_headerBackground = 0x0000FF; // light blue
    m_foreground = 0xFFFFFF;       // bright white
    m_left = def->left;
    emit changed();
}

void ResultGrid::AddStatusRow(const QString& code, const QString& text, const QStringList& moreFields)
{
    // The code and description need two columns; with fewer, the call does nothing and emits
    // nothing.
    if (m_cols < 2)
        return;
    resizeRows(rows() + 1);
    m_height += kRowHeight;
    // Each call writes row 1, replacing whatever an earlier call put there. For example, after
    // InitGrid(StatusLayout) one call leaves 3 rows and a height of 575.
    m_cells[1][0] = SafeCellText(code);
    QString description = SafeCellText(text);
    for (const QString& field : moreFields)
        description += QLatin1Char('\t') + SafeCellText(field);
    m_cells[1][1] = description;
    emit changed();
}

void ResultGrid::AppendDataRow(const QStringList& cells)
{
    if (rows() == 0)
        return;
    QStringList& row = m_cells[rows() - 1];
    // Cells past m_cols are dropped, and missing ones leave the cell empty. For example, in the
    // stock layout the first call fills row 1, leaving 3 rows and a height of 575.
    for (int c = 0; c < m_cols && c < cells.size(); ++c)
        row[c] = SafeCellText(cells[c]);
    resizeRows(rows() + 1);
    m_height += kRowHeight;
    emit changed();
}

void ResultGrid::setRows(int count)
{
    const int before = rows();
    resizeRows(count);
    // Announces only a real change; a negative count is clamped to 0 rows.
    if (rows() != before)
        emit changed();
}

void ResultGrid::resizeRows(int count)
{
    count = qMax(0, count);
    m_cells.resize(count);
    for (QStringList& row : m_cells) {
        // New rows arrive empty and are padded to m_cols cells, so cell() and setCell can index
        // any column below m_cols.
        while (row.size() < m_cols)
            row.append(QString());
    }
}

void ResultGrid::setCols(int cols)
{
    m_cols = cols;
    for (QStringList& row : m_cells) {
        while (row.size() < m_cols)
            row.append(QString());
        // Narrowing the grid drops the rightmost cells of every row.
        while (row.size() > m_cols)
            row.removeLast();
    }
}

QString ResultGrid::cell(int row, int col) const
{
    // An out-of-range read gives an empty string.
    if (row < 0 || row >= rows() || col < 0 || col >= m_cols)
        return {};
    return m_cells[row][col];
}

void ResultGrid::setCell(int row, int col, const QString& text)
{
    // An out-of-range write is ignored without a signal.
    if (row < 0 || row >= rows() || col < 0 || col >= m_cols)
        return;
    m_cells[row][col] = SafeCellText(text);
    emit changed();
}

QStringList ResultGrid::rowTexts(int row) const
{
    return row >= 0 && row < rows() ? m_cells[row] : QStringList();
}

void ResultGrid::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    emit changed();
}

void ResultGrid::ShowLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit changed();
}

} // namespace zq
