#pragma once

#include "functions/database_read_default.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

// One tool of the element catalogue: what its tile shows and what an element made from it starts with.
struct ToolRecord
{
    QString label;
    // A code point of the outlined icon font.
    char32_t icon = 0;
    // Page points; the minimum equals the size for every tool.
    QSizeF size;
    QSizeF minSize;
    // The map ElementConfig::fromMap builds the element's settings from.
    qv::RecordMap config;
};

// One group of the palette; tools are numbered from 0.
struct ToolGroup
{
    QString name;
    QMap<int, ToolRecord> tools;
};

// The catalogue's groups by number, in insertion order: the fixed groups 0, 1 and 3, then group 2
// ("Campos Globais"), which is built from the customer's registries at every load.
class ToolCatalogue
{
public:
    void insert(int number, const ToolGroup &group);
    const ToolGroup *group(int number) const;
    qsizetype size() const { return m_groups.size(); }
    bool isEmpty() const { return m_groups.isEmpty(); }
    const QList<std::pair<int, ToolGroup>> &groups() const { return m_groups; }

private:
    QList<std::pair<int, ToolGroup>> m_groups;
};

// Code points of the catalogue's icons that other views need.
namespace ToolSymbol {
inline constexpr char32_t globalList = 0xE8B8;
} // namespace ToolSymbol

// Labels of catalogue tools that other views show for a kind of element.
namespace ToolLabel {
inline const QString optionList = QStringLiteral("Lista de opções");
} // namespace ToolLabel

// The element catalogue. Holds its own reader; the palette and the table column editor each make
// their own. Reads catch their errors, write them to the console and go on with what they could build.
class ToolboxData
{
public:
    using Loader = std::function<qv::Future<qv::Value>()>;

    // The settings every tool starts from (the same map for the whole run).
    static const qv::RecordMap &defaultConfig();
    // The fixed groups 0, 1 and 3, built once per run.
    static const ToolCatalogue &toolBox();

    static ToolRecord createTool(char32_t icon, const QString &label, const QSizeF &size, const QString &kind,
                                 const std::optional<qv::RecordMap> &list = {},
                                 const std::optional<QString> &name = {}, const std::optional<QString> &value = {});

    // The whole catalogue, group 2 added last; never fails.
    qv::Future<ToolCatalogue> getToolBox() const;
    // Tools 0 to 4 of group 2: users, sectors, equipment, equipment types, fences, read one after another.
    qv::Future<QMap<int, ToolRecord>> loadGlobalFields() const;
    // One "globalFixedList" tool numbering the items of what the loader reads.
    qv::Future<ToolRecord> createToolWithDynamicList(const Loader &loader, char32_t icon, const QString &label) const;
    // The active global lists as tools numbered from 5.
    qv::Future<QMap<int, ToolRecord>> createGlobalListTools() const;

    // The numbered items of a registry read: a map of records (users, equipment, types, fences) or
    // the sector array. nullopt when an item's `control` or `name` is there but not a text.
    static std::optional<qv::RecordMap> numberedItems(const QString &label, const qv::Value &records,
                                                      QString *error = nullptr);
    // The global-list tools of the lists read, numbered from 5.
    static QMap<int, ToolRecord> globalListTools(const qv::RecordMap &lists);

private:
    DrovikaIoTRead m_reader;
};
