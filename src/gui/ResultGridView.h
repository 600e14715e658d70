// The on-screen grid grd1: a read-only table over the result grid that follows the grid's
// layout (column widths, width and left position in twips, colours, header row). Its height
// grows with the rows, up to the room the window gives it; beyond that it scrolls.
#pragma once

#include <QTableView>

namespace zq {

class GridModel;
class ResultGrid;

class ResultGridView : public QTableView {
    Q_OBJECT
public:
    // The view sits at `top` pixels in its parent and may grow to `maxHeight` pixels.
    ResultGridView(ResultGrid& grid, int top, int maxHeight, QWidget* parent = nullptr);

private:
    void followLayout();

    ResultGrid& m_grid;
    GridModel* m_model;
    int m_top;
    int m_maxHeight;
};

} // namespace zq
