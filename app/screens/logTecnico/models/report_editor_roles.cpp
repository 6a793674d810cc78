#include "report_editor_roles.h"

#include <array>

namespace ReportRoles {

namespace {

std::array<const ElementList *, 3> documentOrder(const ReportEditorState &state)
{
    return {&state.headerElements(), &state.bodyElements(), &state.footerElements()};
}

} // namespace

const DraggableWidget *holder(const ReportEditorState &state, int role)
{
    const DraggableWidget *found = nullptr;
    for (const ElementList *list : documentOrder(state)) {
        for (const DraggableWidget &element : *list) {
            if (element.config()->showApp == role)
                found = &element;
        }
    }
    return found;
}

const DraggableWidget *firstEligible(const ReportEditorState &state)
{
    for (const ElementList *list : documentOrder(state)) {
        for (const DraggableWidget &element : *list) {
            if (ElementKind::isRoleKind(element.config()->type) && element.config()->showApp == 0)
                return &element;
        }
    }
    return nullptr;
}

void assignShowAppIfNeeded(const ReportEditorState &state, ElementConfig &config)
{
    if (!ElementKind::isRoleKind(config.type))
        return;
    if (!holder(state, 1))
        config.showApp = 1;
    else if (!holder(state, 2))
        config.showApp = 2;
}

void resetShowAppSubstitute(const ReportEditorState &state, int role, std::optional<int> newShowApp)
{
    for (const ElementList *list : documentOrder(state)) {
        for (const DraggableWidget &element : *list) {
            if (element.config()->showApp == role)
                element.config()->showApp = 0;
        }
    }
    if (newShowApp) {
        if (const DraggableWidget *next = firstEligible(state))
            next->config()->showApp = *newShowApp;
    }
}

void resetShowApp(const ReportEditorState &state, int role)
{
    resetShowAppSubstitute(state, role, role);
}

} // namespace ReportRoles
