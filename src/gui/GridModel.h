// The result grid as a table model: row 0 of the grid is the header, the data rows follow.
// It reads the grid and resets itself whenever the grid changes; it never writes the grid.
#pragma once

#include <QAbstractTableModel>

namespace zq {

class ResultGrid;

// Twips (1/1440 inch) to pixels at the 15 twips per pixel of the grid's layouts.
constexpr int twipsToPixels(int twips) { return (twips + 7) / 15; }

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(ResultGrid& grid, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    Qt::Alignment cellAlignment(int col, const QString& text) const;

    ResultGrid& m_grid;
};

} // namespace zq
