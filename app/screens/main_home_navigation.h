#pragma once

#include "functions/filter_tables.h"

#include <QChar>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

// The home shell's navigation as data: the solution, settings and view menus, the page codes and
// the filter table of every filterable page. No widgets here.

// A page code as the menus write it (0.1, 3.1, 100.01, 1000.2, ...), kept exact in hundredths so
// that comparing codes and reading their digits never suffers from binary fractions (2.3 reads as
// entry 2, sub-entry 3).
class PageCode
{
public:
    constexpr PageCode() = default;
    static PageCode fromDouble(double code);
    static constexpr PageCode fromHundredths(qint64 hundredths) { return PageCode(hundredths); }

    double toDouble() const { return double(m_hundredths) / 100.0; }
    qint64 hundredths() const { return m_hundredths; }
    // The key of the entry in the selected solution's `screens`.
    int entryIndex() const { return int(m_hundredths / 100); }
    // The first decimal: the sub-entry of a group, and the page number in saved-filter keys.
    int firstDecimal() const { return int((m_hundredths % 100) / 10); }
    QString toString() const;

    bool operator==(const PageCode &) const = default;
    auto operator<=>(const PageCode &) const = default;

private:
    constexpr explicit PageCode(qint64 hundredths) : m_hundredths(hundredths) {}
    qint64 m_hundredths = 0;
};

inline PageCode operator""_pc(long double code)
{
    return PageCode::fromDouble(double(code));
}
inline PageCode operator""_pc(unsigned long long code)
{
    return PageCode::fromHundredths(qint64(code) * 100);
}

// The page code that shows the report editor instead of the filter bar and body card.
inline constexpr PageCode kReportEditorPageCode = PageCode::fromHundredths(100100);
// Codes from here up are settings pages: never looked up in a menu.
inline constexpr PageCode kFirstSettingsPageCode = PageCode::fromHundredths(10000);
// The settings solution listed after the selected solution's own settings entries.
inline constexpr int kSharedSettingsSolution = 100;

// Code points of the Material Symbols icon font that the shell draws.
namespace ShellSymbol {
inline constexpr char32_t ShowChart = 0xe6e1;
inline constexpr char32_t Analytics = 0xef3e;
inline constexpr char32_t Today = 0xe8df;
inline constexpr char32_t Timeline = 0xe922;
inline constexpr char32_t PendingActions = 0xf1bb;
inline constexpr char32_t Build = 0xe869;
inline constexpr char32_t ManageHistory = 0xebe7;
inline constexpr char32_t NearMe = 0xe569;
inline constexpr char32_t Radar = 0xf04e;
inline constexpr char32_t ReceiptLong = 0xef6e;
inline constexpr char32_t PowerSettingsNew = 0xe8ac;
inline constexpr char32_t TravelExplore = 0xe2db;
inline constexpr char32_t Home = 0xe88a;
inline constexpr char32_t CompassCalibration = 0xe57c;
inline constexpr char32_t Preview = 0xf1c5;
inline constexpr char32_t FormatListNumberedRtl = 0xe267;
inline constexpr char32_t Report = 0xe160;
inline constexpr char32_t AppRegistration = 0xef40;
inline constexpr char32_t DateRange = 0xe916;
inline constexpr char32_t Groups = 0xf233;
inline constexpr char32_t Commute = 0xe940;
inline constexpr char32_t Person = 0xe7fd;
inline constexpr char32_t FrontLoader = 0xf869;
inline constexpr char32_t Place = 0xe55f;
inline constexpr char32_t FactCheck = 0xf0c5;
inline constexpr char32_t FormatListBulleted = 0xe241;
inline constexpr char32_t Settings = 0xe8b8;
inline constexpr char32_t ArrowForwardIos = 0xe5e1;
inline constexpr char32_t ArrowBackIos = 0xe5e0;
inline constexpr char32_t NavigateNext = 0xe409;
inline constexpr char32_t ExpandMore = 0xe5cf;
inline constexpr char32_t ExpandLess = 0xe5ce;
inline constexpr char32_t Menu = 0xe5d2;
inline constexpr char32_t MoreVert = 0xe5d4;
inline constexpr char32_t Search = 0xe8b6;
inline constexpr char32_t Clear = 0xe14c;
inline constexpr char32_t Close = 0xe5cd;
inline constexpr char32_t Add = 0xe145;
inline constexpr char32_t Remove = 0xe15b;
inline constexpr char32_t SkipPrevious = 0xe045;
inline constexpr char32_t SkipNext = 0xe044;
inline constexpr char32_t FilterAlt = 0xef4f;
inline constexpr char32_t CalendarToday = 0xe935;
inline constexpr char32_t MoveDown = 0xeb61;
} // namespace ShellSymbol

struct ScreenEntry;
using ScreenMap = QMap<int, ScreenEntry>;

// One entry of a menu: a page row (with a page code) or a group heading (with sub-entries).
struct ScreenEntry
{
    QString label;
    char32_t icon = 0;
    std::optional<PageCode> pageCode;
    // Sub-entries of a group heading, keyed 0..n-1; sub-entries have none of their own.
    std::shared_ptr<ScreenMap> groupScreen;
    // The page's filters; an empty table on pages without filters and on group headings.
    FilterTablePtr filter;

    bool isGroup() const { return bool(groupScreen); }
};

// One solution of a menu tree; `id` names its logo asset.
struct SolutionEntry
{
    QString name;
    QString id;
    ScreenMap screens;
};

using SolutionMenu = QMap<int, SolutionEntry>;

// A choice of the view selector; the name "divider" draws a separator instead.
struct ViewEntry
{
    QString name;
};
using ViewMenu = QMap<int, ViewEntry>;

// Menus as the shell creates them once per shell; the period filters hold `today`.
SolutionMenu buildSolutionMenu(const FilterPeriod &today);
SolutionMenu buildSettingsMenu();
ViewMenu buildViewMenu();

// The entry a page code addresses in a solution: entry (integer part) of its screens and, for a
// group, the sub-entry (first decimal). Null when the solution or entry does not exist.
const ScreenEntry *addressedEntry(const SolutionMenu &menu, qint64 solution, PageCode code);

// The page table of the addressed entry itself (not a copy); null when no entry is addressed.
FilterTablePtr addressedFilterTable(const SolutionMenu &menu, qint64 solution, PageCode code);

// The filter table that belongs to the page a code shows: the table of the entry of the selected
// solution that the code addresses, provided that entry opens exactly this page code. Null when the
// code shows no filtered page in that solution (another solution's entry, a settings code).
FilterTablePtr ownFilterTable(const SolutionMenu &menu, qint64 solution, PageCode code);

// The two pages of the "Log Técnico" solution. Its entries carry codes that address no page of
// their own (1 is also the preventive page's code), so the body shows them by the solution.
enum class LogTecnicoEntry { Start, Reports };
// The "Log Técnico" page a code shows in the selected solution: "Envio de relatórios" for 1.1,
// "Início" for any other code below the settings pages (the solution opens on code 0); nothing
// for another solution or a settings code.
std::optional<LogTecnicoEntry> logTecnicoEntryOf(const SolutionMenu &menu, qint64 solution, PageCode code);

// "assets/images/logo_<id>_<vertical|horizontal>.svg" of the selected solution.
QString solutionLogoAsset(const SolutionMenu &menu, qint64 solution, bool collapsed);

// The entries the side bar lists: the solution's screens, or in settings mode the selected
// solution's settings entries followed by those of the shared settings solution.
QList<const ScreenEntry *> listedEntries(const SolutionMenu &solutionMenu, const SolutionMenu &settingsMenu,
                                         qint64 solution, bool settingsMode);
