/*
 * Holds the log lines as a flat string list and presents them as a one-column, read-only list
 * model. Each change to the list is announced to attached views, which keeps their rows and
 * selections in step. Row arguments of the editing methods are used unchecked, so callers must
 * pass rows that fit.
 */
#include "comm_log_model.h"

CommLogModel::CommLogModel(QObject* parent) : QAbstractListModel(parent)
{
}

QModelIndex CommLogModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= m_lines.size())
        return QModelIndex();
    return createIndex(row, column);
}

int CommLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_lines.size();
}

QVariant CommLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return m_lines.at(index.row());
    return QVariant();
}

void CommLogModel::setLines(const QStringList& lines)
{
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

void CommLogModel::append(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    // The announced last row is inclusive: two lines added to three are rows 3 to 4. An empty
    // batch would give an inverted range.
    beginInsertRows(QModelIndex(), m_lines.size(), m_lines.size() + lines.size() - 1);
    m_lines.append(lines);
    endInsertRows();
}

void CommLogModel::insertLine(int row, const QString& line)
{
    beginInsertRows(QModelIndex(), row, row);
    m_lines.insert(row, line);
    endInsertRows();
}

void CommLogModel::replaceLine(int row, const QString& line)
{
    m_lines[row] = line;
    emit dataChanged(index(row), index(row), {Qt::DisplayRole, Qt::EditRole});
}

void CommLogModel::removeLines(int first, int count)
{
    if (count <= 0)
        return;
    // Removing 3 lines from row 1 announces rows 1 to 3, while erase stops before row 4.
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    m_lines.erase(m_lines.begin() + first, m_lines.begin() + first + count);
    endRemoveRows();
}
