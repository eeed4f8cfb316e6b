#pragma once

#include <QAbstractListModel>
#include <QList>

namespace zantrel {

// A list model whose rows are only ever added at the head and dropped at the tail, newest
// first. Each new list is applied as those insertions and removals and the rows that changed
// in place, so views keep their scroll position and focus; anything else resets it.
template <typename Row>
class HeadFirstListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

protected:
    // Whether two rows stand for the same item, whatever changed in it since.
    [[nodiscard]] virtual bool isSameItem(const Row &a, const Row &b) const = 0;

    [[nodiscard]] const QList<Row> &rows() const noexcept { return m_rows; }

    // changedRoles: what a row changed in place may have changed.
    void setRows(const QList<Row> &rows, const QList<int> &changedRoles)
    {
        const qsizetype inserted = insertedAtHead(rows);
        const qsizetype kept = inserted < 0 ? 0 : std::min(m_rows.size(), rows.size() - inserted);
        for (qsizetype row = 0; inserted >= 0 && row < kept; ++row) {
            if (!isSameItem(rows[inserted + row], m_rows[row])) {
                replaceAll(rows);
                return;
            }
        }
        if (inserted < 0) {
            replaceAll(rows);
            return;
        }
        if (kept < m_rows.size()) {
            beginRemoveRows({}, int(kept), int(m_rows.size() - 1));
            m_rows.resize(kept);
            endRemoveRows();
        }
        if (inserted > 0) {
            beginInsertRows({}, 0, int(inserted - 1));
            m_rows = rows.first(inserted) + m_rows;
            endInsertRows();
        }
        for (qsizetype row = inserted; row < rows.size(); ++row) {
            if (!(m_rows[row] == rows[row])) {
                m_rows[row] = rows[row];
                Q_EMIT dataChanged(index(int(row)), index(int(row)), changedRoles);
            }
        }
    }

private:
    // Where the old rows sit in the new list: how many new rows stand before them; -1 when
    // the old head is gone.
    [[nodiscard]] qsizetype insertedAtHead(const QList<Row> &rows) const
    {
        if (m_rows.isEmpty()) {
            return rows.size();
        }
        for (qsizetype head = 0; head < rows.size(); ++head) {
            if (isSameItem(rows[head], m_rows.front())) {
                return head;
            }
        }
        return -1;
    }

    void replaceAll(const QList<Row> &rows)
    {
        if (!m_rows.isEmpty()) {
            beginRemoveRows({}, 0, int(m_rows.size() - 1));
            m_rows.clear();
            endRemoveRows();
        }
        if (!rows.isEmpty()) {
            beginInsertRows({}, 0, int(rows.size() - 1));
            m_rows = rows;
            endInsertRows();
        }
    }

    QList<Row> m_rows;
};

} // namespace zantrel
