/*
 * Builds the palette of tools from which report elements are made. The fixed groups come from
 * literal tables and are kept in a static; the global group is put together again on each load
 * from asynchronous reads. Such a load first reads the global lists, then chains the registry
 * reads one by one, and finally merges both results into a copy of the fixed catalogue. A failed
 * read is printed and turned into an empty result, so the chain carries on. The tool numbers tie
 * the steps together: registry tools take the low numbers and list tools start right after them.
 */
#include "toolbox_data.h"

#include <qv/console.h>

#include <memory>
#include <tuple>

using qv::RecordMap;
using qv::Value;

// A number already present keeps its place in the order and only its group is replaced; a new
// number goes to the end. Inserting 2 after 0, 1 and 3 therefore gives the order 0, 1, 3, 2,
// because nothing is sorted by number.
void ToolCatalogue::insert(int number, const ToolGroup &group)
{
    for (auto &entry : m_groups) {
        if (entry.first == number) {
            entry.second = group;
            return;
        }
    }
    m_groups.append({number, group});
}

// The pointer leads into the catalogue's own list, so it must not be kept past an insert or the
// catalogue's lifetime. It is null for an unknown number.
const ToolGroup *ToolCatalogue::group(int number) const
{
    for (const auto &entry : m_groups) {
        if (entry.first == number)
            return &entry.second;
    }
    return nullptr;
}

const RecordMap &ToolboxData::defaultConfig()
{
    static const RecordMap config{{"centerAlign", false}, {"horizontal", false}, {"img", false},
                                  {"isQr", false},        {"required", false},   {"resSend", false},
                                  {"section", false},     {"subT", false},       {"limit", false},
                                  {"showApp", 0}};
    return config;
}

// Lays the tool's own entries over the default settings. Without a name the label is used; a name
// that is given counts even when it is empty. The "list" and "value" keys exist only when passed,
// which matters because ElementConfig::fromMap tests whether "value" is present. The one size
// serves as both size and minimum size.
ToolRecord ToolboxData::createTool(char32_t icon, const QString &label, const QSizeF &size, const QString &kind,
                                   const std::optional<RecordMap> &list, const std::optional<QString> &name,
                                   const std::optional<QString> &value)
{
    // A copy, so the inserts below leave the shared default map as it was.
    RecordMap config = defaultConfig();
    config.insert(QStringLiteral("name"), name.value_or(label));
    config.insert(QStringLiteral("type"), kind);
    if (list)
        config.insert(QStringLiteral("list"), *list);
    if (value)
        config.insert(QStringLiteral("value"), *value);
    return ToolRecord{label, icon, size, size, config};
}

namespace {

// Keys and texts are decoded as UTF-8, which keeps accented entries such as "Opção 1" intact.
RecordMap items(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    RecordMap map;
    for (const auto &[key, value] : entries)
        map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return map;
}

// The kind strings must match the ElementKind constants letter for letter, "galeryMedia" included,
// because ElementConfig picks its behaviour by comparing them. The number in each group is the
// tool's key in that group's map.
ToolCatalogue buildToolBox()
{
    using T = ToolboxData;
    ToolCatalogue catalogue;

    ToolGroup free{QStringLiteral("Preenchimento livre"), {}};
    free.tools[0] = T::createTool(0xE262, QStringLiteral("Texto Curto"), {93, 36}, QStringLiteral("shortTextField"));
    free.tools[1] = T::createTool(0xE8D2, QStringLiteral("Texto Longo"), {93, 36}, QStringLiteral("longTextField"));
    free.tools[2] = T::createTool(0xEAC7, QStringLiteral("Numérico"), {71, 36}, QStringLiteral("numberField"));
    free.tools[3] = T::createTool(0xE834, QStringLiteral("Checagem"), {85, 60}, QStringLiteral("checkbox"),
                                  items({{"Check 1", "Checagem 1"}, {"Check 2", "Checagem 2"}, {"Check 3", "Checagem 3"}}));
    free.tools[4] = T::createTool(0xE837, QStringLiteral("Botão de Opção"), {96, 60}, QStringLiteral("radio"),
                                  items({{"Opção 1", "Opção 1"}, {"Opção 2", "Opção 2"}, {"Opção 3", "Opção 3"}}));
    free.tools[5] = T::createTool(0xE896, ToolLabel::optionList, {93, 36}, QStringLiteral("optionList"),
                                  items({{"Item 1", "Opção 1"}, {"Item 2", "Opção 2"}, {"Item 3", "Opção 3"}}));
    // Each column key joins a position, a heading and a column type with semicolons. The entry's
    // value repeats the type for the text and date columns, and holds the choices, again split by
    // semicolons, for the list column. The element is named "Tabela de Dados" while the tile still
    // reads "Tabela".
    free.tools[6] = T::createTool(
        0xE8EF, QStringLiteral("Tabela"), {300, 100}, QStringLiteral("table"),
        items({{"0;Coluna 1;text", "text"}, {"1;Coluna 2;date", "date"}, {"2;Coluna 3;list", "item1;item2;item3"}}),
        QStringLiteral("Tabela de Dados"));
    free.tools[7] = T::createTool(0xE3D3, QStringLiteral("Galeria de Fotos"), {220, 90}, QStringLiteral("galeryMedia"));
    catalogue.insert(0, free);

    ToolGroup preset{QStringLiteral("Pré-definido"), {}};
    preset.tools[0] = T::createTool(0xEC09, QStringLiteral("Horímetro"), {93, 36}, QStringLiteral("hourmeterField"));
    preset.tools[1] = T::createTool(0xE935, QStringLiteral("Data"), {57, 36}, QStringLiteral("dateField"));
    preset.tools[2] = T::createTool(0xEFD6, QStringLiteral("Hora"), {36, 36}, QStringLiteral("timeField"));
    preset.tools[3] = T::createTool(0xF0D4, QStringLiteral("Telefone"), {78, 36}, QStringLiteral("phoneField"));
    preset.tools[4] = T::createTool(0xEA67, QStringLiteral("CPF"), {71, 36}, QStringLiteral("cpfField"));
    preset.tools[5] = T::createTool(0xE9B2, QStringLiteral("CEP"), {50, 36}, QStringLiteral("cepField"));
    preset.tools[6] = T::createTool(0xE159, QStringLiteral("E-mail"), {113, 36}, QStringLiteral("mailField"));
    preset.tools[7] = T::createTool(0xE412, QStringLiteral("Registro Fotográfico"), {190, 110},
                                    QStringLiteral("photoRegMedia"));
    preset.tools[8] = T::createTool(0xE746, QStringLiteral("Assinatura"), {190, 140}, QStringLiteral("signatureMedia"),
                                    items({{"Data", "01/01/2001"}, {"Nome", "Nome"}}));
    catalogue.insert(1, preset);

    ToolGroup layout{QStringLiteral("Layout"), {}};
    layout.tools[0] = T::createTool(0xE264, QStringLiteral("Título"), {70, 30}, QStringLiteral("titleLay"));
    layout.tools[1] = T::createTool(0xE048, QStringLiteral("Subtítulo"), {90, 30}, QStringLiteral("subTLay"));
    layout.tools[2] = T::createTool(0xE94B, QStringLiteral("Parágrafo"), {96, 19}, QStringLiteral("intentLay"), {},
                                    QStringLiteral("Parágrafo de Texto"));
    // The empty strings are passed on purpose as given values: the element gets an empty name
    // instead of "Imagem", and a "value" key that is present. The {} before them means no list.
    layout.tools[3] = T::createTool(0xE3F4, QStringLiteral("Imagem"), {120, 120}, QStringLiteral("imageLay"), {},
                                    QString(), QString());
    layout.tools[4] = T::createTool(0xE22C, QStringLiteral("Linha Horizontal"), {150, 10}, QStringLiteral("hLineLay"),
                                    {}, QString());
    layout.tools[5] = T::createTool(0xE233, QStringLiteral("Linha Vertical"), {10, 150}, QStringLiteral("vLineLay"), {},
                                    QString());
    // Number 2 is left free for the global group, which getToolBox inserts later and which
    // therefore lands after this one.
    catalogue.insert(3, layout);
    return catalogue;
}

void printFailure(const QString &prefix, const QString &message)
{
    // The line after the error says where it happened, in place of a stack trace.
    qv::consolePrint(prefix + message + QLatin1Char('\n') + QStringLiteral("em ToolboxData"));
}

} // namespace

// Built on the first call. Callers get a const reference and have to copy the catalogue before
// adding a group to it.
const ToolCatalogue &ToolboxData::toolBox()
{
    static const ToolCatalogue catalogue = buildToolBox();
    return catalogue;
}

// Turns records into entries such as "Equipamento 1". Input that is neither a map nor a list, null
// for instance, gives an empty map and not a failure. The first item of the wrong type ends the
// whole read and discards what was gathered so far.
std::optional<RecordMap> ToolboxData::numberedItems(const QString &label, const Value &records, QString *error)
{
    // The item of a record: its `control`, else its `name`; nullopt when neither is there.
    bool bad = false;
    // An empty result has two meanings, no item or a wrong type, and only `bad` tells them apart,
    // so callers must check `bad` before the result. A `control` that is present but not a text
    // fails at once, without trying `name`.
    auto itemOf = [&](const Value &record) -> std::optional<QString> {
        if (!record.isMap())
            return std::nullopt;
        for (const char *key : {"control", "name"}) {
            const Value &v = record[key];
            if (v.isNull())
                continue;
            if (!v.isString()) {
                bad = true;
                if (error)
                    *error = QStringLiteral("%1 não é um texto").arg(QString::fromUtf8(key));
                return std::nullopt;
            }
            return v.toString();
        }
        return std::nullopt;
    };

    RecordMap list;
    if (records.isMap()) {
        int n = 1;
        for (const auto &entry : records.toMap()) {
            const std::optional<QString> item = itemOf(entry.value);
            if (bad)
                return std::nullopt;
            if (!item)
                continue;
            // The counter moves only when an item is stored, so map entries are numbered without
            // gaps: if the second of three records has no item, the other two become 1 and 2.
            list.insert(QStringLiteral("%1 %2").arg(label).arg(n++), *item);
        }
    } else if (records.isList()) {
        // Sector numbers follow the array positions, holes included.
        const qv::ValueList &entries = records.toList();
        for (qsizetype p = 0; p < entries.size(); ++p) {
            const std::optional<QString> item = itemOf(entries.at(p));
            if (bad)
                return std::nullopt;
            // Here the number is the position plus one. With items at positions 0 and 2 only, the
            // keys end in 1 and 3.
            if (item)
                list.insert(QStringLiteral("%1 %2").arg(label).arg(p + 1), *item);
        }
    }
    return list;
}

// Numbering starts at 5 because loadGlobalFields uses 0 to 4 and getToolBox merges both maps by
// key; a lower start would overwrite registry tools. Skipped records use up no number.
QMap<int, ToolRecord> ToolboxData::globalListTools(const RecordMap &lists)
{
    QMap<int, ToolRecord> tools;
    int t = 5;
    for (const auto &entry : lists) {
        const Value &record = entry.value;
        // A record without an "active" entry is skipped just like one that is switched off.
        if (!record.isMap() || !record.contains(QStringLiteral("list")) || record["active"] != Value(true))
            continue;
        const Value &nameValue = record["name"];
        const QString name = nameValue.isNull() ? QStringLiteral("Lista Sem Nome")
                             : nameValue.isString() ? nameValue.toString()
                                                    : nameValue.displayText();
        const Value &listValue = record["list"];
        const QString text = listValue.isString() ? listValue.toString() : listValue.displayText();
        RecordMap items;
        int n = 1;
        // Empty pieces are dropped before counting, so "A; B;;C" gives "Valor 1" = A, "Valor 2" =
        // B and "Valor 3" = C. An empty text still yields a tool, with no items.
        for (const QString &piece : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            items.insert(QStringLiteral("Valor %1").arg(n++), piece.trimmed());
        tools.insert(t++, createTool(ToolSymbol::globalList, name, {93, 36}, QStringLiteral("globalDynamicList"),
                                     items));
    }
    return tools;
}

// Both a failed read and an unusable record end in a tool with an empty list, never in a failed
// future. loadGlobalFields relies on this, since it attaches no error handler and needs one tool
// per step.
qv::Future<ToolRecord> ToolboxData::createToolWithDynamicList(const Loader &loader, char32_t icon,
                                                              const QString &label) const
{
    qv::Promise<ToolRecord> done;
    // Captures by value, because the callbacks may run after this method has returned and its
    // reference parameters are gone.
    auto finish = [done, icon, label](const RecordMap &list) {
        done.resolve(createTool(icon, label, {93, 36}, QStringLiteral("globalFixedList"), list));
    };
    loader().then(
        nullptr,
        [finish, label](const Value &records) {
            QString error;
            const std::optional<RecordMap> list = numberedItems(label, records, &error);
            if (!list) {
                printFailure(QStringLiteral("Erro em createToolWithDynamicList: "), error);
                finish(RecordMap());
                return;
            }
            finish(*list);
        },
        [finish](const qv::Error &error) {
            printFailure(QStringLiteral("Erro em createToolWithDynamicList: "), error.message);
            finish(RecordMap());
        });
    return done.future();
}

// Runs the table below as an asynchronous loop: a shared function starts one read, and that read's
// callback stores the tool and calls the function again.
qv::Future<QMap<int, ToolRecord>> ToolboxData::loadGlobalFields() const
{
    // The reader and this object are copied into the closures, so later steps do not need the
    // original object to be still alive.
    const DrovikaIoTRead reader = m_reader;
    const ToolboxData self = *this;
    // The reads deliver different types; wrapping each result in a Value lets them all fit the one
    // Loader type.
    auto asValue = [](auto future) { return future.map([](const auto &v) { return Value(v); }); };
    // A row's position becomes its tool number, and its label also prefixes the item keys. A sixth
    // row would take number 5, where globalListTools begins.
    const QList<std::tuple<Loader, char32_t, QString>> fields = {
        {[reader, asValue] { return asValue(reader.getUsersCostumerData()); }, 0xF0D3, QStringLiteral("Usuário")},
        {[reader, asValue] { return asValue(reader.getAllUserGroup()); }, 0xF233, QStringLiteral("Setor do Usuário")},
        {[reader, asValue] { return asValue(reader.getAllEqui()); }, 0xF869, QStringLiteral("Equipamento")},
        {[reader, asValue] { return asValue(reader.getAllTypeEqui()); }, 0xEA79, QStringLiteral("Tipo de Equipamento")},
        {[reader, asValue] { return asValue(reader.getActiveFenceLogTecnico()); }, 0xF1DB,
         QStringLiteral("Cerca Geográfica")},
    };
    // One read after another, in the table's order.
    qv::Promise<QMap<int, ToolRecord>> done;
    auto tools = std::make_shared<QMap<int, ToolRecord>>();
    auto next = std::make_shared<std::function<void()>>();
    *next = [self, fields, tools, done, next] {
        // The number of tools stored doubles as the index of the next row: with two stored, row 2,
        // "Equipamento", is read next. This holds because each step inserts exactly one tool under
        // a new key.
        const int i = int(tools->size());
        // The result is resolved before the function is cleared, since clearing it destroys the
        // captured promise and map.
        if (i == fields.size()) {
            done.resolve(*tools);
            *next = nullptr; // breaks the cycle through the captured pointer
            return;
        }
        const auto &[loader, icon, label] = fields.at(i);
        self.createToolWithDynamicList(loader, icon, label).then(nullptr, [tools, next, i](const ToolRecord &tool) {
            tools->insert(i, tool);
            if (*next)
                (*next)();
        });
    };
    (*next)();
    return done.future();
}

// A failed read resolves to an empty map, so the palette then simply has no list tools.
qv::Future<QMap<int, ToolRecord>> ToolboxData::createGlobalListTools() const
{
    qv::Promise<QMap<int, ToolRecord>> done;
    m_reader.getActiveGlobalList().then(
        nullptr, [done](const RecordMap &lists) { done.resolve(globalListTools(lists)); },
        [done](const qv::Error &error) {
            printFailure(QStringLiteral("Erro ao criar ferramentas de listas globais: "), error.message);
            done.resolve({});
        });
    return done.future();
}

// Waits for the global lists first and starts the registry reads only afterwards. No error
// handlers are attached because both steps already turn read failures into results.
qv::Future<ToolCatalogue> ToolboxData::getToolBox() const
{
    const ToolboxData self = *this;
    qv::Promise<ToolCatalogue> done;
    createGlobalListTools().then(nullptr, [self, done](const QMap<int, ToolRecord> &lists) {
        self.loadGlobalFields().then(nullptr, [lists, done](const QMap<int, ToolRecord> &fixed) {
            // Works on a copy, so the static catalogue keeps just its fixed groups and nothing
            // from one load reaches the next.
            ToolCatalogue catalogue = toolBox();
            ToolGroup global{QStringLiteral("Campos Globais"), fixed};
            for (auto it = lists.cbegin(); it != lists.cend(); ++it)
                global.tools.insert(it.key(), it.value());
            catalogue.insert(2, global);
            done.resolve(catalogue);
        });
    });
    return done.future();
}
