#include "comm_log_list_view.h"

#include <QAbstractItemDelegate>
#include <QCursor>
#include <QEvent>
#include <QHoverEvent>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <climits>

namespace {

int floorDiv(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Every row one text line high, whatever its length, as the arithmetic
// placing of rows needs. A line wider than the list ends in an ellipsis at
// the list's edge, not at its first word break; copies and saved files keep
// it whole.
class OneLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(oneLine(option), index);
        if (option.rect.isValid())
            size.setWidth(std::min(size.width(), option.rect.width()));
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, oneLine(option), index);
    }

private:
    static QStyleOptionViewItem oneLine(const QStyleOptionViewItem& option)
    {
        QStyleOptionViewItem unwrapped(option);
        unwrapped.features &= ~QStyleOptionViewItem::WrapText;
        return unwrapped;
    }
};

} // namespace

CommLogListView::CommLogListView(QWidget* parent) : QListView(parent)
{
    setItemDelegate(new OneLineDelegate(this));
    setUniformItemSizes(true);
}

int CommLogListView::rowCount() const
{
    const QAbstractItemModel* m = model();
    if (!m || m->columnCount(rootIndex()) <= 0)
        return 0;
    return m->rowCount(rootIndex());
}

QModelIndex CommLogListView::rowIndex(int row) const
{
    return model()->index(row, modelColumn(), rootIndex());
}

bool CommLogListView::enabled(int row) const
{
    return (model()->flags(rowIndex(row)) & Qt::ItemIsEnabled) != 0;
}

int CommLogListView::rowHeight() const
{
    if (m_row_height < 0) {
        const int rows = rowCount();
        if (rows <= 0)
            return 0;
        // As QListView does with rows of one size, the last row stands for
        // all of them.
        const QModelIndex sample = rowIndex(rows - 1);
        const QAbstractItemDelegate* delegate = itemDelegate(sample);
        QStyleOptionViewItem option = viewOptions();
        const int s = spacing();
        option.rect = viewport()->rect().adjusted(s, s, -s, -s);
        m_row_height = delegate ? std::max(0, delegate->sizeHint(option, sample).height()) : 0;
    }
    return m_row_height;
}

int CommLogListView::pitch() const
{
    return std::max(1, rowHeight() + 2 * spacing());
}

int CommLogListView::rowTop(int row) const
{
    return spacing() + row * pitch();
}

CommLogListView::Rows CommLogListView::rowsIn(int top, int bottom, int right) const
{
    const int rows = rowCount();
    const int s = spacing();
    const int p = pitch();
    if (rows <= 0 || right < s || static_cast<qint64>(top) > static_cast<qint64>(rows) * p)
        return {0, -1};
    const int first = std::clamp(floorDiv(top - s, p), 0, rows - 1);
    const int last = std::min(rows - 1, floorDiv(bottom - s, p));
    return {first, last};
}

int CommLogListView::rowAt(const QPoint& contentPoint) const
{
    const Rows rows = rowsIn(contentPoint.y(), contentPoint.y(), contentPoint.x());
    return rows.first <= rows.last ? rows.last : -1;
}

QRect CommLogListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        index.column() != modelColumn() || index.row() >= rowCount())
        return QRect();
    const int s = spacing();
    return QRect(s - horizontalOffset(), rowTop(index.row()) - verticalOffset(),
                 std::max(1, viewport()->width() - 2 * s), rowHeight());
}

QModelIndex CommLogListView::indexAt(const QPoint& point) const
{
    const int row = rowAt(point + QPoint(horizontalOffset(), verticalOffset()));
    if (row < 0)
        return QModelIndex();
    const QModelIndex index = rowIndex(row);
    // The spacing between rows belongs to no row.
    return visualRect(index).contains(point) ? index : QModelIndex();
}

void CommLogListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (index.parent() != rootIndex() || index.column() != modelColumn())
        return;
    // A layout still pending (rows taken away, or added while the list was
    // hidden) brings the scroll range up to date first.
    executeDelayedItemsLayout();
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(rect)) {
        viewport()->update(rect);
        return;
    }
    const bool above = hint == EnsureVisible && rect.top() < area.top();
    const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
    const int s = spacing();
    const QRect band = rect.adjusted(-s, -s, s, s);
    int value = verticalScrollBar()->value();
    if (hint == PositionAtTop || above)
        value += band.top();
    else if (hint == PositionAtBottom || below)
        value += std::min(band.top(), band.bottom() - area.height() + 1);
    else if (hint == PositionAtCenter)
        value += band.top() - (area.height() - band.height()) / 2;
    verticalScrollBar()->setValue(value);
}

void CommLogListView::doItemsLayout()
{
    m_row_height = -1;
    QAbstractItemView::doItemsLayout();
}

void CommLogListView::rowsInserted(const QModelIndex& parent, int first, int last)
{
    QAbstractItemView::rowsInserted(parent, first, last);
    if (parent != rootIndex())
        return;
    // Rows added above the rows in sight push them down by whole rows; the
    // list follows them, so that the operator keeps reading the same lines.
    const int added = last - first + 1;
    const qint64 offset = verticalOffset();
    const bool above = first < rowCount() - added && offset >= static_cast<qint64>(first) * pitch();
    // A hidden list is brought up to date once, when it is shown.
    if (!isVisible()) {
        scheduleDelayedItemsLayout();
        if (above) {
            updateGeometries();
            setVerticalOffset(offset + static_cast<qint64>(added) * pitch());
        }
        return;
    }
    updateGeometries();
    if (above) {
        // Scrolling moved the pixels in sight, not the rows they show.
        setVerticalOffset(offset + static_cast<qint64>(added) * pitch());
        viewport()->update();
        return;
    }
    // The new rows and the rows they pushed down.
    const int top = rowTop(first) - spacing() - verticalOffset();
    if (top < viewport()->height())
        viewport()->update(QRect(0, std::max(0, top), viewport()->width(), viewport()->height()));
}

void CommLogListView::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, first, last);
    if (parent != rootIndex())
        return;
    // A current row that goes moves where the selection model would move
    // it, but the list does not scroll to it: the operator reads elsewhere.
    const QModelIndex current = currentIndex();
    if (selectionModel() && current.parent() == parent && current.row() >= first &&
        current.row() <= last) {
        const int rows = rowCount();
        const QModelIndex next = first > 0         ? rowIndex(first - 1)
                                 : last + 1 < rows ? rowIndex(last + 1)
                                                   : QModelIndex();
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }
    // The rows in sight stay in sight: rows taken away above them pull the
    // list up by as many rows. When the top row in sight goes itself, the
    // first row after the removed ones comes to the top.
    const qint64 p = pitch();
    const qint64 offset = verticalOffset();
    const qint64 removedTop = static_cast<qint64>(first) * p;
    const qint64 removedEnd = static_cast<qint64>(last + 1) * p;
    if (offset >= removedEnd)
        setVerticalOffset(offset - (removedEnd - removedTop));
    else if (offset > removedTop)
        setVerticalOffset(removedTop);
    // The scroll range and the rows below follow once the rows are gone.
    scheduleDelayedItemsLayout();
}

void CommLogListView::setVerticalOffset(qint64 offset)
{
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<qint64>(offset, 0, INT_MAX)));
}

void CommLogListView::updateGeometries()
{
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    const int rows = rowCount();
    if (geometry().isEmpty() || rows <= 0) {
        horizontal->setRange(0, 0);
        vertical->setRange(0, 0);
    } else {
        horizontal->setPageStep(viewport()->width());
        horizontal->setRange(0, 0);
        const qint64 contents = static_cast<qint64>(rows) * pitch();
        vertical->setSingleStep(rowHeight() + spacing());
        vertical->setPageStep(viewport()->height());
        vertical->setRange(
            0, static_cast<int>(std::clamp<qint64>(contents - viewport()->height(), 0, INT_MAX)));
    }
    QAbstractItemView::updateGeometries();
}

int CommLogListView::horizontalOffset() const
{
    const QScrollBar* bar = horizontalScrollBar();
    return isRightToLeft() ? bar->maximum() - bar->value() : bar->value();
}

int CommLogListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

QModelIndex CommLogListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    Q_UNUSED(modifiers);
    const int rows = rowCount();
    if (rows <= 0)
        return QModelIndex();
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return rowIndex(0);
    const int row = current.row();
    const int height = rowHeight();
    const int page = viewport()->height();
    // A page key moves to the farthest row that still fits in one viewport
    // together with the current row; a row taller than the viewport moves
    // one row.
    const int pageRows = height >= page ? 1 : (page - height) / pitch();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        return rowIndex(std::max(0, row - 1));
    case MoveDown:
    case MoveNext:
        return rowIndex(std::min(rows - 1, row + 1));
    case MovePageUp:
        return rowIndex(std::max(0, row - pageRows));
    case MovePageDown:
        return rowIndex(std::min(rows - 1, row + pageRows));
    case MoveHome:
        return rowIndex(0);
    case MoveEnd:
        return rowIndex(rows - 1);
    case MoveLeft:
    case MoveRight:
        break;
    }
    return current;
}

void CommLogListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    QItemSelectionModel* selections = selectionModel();
    if (!selections)
        return;
    const QPoint offset(horizontalOffset(), verticalOffset());
    Rows chosen{0, -1};
    if (rect.width() == 1 && rect.height() == 1) {
        const int row = rowAt(rect.topLeft() + offset);
        if (row >= 0 && enabled(row))
            chosen = {row, row};
    } else if (state() == DragSelectingState) {
        // Every row the dragged rectangle meets.
        const QRect area = rect.translated(offset).normalized();
        chosen = rowsIn(area.top(), area.bottom(), area.right());
    } else {
        // From the row at one corner to the row at the other.
        const int from = rowAt(rect.topLeft() + offset);
        const int to = rowAt(rect.bottomRight() + offset);
        if (from >= 0 && to >= 0 && enabled(from) && enabled(to))
            chosen = {std::min(from, to), std::max(from, to)};
    }
    QItemSelection selection;
    if (chosen.first <= chosen.last)
        selection.select(rowIndex(chosen.first), rowIndex(chosen.last));
    selections->select(selection, command);
}

QRegion CommLogListView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    const Rows shown = rowsIn(verticalOffset(), verticalOffset() + area.height() - 1, INT_MAX);
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex() || range.left() > modelColumn() ||
            range.right() < modelColumn())
            continue;
        const int first = std::max(range.top(), shown.first);
        const int last = std::min(range.bottom(), shown.last);
        if (first <= last)
            region += visualRect(rowIndex(first)).united(visualRect(rowIndex(last)));
    }
    return region;
}

bool CommLogListView::isIndexHidden(const QModelIndex& index) const
{
    Q_UNUSED(index);
    return false;
}

bool CommLogListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        m_hover = indexAt(static_cast<QHoverEvent*>(event)->pos());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        m_hover = QPersistentModelIndex();
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void CommLogListView::mouseMoveEvent(QMouseEvent* event)
{
    m_hover = indexAt(event->pos());
    QListView::mouseMoveEvent(event);
}

void CommLogListView::verticalScrollbarValueChanged(int value)
{
    // The row under a mouse that stays put changes as the rows pass.
    const QPoint mouse = viewport()->mapFromGlobal(QCursor::pos());
    if (viewport()->rect().contains(mouse))
        m_hover = indexAt(mouse);
    QListView::verticalScrollbarValueChanged(value);
}

void CommLogListView::paintEvent(QPaintEvent* event)
{
    if (!itemDelegate())
        return;
    QStyleOptionViewItem option = viewOptions();
    QPainter painter(viewport());
    const QRect exposed = event->rect().translated(horizontalOffset(), verticalOffset());
    const Rows shown = rowsIn(exposed.top(), exposed.bottom(), exposed.right());
    const QModelIndex current = currentIndex();
    const QItemSelectionModel* selections = selectionModel();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State viewState = option.state;
    const bool viewEnabled = (viewState & QStyle::State_Enabled) != 0;
    const bool alternate = alternatingRowColors();
    for (int row = shown.first; row <= shown.last; ++row) {
        const QModelIndex index = rowIndex(row);
        option.rect = visualRect(index);
        option.state = viewState;
        if (selections && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (viewEnabled) {
            QPalette::ColorGroup group = QPalette::Normal;
            if (!(model()->flags(index) & Qt::ItemIsEnabled)) {
                option.state &= ~QStyle::State_Enabled;
                group = QPalette::Disabled;
            }
            option.palette.setCurrentColorGroup(group);
        }
        if (focus && current == index) {
            option.state |= QStyle::State_HasFocus;
            if (state() == EditingState)
                option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, m_hover == index);
        if (alternate) {
            option.features.setFlag(QStyleOptionViewItem::Alternate, (row & 1) != 0);
            // The row's own background; the delegate paints the selection.
            const QStyle::State kept = option.state;
            option.state &= ~QStyle::State_Selected;
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            option.state = kept;
        }
        itemDelegate(index)->paint(&painter, option, index);
    }
}

void CommLogListView::resizeEvent(QResizeEvent* event)
{
    // Rows keep their height and take the new width when painted.
    QAbstractItemView::resizeEvent(event);
}

void CommLogListView::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(isRightToLeft() ? -dx : dx, dy);
}
