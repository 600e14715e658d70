// The result grid grd1: a rectangle of text cells that every command fills and that the
// reply channel turns into the lines sent to the host. Row 0 is the header row. Every text
// written into a cell passes the cell rule (model/CellText.h) on its way in, so the window
// and the host see the same cells and no cell can split or widen a host line. Besides
// the cells it keeps the on-screen attributes of each layout (widths in twips, colours,
// alignment, position), which only the window shows.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

namespace zq {

class ResultGrid : public QObject {
    Q_OBJECT
public:
    enum Layout : int { StockLayout = 1, SalesRankLayout = 2, StatusLayout = 3 };
    enum class Alignment { General, LeftCenter };

    explicit ResultGrid(QObject* parent = nullptr);

    // Lays out one of the three layouts; any other number leaves the grid as it is.
    void InitGrid(int layout);
    // Raises the row count by one and writes code and text into data row 1. Fields of
    // moreFields follow text in the description cell, each after a TAB of the grid's own:
    // the host gets them as further columns of the row.
    void AddStatusRow(const QString& code, const QString& text, const QStringList& moreFields = {});
    // Writes cells into the open last row, then opens a new empty row after it: the way
    // the stock and supplier readers add their data rows.
    void AppendDataRow(const QStringList& cells);

    int rows() const { return int(m_cells.size()); }
    int cols() const { return m_cols; }
    // Sets the row count (new rows empty); announces the change like every other write.
    void setRows(int rows);
    QString cell(int row, int col) const;
    void setCell(int row, int col, const QString& text);
    QStringList rowTexts(int row) const;

    int layout() const { return m_layout; }
    int height() const { return m_height; }
    int width() const { return m_width; }
    int left() const { return m_left; }
    int colWidth(int col) const { return m_colWidths.value(col); }
    Alignment alignment(int col) const { return m_alignments.value(col, Alignment::General); }
    // Colours as 0xRRGGBB.
    quint32 background() const { return m_background; }
    quint32 headerBackground() const { return m_headerBackground; }
    quint32 foreground() const { return m_foreground; }

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    bool isLoading() const { return m_loading; }
    // Shows or hides the "LOADING ..." label over the grid.
    void ShowLoading(bool loading);

signals:
    void changed();

private:
    // The row count without the announcement, for operations that announce once when done.
    void resizeRows(int count);
    void setCols(int cols);

    QVector<QStringList> m_cells;
    int m_cols = 0;
    int m_layout = 0;
    int m_height = 0;
    int m_width = 0;
    int m_left = 0;
    QVector<int> m_colWidths;
    QVector<Alignment> m_alignments;
    quint32 m_background = 0;
    quint32 m_headerBackground = 0;
    quint32 m_foreground = 0;
    bool m_visible = true;
    bool m_loading = false;
};

} // namespace zq
