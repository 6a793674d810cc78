// The page editor's element menu, the title and subtitle roles, and editing an element.

#include "drag_and_drop_editor.h"

#include "screens/logTecnico/log_functions/setting_item_modal.h"
#include "screens/logTecnico/log_functions/toolbox_data.h"
#include "screens/logTecnico/models/report_editor_roles.h"

#include <QMenu>
#include <QWidgetAction>

namespace {

// These four kinds get the extra menu group that swaps one for another. No entry leads to
// globalDynamicList; an element of that kind ticks the list entry, and choosing that entry turns
// it into globalFixedList.
bool isGlobalKind(const QString &kind)
{
    return kind == ElementKind::globalFixedList || kind == ElementKind::globalDynamicList
           || kind == ElementKind::globalFixedRadio || kind == ElementKind::globalFixedCheckbox;
}

} // namespace

// Like the two methods below, this hands over the lists of all three sections, because a role
// belongs to the whole page and its holder may sit in a section that is not shown.
void DragAndDropEditor::assignShowAppIfNeeded(ElementConfig &config)
{
    ReportRoles::assignShowAppIfNeeded({m_headerElements, m_bodyElements, m_footerElements}, config);
}

void DragAndDropEditor::resetShowApp(int role)
{
    ReportRoles::resetShowApp({m_headerElements, m_bodyElements, m_footerElements}, role);
}

void DragAndDropEditor::resetShowAppSubstitute(int role, std::optional<int> newShowApp)
{
    ReportRoles::resetShowAppSubstitute({m_headerElements, m_bodyElements, m_footerElements}, role, newShowApp);
}

// Role 1 is the title and 2 the subtitle; any other role, or an index outside the shown section's
// list, changes nothing.
void DragAndDropEditor::setRole(qsizetype index, int role)
{
    const ElementList &list = chooseEditArea();
    if (index < 0 || index >= list.size() || (role != 1 && role != 2))
        return;
    const ElementConfigPtr config = list.at(index).config();
    // Example: an element with showApp 2 that becomes the title has role 1 and other 2, so the
    // call is resetShowAppSubstitute(1, 2). An element with showApp 0 gives
    // resetShowAppSubstitute(1), with no new value.
    const int other = role == 1 ? 2 : 1;
    // While the substitute is chosen the element still holds its old role, so it is never chosen.
    if (config->showApp == other)
        resetShowAppSubstitute(role, other);
    else
        resetShowAppSubstitute(role);
    // The settings object is shared with the element in the list, so this write reaches it
    // although the list is const here. It must stay after the substitution above.
    config->showApp = role;
    rebuild();
}

void DragAndDropEditor::switchGlobalKind(qsizetype index, const QString &kind)
{
    const ElementList &list = chooseEditArea();
    if (index < 0 || index >= list.size())
        return;
    const ElementConfigPtr config = list.at(index).config();
    // The kind is changed in place and before the role calls, so they run with the element already
    // holding its new kind.
    config->type = kind;
    if (kind == ElementKind::globalFixedList)
        assignShowAppIfNeeded(*config);
    else if (config->showApp != 0)
        resetShowApp(config->showApp);
    rebuild();
}

// The copy goes to the end of the shown section's list with its own settings object, the same size
// and no role.
void DragAndDropEditor::_duplicateElement(qsizetype index)
{
    ElementList &list = chooseEditArea();
    if (index < 0 || index >= list.size())
        return;
    const DraggableWidget &source = list.at(index);
    ElementConfig::Changes noRole;
    // Without this the copy would carry over the source's role, and two elements would claim to be
    // the title or subtitle.
    noRole.showApp = 0;
    // A source at (40, 20) gives a copy at (140, 20). The source is a reference into this list, so
    // it must not be used once append has run, since the list may reallocate.
    list.append(DraggableWidget(source.position() + QPointF(100, 0), source.size(), source.onSnapToGrid(),
                                source.config()->copyWith(noRole), source.label(), source.icon(), source.minSize()));
    rebuild();
}

void DragAndDropEditor::_deleteElement(qsizetype index)
{
    ElementList &list = chooseEditArea();
    if (index < 0 || index >= list.size())
        return;
    // Read before the removal, because afterwards the index names the next element or none.
    const int role = list.at(index).config()->showApp;
    list.removeAt(index);
    // Runs after the removal, so the deleted element is no longer in the lists handed over. An
    // element without a role leaves the roles alone.
    if (role != 0)
        resetShowApp(role);
    rebuild();
}

void DragAndDropEditor::_showContextMenu(const QPoint &globalPosition, qsizetype index)
{
    const ElementList &list = chooseEditArea();
    if (index < 0 || index >= list.size())
        return;
    // Closing also deletes the earlier menu through WA_DeleteOnClose, and the QPointer then turns
    // null by itself.
    if (m_menu)
        m_menu->close();
    const DraggableWidget &element = list.at(index);
    const ElementConfigPtr config = element.config();
    const ReportRoles::ReportLists lists(m_headerElements, m_bodyElements, m_footerElements);
    // Null when no element holds the role; the entry's second line then reads "Atual: Nenhum".
    const DraggableWidget *title = ReportRoles::holder(lists, 1);
    const DraggableWidget *subtitle = ReportRoles::holder(lists, 2);
    const bool eligible = ElementKind::isRoleKind(config->type);
    const bool global = isGlobalKind(config->type);
    const qsizetype entries = config->list ? config->list->size() : 0;
    // Until a limit is known, 10 applies: an element with 9 entries can be switched, one with 10
    // cannot. A missing entry list counts as 0.
    const bool switchable = global && entries < m_globalListLimit.value_or(10);

    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("elementContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu->setStyleSheet(QStringLiteral("QMenu#elementContextMenu { background: white; border: 1px solid #D0D0D0; "
                                       "border-radius: 10px; padding: 6px 0; } QMenu::separator { height: 1px; "
                                       "background: #E0E0E0; margin: 4px 0; }"));
    // The entries' actions capture the raw editor pointer, so this guarded one is tested before
    // any of them runs.
    QPointer<DragAndDropEditor> self = this;
    auto add = [&](const QString &text, const QString &second, bool ticked, bool enabled, std::function<void()> run) {
        auto *action = new QWidgetAction(menu);
        auto *entry = new ElementMenuEntry(text, second, ticked, [self, run] {
            if (self)
                run();
        });
        // Both are set: the entry decides whether a click does anything, the action tells the menu
        // whether the item is available.
        entry->setEnabled(enabled);
        action->setDefaultWidget(entry);
        action->setEnabled(enabled);
        menu->addAction(action);
    };
    auto current = [](const DraggableWidget *holder) {
        return QStringLiteral("Atual: ") + (holder ? holder->config()->name : QStringLiteral("Nenhum"));
    };
    add(QStringLiteral("Definir como Título"), current(title), config->showApp == 1, eligible,
        [this, index] { setRole(index, 1); });
    add(QStringLiteral("Definir como Subtítulo"), current(subtitle), config->showApp == 2, eligible,
        [this, index] { setRole(index, 2); });
    menu->addSeparator();
    // Line elements have no settings dialog; editElementDialog turns down the same two kinds.
    if (!(config->type == ElementKind::hLineLay || config->type == ElementKind::vLineLay))
        add(QStringLiteral("Editar"), QString(), false, true, [this, index] { editElementDialog(index); });
    add(QStringLiteral("Excluir"), QString(), false, true, [this, index] { _deleteElement(index); });
    add(QStringLiteral("Duplicar"), QString(), false, true, [this, index] { _duplicateElement(index); });
    if (global) {
        menu->addSeparator();
        const QString &kind = config->type;
        add(ToolLabel::optionList, QString(),
            kind == ElementKind::globalFixedList || kind == ElementKind::globalDynamicList, switchable,
            [this, index] { switchGlobalKind(index, ElementKind::globalFixedList); });
        add(QStringLiteral("Botão de Opção"), QString(), kind == ElementKind::globalFixedRadio, switchable,
            [this, index] { switchGlobalKind(index, ElementKind::globalFixedRadio); });
        add(QStringLiteral("Checagem"), QString(), kind == ElementKind::globalFixedCheckbox, switchable,
            [this, index] { switchGlobalKind(index, ElementKind::globalFixedCheckbox); });
    }
    m_menu = menu;
    // popup returns at once, so the entries run after this method has ended. They therefore
    // capture the index by value, and each method they call checks it again.
    menu->popup(globalPosition);
}

void DragAndDropEditor::editElementDialog(qsizetype index)
{
    const ElementList &list = chooseEditArea();
    if (index < 0 || index >= list.size())
        return;
    // A copy, so the dialog does not depend on a reference into a list that may change while it is
    // open.
    const DraggableWidget element = list.at(index);
    if (element.config()->type == ElementKind::hLineLay || element.config()->type == ElementKind::vLineLay)
        return;
    QPointer<DragAndDropEditor> self = this;
    // The settings pointer serves as the element's identity when the dialog saves, since its index
    // may have shifted by then.
    const ElementConfigPtr edited = element.config();
    SettingItemFormModal::show(
        this, element,
        [self, edited](const QString &name, bool horizontal, bool required, bool resSend, bool isQr,
                       const qv::RecordMap &list, bool centerAlign, bool section, bool subT, const QString &value,
                       bool limit) {
            if (!self)
                return;
            ElementConfig::Changes changes;
            changes.name = name;
            changes.horizontal = horizontal;
            changes.required = required;
            changes.resSend = resSend;
            changes.isQr = isQr;
            // A kind without entries keeps having none.
            if (edited->list || !list.isEmpty())
                changes.list = list;
            changes.centerAlign = centerAlign;
            changes.section = section;
            changes.subT = subT;
            changes.value = value;
            changes.limit = limit;
            self->applyElementSettings(edited, changes);
        },
        [self](int role) {
            if (self) {
                self->resetShowApp(role);
                self->rebuild();
            }
        },
        [self](const DraggableWidget &target) {
            if (self) {
                self->assignShowAppIfNeeded(*target.config());
                self->rebuild();
            }
        });
}

// Looks for the element only in the section now shown; if it was deleted or another section is on
// view, the changes are dropped.
void DragAndDropEditor::applyElementSettings(const ElementConfigPtr &edited, const ElementConfig::Changes &changes)
{
    const ElementList &list = chooseEditArea();
    const auto found = std::find_if(list.cbegin(), list.cend(),
                                    [&](const DraggableWidget &e) { return e.config() == edited; });
    if (found == list.cend())
        return;
    const DraggableWidget element = *found;
    // The kind and the role the element holds now are carried over.
    ElementConfigPtr config = edited->copyWith(changes);
    const double zoom = m_scaleFactor;
    // Sizes are stored in page points but measured here in screen pixels. At zoom 1.5 a stored
    // width of 100 goes in as 150, and a result of 180 is stored as 120.
    const QSizeF onScreen = config->calculateSize(element.size() * zoom, zoom);
    const QSizeF size(onScreen.width() / zoom, onScreen.height() / zoom);
    // The position is passed on without conversion, as only the size was scaled.
    _replaceElementInList(DraggableWidget(element.position(), size, element.onSnapToGrid(), config, element.label(),
                                          element.icon(), element.minSize()),
                          edited);
    rebuild();
}

// Matches by settings pointer, not by content, so a duplicate with equal settings is left alone.
// Without a match the list stays as it is.
void DragAndDropEditor::_replaceElementInList(const DraggableWidget &element, const ElementConfigPtr &edited)
{
    ElementList &list = chooseEditArea();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).config() == edited) {
            list.replace(i, element);
            return;
        }
    }
}
