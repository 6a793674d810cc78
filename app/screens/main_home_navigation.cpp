/*
 * Builds the navigation menus as nested maps and answers lookups into them by solution number and
 * page code. The group() and solution() helpers number their children from 0 in list order, and
 * addressedEntry() finds a screen by those numbers, so the order of the entries is part of the
 * addressing. The filter-table lookups rest on it, and ownFilterTable() also checks that the
 * screen found carries the code asked for. Entry pointers refer into the menus, which must stay
 * alive and unchanged while such a pointer is in use.
 */
#include "screens/main_home_navigation.h"

#include <QtMath>

namespace {

FilterTablePtr emptyTable()
{
    return std::make_shared<FilterTable>();
}

// Wraps a table of its own in a shared pointer. Copying the entry into a menu copies the pointer,
// so the copies refer to the same table; without a filter argument the table is empty but not
// null.
ScreenEntry page(const QString &label, char32_t icon, PageCode code, FilterTable filter = {})
{
    ScreenEntry e;
    e.label = label;
    e.icon = icon;
    e.pageCode = code;
    e.filter = std::make_shared<FilterTable>(std::move(filter));
    return e;
}

// Children get keys 0, 1, 2 and so on in list order. The group's own page code is left at its
// default, and its empty table keeps filter from being null.
ScreenEntry group(const QString &label, char32_t icon, std::initializer_list<ScreenEntry> children)
{
    ScreenEntry e;
    e.label = label;
    e.icon = icon;
    e.groupScreen = std::make_shared<ScreenMap>();
    int key = 0;
    for (const ScreenEntry &child : children)
        e.groupScreen->insert(key++, child);
    e.filter = emptyTable();
    return e;
}

SolutionEntry solution(const QString &name, const QString &id, std::initializer_list<ScreenEntry> screens)
{
    SolutionEntry s;
    s.name = name;
    s.id = id;
    int key = 0;
    for (const ScreenEntry &entry : screens)
        s.screens.insert(key++, entry);
    return s;
}

} // namespace

// Rounds to whole hundredths so that codes compare exactly. 0.29 * 100.0 gives 28.999999999999996,
// which cutting off would make 28 and rounding makes 29.
PageCode PageCode::fromDouble(double code)
{
    return PageCode(qRound64(code * 100.0));
}

// Writes the shortest form: 10000 hundredths gives 100, 10010 gives 100.1 and 10012 gives 100.12.
QString PageCode::toString() const
{
    QString text = QString::number(m_hundredths / 100);
    const qint64 fraction = m_hundredths % 100;
    // A last digit other than 0 needs both decimals, and a lost leading zero must be put back:
    // 10001 leaves the fraction 1, padded to 01, for 100.01 and not 100.1.
    if (fraction % 10)
        text += QLatin1Char('.') + QString::number(fraction).rightJustified(2, QLatin1Char('0'));
    else if (fraction)
        text += QLatin1Char('.') + QString::number(fraction / 10);
    return text;
}

// In the first solution the whole part of a page code equals the key of its entry, and the first
// decimal equals the place within the group: 3.1 is child 1 of entry 3. Moving or inserting an
// entry shifts the keys behind it, so codes and order must change together.
SolutionMenu buildSolutionMenu(const FilterPeriod &today)
{
    namespace S = ShellSymbol;
    SolutionMenu menu;
    menu.insert(0, solution(QStringLiteral("Drovika IoT"), QStringLiteral("drovikaiot"),
                            {
                                group(QStringLiteral("Operação"), S::ShowChart,
                                      {
                                          page(QStringLiteral("Monitoramento"), S::Analytics, 0_pc,
                                               PageFilterTables::latestRecords(today)),
                                          page(QStringLiteral("Consolidado"), S::Today, 0.1_pc,
                                               PageFilterTables::dailyOperation(today)),
                                          page(QStringLiteral("Linha do tempo"), S::Timeline, 0.2_pc,
                                               PageFilterTables::timeline(today)),
                                          page(QStringLiteral("Jornada Operacional"), S::PendingActions, 0.3_pc,
                                               PageFilterTables::operatingJourney(today)),
                                      }),
                                group(QStringLiteral("Manutenção"), S::Build,
                                      {
                                          page(QStringLiteral("Preventiva"), S::ManageHistory, 1_pc,
                                               PageFilterTables::preventive()),
                                      }),
                                group(QStringLiteral("Registro de Presença"), S::NearMe,
                                      {
                                          page(QStringLiteral("Equipamentos próximos"), S::Radar, 2_pc,
                                               PageFilterTables::nearbyEquipment(today)),
                                      }),
                                group(QStringLiteral("Eventos e alertas"), S::ReceiptLong,
                                      {
                                          page(QStringLiteral("Status do motor"), S::PowerSettingsNew, 3_pc,
                                               PageFilterTables::events(today)),
                                          page(QStringLiteral("Cerca geográfica"), S::TravelExplore, 3.1_pc,
                                               PageFilterTables::events(today)),
                                      }),
                                page(QStringLiteral("Gestão de horímetro"), S::PendingActions, 4_pc,
                                     PageFilterTables::hourMeter()),
                            }));
    // Here code and key differ: the pages at keys 0 and 1 carry 1 and 1.1. A lookup by position
    // can therefore land on a page with another code, which ownFilterTable() turns away.
    menu.insert(1, solution(QStringLiteral("Log Técnico"), QStringLiteral("logtecnico"),
                            {
                                page(QStringLiteral("Início"), S::Home, 1_pc),
                                page(QStringLiteral("Envio de relatórios"), S::ManageHistory, 1.1_pc),
                            }));
    return menu;
}

// The settings codes do not mirror positions: 1000.2 is the first child of the entry at key 2. The
// pages pass no filter, so their tables are empty.
SolutionMenu buildSettingsMenu()
{
    namespace S = ShellSymbol;
    SolutionMenu menu;
    menu.insert(0, solution(QStringLiteral("Drovika IoT"), QStringLiteral("drovikaiot"),
                            {
                                page(QStringLiteral("Gestão de módulos"), S::CompassCalibration, 1000_pc),
                                page(QStringLiteral("Parâmetros"), S::Preview, 1000.1_pc),
                                group(QStringLiteral("Manutenção"), S::Build,
                                      {
                                          page(QStringLiteral("Modelos de preventiva"), S::FormatListNumberedRtl,
                                               1000.2_pc),
                                      }),
                            }));
    menu.insert(1, solution(QStringLiteral("Log Técnico"), QStringLiteral("logtecnico"),
                            {
                                page(QStringLiteral("Editor de relatório"), S::Report, 1001_pc),
                            }));
    menu.insert(kSharedSettingsSolution,
                solution(QStringLiteral("Drovika"), QStringLiteral("drovika"),
                         {
                             group(QStringLiteral("Conta"), S::AppRegistration,
                                   {
                                       page(QStringLiteral("Regime de trabalho"), S::DateRange, 100_pc),
                                       page(QStringLiteral("Setores e departamentos"), S::Groups, 100.01_pc),
                                       page(QStringLiteral("Tipo de equipamentos"), S::Commute, 100.02_pc),
                                   }),
                             group(QStringLiteral("Cadastros"), S::FormatListBulleted,
                                   {
                                       page(QStringLiteral("Usuários"), S::Person, 100.1_pc),
                                       page(QStringLiteral("Equipamentos"), S::FrontLoader, 100.11_pc),
                                       page(QStringLiteral("Cercas Geográficas"), S::Place, 100.12_pc),
                                       page(QStringLiteral("Listas Globais"), S::FactCheck, 100.13_pc),
                                   }),
                         }));
    return menu;
}

ViewMenu buildViewMenu()
{
    return {{0, ViewEntry{QStringLiteral("Visualização Completa")}}};
}

// Finds the screen by position and does not compare page codes, so the result may carry a code
// other than the one asked for. For a group the first decimal picks the child. An unknown
// solution, entry or child gives nullptr.
const ScreenEntry *addressedEntry(const SolutionMenu &menu, qint64 solution, PageCode code)
{
    const auto sol = menu.constFind(int(solution));
    if (sol == menu.constEnd())
        return nullptr;
    const auto entry = sol->screens.constFind(code.entryIndex());
    if (entry == sol->screens.constEnd())
        return nullptr;
    if (!entry->isGroup())
        return &*entry;
    const auto sub = entry->groupScreen->constFind(code.firstDecimal());
    return sub == entry->groupScreen->constEnd() ? nullptr : &*sub;
}

// Takes whatever screen stands at the position; ownFilterTable() is the strict counterpart. The
// returned pointer shares the menu's table instead of copying it.
FilterTablePtr addressedFilterTable(const SolutionMenu &menu, qint64 solution, PageCode code)
{
    const ScreenEntry *entry = addressedEntry(menu, solution, code);
    return entry ? entry->filter : nullptr;
}

FilterTablePtr ownFilterTable(const SolutionMenu &menu, qint64 solution, PageCode code)
{
    // Settings codes are turned away before the lookup, so they are not taken for a position in
    // the menu.
    if (code >= kFirstSettingsPageCode)
        return nullptr;
    const ScreenEntry *entry = addressedEntry(menu, solution, code);
    if (!entry || entry->pageCode != code)
        return nullptr;
    return entry->filter;
}

std::optional<LogTecnicoEntry> logTecnicoEntryOf(const SolutionMenu &menu, qint64 solution, PageCode code)
{
    if (code >= kFirstSettingsPageCode || menu.value(int(solution)).id != QLatin1String("logtecnico"))
        return std::nullopt;
    // Code 1.1 is Reports; every other code below the settings range is Start, including codes
    // that no page carries.
    return code == 1.1_pc ? LogTecnicoEntry::Reports : LogTecnicoEntry::Start;
}

QString solutionLogoAsset(const SolutionMenu &menu, qint64 solution, bool collapsed)
{
    return QStringLiteral("assets/images/logo_%1_%2.svg")
        .arg(menu.value(int(solution)).id, collapsed ? QStringLiteral("vertical") : QStringLiteral("horizontal"));
}

// The pointers refer into the menus passed in. In settings mode the solution's own entries come
// first and the shared ones after; a solution missing from the settings menu adds nothing, and the
// shared entries are still listed.
QList<const ScreenEntry *> listedEntries(const SolutionMenu &solutionMenu, const SolutionMenu &settingsMenu,
                                         qint64 solution, bool settingsMode)
{
    QList<const ScreenEntry *> entries;
    auto append = [&entries](const SolutionMenu &menu, int key) {
        const auto sol = menu.constFind(key);
        if (sol == menu.constEnd())
            return;
        // Keys run 0..n-1; the side bar lists them by index.
        for (int i = 0; i < sol->screens.size(); ++i) {
            const auto it = sol->screens.constFind(i);
            if (it != sol->screens.constEnd())
                entries.append(&*it);
        }
    };
    if (settingsMode) {
        append(settingsMenu, int(solution));
        append(settingsMenu, kSharedSettingsSolution);
    } else {
        append(solutionMenu, int(solution));
    }
    return entries;
}
