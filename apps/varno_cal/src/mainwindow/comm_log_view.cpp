#include "comm_log_view.h"

#include "checked_connect.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QStringListModel>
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

} // namespace

CommLogView::CommLogView(std::shared_ptr<varno_cal::logging::LogBuffer> buffer, QWidget* window,
                         QListView* view, QCheckBox* autoScroll, QCheckBox* showPrefix)
    : QObject(window), m_buffer(std::move(buffer)), m_window(window), m_view(view),
      m_auto_scroll(autoScroll), m_show_prefix(showPrefix), m_model(new QStringListModel(this)),
      m_timer(new QTimer(this))
{
}

void CommLogView::start()
{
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
    bool drained = false;
    // Entries pushed while this loop runs are drained in the same tick. A
    // view that is to be rebuilt anyway gains nothing from a row added now.
    while (std::shared_ptr<varno_cal::logging::LogObject> entry = m_buffer->pop()) {
        if (shown && !m_stale)
            append(*entry);
        else
            m_stale = true;
        keep(std::move(entry));
        drained = true;
    }
    if (shown)
        refreshStale();
    if (shown && drained)
        scrollIfFollowing();
}

void CommLogView::keep(std::shared_ptr<varno_cal::logging::LogObject> entry)
{
    const auto size = [](const varno_cal::logging::LogObject& e) {
        return e.prefix().size() + e.message().size();
    };
    m_bytes += size(*entry);
    m_entries.push_back(std::move(entry));
    if (m_entries.size() <= kHistoryEntries && m_bytes <= kHistoryBytes)
        return;
    std::size_t drop = 0;
    while (drop < m_entries.size() && (m_entries.size() - drop > kHistoryEntries * 9 / 10 ||
                                       m_bytes > kHistoryBytes * 9 / 10)) {
        m_bytes -= size(*m_entries[drop]);
        ++drop;
    }
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(drop));
    m_dropped += drop;
    m_stale = true;
}

void CommLogView::refreshStale()
{
    if (m_stale)
        rebuild();
}

void CommLogView::scrollIfFollowing()
{
    if (m_auto_scroll->isChecked())
        m_view->scrollToBottom();
}

void CommLogView::append(const varno_cal::logging::LogObject& entry)
{
    if (!shownByFilter(m_filter, entry.type()))
        return;
    const int row = m_model->rowCount();
    m_model->insertRows(row, 1);
    m_model->setData(m_model->index(row), logLine(entry, m_show_prefix->isChecked()), Qt::EditRole);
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
        lines.append(QCoreApplication::translate("MainWindow", "... %1 older entries dropped")
                         .arg(m_dropped));
    for (const auto& entry : m_entries)
        if (shownByFilter(m_filter, entry->type()))
            lines.append(logLine(*entry, prefix));
    m_model->setStringList(lines);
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
    m_model->setStringList(QStringList());
    m_entries.clear();
    m_bytes = 0;
    m_dropped = 0;
    m_stale = false;
    m_buffer->clear();
}

QStringList CommLogView::shownLines()
{
    refreshStale();
    return m_model->stringList();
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
