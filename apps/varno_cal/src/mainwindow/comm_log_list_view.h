#pragma once

#include <QListView>
#include <QPersistentModelIndex>

// The communication log's list. QListView lays out every row again each
// time rows are added, so a long log cost far more per entry than a short
// one. Here every row is one text line of one height, the rows stand in a
// single column with the list's spacing around each, as QListView places
// them, and each row's place is computed from its number: adding rows,
// scrolling, painting and selecting touch only the rows they concern.
// Rows are never hidden, wrapped or moved, there is no grid or icon mode,
// and a row is as wide as the list: a longer line is elided, never
// scrolled to.
class CommLogListView : public QListView {
    Q_OBJECT

public:
    explicit CommLogListView(QWidget* parent = nullptr);

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) override;
    void updateGeometries() override;
    void verticalScrollbarValueChanged(int value) override;

    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    bool isIndexHidden(const QModelIndex& index) const override;

    bool viewportEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Rows {
        int first;
        int last;
    };

    int rowCount() const;
    QModelIndex rowIndex(int row) const;
    bool enabled(int row) const;
    // One row's height, taken from the delegate once per layout.
    int rowHeight() const;
    // The distance from one row's top to the next one's.
    int pitch() const;
    int rowTop(int row) const;
    // The rows whose band (the row and the spacing below it) meets the
    // content lines `top` to `bottom`; none when `right` lies left of the
    // rows.
    Rows rowsIn(int top, int bottom, int right) const;
    // The row whose band holds the content point, else -1.
    int rowAt(const QPoint& contentPoint) const;
    void setVerticalOffset(qint64 offset);

    mutable int m_row_height = -1;
    // The row under the mouse; QListView keeps its own to itself.
    QPersistentModelIndex m_hover;
};
