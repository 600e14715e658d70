// Table model over the result grid.
#include "gui/GridModel.h"

#include "model/ResultGrid.h"

#include <QColor>
#include <QRegularExpression>

namespace zq {

namespace {
// A number as the readers format them, or as typed: an optional sign and dollar sign in
// either order, digits (grouped in thousands with commas, or not grouped), decimals, an
// exponent, a percent sign. "1,500", "-$1,234.50", "40%" and "7" are numbers; "1,50",
// "05/2024" and "REG" are text.
bool isNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral(
        R"(^(?:[+-]?\$?|\$[+-])(?:(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?%?$)"));
    return number.match(text.trimmed()).hasMatch();
}
} // namespace

GridModel::GridModel(ResultGrid& grid, QObject* parent) : QAbstractTableModel(parent), m_grid(grid)
{
    connect(&m_grid, &ResultGrid::changed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int GridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : qMax(0, m_grid.rows() - 1);
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_grid.cols();
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const QString text = m_grid.cell(index.row() + 1, index.column());
    switch (role) {
    case Qt::DisplayRole: return text;
    case Qt::TextAlignmentRole: return QVariant::fromValue(cellAlignment(index.column(), text));
    case Qt::BackgroundRole: return QColor(QRgb(m_grid.background()));
    case Qt::ForegroundRole: return QColor(QRgb(m_grid.foreground()));
    default: return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    const QString text = m_grid.cell(0, section);
    switch (role) {
    case Qt::DisplayRole: return text;
    case Qt::TextAlignmentRole: return QVariant::fromValue(cellAlignment(section, text));
    default: return {};
    }
}

Qt::Alignment GridModel::cellAlignment(int col, const QString& text) const
{
    if (m_grid.alignment(col) == ResultGrid::Alignment::LeftCenter)
        return Qt::AlignLeft | Qt::AlignVCenter;
    // General alignment: numbers to the right, text to the left.
    return (isNumber(text) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

} // namespace zq
