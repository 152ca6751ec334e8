#include "comm_log_view.h"

#include "checked_connect.h"
#include "comm_log_model.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QTimer>
#include <QWidget>

#include <set>
#include <utility>

namespace {

bool shownByFilter(int filter, varno_cal::logging::LOG_TYPES type)
{
    using namespace varno_cal::logging;
    switch (filter) {
    case 1:
        return type == LOG_CAL_COMMAND || type == LOG_CAL_RESULT || type == LOG_CAL_COMMENT;
    case 2:
        return type == LOG_CAL_COMMAND || type == LOG_CAL_COMMENT;
    case 3:
    case 6:
        return type == LOG_CAL_RESULT;
    case 4:
        return type == LOG_CAL_COMMAND;
    case 5:
        return type == LOG_CAL_COMMENT;
    case 7:
        return type == LOG_STATUS;
    case 8:
        return type == LOG_ERROR;
    default:
        return true;
    }
}

QString logLine(const varno_cal::logging::LogObject& entry, bool withPrefix)
{
    // Texts end at their first NUL byte, as the producers' C strings do.
    const QString message = QString::fromUtf8(entry.message().c_str());
    if (!withPrefix)
        return QCoreApplication::translate("MainWindow", "%1").arg(message);
    return QCoreApplication::translate("MainWindow", "%1: %2")
        .arg(QString::fromUtf8(entry.prefix().c_str()), message);
}

std::size_t textSize(const varno_cal::logging::LogObject& entry)
{
    return entry.prefix().size() + entry.message().size();
}

} // namespace

CommLogView::CommLogView(std::shared_ptr<varno_cal::logging::LogBuffer> buffer, QWidget* window,
                         QListView* view, QCheckBox* autoScroll, QCheckBox* showPrefix)
    : QObject(window), m_buffer(std::move(buffer)), m_window(window), m_view(view),
      m_auto_scroll(autoScroll), m_show_prefix(showPrefix), m_model(new CommLogModel(this)),
      m_timer(new QTimer(this))
{
}

void CommLogView::start()
{
    m_view->installEventFilter(this);
    m_view->setModel(m_model);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(false);
    m_timer->setInterval(kPollIntervalMs);
    CHECKED_CONNECT(m_timer, SIGNAL(timeout()), this, SLOT(drain()), Qt::AutoConnection);
    m_timer->start();
}

void CommLogView::drain()
{
    // In command-line mode the window is never shown: laying out a view
    // nobody sees cost most of the GUI thread under steady traffic. The
    // entries are only kept, and the view is rebuilt once it is seen.
    const bool shown = m_window->isVisible();
    const bool prefix = m_show_prefix->isChecked();
    QStringList lines;
    bool drained = false;
    // Entries pushed while this loop runs are drained in the same tick. A
    // view that is to be rebuilt anyway gains nothing from a row added now.
    while (std::shared_ptr<varno_cal::logging::LogObject> entry = m_buffer->pop()) {
        if (!shown)
            m_stale = true;
        else if (!m_stale && shownByFilter(m_filter, entry->type()))
            lines.append(logLine(*entry, prefix));
        m_bytes += textSize(*entry);
        m_entries.push_back(std::move(entry));
        drained = true;
    }
    if (!m_stale)
        m_model->append(lines);
    trimHistory();
    if (shown)
        refreshStale();
    if (shown && drained)
        scrollIfFollowing();
}

void CommLogView::trimHistory()
{
    if (m_entries.size() <= kHistoryEntries && m_bytes <= kHistoryBytes)
        return;
    std::size_t drop = 0;
    int shownDropped = 0;
    while (drop < m_entries.size() && (m_entries.size() - drop > kHistoryEntries * 9 / 10 ||
                                       m_bytes > kHistoryBytes * 9 / 10)) {
        const varno_cal::logging::LogObject& entry = *m_entries[drop];
        m_bytes -= textSize(entry);
        shownDropped += shownByFilter(m_filter, entry.type()) ? 1 : 0;
        ++drop;
    }
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(drop));
    const bool hadDroppedLine = m_dropped > 0;
    m_dropped += drop;
    if (m_stale)
        return;
    // The shown lines are those of the kept entries the filter passes, in
    // order, so the dropped entries' lines are the first ones after the
    // dropped-entries line.
    m_model->removeLines(hadDroppedLine ? 1 : 0, shownDropped);
    if (hadDroppedLine)
        m_model->replaceLine(0, droppedLine());
    else
        m_model->insertLine(0, droppedLine());
}

QString CommLogView::droppedLine() const
{
    return QCoreApplication::translate("MainWindow", "... %1 older entries dropped").arg(m_dropped);
}

void CommLogView::refreshStale()
{
    if (m_stale)
        rebuild();
}

void CommLogView::scrollIfFollowing()
{
    if (!m_auto_scroll->isChecked())
        return;
    // A hidden list scrolls once shown, in the size it is then given.
    if (m_view->isVisible())
        m_view->scrollToBottom();
    else
        m_scroll_when_shown = true;
}

bool CommLogView::eventFilter(QObject* watched, QEvent* event)
{
    // Queued, so that the list has its size in the shown panel first.
    if (watched == m_view && event->type() == QEvent::Show && m_scroll_when_shown) {
        m_scroll_when_shown = false;
        QTimer::singleShot(0, m_view, [view = m_view] { view->scrollToBottom(); });
    }
    return QObject::eventFilter(watched, event);
}

void CommLogView::rebuild()
{
    // One model reset instead of a row insertion per entry keeps a rebuild
    // linear in the history.
    const bool prefix = m_show_prefix->isChecked();
    QStringList lines;
    // Shown whatever the filter: the operator must know the view is not
    // the whole session.
    if (m_dropped > 0)
        lines.append(droppedLine());
    for (const auto& entry : m_entries)
        if (shownByFilter(m_filter, entry->type()))
            lines.append(logLine(*entry, prefix));
    m_model->setLines(lines);
    m_stale = false;
    scrollIfFollowing();
}

void CommLogView::setFilter(int index)
{
    m_filter = index;
    rebuild();
}

void CommLogView::clear()
{
    m_model->setLines(QStringList());
    m_entries.clear();
    m_bytes = 0;
    m_dropped = 0;
    m_stale = false;
    m_scroll_when_shown = false;
    m_buffer->clear();
}

QStringList CommLogView::shownLines()
{
    refreshStale();
    return m_model->lines();
}

QString CommLogView::copyText()
{
    const QStringList lines = shownLines();
    QString text;
    std::set<int> rows;
    if (const QItemSelectionModel* selection = m_view->selectionModel())
        for (const QModelIndex& index : selection->selectedIndexes())
            rows.insert(index.row());
    if (rows.empty()) {
        for (const QString& line : lines)
            text += line + QLatin1Char('\n');
    } else {
        for (const int row : rows)
            if (row >= 0 && row < lines.size())
                text += lines.at(row) + QLatin1Char('\n');
    }
    return text;
}
