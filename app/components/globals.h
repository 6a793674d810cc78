#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

// An application-wide constant table: rows in a fixed order, looked up by key. Built once on first
// read and never changed.
template<class K>
class ConstantTable
{
public:
    using Row = std::pair<K, QString>;

    ConstantTable(std::initializer_list<Row> rows) : m_rows(rows)
    {
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            m_index.insert(m_rows.at(i).first, i);
    }

    // No value for a key outside the table; keys match exactly (case included).
    std::optional<QString> value(const K &key) const
    {
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd())
            return std::nullopt;
        return m_rows.at(*it).second;
    }
    bool contains(const K &key) const { return m_index.contains(key); }
    qsizetype size() const { return m_rows.size(); }
    const QList<Row> &rows() const { return m_rows; }

private:
    QList<Row> m_rows;
    QHash<K, qsizetype> m_index;
};

// Weekday number (1 = Monday ... 7 = Sunday, as QDate::dayOfWeek gives it) to the day name that
// keys the standard work regime.
const ConstantTable<int> &customWeekRef();
// Link-type key of a module's record to the text the tables show.
const ConstantTable<QString> &syncType();
// Type slug as stored records write it to the standard type slug, whose words are then looked up
// among the equipment-type synonyms.
const ConstantTable<QString> &equiTypeParseIcon();

// Brand colours: 0 primary blue (the theme's primary), 1 and 2 darker blues, 3 accent green,
// 4 off-white, 5 white.
const QList<QColor> &themeQuorvaneColor();
// Analogous blues of the primary; positions 3 and 4 are the same colour.
const QList<QColor> &analogoQuorvaneColor0();
