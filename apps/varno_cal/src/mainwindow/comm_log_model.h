#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The lines the communication log view shows. Rows are added and taken away
// in whole batches, so that a view learns of a tick's entries, or of a trim
// of the history, once.
class CommLogModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit CommLogModel(QObject* parent = nullptr);

    // Asked for each row the list paints; this one spares the base
    // class's checks through virtual calls.
    QModelIndex index(int row, int column = 0,
                      const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const QStringList& lines() const { return m_lines; }
    void setLines(const QStringList& lines);
    void append(const QStringList& lines);
    void insertLine(int row, const QString& line);
    void replaceLine(int row, const QString& line);
    void removeLines(int first, int count);

private:
    QStringList m_lines;
};
