/*
 * Holds the log's list against a plain QListView over the same lines and demands the same row
 * positions, scrolling, selection and pixels. Where rows above the ones in sight go or come, the
 * log's list must keep its place by itself, while the plain one is moved by hand. ListPair owns
 * one model and both views, and the tests give both the same input and compare the results. The
 * last test counts model reads instead, to show that adding rows costs the same at either length.
 * A test makes its QApplication first, since widgets need it to exist before them and to outlive
 * them.
 */
#include "comm_log_list_view.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The colour themes live in the window's library.
static void initThemes()
{
    // The macro cannot be used inside a namespace, so this function stands outside the unnamed one
    // below. Resources in a static library may not register by themselves, so this has to run
    // before a theme is opened.
    Q_INIT_RESOURCE(themes);
}

namespace {

// Lines as the log shows them, counting every row the views ask for.
class CountingModel : public QAbstractListModel {
public:
    explicit CountingModel(int rows)
    {
        for (int i = 0; i < rows; ++i)
            m_lines.append(QStringLiteral("line %1").arg(i));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        // Counts lookups as well as data() calls, so a pass over the rows that merely builds
        // indexes is noticed too.
        ++reads;
        return QAbstractListModel::index(row, column, parent);
    }
    int rowCount(const QModelIndex& parent) const override
    {
        // The lines have no children, so a valid parent has no rows under it.
        return parent.isValid() ? 0 : m_lines.size();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        ++reads;
        // Other roles get an empty value, so font, colours and sizes come from the view and its
        // style.
        return role == Qt::DisplayRole ? QVariant(m_lines.at(index.row())) : QVariant();
    }
    void append(int count)
    {
        // The last row is inclusive: with 1000 lines, append(2) announces rows 1000 to 1001. The
        // count must be at least 1, or the range would end before it starts.
        beginInsertRows(QModelIndex(), m_lines.size(), m_lines.size() + count - 1);
        for (int i = 0; i < count; ++i)
            m_lines.append(QStringLiteral("line %1").arg(m_lines.size()));
        endInsertRows();
    }
    // As the log's trim does: the oldest lines go, a notice comes first.
    void remove(int first, int count)
    {
        // Announced before the lines are erased, so that views and persistent indexes can adjust
        // to the change. For example, remove(0, 100) covers rows 0 to 99.
        beginRemoveRows(QModelIndex(), first, first + count - 1);
        m_lines.erase(m_lines.begin() + first, m_lines.begin() + first + count);
        endRemoveRows();
    }
    void insertFirst(int count)
    {
        beginInsertRows(QModelIndex(), 0, count - 1);
        // Each notice goes in at row 0, so a later one stands above an earlier one.
        for (int i = 0; i < count; ++i)
            m_lines.insert(0, QStringLiteral("notice %1").arg(i));
        endInsertRows();
    }

    mutable long long reads = 0;

private:
    QStringList m_lines;
};

// The list as the window's form sets it up.
void setUpAsTheForm(QListView& view, QAbstractItemModel& model)
{
    QFont font = view.font();
    font.setPointSize(8);
    view.setFont(font);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setSelectionMode(QAbstractItemView::ContiguousSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    // Makes scroll bar values pixels, which the tests rely on when they compute positions.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setMovement(QListView::Static);
    view.setWrapping(false);
    // Leaves strips between rows where no row is hit; the position and click tests aim at them
    // too.
    view.setSpacing(2);
    view.setWordWrap(true);
    view.setUniformItemSizes(true);
    // Gives the view a new selection model, so selecting rows has to come after this.
    view.setModel(&model);
    view.resize(320, 200);
}

void showAsTheForm(QListView& view, QAbstractItemModel& model)
{
    setUpAsTheForm(view, model);
    view.show();
    // A list may put off laying out its rows. Waiting for the window and then handling pending
    // events gets this done before a test reads positions or scroll ranges.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
}

// A plain list and the log's list over the same lines: the
// plain one is the measure of where rows stand and what input does.
class ListPair {
public:
    explicit ListPair(int rows) : model(rows)
    {
        showAsTheForm(plain, model);
        showAsTheForm(log, model);
    }

    // The plain list comes first; tests rely on this order when they compare element 1 with
    // element 0. The pointers are valid as long as the pair lives.
    std::vector<QListView*> views() { return {&plain, &log}; }

    // Declared before the views, so it is built before them and destroyed after them.
    CountingModel model;
    QListView plain;
    CommLogListView log;
};

std::string text(const QString& s)
{
    return s.toStdString();
}

// Gives -1 for a point on spacing or below the last row, so two views can be compared there as
// well.
int rowAt(const QListView& view, const QPoint& point)
{
    const QModelIndex index = view.indexAt(point);
    return index.isValid() ? index.row() : -1;
}

// The current row, the selected rows as first-last ranges, and the scroll
// position.
std::string stateOf(const QListView& view)
{
    std::ostringstream out;
    // The selection may hold its ranges in another order than the rows, so a set sorts them before
    // they are joined into runs.
    std::set<int> rows;
    for (const QItemSelectionRange& range : view.selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.insert(row);
    out << "current " << view.currentIndex().row() << ", selected";
    // The inner loop moves the iterator, so there is no step here. Rows 3, 4 and 7 come out as 3-4
    // and 7-7.
    for (auto it = rows.begin(); it != rows.end();) {
        const int first = *it;
        int last = first;
        while (++it != rows.end() && *it == last + 1)
            ++last;
        out << " " << first << "-" << last;
    }
    out << ", scrolled to " << view.verticalScrollBar()->value();
    return out.str();
}

class CommLogListViewTest : public testing::Test {
protected:
    // Runs before the test body, where building the QApplication reads this variable. The
    // offscreen platform needs no display.
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

    // QApplication keeps references to argc and argv, so these must outlive it. Fixture members
    // do, as the application is local to the test body.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
};

TEST_F(CommLogListViewTest, PlacesRowsWhereAPlainListPlacesThem)
{
    struct Case {
        const char* story;
        int rows;
        // Scroll position as a share of the scroll range.
        double scrolled;
    };
    const std::vector<Case> cases{
        {"one row", 1, 0},          {"fewer rows than fit", 7, 0},
        {"at the top", 1000, 0},    {"in the middle", 1000, 0.5},
        {"at the bottom", 1000, 1},
    };
    QApplication app(m_argc, m_argv);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        ListPair lists(c.rows);
        QScrollBar* plainBar = lists.plain.verticalScrollBar();
        QScrollBar* logBar = lists.log.verticalScrollBar();
        // Without equal ranges the same scroll value would not mean the same place in both lists.
        EXPECT_EQ(logBar->maximum(), plainBar->maximum());
        EXPECT_EQ(logBar->pageStep(), plainBar->pageStep());
        EXPECT_EQ(logBar->singleStep(), plainBar->singleStep());
        EXPECT_EQ(lists.log.horizontalScrollBar()->maximum(), 0);
        const int value = static_cast<int>(c.scrolled * plainBar->maximum());
        plainBar->setValue(value);
        logBar->setValue(value);
        QApplication::processEvents();
        // The loop below takes its points from the plain viewport, so with another size in the
        // log's list the comparison would mean nothing.
        ASSERT_EQ(lists.log.viewport()->size(), lists.plain.viewport()->size());

        // Every pixel of the viewport, the spacing around rows included.
        const QSize size = lists.plain.viewport()->size();
        std::vector<std::string> differences;
        std::vector<int> shown;
        for (int y = 0; y < size.height(); ++y)
            for (const int x : {0, 1, 2, size.width() / 2, size.width() - 3, size.width() - 2}) {
                const int expected = rowAt(lists.plain, {x, y});
                if (rowAt(lists.log, {x, y}) != expected)
                    differences.push_back(std::to_string(x) + "," + std::to_string(y));
                // Rows turn up from top to bottom, so comparing with the last one stored is enough
                // to keep each row once.
                if (expected >= 0 && (shown.empty() || shown.back() != expected))
                    shown.push_back(expected);
            }
        EXPECT_TRUE(differences.empty())
            << differences.size() << " points differ, first at " << differences.front();
        // The rows picked below come from front() and back(), which need a filled vector.
        ASSERT_FALSE(shown.empty());

        // The rows in sight (top, middle and bottom) and the farthest ones.
        for (const int row :
             {shown.front(), shown[shown.size() / 2], shown.back(), 0, c.rows - 1}) {
            const QModelIndex plainIndex = lists.model.index(row, 0, QModelIndex());
            const QRect rect = lists.log.visualRect(plainIndex);
            EXPECT_EQ(rect, lists.plain.visualRect(plainIndex)) << "row " << row;
            // The first and last rows of the model may be out of sight, where a hit test has
            // nothing to find. Where a row's centre shows, its rectangle and the hit test must
            // agree.
            if (lists.log.viewport()->rect().contains(rect.center())) {
                EXPECT_EQ(rowAt(lists.log, rect.center()), row);
            }
        }
    }
}

TEST_F(CommLogListViewTest, ScrollsToARowAsAPlainListDoes)
{
    struct Case {
        int row;
        QAbstractItemView::ScrollHint hint;
    };
    const std::vector<Case> cases{
        {0, QAbstractItemView::EnsureVisible},      {999, QAbstractItemView::EnsureVisible},
        {400, QAbstractItemView::EnsureVisible},    {500, QAbstractItemView::EnsureVisible},
        {502, QAbstractItemView::PositionAtTop},    {3, QAbstractItemView::PositionAtBottom},
        {990, QAbstractItemView::PositionAtBottom}, {1, QAbstractItemView::PositionAtCenter},
        {640, QAbstractItemView::PositionAtCenter}, {998, QAbstractItemView::PositionAtTop},
    };
    QApplication app(m_argc, m_argv);
    ListPair lists(1000);
    for (const Case& c : cases) {
        std::vector<int> values;
        for (QListView* view : lists.views()) {
            // Puts both lists back to one offset before each case, because EnsureVisible moves no
            // farther than needed and its result depends on where the view stood.
            view->verticalScrollBar()->setValue(9000);
            view->scrollTo(lists.model.index(c.row, 0, QModelIndex()), c.hint);
            values.push_back(view->verticalScrollBar()->value());
        }
        EXPECT_EQ(values[1], values[0]) << "row " << c.row << ", hint " << c.hint;
    }
}

TEST_F(CommLogListViewTest, KeysMoveTheCurrentRowAsInAPlainList)
{
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // The order counts, as each key starts from the state the one before left. The Up after Home
    // is pressed on the first row, and the PageDown and Down after the second plain End on the
    // last row, where the current row has nowhere to go.
    const std::vector<Step> steps{
        {Qt::Key_Down, Qt::NoModifier},        {Qt::Key_End, Qt::NoModifier},
        {Qt::Key_PageUp, Qt::NoModifier},      {Qt::Key_PageUp, Qt::NoModifier},
        {Qt::Key_Up, Qt::NoModifier},          {Qt::Key_Home, Qt::NoModifier},
        {Qt::Key_Up, Qt::NoModifier},          {Qt::Key_PageDown, Qt::NoModifier},
        {Qt::Key_PageDown, Qt::NoModifier},    {Qt::Key_Down, Qt::NoModifier},
        {Qt::Key_PageDown, Qt::ShiftModifier}, {Qt::Key_Up, Qt::ShiftModifier},
        {Qt::Key_End, Qt::ShiftModifier},      {Qt::Key_PageUp, Qt::ShiftModifier},
        {Qt::Key_Down, Qt::NoModifier},        {Qt::Key_End, Qt::NoModifier},
        {Qt::Key_PageDown, Qt::NoModifier},    {Qt::Key_Down, Qt::NoModifier},
        {Qt::Key_Home, Qt::ShiftModifier},     {Qt::Key_A, Qt::ControlModifier},
    };
    QApplication app(m_argc, m_argv);
    ListPair lists(1000);
    // Which list a focus event gave a current row depends on the windows'
    // activation; both start alike.
    for (QListView* view : lists.views())
        view->selectionModel()->setCurrentIndex(lists.model.index(0, 0, QModelIndex()),
                                                QItemSelectionModel::NoUpdate);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (QListView* view : lists.views())
            QTest::keyClick(view, steps[i].key, steps[i].modifiers);
        QApplication::processEvents();
        EXPECT_EQ(stateOf(lists.log), stateOf(lists.plain)) << "after step " << i;
    }
}

TEST_F(CommLogListViewTest, ClicksAndDragsSelectRowsAsInAPlainList)
{
    enum Kind { Click, Drag };
    struct Action {
        const char* story;
        Kind kind;
        Qt::KeyboardModifiers modifiers;
        // Both points are viewport coordinates; a click uses just this one.
        QPoint from;
        QPoint to;
    };
    const std::vector<Action> actions{
        {"click", Click, Qt::NoModifier, {40, 30}, {}},
        {"shift-click below", Click, Qt::ShiftModifier, {40, 150}, {}},
        {"shift-click above the first", Click, Qt::ShiftModifier, {200, 3}, {}},
        {"click the last row in sight", Click, Qt::NoModifier, {40, 190}, {}},
        {"ctrl-click", Click, Qt::ControlModifier, {40, 100}, {}},
        {"click the spacing between rows", Click, Qt::NoModifier, {40, 1}, {}},
        {"click left of the rows", Click, Qt::NoModifier, {0, 60}, {}},
        {"click", Click, Qt::NoModifier, {300, 66}, {}},
        {"drag down", Drag, Qt::NoModifier, {40, 20}, {60, 170}},
        {"drag up", Drag, Qt::NoModifier, {40, 170}, {10, 12}},
        {"drag from left of the rows", Drag, Qt::NoModifier, {0, 40}, {1, 120}},
        {"shift-drag", Drag, Qt::ShiftModifier, {40, 80}, {40, 196}},
    };
    QApplication app(m_argc, m_argv);
    ListPair lists(300);
    for (QListView* view : lists.views())
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2 + 5);
    // State carries over from action to action: a shift-click extends the selection from where an
    // earlier click began it, so reordering the table changes what it tests.
    for (const Action& a : actions) {
        SCOPED_TRACE(a.story);
        for (QListView* view : lists.views()) {
            QWidget* viewport = view->viewport();
            if (a.kind == Click) {
                QTest::mouseClick(viewport, Qt::LeftButton, a.modifiers, a.from);
                continue;
            }
            QTest::mousePress(viewport, Qt::LeftButton, a.modifiers, a.from);
            for (int step = 1; step <= 4; ++step) {
                // Multiplies before dividing, so the fourth step lands exactly on the end point.
                // Dragging from (40, 20) to (60, 170) passes (45, 58), (50, 95) and (55, 133),
                // with halves rounded up.
                const QPoint at = a.from + (a.to - a.from) * step / 4;
                // Built by hand so that the left button counts as held. No button causes a move,
                // hence NoButton, while the view looks at the held buttons to treat the move as a
                // drag.
                QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                                 Qt::LeftButton, a.modifiers);
                QApplication::sendEvent(viewport, &move);
            }
            QTest::mouseRelease(viewport, Qt::LeftButton, a.modifiers, a.to);
        }
        QApplication::processEvents();
        EXPECT_EQ(stateOf(lists.log), stateOf(lists.plain));
    }
}

// The first row whose rectangle shows in the viewport.
QModelIndex firstInSight(const QListView& view)
{
    // Default arguments go by the declared type, so index(0, 0) compiles through the base class,
    // while calls on a CountingModel must pass a parent.
    const QAbstractItemModel& model = *view.model();
    // The top pixels may fall on spacing, so the search goes down until a row is hit. If none is,
    // the answer is row 0, or an invalid index for an empty model.
    for (int y = 0; y < view.viewport()->height(); ++y) {
        const QModelIndex index = view.indexAt(QPoint(view.viewport()->width() / 2, y));
        if (index.isValid())
            return index;
    }
    return model.index(0, 0);
}

// Rows taken away or added above the rows in sight leave those rows where
// they were. A plain list keeps its scroll offset instead, so the plain one
// here is put back by hand: its first row in sight where it stood, or, when
// that row went, the row after the removed ones at the top.
TEST_F(CommLogListViewTest, RowsInSightStayWhenRowsAboveGoOrComeAsInAPlainListKeptInPlace)
{
    struct Case {
        const char* story;
        // Scroll position in rows, and pixels into the row.
        int topRow;
        int intoRow;
        int removeFirst;
        int removeCount;
        int insertFirst;
        // Three rows selected, the last one current.
        int selected;
    };
    const std::vector<Case> cases{
        {"reading below the removed rows", 600, 0, 0, 100, 1, 602},
        {"reading below, part of a row scrolled away", 600, 7, 0, 100, 1, 300},
        {"a later trim keeps the notice", 600, 3, 1, 100, 0, 603},
        {"at the bottom", 990, 0, 0, 100, 1, 995},
        {"reading rows that are removed", 50, 5, 0, 100, 1, 200},
        {"at the top", 0, 0, 0, 100, 1, 150},
        {"rows removed below the rows in sight", 20, 0, 500, 100, 0, 22},
        {"a row added above", 300, 4, 0, 0, 1, 302},
        {"the current row removed", 600, 0, 0, 100, 1, 40},
        {"the current row removed after the notice", 600, 0, 1, 100, 0, 40},
    };
    QApplication app(m_argc, m_argv);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        ListPair lists(1000);
        std::vector<QListView*> views = lists.views();
        // Row height plus spacing. Sizes are uniform, so row n starts n pitches below row 0, and
        // topRow 600 with intoRow 7 asks for a scroll value of 600 pitches plus 7 pixels.
        const int pitch = lists.plain.visualRect(lists.model.index(1, 0, QModelIndex())).top() -
                          lists.plain.visualRect(lists.model.index(0, 0, QModelIndex())).top();
        std::vector<std::string> linesBefore;
        for (QListView* view : views) {
            view->verticalScrollBar()->setValue(c.topRow * pitch + c.intoRow);
            const QModelIndex current = lists.model.index(c.selected + 2, 0, QModelIndex());
            view->selectionModel()->select(
                QItemSelection(lists.model.index(c.selected, 0, QModelIndex()), current),
                QItemSelectionModel::Select);
            view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
            QApplication::processEvents();
            linesBefore.push_back(text(firstInSight(*view).data().toString()));
        }
        // Both lists must start from the same line, or the comparison after the change would say
        // nothing about the change.
        ASSERT_EQ(linesBefore[1], linesBefore[0]);
        // A persistent index follows its row when rows above go or come and turns invalid when the
        // row itself goes. The branches below depend on that.
        const QPersistentModelIndex top = firstInSight(lists.plain);
        const int topY = lists.plain.visualRect(top).top();
        // Also persistent, and taken before the change: after remove(0, 100) the old row 100 is
        // row 0, and after one notice it is row 1.
        const QPersistentModelIndex afterRemoved =
            lists.model.index(c.removeFirst + c.removeCount, 0, QModelIndex());

        // Both calls are skipped for a count of 0, since the model's announcements need at least
        // one row.
        if (c.removeCount > 0)
            lists.model.remove(c.removeFirst, c.removeCount);
        if (c.insertFirst > 0)
            lists.model.insertFirst(c.insertFirst);
        QApplication::processEvents();
        if (top.isValid()) {
            QScrollBar* bar = lists.plain.verticalScrollBar();
            // Moves the plain list by as much as the row moved. With 100 rows gone and one notice
            // added above it, the row shows 99 pitches higher, so the value drops by 99 pitches
            // and the row is back at topY.
            bar->setValue(bar->value() + lists.plain.visualRect(top).top() - topY);
        } else {
            lists.plain.scrollTo(afterRemoved, QAbstractItemView::PositionAtTop);
        }
        QApplication::processEvents();

        EXPECT_EQ(stateOf(lists.log), stateOf(lists.plain));
        EXPECT_EQ(text(firstInSight(lists.log).data().toString()),
                  text(firstInSight(lists.plain).data().toString()));
        // Where the first row survived, its text must be the same as before. This catches the case
        // of both lists having moved alike.
        if (top.isValid()) {
            EXPECT_EQ(text(firstInSight(lists.log).data().toString()), linesBefore[0]);
        }
    }
}

TEST_F(CommLogListViewTest, PaintsRowsAsAPlainListDoes)
{
    QApplication app(m_argc, m_argv);
    initThemes();
    for (const char* theme : {"", "light", "dark"}) {
        SCOPED_TRACE(*theme ? theme : "no theme");
        QString sheet;
        if (*theme) {
            QFile file(QStringLiteral(":/%1.qss").arg(QLatin1String(theme)));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
            sheet = QString::fromUtf8(file.readAll());
        }
        app.setStyleSheet(sheet);
        CountingModel model(300);
        // Both lists share one window, so they are painted in the same activation state. The
        // second starts at x 330 and is 320 wide, so it ends at 650, within the 660.
        QWidget window;
        window.resize(660, 220);
        // Declared after the window, so the lists are destroyed first and take themselves off it.
        // In the other order the window would delete objects that live on the stack.
        QListView plain(&window);
        CommLogListView log(&window);
        log.move(330, 0);
        for (QListView* view : {static_cast<QListView*>(&plain), static_cast<QListView*>(&log)})
            setUpAsTheForm(*view, model);
        window.show();
        // A widget has focus just in an active window, and the check of hasFocus() below depends
        // on that.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        std::vector<QImage> images;
        // Focus belongs to one widget at a time, so each list is focused and grabbed within its
        // own turn.
        for (QListView* view : {static_cast<QListView*>(&plain), static_cast<QListView*>(&log)}) {
            view->verticalScrollBar()->setValue(1000);
            view->selectionModel()->select(QItemSelection(model.index(55, 0, QModelIndex()),
                                                          model.index(58, 0, QModelIndex())),
                                           QItemSelectionModel::Select);
            view->selectionModel()->setCurrentIndex(model.index(57, 0, QModelIndex()),
                                                    QItemSelectionModel::NoUpdate);
            // The mouse rests on a row.
            QHoverEvent hover(QEvent::HoverMove, QPointF(30, 150), QPointF(30, 150));
            QApplication::sendEvent(view->viewport(), &hover);
            view->setFocus();
            QApplication::processEvents();
            EXPECT_TRUE(view->hasFocus());
            images.push_back(view->grab().toImage());
        }
        EXPECT_TRUE(images[0] == images[1]);
    }
}

// What a tick costs the list must not grow with the log: adding rows to a
// shown list, scrolling to them and painting them reads the model for the
// rows in sight only.
TEST_F(CommLogListViewTest, AddingRowsReadsTheRowsInSightWhateverTheLength)
{
    QApplication app(m_argc, m_argv);
    std::map<int, long long> reads;
    for (const int rows : {1000, 100000}) {
        CountingModel model(rows);
        CommLogListView view;
        showAsTheForm(view, model);
        // Done before the counter is reset, so the first layout of the rows is not counted.
        view.scrollToBottom();
        QApplication::processEvents();
        model.reads = 0;
        for (int tick = 0; tick < 5; ++tick) {
            model.append(2);
            view.scrollToBottom();
            // Paints at once, whereas update() could merge several ticks into one paint.
            view.viewport()->repaint();
        }
        // Saved before the checks below, whose own index() call would be counted too.
        reads[rows] = model.reads;
        const QModelIndex last = model.index(model.rowCount(QModelIndex()) - 1, 0, QModelIndex());
        // Shows that the list followed the new rows, since a low count would otherwise prove
        // little. Five ticks of two rows make row 1009 the last one in the shorter run.
        EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(last))) << rows;
    }
    // Rules out that the two counts agree because nothing was read.
    EXPECT_GT(reads[1000], 0);
    EXPECT_EQ(reads[100000], reads[1000]);
    // Five full paints of a viewport of a dozen rows, with room to spare.
    EXPECT_LT(reads[100000], 5 * 50 * 20);
}

} // namespace
