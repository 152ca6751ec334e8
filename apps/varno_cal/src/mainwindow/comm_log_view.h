#pragma once

#include "log_buffer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <memory>

class CommLogModel;
class QCheckBox;
class QEvent;
class QListView;
class QTimer;
class QWidget;

// The communication log view of the main window: drains the shared log
// buffer on the GUI thread, keeps a bounded history of what it drained and
// shows it through the kind filter and the prefix setting. The window owns
// the panel's buttons, files and clipboard; this owns the list's content.
class CommLogView : public QObject {
    Q_OBJECT

public:
    // Bounds of the history, far beyond an interactive session; a server
    // running for weeks without a window must not grow without end. Beyond
    // either bound the oldest tenth is dropped at once, so a shown view is
    // trimmed only once per that many entries.
    static constexpr std::size_t kHistoryEntries = 100000;
    static constexpr std::size_t kHistoryBytes = 32u * 1024u * 1024u;
    static constexpr int kPollIntervalMs = 20;

    // The view is shown only while `window` is visible; the widgets belong
    // to the window and outlive this object's use of them.
    CommLogView(std::shared_ptr<varno_cal::logging::LogBuffer> buffer, QWidget* window,
                QListView* view, QCheckBox* autoScroll, QCheckBox* showPrefix);

    // Gives the list its model and starts draining the buffer.
    void start();
    // Discards the shown, kept and not yet drained entries.
    void clear();
    void setFilter(int index);
    void rebuild();
    // The lines the view shows, brought up to date first.
    QStringList shownLines();
    // The selected shown lines in row order, else every shown line; each
    // ends with a line feed.
    QString copyText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void drain();

private:
    // Drops the oldest entries beyond the history's bounds, from the shown
    // lines too.
    void trimHistory();
    QString droppedLine() const;
    // Brings a view left behind while the window was hidden up to date.
    void refreshStale();
    void scrollIfFollowing();

    std::shared_ptr<varno_cal::logging::LogBuffer> m_buffer;
    QWidget* m_window;
    QListView* m_view;
    QCheckBox* m_auto_scroll;
    QCheckBox* m_show_prefix;
    CommLogModel* m_model;
    QTimer* m_timer;
    std::deque<std::shared_ptr<varno_cal::logging::LogObject>> m_entries;
    int m_filter = 0;
    // Text bytes of the kept entries, and how many were dropped as too old.
    std::size_t m_bytes = 0;
    std::size_t m_dropped = 0;
    // Entries were kept without being shown: the view needs a rebuild.
    bool m_stale = false;
    // Lines arrived while the list was hidden; it follows them once shown.
    bool m_scroll_when_shown = false;
};
