/*
 * Fills the home shell's page table by pairing each page code with two callbacks: one builds a
 * page and starts it, the other hands a later render's arguments to the widget that already
 * exists. The customer key, filter table, synonyms and account email travel only through the
 * building callbacks written here, while their updates carry the layout flag and, depending on the
 * page, the search text and a refresh stamp. Settings pages with a common constructor shape share
 * one factory template; pages with other arguments spell out their own callbacks. Absent optional
 * arguments fall back to the wide layout and to empty or zero values.
 */
#include "main_home_pages.h"

#include "screens/drovikaIoT/main_alertEngine.h"
#include "screens/drovikaIoT/main_alertFenceEvent.h"
#include "screens/drovikaIoT/main_gestHor.h"
#include "screens/drovikaIoT/main_jornadaOp.h"
#include "screens/drovikaIoT/main_maintPreventive.h"
#include "screens/drovikaIoT/main_opDia.h"
#include "screens/drovikaIoT/main_opLinhaTempo.h"
#include "screens/drovikaIoT/main_presModule.h"
#include "screens/drovikaIoT/main_opUltReg.h"
#include "screens/drovikaIoT/setting_modules.h"
#include "screens/drovikaIoT/setting_prevModels.h"
#include "screens/drovikaIoT/setting_views.h"
#include "screens/logTecnico/screens/report_editor.h"
#include "screens/main_home.h"
#include "screens/settingScreens/setting_admin_equip.h"
#include "screens/settingScreens/setting_admin_family.h"
#include "screens/settingScreens/setting_admin_fence.h"
#include "screens/settingScreens/setting_admin_globalList.h"
#include "screens/settingScreens/setting_admin_regTrab.h"
#include "screens/settingScreens/setting_admin_user.h"
#include "screens/settingScreens/setting_admin_usrGp.h"

#include <type_traits>

namespace {

// A re-render of the shell hands a registry page the layout flag and the search text.
void updateRegistryPage(QWidget *page, const HomePageArgs &args)
{
    // The cast gives null for a widget that is not a RegistryPage, and the update is then skipped
    // silently. A page class registered with this updater therefore has to derive from
    // RegistryPage to follow later renders.
    if (auto *registry = qobject_cast<RegistryPage *>(page))
        registry->updateArgs(args.isWide.value_or(true), args.searchText.value_or(QString()));
}

// A registry page of the frame: made and started on the first render of its code, handed the
// layout flag and the search text on every later one.
template<class Page>
HomePageFactory registryFactory()
{
    // The customer key is passed only here. The updater paired with this builder never hands over
    // another one.
    return {[](const HomePageArgs &args) -> QWidget * {
                QWidget *page = nullptr;
                // The constructor is chosen at compile time. A page that takes a third QString
                // gets the search text at once; any other page first receives it through
                // updateRegistryPage. The branch not taken is discarded for that Page, so a class
                // needs only one of the two constructors.
                if constexpr (std::is_constructible_v<Page, bool, QString, QString>)
                    page = new Page(args.isWide.value_or(true), args.customerKey.value_or(QString()),
                                    args.searchText.value_or(QString()));
                else
                    page = new Page(args.isWide.value_or(true), args.customerKey.value_or(QString()));
                // The variable is a plain QWidget pointer so that both branches can fill it, and
                // QWidget has no start(). The cast back is valid because the object was created as
                // Page just above.
                static_cast<Page *>(page)->start();
                return page;
            },
            updateRegistryPage};
}

} // namespace

// Codes written without a decimal point use the integer literal operator and become hundredths
// directly: 4_pc is 400. Codes with a point go through fromDouble. Each code in this list has to
// stay distinct, since it is what ties a page to its callbacks.
void registerHomePages()
{
    MainOperacaoUltimoRegistro::registerPage();
    // The filter table and its update callback are passed on as they arrive, with no fallback,
    // unlike the optional arguments around them. The updater does not hand them over again.
    HomePages::registerPage(0.1_pc, {[](const HomePageArgs &args) -> QWidget * {
                                         auto *page = new MainOperacaoDiaria(
                                             args.isWide.value_or(true), args.customerKey.value_or(QString()),
                                             args.filterTable, args.onFilterUpdate,
                                             args.filterPrefPrefix.value_or(QString()), args.searchText.value_or(QString()),
                                             args.synonyms.value_or(EquipmentTypeSynonyms()));
                                         page->start();
                                         return page;
                                     },
                                     [](QWidget *page, const HomePageArgs &args) {
                                         if (auto *daily = qobject_cast<MainOperacaoDiaria *>(page))
                                             daily->updateArgs(args.isWide.value_or(true), args.searchText.value_or(QString()));
                                     }});
    registerLiveTablePage<MaintenancePreventive>(1_pc);
    // The argument order differs from the daily page above: here the synonyms come before the
    // filter table.
    HomePages::registerPage(0.2_pc, {[](const HomePageArgs &args) -> QWidget * {
                                         auto *page = new MainOperacaoLinhaTempo(
                                             args.isWide.value_or(true), args.customerKey.value_or(QString()),
                                             args.synonyms.value_or(EquipmentTypeSynonyms()), args.filterTable,
                                             args.onFilterUpdate, args.filterPrefPrefix.value_or(QString()),
                                             args.searchText.value_or(QString()), args.refreshStamp.value_or(0));
                                         page->start();
                                         return page;
                                     },
                                     [](QWidget *page, const HomePageArgs &args) {
                                         // Besides the flag and the text, this updater forwards
                                         // the refresh stamp, so the page sees a new stamp without
                                         // being rebuilt. A render without a stamp counts as 0.
                                         if (auto *timeline = qobject_cast<MainOperacaoLinhaTempo *>(page))
                                             timeline->updateArgs(args.isWide.value_or(true), args.searchText.value_or(QString()),
                                                                  args.refreshStamp.value_or(0));
                                     }});
    // This page takes no prefix for saved filters and no refresh stamp, so neither appears in its
    // two callbacks.
    HomePages::registerPage(0.3_pc, {[](const HomePageArgs &args) -> QWidget * {
                                         auto *page = new JornadaOperacional(
                                             args.isWide.value_or(true), args.customerKey.value_or(QString()),
                                             args.synonyms.value_or(EquipmentTypeSynonyms()), args.filterTable,
                                             args.onFilterUpdate, args.searchText.value_or(QString()));
                                         page->start();
                                         return page;
                                     },
                                     [](QWidget *page, const HomePageArgs &args) {
                                         if (auto *journey = qobject_cast<JornadaOperacional *>(page))
                                             journey->updateArgs(args.isWide.value_or(true), args.searchText.value_or(QString()));
                                     }});
    registerReadListPage<PrensenceModule>(2_pc);
    registerReadListPage<AlertEngineStatus>(3_pc);
    registerReadListPage<AlertFenceEvent>(3.1_pc);
    registerLiveTablePage<GestaoHorimetro>(4_pc);
    // 100_pc is 10000 hundredths, exactly kFirstSettingsPageCode, so this code and the higher ones
    // below are settings pages.
    HomePages::registerPage(100_pc, registryFactory<SettingRegTrab>());
    HomePages::registerPage(100.01_pc, registryFactory<SettingUsrGp>());
    HomePages::registerPage(100.02_pc, registryFactory<SettingFamily>());
    HomePages::registerPage(100.1_pc, registryFactory<SettingUser>());
    installSendConfResultDialog();
    // 100.11 is 10011 hundredths, which gives entry 100 and first decimal 1, the same pair as
    // 100.1, 100.12 and 100.13. Only the full code tells these pages apart, so they cannot be
    // keyed by entry and first decimal.
    HomePages::registerPage(100.11_pc, registryFactory<SettingEquip>());
    HomePages::registerPage(100.12_pc, registryFactory<SettingFence>());
    HomePages::registerPage(100.13_pc, registryFactory<SettingGobalList>());
    HomePages::registerPage(1000_pc, registryFactory<SettingModules>());
    // This page is given no search text, neither when built nor later, so it has its own updater
    // that passes just the layout flag.
    HomePages::registerPage(1000.1_pc, {[](const HomePageArgs &args) -> QWidget * {
                                            auto *page = new SettingExibicoes(args.isWide.value_or(true),
                                                                              args.customerKey.value_or(QString()));
                                            page->start();
                                            return page;
                                        },
                                        [](QWidget *page, const HomePageArgs &args) {
                                            if (auto *views = qobject_cast<SettingExibicoes *>(page))
                                                views->setWide(args.isWide.value_or(true));
                                        }});
    // The account email is a fourth constructor argument that registryFactory does not supply,
    // hence the separate builder. Later renders need nothing special and use the shared updater.
    HomePages::registerPage(1000.2_pc, {[](const HomePageArgs &args) -> QWidget * {
                                            auto *page = new SettingModelosPreventiva(
                                                args.isWide.value_or(true), args.customerKey.value_or(QString()),
                                                args.searchText.value_or(QString()), args.accountEmail.value_or(QString()));
                                            page->start();
                                            return page;
                                        },
                                        updateRegistryPage});
    registerReportEditorPage();
}
